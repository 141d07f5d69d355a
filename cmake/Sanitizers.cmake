# Sanitizer and fuzzing configurations.
#
# TAV_SANITIZE builds every target with AddressSanitizer and UndefinedBehaviorSanitizer;
# the first report ends the process, so a test that triggers one fails.
# TAV_FUZZ (clang only) also instruments the code for libFuzzer and builds the fuzz
# targets in fuzz/.
option(TAV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAV_FUZZ "Build the libFuzzer targets (clang only; implies TAV_SANITIZE)" OFF)

if(TAV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TAV_FUZZ needs clang++ (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()

if(TAV_SANITIZE OR TAV_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# These builds are for finding faults: line tables only (-g1) are enough for the
# reports' stack traces and compile faster than full debug information. The sanitizer
# build is also made at -O1, as AddressSanitizer's authors advise (with -g1 about half
# the compile time of -O2 -g); the fuzzer keeps the build type's -O2 for speed. They
# come after the build type's flags, so they win.
if(TAV_SANITIZE OR TAV_FUZZ)
  add_compile_options(-g1)
endif()
if(TAV_SANITIZE AND NOT TAV_FUZZ)
  add_compile_options(-O1)
endif()
if(TAV_FUZZ)
  # Coverage instrumentation for every library; the fuzz targets link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
