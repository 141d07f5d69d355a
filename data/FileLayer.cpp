#include "FileLayer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Messages.h"
#include "TavError.h"
#include "TemporaryFiles.h"

namespace {

constexpr const char* kNotARegularFile = "Not a regular file";

// Content goes to disk in pieces of this size, so that a failing write stops early.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

void (*g_notice)(const std::string&) = nullptr;
void (*g_writeHook)(std::uint64_t) = nullptr;

[[noreturn]] void CannotOpen(const std::string& path, int error) {
  throw TavError(CannotOpenMessage(path, error), path, SystemReason(error));
}
[[noreturn]] void NotRegular(const std::string& path) {
  throw TavError("Cannot open file \"" + path + "\". " + kNotARegularFile, path, kNotARegularFile);
}
[[noreturn]] void CannotCreate(const std::string& path, int error) {
  throw TavError(CannotCreateMessage(path, error), path, SystemReason(error));
}

// Closes a descriptor on every way out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens an input file without blocking (a FIFO would wait for a writer) and
// refuses anything that is not a regular file before a byte is read.
Descriptor OpenRegularFile(const std::string& path, struct stat& info) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) CannotOpen(path, errno);
  if (!S_ISREG(before.st_mode)) NotRegular(path);
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) CannotOpen(path, errno);
  // The name may have been given to something else between the two looks.
  if (::fstat(file.get(), &info) != 0) CannotOpen(path, errno);
  if (!S_ISREG(info.st_mode)) NotRegular(path);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

// ---- Mapped files and SIGBUS ------------------------------------------------
// A mapped file that another program truncates raises SIGBUS on the next access
// past its new end. The handler puts zero pages in place of the lost ones and
// remembers the loss; the run ends with an error instead of the process dying.

struct MappedRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
constexpr int kMappedSlots = 64;
std::array<MappedRange, kMappedSlots> g_mapped;
std::atomic<bool> g_truncated{false};
struct sigaction g_previousBus {};
std::atomic<bool> g_busHandlerInstalled{false};

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappedRange& range : g_mapped) {
    const std::uintptr_t begin = range.begin.load();
    if (begin != 0 && address >= begin && address < range.end.load()) {
      const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      void* const at = reinterpret_cast<void*>(address & ~(page - 1));
      if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
          MAP_FAILED) {
        g_truncated.store(true);
        return;
      }
      break;
    }
  }
  // Not ours: let the earlier handler, or the default action, deal with it.
  if (g_previousBus.sa_flags & SA_SIGINFO) {
    g_previousBus.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
    g_previousBus.sa_handler(signal);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

void InstallBusHandler() {
  if (g_busHandlerInstalled.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previousBus);
}

int RegisterMapping(const void* begin, std::size_t size) {
  for (int i = 0; i < kMappedSlots; ++i) {
    MappedRange& range = g_mapped[static_cast<std::size_t>(i)];
    if (range.begin.load() == 0) {
      range.end.store(reinterpret_cast<std::uintptr_t>(begin) + size);
      range.begin.store(reinterpret_cast<std::uintptr_t>(begin));
      return i;
    }
  }
  return -1;
}

void UnregisterMapping(const void* begin) {
  for (MappedRange& range : g_mapped) {
    if (range.begin.load() == reinterpret_cast<std::uintptr_t>(begin)) {
      range.begin.store(0);
      range.end.store(0);
    }
  }
}

mode_t CreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

void SyncFolder(const std::string& folder) {
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// "1.5 MB": a size in a message.
std::string SizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000 * 1000)
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// What the file at `path` is, for a message: the input itself, or a file of it.
std::string InputText(const InputFile& input) {
  if (input.input.empty() || input.path == input.input)
    return Format(Tr("the input \"%1\""), input.path);
  return Format(Tr("\"%1\", a file of the input \"%2\""), input.path, input.input);
}

}  // namespace

// ---- FileBytes -------------------------------------------------------------

