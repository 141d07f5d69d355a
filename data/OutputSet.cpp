#include "OutputSet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "Messages.h"
#include "TavError.h"
#include "TemporaryFiles.h"

namespace {

[[noreturn]] void CannotCreate(const std::string& path, int error) {
  throw TavError(CannotCreateMessage(path, error), path, SystemReason(error));
}

// A hidden name in `folder` that nothing holds yet, of the form of the temporary files.
std::string HiddenName(const std::string& folder) {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + "/.tav-" + std::to_string(::getpid()) + "-";
  const std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// The folders of a commit locked, one after the other in the order of their
// identities, so that two commits over the same folders never wait for each other
// in a circle. A folder that cannot be opened is not locked.
class FolderLocks {
 public:
  explicit FolderLocks(const std::vector<std::string>& folders) {
    std::vector<std::pair<std::pair<dev_t, ino_t>, int>> open;
    for (const std::string& folder : folders) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info {};
      ::fstat(fd, &info);
      const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
      if (std::any_of(open.begin(), open.end(), [&](const auto& o) { return o.first == id; })) {
        ::close(fd);
        continue;
      }
      open.emplace_back(id, fd);
    }
    std::sort(open.begin(), open.end());
    for (const auto& [id, fd] : open) {
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      fds_.push_back(fd);
    }
  }
  ~FolderLocks() {
    for (int fd : fds_) ::close(fd);
  }
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

 private:
  std::vector<int> fds_;
};

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

struct OutputSet::Output {
  std::string target;
  CommitOrder order = CommitOrder::WithTheOthers;
  std::unique_ptr<ReplacementFile> file;  // none for a file retired
};

// A file that stood where an output went: kept under a hidden name until the
// commit succeeds (`hidden` empty: there was none, and the output is new).
struct OutputSet::Kept {
  std::string name;
  std::string hidden;
};

OutputSet::OutputSet(std::vector<InputFile> inputs) : inputs_(std::move(inputs)) {}

OutputSet::~OutputSet() = default;

ReplacementFile& OutputSet::Add(const std::string& target, CommitOrder order,
                                const std::string& besideOf) {
  if (committed_) throw TavError(Tr("The outputs are already written"), target);
  CheckOutputFile(target, inputs_, besideOf);
  // A file retired before and now written is written.
  std::erase_if(outputs_,
                [&](const auto& o) { return !o->file && SameOutputFile(o->target, target); });
  for (const auto& other : outputs_) {
    if (other->file && SameOutputFile(other->target, target)) {
      throw TavError(Format(Tr("The outputs \"%1\" and \"%2\" are the same file; choose another "
                               "name"),
                            other->target, target),
                     target);
    }
  }
  auto output = std::make_unique<Output>();
  output->target = target;
  output->order = order;
  output->file = std::make_unique<ReplacementFile>(target);
  outputs_.push_back(std::move(output));
  return *outputs_.back()->file;
}

void OutputSet::Retire(const std::string& target, const std::string& besideOf) {
  if (committed_) throw TavError(Tr("The outputs are already written"), target);
  struct stat info {};
  const bool present = ::lstat(target.c_str(), &info) == 0;
  if (present) CheckOutputFile(target, inputs_, besideOf);
  std::erase_if(outputs_, [&](const auto& o) { return SameOutputFile(o->target, target); });
  auto output = std::make_unique<Output>();
  output->target = target;
  outputs_.push_back(std::move(output));
}

void OutputSet::Rollback(std::vector<Kept>& kept) noexcept {
  for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
    if (k->hidden.empty()) {
      ::unlink(k->name.c_str());
    } else {
      ::rename(k->hidden.c_str(), k->name.c_str());
      // Two names of one file: rename() leaves both, and the hidden one goes here.
      ::unlink(k->hidden.c_str());
    }
  }
  kept.clear();
}

