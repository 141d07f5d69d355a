/*
 * Keeps the zones' edges as raw Edge records in a temporary file that has no name once created.
 * Append gathers edges in memory and writes a piece whenever the pending bytes reach about 1 MiB,
 * Flush writes whatever remains, and Read fetches any run of records by its index with pread,
 * which leaves the offset that writes use untouched. Read sees only what Flush has written, so the
 * last edges must be flushed before they are read.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "TavError.h"
#include "ZoneShapes.h"

namespace {

// Edges go to the temporary file in pieces of about this size.
constexpr std::size_t kEdgeWritePiece = std::size_t{1} << 20;

}  // namespace

EdgeFile::EdgeFile() {
  std::error_code code;
  std::filesystem::path folder = std::filesystem::temp_directory_path(code);
  // Without a usable temporary directory the file goes under /tmp.
  if (code) folder = "/tmp";
  std::string name = (folder / "tav-zones-XXXXXX").string();
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    const int error = errno;
    throw TavError(CannotCreateMessage(name, error), name, SystemReason(error));
  }
  // Unnamed from the start: the file goes with the process however it ends.
  ::unlink(name.c_str());
  name_ = name;
}

EdgeFile::~EdgeFile() {
  if (fd_ >= 0) ::close(fd_);
}

void EdgeFile::Append(const std::vector<Edge>& edges) {
  pending_.insert(pending_.end(), edges.begin(), edges.end());
  if (pending_.size() * sizeof(Edge) >= kEdgeWritePiece) Flush();
}

void EdgeFile::Flush() {
  const auto* bytes = reinterpret_cast<const char*>(pending_.data());
  std::size_t left = pending_.size() * sizeof(Edge);
  while (left > 0) {
    const ssize_t done = ::write(fd_, bytes, left);
    if (done < 0 && errno == EINTR) continue;
    // A write that returns zero bytes is reported as ENOSPC.
    if (done <= 0) Failed(done < 0 ? errno : ENOSPC);
    bytes += done;
    left -= static_cast<std::size_t>(done);
  }
  written_ += pending_.size();
  pending_.clear();
}

void EdgeFile::Read(std::uint64_t offset, std::uint64_t count, std::vector<Edge>& edges) const {
  edges.resize(static_cast<std::size_t>(count));
  auto* bytes = reinterpret_cast<char*>(edges.data());
  std::size_t left = edges.size() * sizeof(Edge);
  auto at = static_cast<off_t>(offset * sizeof(Edge));
  while (left > 0) {
    const ssize_t done = ::pread(fd_, bytes, left, at);
    if (done < 0 && errno == EINTR) continue;
    // Reading past the written records returns zero bytes and fails as EIO.
    if (done <= 0) Failed(done < 0 ? errno : EIO);
    bytes += done;
    at += done;
    left -= static_cast<std::size_t>(done);
  }
}

void EdgeFile::Failed(int error) const {
  throw TavError("The zones' temporary file \"" + name_ + "\" failed: " + kStreamWriteError, name_,
                 SystemReason(error));
}