void FileBytes::Release() {
  if (mapped_ && data_ != nullptr) {
    UnregisterMapping(data_);
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  buffer_.reset();
}

FileBytes::~FileBytes() { Release(); }

FileBytes::FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this == &other) return *this;
  Release();
  buffer_ = std::move(other.buffer_);
  mapped_ = std::exchange(other.mapped_, false);
  size_ = std::exchange(other.size_, 0);
  data_ = mapped_ ? std::exchange(other.data_, nullptr) : buffer_.get();
  other.data_ = nullptr;
  return *this;
}

FileBytes ReadWholeFile(const std::string& path) {
  struct stat info {};
  const Descriptor file = OpenRegularFile(path, info);
  FileBytes result;
  // The reported size is only a hint: some files yield more than they claim.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::size_t filled = 0;
  for (;;) {
    if (filled == capacity) {
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity * 2);
      std::memcpy(larger.get(), buffer.get(), filled);
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got = ::read(file.get(), buffer.get() + filled, capacity - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw TavError(kStreamReadError, path, SystemReason(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  result.buffer_ = std::move(buffer);
  result.size_ = filled;
  result.data_ = result.buffer_.get();
  return result;
}

FileBytes MapWholeFile(const std::string& path) {
  struct stat info {};
  const Descriptor file = OpenRegularFile(path, info);
  if (info.st_size <= 0) return ReadWholeFile(path);  // nothing to map; it may still yield bytes
  const auto size = static_cast<std::size_t>(info.st_size);
  InstallBusHandler();
  // The pages are mapped as the passes first read them, many at each
  // trap and on every core at once; mapping them all here (MAP_POPULATE) costs
  // as much, on one core, before the pass starts, and maps layers a model
  // does not read.
  void* const at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (at == MAP_FAILED) return ReadWholeFile(path);
  ::madvise(at, size, MADV_SEQUENTIAL);
  if (RegisterMapping(at, size) < 0) {
    ::munmap(at, size);
    return ReadWholeFile(path);
  }
  FileBytes result;
  result.data_ = static_cast<const std::uint8_t*>(at);
  result.size_ = size;
  result.mapped_ = true;
  return result;
}

bool MappedFileTruncated() { return g_truncated.load(); }

void CheckMappedFilesIntact() {
  if (MappedFileTruncated()) {
    throw TavError(
        Tr("An input file was cut short while it was being read; run again once nothing else "
           "writes it"));
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void RefuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (SameFile(output, input)) {
      throw TavError(Format(Tr("The output \"%1\" is the input \"%2\"; choose another output file"),
                            output, input),
                     output);
    }
  }
}

std::string FinalPathOf(const std::string& target) {
  std::string current = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string link(static_cast<std::size_t>(std::max<off_t>(info.st_size, 255)) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length < 0) return current;
    link.resize(static_cast<std::size_t>(length));
    current = (!link.empty() && link[0] == '/') ? link : FolderOf(current) + "/" + link;
  }
  CannotCreate(target, ELOOP);
}

void CheckOutputFile(const std::string& target, const std::vector<InputFile>& inputs,
                     const std::string& besideOf) {
  const std::string final = FinalPathOf(target);
  struct stat existing {};
  if (::stat(final.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) CannotCreate(target, EISDIR);
    if (!S_ISREG(existing.st_mode)) {
      throw TavError("Cannot create file \"" + target + "\". " + kNotARegularFile, target,
                     kNotARegularFile);
    }
    if (::access(final.c_str(), W_OK) != 0) CannotCreate(target, errno);
  } else {
    if (errno != ENOENT) CannotCreate(target, errno);
    struct stat folder {};
    if (::stat(FolderOf(final).c_str(), &folder) != 0) CannotCreate(target, errno);
    if (!S_ISDIR(folder.st_mode)) CannotCreate(target, ENOTDIR);
    if (::access(FolderOf(final).c_str(), W_OK | X_OK) != 0) CannotCreate(target, errno);
    return;  // a file that does not exist is no input
  }
  for (const InputFile& input : inputs) {
    if (!SameFile(final, input.path)) continue;
    if (besideOf.empty()) {
      throw TavError(Format(Tr("The output \"%1\" is %2; choose another output file"), target,
                            InputText(input)),
                     target);
    }
    throw TavError(Format(Tr("The output \"%1\", written beside \"%2\", is %3; choose another name "
                             "for \"%2\""),
                          target, besideOf, InputText(input)),
                   target);
  }
}

bool SameOutputFile(const std::string& a, const std::string& b) {
  const std::string first = FinalPathOf(a);
  const std::string second = FinalPathOf(b);
  if (first == second) return true;
  auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  if (name(first) != name(second)) return false;
  struct stat one {};
  struct stat other {};
  return ::stat(FolderOf(first).c_str(), &one) == 0 &&
         ::stat(FolderOf(second).c_str(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool DeviceFull(const std::string& folder) {
  struct statvfs device {};
  if (::statvfs(folder.c_str(), &device) != 0) return false;
  const auto blocks = ::geteuid() == 0 ? device.f_bfree : device.f_bavail;
  return static_cast<std::uint64_t>(blocks) * device.f_frsize < (std::uint64_t{1} << 20);
}

// ---- ReplacementFile ---------------------------------------------------------

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
  InstallRunSignalHandling();
  const std::string final = FinalPathOf(target);
  struct stat existing {};
  replacing_ = ::stat(final.c_str(), &existing) == 0;
  if (replacing_) {
    if (S_ISDIR(existing.st_mode)) CannotCreate(target, EISDIR);
    if (!S_ISREG(existing.st_mode)) {
      throw TavError("Cannot create file \"" + target + "\". " + kNotARegularFile, target,
                     kNotARegularFile);
    }
    // An existing file we may not write stays untouched, as it would if we opened it for writing.
    if (::access(final.c_str(), W_OK) != 0) CannotCreate(target, errno);
  } else if (errno != ENOENT) {
    CannotCreate(target, errno);
  }
  finalPath_ = final;

  int error = 0;
  temporary_ = TemporaryFile::Beside(FolderOf(final), error);
  if (!temporary_) {
    const bool folderRefuses = error == EACCES || error == EPERM;
    if (!(replacing_ && folderRefuses)) CannotCreate(target, error);
    // The folder takes no new files but the file itself may be written: the content
    // waits in the private folder and is written into the file when all is done.
    temporary_ = std::make_unique<TemporaryFile>("");
    inPlace_ = true;
    TellFileNotice(Format(Tr("\"%1\" is written in place: its folder takes no new files"), target));
  }
  writePath_ = temporary_->Path();
  fd_ = temporary_->Descriptor();
  if (inPlace_) return;
  if (replacing_) {
    // Owner and group first: a change of owner clears the set-id bits of the mode.
    if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
    }
    ::fchmod(fd_, existing.st_mode & 07777);
  } else {
    ::fchmod(fd_, CreationMode());
  }
}

ReplacementFile::~ReplacementFile() = default;

void ReplacementFile::FailWrite(int error) {
  lastReason_ = SystemReason(error);
  throw TavError(kStreamWriteError, target_, lastReason_);
}

void ReplacementFile::Write(std::span<const std::uint8_t> bytes) {
  WriteAt(position_, bytes);
  position_ += bytes.size();
}

void ReplacementFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (committed_) throw TavError(Format(Tr("\"%1\" is already written"), target_), target_);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::pwrite(fd_, p, std::min(left, kWritePiece), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) FailWrite(put < 0 ? errno : ENOSPC);
    p += put;
    left -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
    written_ += static_cast<std::uint64_t>(put);
    if (g_writeHook) g_writeHook(written_);
  }
}

void ReplacementFile::Restart() {
  if (::ftruncate(fd_, 0) != 0) FailWrite(errno);
  position_ = 0;
}

std::uint64_t ReplacementFile::FinishContent() {
  if (committed_) throw TavError(Format(Tr("\"%1\" is already written"), target_), target_);
  // By name: a writer that writes the file by its name may have made it anew.
  const ::Descriptor content(::open(writePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (content.get() < 0) FailWrite(errno);
  if (::fsync(content.get()) != 0 && errno != EINVAL) FailWrite(errno);
  struct stat info {};
  if (::fstat(content.get(), &info) != 0) FailWrite(errno);
  size_ = static_cast<std::uint64_t>(info.st_size);
  return size_;
}

std::uint64_t ReplacementFile::RoomNeededInPlace() const {
  struct stat info {};
  if (::stat(finalPath_.c_str(), &info) != 0) return size_;
  const auto held = static_cast<std::uint64_t>(info.st_blocks) * 512;
  return size_ > held ? size_ - held : 0;
}

void ReplacementFile::CheckRoomInPlace(std::uint64_t needed) const {
  struct statvfs device {};
  if (needed == 0 || ::statvfs(FolderOf(finalPath_).c_str(), &device) != 0) return;
  const std::uint64_t free = static_cast<std::uint64_t>(device.f_bavail) * device.f_frsize;
  if (needed <= free) return;
  throw TavError(Format(Tr("\"%1\" is unchanged: its folder takes no new files, and writing it in "
                           "place needs %2 more than the %3 free on its device; free some space, "
                           "or let the folder take new files"),
                        target_, SizeText(needed), SizeText(free)),
                 target_);
}

void ReplacementFile::WriteIntoTarget() {
  auto damaged = [&](int error) {
    lastReason_ = SystemReason(error);
    const std::string reason =
        error == ENOSPC ? std::string(Tr("no space left on the device")) : TrSystemReason(error);
    throw TavError(Format(Tr("\"%1\" could not be written in place (%2): the old \"%1\" is "
                             "damaged; free some space, or let its folder take new files, and run "
                             "again"),
                          target_, reason),
                   target_);
  };
  const ::Descriptor in(::open(writePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) FailWrite(errno);
  const ::Descriptor out(::open(finalPath_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (out.get() < 0) CannotCreate(target_, errno);
  std::vector<std::uint8_t> piece(std::min<std::uint64_t>(size_, kWritePiece));
  for (std::uint64_t offset = 0; offset < size_;) {
    const ssize_t got =
        ::pread(in.get(), piece.data(), std::min<std::uint64_t>(piece.size(), size_ - offset),
                static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) damaged(got < 0 ? errno : EIO);
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          ::pwrite(out.get(), piece.data() + done, static_cast<std::size_t>(got - done),
                   static_cast<off_t>(offset) + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) damaged(put < 0 ? errno : ENOSPC);
      done += put;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  // Whatever the file held beyond the new content goes.
  if (::ftruncate(out.get(), static_cast<off_t>(size_)) != 0) damaged(errno);
  if (::fsync(out.get()) != 0 && errno != EINVAL) damaged(errno);
  committed_ = true;
}

void ReplacementFile::Renamed() {
  committed_ = true;
  temporary_->Release();
  fd_ = -1;
}

void ReplacementFile::Commit() {
  FinishContent();
  if (inPlace_) {
    CheckRoomInPlace(RoomNeededInPlace());
    const SignalsDeferred deferred;
    WriteIntoTarget();
    return;
  }
  {
    const SignalsDeferred deferred;
    if (::rename(writePath_.c_str(), finalPath_.c_str()) != 0) {
      const int error = errno;
      lastReason_ = SystemReason(error);
      CannotCreate(target_, error);
    }
    Renamed();
  }
  SyncFolder(FolderOf(finalPath_));
}

void SetFileNoticeHandler(void (*handler)(const std::string& text)) { g_notice = handler; }
void TellFileNotice(const std::string& text) {
  if (g_notice) g_notice(text);
}
void SetWriteHookForTests(void (*hook)(std::uint64_t bytesWritten)) { g_writeHook = hook; }
