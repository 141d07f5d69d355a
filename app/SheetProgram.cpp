#include "SheetProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FileLayer.h"
#include "FileNames.h"
#include "Messages.h"
#include "OwnFolder.h"
#include "TavError.h"

extern char** environ;

namespace {

constexpr const char* kSheetProgram = "tav-report";

bool IsPdf(const std::string& sheet) { return LowerExtension(sheet) == ".pdf"; }

// Closes a descriptor once, whichever way the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

[[noreturn]] void Failed(const SheetOrder& order, const std::string& why) {
  throw TavError(Format(Tr("The map sheet \"%1\" could not be drawn: %2"), order.sheet, why),
                 order.sheet);
}

}  // namespace

std::string SheetProgramPath() { return OwnFolder() + "/" + kSheetProgram; }

void CheckSheetOrder(const SheetOrder& order) {
  const std::string ext = LowerExtension(order.sheet);
  if (ext != ".pdf" && ext != ".png") {
    throw TavError(
        Format(Tr("%1: the map sheet is written as .pdf or .png; name the file so"), order.sheet),
        order.sheet);
  }
  const std::string program = SheetProgramPath();
  if (::access(program.c_str(), X_OK) != 0) {
    const int error = errno;
    throw TavError(Format(Tr("The map sheet needs the program \"%1\", which cannot be started "
                             "(%2); install tav-report beside tav-study"),
                          program, TrSystemReason(error)),
                   program);
  }
}

void DrawSheetInto(const SheetOrder& order, const std::string& mapPath, const std::string& mapName,
                   ReplacementFile& into, const std::string& boundary) {
  const std::string program = SheetProgramPath();
  std::vector<std::string> words = {program};
  if (order.a3) words.insert(words.end(), {"--size", "A3"});
  if (order.portrait) words.push_back("--portrait");
  words.push_back("--map-name=" + mapName);
  if (!boundary.empty()) words.push_back("--boundary=" + boundary);
  words.push_back(std::string("--format=") + (IsPdf(order.sheet) ? "pdf" : "png"));
  words.insert(words.end(), {"--", mapPath, "-"});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) Failed(order, std::strerror(errno));
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  // The sheet's bytes come on tav-report's standard output; its messages go where ours go.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writing.Get(), STDOUT_FILENO);
  pid_t child = 0;
  const int started =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0)
    Failed(order, Format(Tr("cannot start %1 (%2)"), program, TrSystemReason(started)));
  writing.Close();

  std::string bytes;
  char buffer[1 << 16];
  int readError = 0;
  for (;;) {
    const ssize_t got = ::read(reading.Get(), buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      if (got < 0) readError = errno;
      break;
    }
  }
  reading.Close();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      Failed(order, Format(Tr("lost %1 (%2)"), kSheetProgram, TrSystemReason(errno)));
  }
  if (readError != 0) Failed(order, std::strerror(readError));
  if (WIFSIGNALED(status))
    Failed(order, Format(Tr("%1 was stopped (%2)"), kSheetProgram, strsignal(WTERMSIG(status))));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty())
    Failed(order, Format(Tr("%1 said why above"), kSheetProgram));
  into.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
