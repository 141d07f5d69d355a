// libFuzzer target: every input is a file handed to LoadBmp, followed by what a
// model run does with the loaded raster (see BmpChecks.h). A failed check aborts.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "BmpChecks.h"

namespace {

// One folder for the temporary files of this process, below TMPDIR.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tav-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WorkDir workDir;
  const std::string failure = CheckBmpFile(data, size, workDir.path());
  if (!failure.empty()) {
    std::fprintf(stderr, "BMP check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
