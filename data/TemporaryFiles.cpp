#include "TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "FileLayer.h"
#include "Messages.h"
#include "TavError.h"

namespace {

// ---- What the signal handling removes -------------------------------------------
// Everything here is read by the handler, which may only make system calls.

constexpr int kSlots = 64;
std::array<std::atomic<const char*>, kSlots> g_names{};
std::atomic<bool> g_installed{false};
std::atomic<int> g_deferring{0};
std::atomic<int> g_deferred{0};
// The private folder: its descriptor, its name and the process it belongs to (a
// forked child has its parent's values until it makes its own).
std::atomic<int> g_folderFd{-1};
std::atomic<const char*> g_folderName{nullptr};
std::atomic<pid_t> g_folderPid{0};

constexpr const char kAuxSuffix[] = ".aux.xml";

// Unlinks `name` and GDAL's "<name>.aux.xml" beside it.
void UnlinkWithSidecar(const char* name) {
  ::unlink(name);
  char sidecar[4096 + sizeof kAuxSuffix];
  const std::size_t length = std::strlen(name);
  if (length + sizeof kAuxSuffix > sizeof sidecar) return;
  std::memcpy(sidecar, name, length);
  std::memcpy(sidecar + length, kAuxSuffix, sizeof kAuxSuffix);
  ::unlink(sidecar);
}

// Removes the entries of an open folder (not what lies below them). Reading a
// folder while removing from it may pass entries over, so it is read again until
// nothing is left.
void EmptyFolder(int folder) {
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 64; ++pass) {
    if (::lseek(folder, 0, SEEK_SET) < 0) return;
    bool removed = false;
    for (;;) {
      const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        unsigned short length = 0;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        const char* name = buffer + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
            ::unlinkat(folder, name, 0) == 0)
          removed = true;
        at += length;
      }
    }
    if (!removed) return;
  }
}

void RemoveOwnFolder() {
  if (g_folderPid.load() != ::getpid()) return;
  const int folder = g_folderFd.load();
  const char* name = g_folderName.load();
  if (folder < 0 || name == nullptr) return;
  EmptyFolder(folder);
  ::rmdir(name);
}

void RemoveEverything() {
  for (std::atomic<const char*>& slot : g_names) {
    if (const char* name = slot.load()) UnlinkWithSidecar(name);
  }
  RemoveOwnFolder();
}

[[noreturn]] void Terminate(int signal) {
  RemoveEverything();
  ::_exit(128 + signal);
}

void OnTerminatingSignal(int signal) {
  // Stored before the look at g_deferring, taken after its decrease: never lost.
  g_deferred.store(signal);
  if (g_deferring.load() > 0) return;
  Terminate(signal);
}

int RegisterName(const char* name) {
  for (int i = 0; i < kSlots; ++i) {
    const char* expected = nullptr;
    if (g_names[static_cast<std::size_t>(i)].compare_exchange_strong(expected, name)) return i;
  }
  return -1;
}

void UnregisterName(int slot) {
  if (slot >= 0) g_names[static_cast<std::size_t>(slot)].store(nullptr);
}

// ---- Leftovers of processes that no longer exist ----------------------------------

// The process id in "<prefix><pid>-XXXXXX[suffix]", or 0 where the name is not one of ours.
pid_t ProcessOfName(const char* name, const char* prefix) {
  const std::size_t prefixLength = std::strlen(prefix);
  if (std::strncmp(name, prefix, prefixLength) != 0) return 0;
  const char* at = name + prefixLength;
  long long pid = 0;
  const char* digits = at;
  while (*at >= '0' && *at <= '9' && at - digits < 10) pid = pid * 10 + (*at++ - '0');
  if (at == digits || *at != '-' || pid <= 0) return 0;
  ++at;
  for (int i = 0; i < 6; ++i, ++at) {
    if (*at == '\0' || *at == '/' || *at == '.') return 0;
  }
  if (*at != '\0' && *at != '.') return 0;
  return static_cast<pid_t>(pid);
}