namespace {

// Keeps the file at `name` aside under a hidden name beside it: a second link
// where the file system makes links (the name never lacks a file), else the file
// itself moved. Raises naming `target`.
std::string KeepAside(const std::string& name, const std::string& target, bool moveIt) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return {};
  // What took the name since the output was added is no file of the user's to replace.
  if (S_ISDIR(info.st_mode)) CannotCreate(target, EISDIR);
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    throw TavError("Cannot create file \"" + target + "\". Not a regular file", target,
                   "Not a regular file");
  }
  const std::string folder = FolderOf(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = HiddenName(folder);
    if (!moveIt) {
      if (::link(name.c_str(), hidden.c_str()) == 0) return hidden;
      if (errno == EEXIST) continue;
      moveIt = true;  // no links here: the file moves
    }
    if (::lstat(hidden.c_str(), &info) == 0) continue;
    if (::rename(name.c_str(), hidden.c_str()) == 0) return hidden;
    CannotCreate(target, errno);
  }
  CannotCreate(target, EEXIST);
}

}  // namespace

void OutputSet::Commit() {
  if (committed_) throw TavError(Tr("The outputs are already written"));
  std::vector<Output*> renamed, inPlace, retired;
  for (CommitOrder order : {CommitOrder::WithTheOthers, CommitOrder::Last}) {
    for (const auto& o : outputs_) {
      if (!o->file) {
        if (order == CommitOrder::WithTheOthers) retired.push_back(o.get());
      } else if (o->order == order) {
        (o->file->WritesInPlace() ? inPlace : renamed).push_back(o.get());
      }
    }
  }

  // Every content whole and on disk before anything is replaced.
  std::vector<std::string> folders;
  for (const auto& o : outputs_) {
    if (o->file) o->file->FinishContent();
    folders.push_back(FolderOf(o->file ? o->file->FinalPath() : o->target));
  }
  // Files written in place overwrite what they replace: the device must hold them.
  std::map<dev_t, std::uint64_t> needed;
  for (Output* o : inPlace) {
    struct stat info {};
    if (::stat(o->file->FinalPath().c_str(), &info) != 0) continue;
    needed[info.st_dev] += o->file->RoomNeededInPlace();
  }
  for (Output* o : inPlace) {
    struct stat info {};
    if (::stat(o->file->FinalPath().c_str(), &info) == 0 && needed[info.st_dev] > 0) {
      o->file->CheckRoomInPlace(needed[info.st_dev]);
      needed[info.st_dev] = 0;
    }
  }

  const SignalsDeferred deferred;
  const FolderLocks locks(folders);
  std::vector<Kept> kept;
  try {
    for (Output* o : renamed) {
      ReplacementFile& file = *o->file;
      Kept k{file.FinalPath(), KeepAside(file.FinalPath(), o->target, false)};
      if (::rename(file.WritePath().c_str(), file.FinalPath().c_str()) != 0) {
        const int error = errno;
        if (!k.hidden.empty()) kept.push_back(k);
        CannotCreate(o->target, error);
      }
      file.Renamed();
      kept.push_back(std::move(k));
    }
    for (Output* o : retired) {
      // A folder that takes no changes keeps the file, as it keeps the others in place;
      // the user is told, since it describes the earlier map.
      if (::access(FolderOf(o->target).c_str(), W_OK | X_OK) != 0) {
        struct stat info {};
        if (::lstat(o->target.c_str(), &info) == 0) {
          TellFileNotice(Format(Tr("\"%1\" is left as it was: its folder takes no changes, and "
                                   "it describes the earlier map; remove it by hand"),
                                o->target));
        }
        continue;
      }
      std::string hidden = KeepAside(o->target, o->target, true);
      if (!hidden.empty()) kept.push_back({o->target, std::move(hidden)});
    }
    for (Output* o : inPlace) o->file->WriteIntoTarget();
  } catch (...) {
    Rollback(kept);
    throw;
  }
  for (const Kept& k : kept) {
    if (!k.hidden.empty()) ::unlink(k.hidden.c_str());
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) SyncFolder(folder);
  committed_ = true;
}
