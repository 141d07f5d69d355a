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
if(TAV_FUZZ)
  # Coverage instrumentation for every library; the fuzz targets link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
