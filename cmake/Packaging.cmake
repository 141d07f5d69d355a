# What an installed TAV needs besides its programs (the launcher, the menu entry, its
# icon, the manual pages, the README, the copyright and changelog), and the Debian
# package made of it all by CPack: `bash scripts/package.sh`, or `cpack -G DEB` in the build folder.
#
# The programs install themselves in app/ and tools/; programs added later by other
# folders are picked up here.

set(TAV_PACKAGE_MAINTAINER "TAV developers <tav@example.org>" CACHE STRING
    "The Maintainer field of the Debian package: a name and an address")

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_binary ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_binary}/man ${packaging_binary}/icons)

# tav-study, to which tav-batch hands a study, goes beside it, and so does tav-report,
# which draws a class map's sheet.
foreach(program tav-study tav-report)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The launcher finds the window's program relative to itself, so an unpacked or
# relocated tree works as well as the installed one.
file(RELATIVE_PATH TAV_LAUNCHER_TO_PRIVATEDIR
     /${CMAKE_INSTALL_BINDIR} /${TAV_INSTALL_PRIVATEDIR})
configure_file(${packaging_source}/tav.in ${packaging_binary}/tav @ONLY)
install(PROGRAMS ${packaging_binary}/tav DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${packaging_source}/tav.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon is drawn at 256 x 256 from its drawing and scaled to each size; no dates in
# the files, so every build gives the same bytes.
set(TAV_CONVERT /usr/bin/convert CACHE FILEPATH "ImageMagick's convert")
set(icon_sizes 48 256)
set(icon_files)
foreach(size IN LISTS icon_sizes)
  set(icon ${packaging_binary}/icons/tav-${size}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${TAV_CONVERT} -background none mvg:${packaging_source}/tav-icon.mvg
            -resize ${size}x${size} -depth 8 -strip -define png:exclude-chunks=date,time
            ${icon}
    DEPENDS ${packaging_source}/tav-icon.mvg
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME tav.png)
endforeach()

# Manual pages and the changelog are installed compressed, without names or dates
# in the gzip header.
find_program(TAV_GZIP gzip REQUIRED)
set(compressed_files)
function(tav_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TAV_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
  set(compressed_files ${compressed_files} ${output} PARENT_SCOPE)
endfunction()

# Pages as NAME.SECTION: the commands' in section 1, the study file's in section 5.
set(TAV_MANUAL_PAGES tav.1 tav-batch.1 tav-make-basins.1 tav-study.1 tav-study.5 tav-report.1)
foreach(page IN LISTS TAV_MANUAL_PAGES)
  string(REGEX REPLACE "^.*\\." "" section ${page})
  tav_gzip(${packaging_source}/man/${page} ${packaging_binary}/man/${page}.gz)
  install(FILES ${packaging_binary}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

tav_gzip(${packaging_source}/changelog ${packaging_binary}/changelog.gz)
install(FILES ${packaging_binary}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_file(${packaging_source}/copyright ${packaging_binary}/copyright @ONLY)
install(FILES ${packaging_binary}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The README, whose pictures are the examples' maps beside it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The examples, when the source has them; a script among them stays executable.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS OPTIONAL)

add_custom_target(tav_package_files ALL DEPENDS ${icon_files} ${compressed_files})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TAV developers")
set(CPACK_PACKAGE_CONTACT ${TAV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "environmental fragility maps for river basins")
set(CPACK_PACKAGE_DESCRIPTION
    "TAV computes environmental fragility maps of river basins from seven classified
layers (land use, human occupation, climate, geology, preservation areas, slope
and soil) with three models: TAV, Ross's and Crepani's.

The package holds the window, started by the launcher tav or from the menu
entry TAV - Fragilidade Ambiental, the batch command tav-batch, tav-report,
which draws a map's one-page sheet (PDF or PNG), and tav-make-basins, which
makes three synthetic example basins. The window's and the sheet's texts are in
Portuguese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAV_PACKAGE_MAINTAINER})
# The libraries come from what the programs link (dpkg-shlibdeps). The window asks
# for its font by name, and the map sheet loads DejaVu Sans from its files, which no
# linking shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The examples' data scripts are Python with GDAL's bindings and NumPy; the map sheet
# loads DejaVu Sans from its files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, python3-gdal, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package check runs on the package that scripts/package.sh left in this build
# folder, and is skipped when there is none.
if(TAV_BUILD_TESTS AND TAV_BUILD_UI AND NOT TAV_SANITIZE)
  add_test(NAME tav_package_check
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_check.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
  # The longest test: started first in a parallel ctest.
  set_tests_properties(tav_package_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 COST 100)
endif()
