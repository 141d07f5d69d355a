#include "RasterImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BmpFormat.h"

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

// Reads exactly `size` bytes at `offset`; false when the file ends first or the read fails.
bool ReadAt(int fd, std::uint8_t* buffer, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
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

}  // namespace

RasterImage& RasterImage::operator=(RasterImage&& other) noexcept {
  if (this == &other) return *this;
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  bitsPerPixel_ = std::exchange(other.bitsPerPixel_, std::uint16_t{24});
  stride_ = std::exchange(other.stride_, 0);
  bottomUp_ = std::exchange(other.bottomUp_, true);
  pixels_ = std::move(other.pixels_);
  row0_ = std::exchange(other.row0_, nullptr);
  rowStep_ = std::exchange(other.rowStep_, 0);
  xPelsPerMeter_ = std::exchange(other.xPelsPerMeter_, 0);
  yPelsPerMeter_ = std::exchange(other.yPelsPerMeter_, 0);
  coloursImportant_ = std::exchange(other.coloursImportant_, 0u);
  sourcePath_ = std::move(other.sourcePath_);
  other.sourcePath_.clear();
  return *this;
}

void RasterImage::LoadBmp(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw TavError(CannotOpenMessage(path, errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw TavError(CannotOpenMessage(path, errno));
  if (S_ISDIR(info.st_mode)) throw TavError(CannotOpenMessage(path, EISDIR));
  const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);

  RasterImage loaded;
  loaded.sourcePath_ = path;
  if (fileSize == 0) {
    *this = std::move(loaded);
    return;
  }

  std::uint8_t header[bmp::kFileHeaderSize + bmp::kInfoHeaderSize];
  if (!ReadAt(file.get(), header, bmp::kFileHeaderSize, 0)) throw TavError(kStreamReadError);
  if (header[0] != bmp::kSignature0 || header[1] != bmp::kSignature1) {
    throw TavError(kBitmapNotValid);
  }
  std::uint8_t* const info40 = header + bmp::kFileHeaderSize;
  if (!ReadAt(file.get(), info40, 4, bmp::kFileHeaderSize)) throw TavError(kStreamReadError);
  const std::uint32_t infoSize = bmp::ReadU32(info40 + bmp::kOffHeaderSize);
  // The short 12-byte header of the old format and unknown sizes are not read.
  if (infoSize < bmp::kInfoHeaderSize || infoSize > bmp::kLongestInfoHeader) {
    throw TavError(kBitmapNotValid);
  }
  if (!ReadAt(file.get(), info40, bmp::kInfoHeaderSize, bmp::kFileHeaderSize)) {
    throw TavError(kStreamReadError);
  }

  const std::uint32_t pixelOffset = bmp::ReadU32(header + bmp::kOffPixelOffset);
  const std::int32_t width = bmp::ReadI32(info40 + bmp::kOffWidth);
  const std::int32_t fileHeight = bmp::ReadI32(info40 + bmp::kOffHeight);
  const std::uint16_t planes = bmp::ReadU16(info40 + bmp::kOffPlanes);
  const std::uint16_t bitCount = bmp::ReadU16(info40 + bmp::kOffBitCount);
  const std::uint32_t compression = bmp::ReadU32(info40 + bmp::kOffCompression);

  if (planes != bmp::kPlanes) throw TavError(kBitmapNotValid);
  // Only uncompressed 24-bit pictures are read; anything else would be misread.
  if (bitCount != bmp::kBitsPerPixel24 || compression != bmp::kCompressionNone) {
    throw TavError(kBitmapNotValid);
  }
  if (width < 0 || fileHeight == INT32_MIN) throw TavError(kBitmapNotValid);
  const bool bottomUp = fileHeight >= 0;
  const std::int32_t height = bottomUp ? fileHeight : -fileHeight;

  const std::uint64_t stride = StrideFor24Bit(static_cast<std::uint64_t>(width));
  const std::uint64_t blockSize = stride * static_cast<std::uint64_t>(height);
  if (blockSize > bmp::kLargestPixelBlock) throw TavError(kBitmapNotValid);
  if (pixelOffset < bmp::kFileHeaderSize + infoSize) throw TavError(kBitmapNotValid);
  // Pixels that start or end past the end of the file: the file was cut short,
  // whether inside a long information header, before the pixels or among them.
  if (pixelOffset > fileSize || blockSize > fileSize - pixelOffset) throw TavError(kStreamReadError);

  // A picture without pixels loads as the empty raster. Its other side is no size
  // anything could be made of: a width of thousands of millions with no rows would
  // otherwise make the next resize of the base map allocate gigabytes.
  const bool noPixels = width == 0 || height == 0;
  loaded.width_ = noPixels ? 0 : width;
  loaded.height_ = noPixels ? 0 : height;
  loaded.stride_ = noPixels ? 0 : static_cast<std::size_t>(stride);
  loaded.bottomUp_ = bottomUp;
  loaded.xPelsPerMeter_ = bmp::ReadI32(info40 + bmp::kOffXPelsPerMeter);
  loaded.yPelsPerMeter_ = bmp::ReadI32(info40 + bmp::kOffYPelsPerMeter);
  loaded.coloursImportant_ = bmp::ReadU32(info40 + bmp::kOffColoursImportant);
  if (blockSize > 0) {
    loaded.pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    if (!ReadAt(file.get(), loaded.pixels_.get(), blockSize, pixelOffset)) {
      throw TavError(kStreamReadError);
    }
    // The padding carries no data; clear it so that what we write back is clean.
    const std::size_t used = 3 * static_cast<std::size_t>(width);
    if (used < loaded.stride_) {
      for (std::int32_t row = 0; row < height; ++row) {
        std::uint8_t* p = loaded.pixels_.get() + static_cast<std::size_t>(row) * loaded.stride_;
        std::memset(p + used, 0, loaded.stride_ - used);
      }
    }
  }
  loaded.SetRowOrigin();
  *this = std::move(loaded);
}

void RasterImage::SetRowOrigin() {
  if (!pixels_ || height_ == 0) {
    row0_ = pixels_.get();
    rowStep_ = 0;
    return;
  }
  const auto stride = static_cast<std::ptrdiff_t>(stride_);
  row0_ = bottomUp_ ? pixels_.get() + (height_ - 1) * stride : pixels_.get();
  rowStep_ = bottomUp_ ? -stride : stride;
}

void RasterImage::SaveBmp(const std::string& path) const {
  // An existing file we may not write stays untouched, as it would if we opened it for writing.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    throw TavError(CannotCreateMessage(path, errno));
  }
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) throw TavError(CannotCreateMessage(path, EISDIR));

  const std::uint64_t imageBytes = std::uint64_t{stride_} * static_cast<std::uint64_t>(height_);
  if (imageBytes + bmp::kFileHeaderSize + bmp::kInfoHeaderSize > UINT32_MAX) {
    throw TavError(CannotCreateMessage(path, EFBIG));
  }

  // The new content goes to a temporary file beside the target and replaces it
  // only once it is complete.
  std::string tempPath = path + ".tmp-XXXXXX";
  FileHandle file(::mkstemp(tempPath.data()));
  if (file.get() < 0) throw TavError(CannotCreateMessage(path, errno));
  ::fchmod(file.get(), replacing ? (existing.st_mode & 07777) : CreationMode());

  auto fail = [&](const std::string& message) {
    ::close(file.release());
    ::unlink(tempPath.c_str());
    throw TavError(message);
  };

  if (!Empty()) {
    const std::uint32_t imageSize = static_cast<std::uint32_t>(stride_ * static_cast<std::size_t>(height_));
    std::uint8_t header[bmp::kFileHeaderSize + bmp::kInfoHeaderSize] = {};
    header[0] = bmp::kSignature0;
    header[1] = bmp::kSignature1;
    bmp::WriteU32(header + bmp::kOffFileSize, static_cast<std::uint32_t>(sizeof header) + imageSize);
    bmp::WriteU32(header + bmp::kOffReserved, 0);
    bmp::WriteU32(header + bmp::kOffPixelOffset, static_cast<std::uint32_t>(sizeof header));
    std::uint8_t* const info40 = header + bmp::kFileHeaderSize;
    bmp::WriteU32(info40 + bmp::kOffHeaderSize, bmp::kInfoHeaderSize);
    bmp::WriteI32(info40 + bmp::kOffWidth, width_);
    bmp::WriteI32(info40 + bmp::kOffHeight, height_);
    bmp::WriteU16(info40 + bmp::kOffPlanes, bmp::kPlanes);
    bmp::WriteU16(info40 + bmp::kOffBitCount, bitsPerPixel_);
    bmp::WriteU32(info40 + bmp::kOffCompression, bmp::kCompressionNone);
    bmp::WriteU32(info40 + bmp::kOffImageSize, imageSize);
    bmp::WriteI32(info40 + bmp::kOffXPelsPerMeter, xPelsPerMeter_);
    bmp::WriteI32(info40 + bmp::kOffYPelsPerMeter, yPelsPerMeter_);
    bmp::WriteU32(info40 + bmp::kOffColoursUsed, 0);
    bmp::WriteU32(info40 + bmp::kOffColoursImportant, coloursImportant_);
    if (!WriteAll(file.get(), header, sizeof header)) fail(kStreamWriteError);

    if (bottomUp_) {
      if (!WriteAll(file.get(), pixels_.get(), imageSize)) fail(kStreamWriteError);
    } else {
      // Rows held top-down go out bottom row first, gathered into large writes.
      constexpr std::size_t kChunk = std::size_t{1} << 20;
      const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunk / stride_);
      std::vector<std::uint8_t> chunk(rowsPerChunk * stride_);
      std::size_t filled = 0;
      for (std::int32_t y = height_ - 1; y >= 0; --y) {
        std::memcpy(chunk.data() + filled, RowAt(y), stride_);
        filled += stride_;
        if (filled == chunk.size() || y == 0) {
          if (!WriteAll(file.get(), chunk.data(), filled)) fail(kStreamWriteError);
          filled = 0;
        }
      }
    }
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
  width = std::max(width, 0);
  height = std::max(height, 0);
  const std::size_t stride = static_cast<std::size_t>(StrideFor24Bit(static_cast<std::uint64_t>(width)));
  const std::size_t used = 3 * static_cast<std::size_t>(width);
  std::unique_ptr<std::uint8_t[]> pixels;
  if (stride > 0 && height > 0) {
    pixels = std::make_unique_for_overwrite<std::uint8_t[]>(stride * static_cast<std::size_t>(height));
  }
  const std::int32_t keepRows = std::min(height, height_);
  const std::size_t keepBytes = 3 * static_cast<std::size_t>(std::min(width, width_));
  for (std::int32_t y = 0; pixels && y < height; ++y) {
    // The new raster is stored bottom-up, as it will be written.
    std::uint8_t* row = pixels.get() + static_cast<std::size_t>(height - 1 - y) * stride;
    std::size_t copied = 0;
    if (y < keepRows && keepBytes > 0) {
      std::memcpy(row, RowAt(y), keepBytes);
      copied = keepBytes;
    }
    std::memset(row + copied, 0xFF, used - copied);
    std::memset(row + used, 0, stride - used);
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
  bottomUp_ = true;
  pixels_ = std::move(pixels);
  SetRowOrigin();
}

void RasterImage::SetWidth(std::int32_t width) {
  if (width != width_) Resize(width, height_);
}

void RasterImage::SetHeight(std::int32_t height) {
  if (height != height_) Resize(width_, height);
}

Colour RasterImage::PixelAt(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kWhite;
  const std::uint8_t* p = RowAt(y) + 3 * static_cast<std::size_t>(x);
  return MakeColour(p[2], p[1], p[0]);
}

RasterImage RasterImage::Snapshot() const {
  RasterImage copy;
  copy.width_ = width_;
  copy.height_ = height_;
  copy.bitsPerPixel_ = bitsPerPixel_;
  copy.stride_ = stride_;
  copy.bottomUp_ = bottomUp_;
  const std::size_t bytes = stride_ * static_cast<std::size_t>(height_);
  if (bytes > 0) {
    copy.pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    std::memcpy(copy.pixels_.get(), pixels_.get(), bytes);
  }
  copy.SetRowOrigin();
  copy.xPelsPerMeter_ = xPelsPerMeter_;
  copy.yPelsPerMeter_ = yPelsPerMeter_;
  copy.coloursImportant_ = coloursImportant_;
  copy.sourcePath_ = sourcePath_;
  return copy;
}
