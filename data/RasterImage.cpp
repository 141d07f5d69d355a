#include "RasterImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "BmpCodec.h"

namespace {

// Closes a file descriptor on every path out of a function.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw TavError(CannotOpenMessage(path, errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw TavError(CannotOpenMessage(path, errno));
  if (S_ISDIR(info.st_mode)) throw TavError(CannotOpenMessage(path, EISDIR));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw TavError(kStreamReadError);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

bool WriteAll(int fd, const std::uint8_t* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, buffer, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    buffer += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

mode_t CreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Raised out of the writer callback and turned into the message at the top.
struct WriteFailed {};

}  // namespace

RasterImage RasterImage::Owning(std::int32_t width, std::int32_t height, RowOrder order,
                                std::vector<std::uint8_t> pixels, PictureInfo info) {
  RasterImage raster;
  raster.SetLayout(width, height, order);
  if (pixels.size() < raster.StoredRows().size()) throw std::invalid_argument("fewer pixel bytes than rows");
  if (!raster.Empty()) {
    raster.owned_ = std::move(pixels);
    raster.owned_.resize(raster.StoredRows().size());
    raster.ClearPadding();
  }
  raster.info_ = info;
  return raster;
}

RasterImage RasterImage::Borrowing(std::int32_t width, std::int32_t height, RowOrder order,
                                   std::span<const std::uint8_t> pixels, PictureInfo info) {
  RasterImage raster;
  raster.SetLayout(width, height, order);
  const std::size_t size = raster.stride_ * static_cast<std::size_t>(raster.height_);
  if (pixels.size() < size) throw std::invalid_argument("fewer pixel bytes than rows");
  raster.borrowed_ = pixels.first(size);
  raster.info_ = info;
  return raster;
}

void RasterImage::SetLayout(std::int32_t width, std::int32_t height, RowOrder order) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  stride_ = static_cast<std::size_t>(StrideFor24Bit(static_cast<std::uint64_t>(width_)));
  order_ = order;
  const auto stride = static_cast<std::ptrdiff_t>(stride_);
  firstRow_ = order == RowOrder::BottomUp && height_ > 0 ? (height_ - 1) * stride : 0;
  rowStep_ = order == RowOrder::BottomUp ? -stride : stride;
}

void RasterImage::ClearPadding() {
  const std::size_t used = 3 * static_cast<std::size_t>(width_);
  if (used == stride_) return;
  for (std::size_t at = used; at < owned_.size(); at += stride_) {
    std::memset(owned_.data() + at, 0, stride_ - used);
  }
}

void RasterImage::Own() {
  owned_.assign(borrowed_.begin(), borrowed_.end());
  borrowed_ = {};
  ClearPadding();
}

void RasterImage::LoadBmp(const std::string& path) {
  RasterImage loaded = DecodeBmp(ReadFile(path));
  loaded.sourcePath_ = path;
  *this = std::move(loaded);
}

void RasterImage::SaveBmp(const std::string& path) const {
  // An existing file we may not write stays untouched, as it would if we opened it for writing.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    throw TavError(CannotCreateMessage(path, errno));
  }
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) throw TavError(CannotCreateMessage(path, EISDIR));
  if (EncodedBmpSize(*this) > kLargestBmpFile) throw TavError(CannotCreateMessage(path, EFBIG));

  // The new content goes to a temporary file beside the target and replaces it
  // only once it is complete.
  std::string tempPath = path + ".tmp-XXXXXX";
  FileHandle file(::mkstemp(tempPath.data()));
  if (file.get() < 0) throw TavError(CannotCreateMessage(path, errno));
  ::fchmod(file.get(), replacing ? (existing.st_mode & 07777) : CreationMode());
  try {
    EncodeBmp(*this, [&](std::span<const std::uint8_t> bytes) {
      if (!WriteAll(file.get(), bytes.data(), bytes.size())) throw WriteFailed{};
    });
  } catch (const WriteFailed&) {
    ::close(file.release());
    ::unlink(tempPath.c_str());
    throw TavError(kStreamWriteError);
  }
  if (::close(file.release()) != 0) {
    ::unlink(tempPath.c_str());
    throw TavError(kStreamWriteError);
  }
  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tempPath.c_str());
    throw TavError(CannotCreateMessage(path, error));
  }
}

void RasterImage::Resize(std::int32_t width, std::int32_t height) {
  RasterImage resized;
  // The new raster is stored bottom-up, as it will be written.
  resized.SetLayout(std::max(width, 0), std::max(height, 0), RowOrder::BottomUp);
  resized.owned_.assign(resized.stride_ * static_cast<std::size_t>(resized.height_), 0);
  const std::int32_t keepRows = std::min(resized.height_, height_);
  const std::size_t keepBytes = 3 * static_cast<std::size_t>(std::min(resized.width_, width_));
  const std::size_t used = 3 * static_cast<std::size_t>(resized.width_);
  for (std::int32_t y = 0; y < resized.height_; ++y) {
    std::uint8_t* row = resized.owned_.data() + resized.RowOffset(y);
    std::size_t copied = 0;
    if (y < keepRows && keepBytes > 0) {
      std::memcpy(row, ScanRow(y), keepBytes);
      copied = keepBytes;
    }
    std::memset(row + copied, 0xFF, used - copied);
  }
  resized.info_ = info_;
  resized.sourcePath_ = std::move(sourcePath_);
  *this = std::move(resized);
}

void RasterImage::SetWidth(std::int32_t width) {
  if (width != width_) Resize(width, height_);
}

void RasterImage::SetHeight(std::int32_t height) {
  if (height != height_) Resize(width_, height);
}

Colour RasterImage::PixelAt(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kWhite;
  const std::uint8_t* p = ScanRow(y) + 3 * static_cast<std::size_t>(x);
  return MakeColour(p[2], p[1], p[0]);
}

RasterImage RasterImage::Snapshot() const {
  RasterImage copy = *this;
  if (copy.Borrowed()) copy.Own();
  return copy;
}