bool ProcessLives(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Whether the entry `name` of `folder` is ours to remove: of this user, of the kind
// expected, its process gone and its lock free. `lockFd` receives the locked descriptor.
bool Abandoned(int folder, const char* name, const char* prefix, bool directory, int& lockFd) {
  lockFd = -1;
  const pid_t pid = ProcessOfName(name, prefix);
  if (pid == 0 || ProcessLives(pid)) return false;
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (info.st_uid != ::geteuid()) return false;
  if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (directory ? O_DIRECTORY : 0);
  const int fd = ::openat(folder, name, flags);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd = fd;
  return true;
}

// Calls `each(folderFd, name)` for every entry of `path`.
template <typename Each>
void ForEachEntry(const std::string& path, Each each) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  const int fd = ::dirfd(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  for (const std::string& name : names) each(fd, name.c_str());
  ::closedir(dir);
}

void RemoveStaleFolders(const std::string& base) {
  ForEachEntry(base, [](int folder, const char* name) {
    int lock = -1;
    if (!Abandoned(folder, name, "tav-", true, lock)) return;
    EmptyFolder(lock);
    ::unlinkat(folder, name, AT_REMOVEDIR);
    ::close(lock);
  });
}

std::mutex g_mutex;
std::string g_folder;  // the private folder of the process g_folderPid

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void RemoveOwnFolderAtExit() { RemoveOwnFolder(); }

// Makes a private folder in `base`; an empty string, with errno set, when it cannot.
std::string MakeFolderIn(const std::string& base) {
  RemoveStaleFolders(base);
  std::string pattern = base + "/tav-" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The folder private folders are made in: TMPDIR where it is a folder, else /tmp.
std::string TemporaryBase() {
  const char* given = std::getenv("TMPDIR");
  return given != nullptr && *given != '\0' && IsFolder(given) ? given : "/tmp";
}

}  // namespace

void InstallRunSignalHandling() {
  if (g_installed.exchange(true)) return;
  // What runs killed before left goes first.
  RemoveStaleFolders(TemporaryBase());
  // A file-size limit then makes write() fail with EFBIG instead of killing the process,
  // and a pipe nobody reads any more makes it fail with EPIPE: the run ends as on a
  // full disk, its temporary files removed.
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction pipe {};
  ::sigaction(SIGPIPE, nullptr, &pipe);
  if (pipe.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  // A closed terminal (SIGHUP) ends a run as Ctrl-C and kill do.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    // A signal the process was told to ignore (a background job) stays ignored;
    // one that somebody else handles stays theirs.
    if (previous.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

const std::string& PrivateTemporaryFolder() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_folder.empty() && g_folderPid.load() == ::getpid()) return g_folder;
  InstallRunSignalHandling();

  const char* given = std::getenv("TMPDIR");
  const std::string tmpdir = given != nullptr ? given : "";
  std::string folder;
  std::string refused;  // why TMPDIR did not take it
  if (!tmpdir.empty()) {
    if (!IsFolder(tmpdir)) {
      refused = Tr("not a folder");
    } else {
      folder = MakeFolderIn(tmpdir);
      if (folder.empty()) refused = TrSystemReason(errno);
    }
    if (folder.empty()) {
      TellFileNotice(Format(Tr("TMPDIR \"%1\" takes no temporary files (%2); they go to /tmp"),
                            tmpdir, refused));
    }
  }
  if (folder.empty()) {
    folder = MakeFolderIn("/tmp");
    if (folder.empty()) {
      const std::string reason = TrSystemReason(errno);
      throw TavError(
          tmpdir.empty()
              ? Format(Tr("Cannot create a temporary folder in /tmp (%1); set TMPDIR to a folder "
                          "you may write"),
                       reason)
              : Format(Tr("Cannot create a temporary folder in TMPDIR \"%1\" (%2) nor in /tmp "
                          "(%3); set TMPDIR to a folder you may write"),
                       tmpdir, refused, reason),
          "", "");
    }
  }

  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ::rmdir(folder.c_str());
    throw TavError(
        Format(Tr("Cannot open the temporary folder \"%1\". %2"), folder, TrSystemReason(error)));
  }
  // Held while the process lives: a later process sees that the folder is in use.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // The name as the signal handling reads it, never freed: a forked child may still read it.
  char* name = new char[folder.size() + 1];
  std::memcpy(name, folder.c_str(), folder.size() + 1);
  g_folderName.store(nullptr);
  g_folderPid.store(0);
  g_folderFd.store(fd);
  g_folderName.store(name);
  g_folderPid.store(::getpid());
  g_folder = folder;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(RemoveOwnFolderAtExit); });
  return g_folder;
}

void RemovePrivateTemporaryFolder() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (g_folderPid.load() != ::getpid()) return;
  RemoveOwnFolder();
  g_folderPid.store(0);
  if (const int fd = g_folderFd.exchange(-1); fd >= 0) ::close(fd);
  g_folder.clear();
}

SignalsDeferred::SignalsDeferred() { g_deferring.fetch_add(1); }

SignalsDeferred::~SignalsDeferred() {
  if (g_deferring.fetch_sub(1) == 1) {
    if (const int signal = g_deferred.exchange(0)) Terminate(signal);
  }
}

TemporaryFile::TemporaryFile(const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  const std::string& folder = PrivateTemporaryFolder();
  for (;;) {
    std::string path = folder + "/" + std::to_string(counter++) + suffix;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      path_ = std::move(path);
      break;
    }
    if (errno != EEXIST) {
      const int error = errno;
      throw TavError(
          Format(Tr("Cannot create a temporary file in \"%1\". %2"), folder, TrSystemReason(error)),
          "", TrSystemReason(error));
    }
  }
  ::flock(fd_, LOCK_EX | LOCK_NB);
  Register();
}

std::unique_ptr<TemporaryFile> TemporaryFile::Beside(const std::string& folder, int& error) {
  InstallRunSignalHandling();
  RemoveStaleTemporaries(folder);
  std::unique_ptr<TemporaryFile> file(new TemporaryFile());
  // A short name of its own, so that a target of any legal length has a temporary beside it.
  std::string pattern = folder + "/.tav-" + std::to_string(::getpid()) + "-XXXXXX";
  file->fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file->fd_ < 0) {
    error = errno;
    return nullptr;
  }
  ::flock(file->fd_, LOCK_EX | LOCK_NB);
  file->path_ = std::move(pattern);
  file->Register();
  error = 0;
  return file;
}

void TemporaryFile::Register() {
  name_ = std::make_unique<char[]>(path_.size() + 1);
  std::memcpy(name_.get(), path_.c_str(), path_.size() + 1);
  slot_ = RegisterName(name_.get());
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    ::unlink((path_ + kAuxSuffix).c_str());
  }
  if (fd_ >= 0) ::close(fd_);
  UnregisterName(slot_);
}

void TemporaryFile::Release() {
  UnregisterName(std::exchange(slot_, -1));
  path_.clear();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void RemoveStaleTemporaries(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> seen;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert({info.st_dev, info.st_ino}).second) return;
  }
  ForEachEntry(folder, [](int dir, const char* name) {
    int lock = -1;
    if (!Abandoned(dir, name, ".tav-", false, lock)) return;
    ::unlinkat(dir, name, 0);
    ::close(lock);
  });
}
