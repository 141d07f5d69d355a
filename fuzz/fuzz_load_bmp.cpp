// libFuzzer target: every input is the bytes of a file handed to the BMP reader,
// followed by what a model run does with the raster (see BmpChecks.h), all in
// memory. A failed check aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BmpChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = CheckBmpBytes({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "BMP check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
