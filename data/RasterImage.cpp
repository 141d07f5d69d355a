#include "RasterImage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "BmpCodec.h"
#include "FileLayer.h"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A block of whole huge pages, or nothing. Under AddressSanitizer every block
// comes from the heap, where reads and writes past it are caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHugeBlocks = false;
#else
constexpr bool kHugeBlocks = true;
#endif

bool InHugePages(std::size_t size) { return kHugeBlocks && size >= kHugePage; }
std::size_t HugeRounded(std::size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocatePixelBytes(std::size_t size) {
  if (InHugePages(size)) {
    // One huge page more than asked, so that the block can start on a huge-page
    // boundary; what lies outside it is given back.
    const std::size_t rounded = HugeRounded(size);
    void* const at = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(at, aligned - start);
    const std::size_t tail = start + rounded + kHugePage - (aligned + rounded);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
  if (size == 0) size = 1;
  void* const bytes = std::malloc(size);
  if (bytes == nullptr) throw std::bad_alloc();
  return bytes;
}

void FreePixelBytes(void* bytes, std::size_t size) noexcept {
  if (bytes == nullptr) return;
  if (InHugePages(size))
    ::munmap(bytes, HugeRounded(size));
  else
    std::free(bytes);
}

RasterImage RasterImage::Owning(std::int32_t width, std::int32_t height, RowOrder order,
                                std::vector<std::uint8_t> pixels, PictureInfo info) {
  RasterImage raster;
  raster.SetLayout(width, height, order);
  const std::size_t size = raster.stride_ * static_cast<std::size_t>(raster.height_);
  if (pixels.size() < size) throw std::invalid_argument("fewer pixel bytes than rows");
  if (!raster.Empty()) {
    raster.owned_.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(size));
    raster.ClearPadding();
  }
  raster.info_ = info;
  return raster;
}

RasterImage RasterImage::Borrowing(std::int32_t width, std::int32_t height, RowOrder order,
                                   std::span<const std::uint8_t> pixels, PictureInfo info,
                                   std::shared_ptr<const void> keeper) {
  RasterImage raster;
  raster.SetLayout(width, height, order);
  const std::size_t size = raster.stride_ * static_cast<std::size_t>(raster.height_);
  if (pixels.size() < size) throw std::invalid_argument("fewer pixel bytes than rows");
  raster.borrowed_ = pixels.first(size);
  if (raster.Borrowed()) raster.keeper_ = std::move(keeper);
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
  keeper_.reset();
  ClearPadding();
}

RasterImage RasterImage::OwnWithoutCopying() {
  if (!Borrowed()) return RasterImage();
  RasterImage previous = *this;
  PixelBytes fresh;
  fresh.resize(borrowed_.size());  // not written here: fresh from the system, or cleared below
  if (!InHugePages(fresh.size())) std::memset(fresh.data(), 0, fresh.size());
  // Stored bottom-up, as it will be written.
  SetLayout(width_, height_, RowOrder::BottomUp);
  owned_ = std::move(fresh);
  borrowed_ = {};
  keeper_.reset();
  return previous;
}

void RasterImage::LoadBmp(const std::string& path, FileAccess access) {
  // A 24-bit picture keeps the file's bytes and reads its rows where they are;
  // only the first change copies them.
  auto file = std::make_shared<const FileBytes>(access == FileAccess::Map ? MapWholeFile(path)
                                                                          : ReadWholeFile(path));
  RasterImage loaded = DecodeBmpView(file->Bytes(), file);
  loaded.sourcePath_ = path;
  *this = std::move(loaded);
}

void RasterImage::SaveBmp(const std::string& path) const {
  if (EncodedBmpSize(*this) > kLargestBmpFile)
    throw TavError(CannotCreateMessage(path, EFBIG), path, SystemReason(EFBIG));
  // The new content replaces the file only once it is complete.
  ReplacementFile file(path);
  WriteBmp(file);
  file.Commit();
}

void RasterImage::WriteBmp(ReplacementFile& file) const {
  if (EncodedBmpSize(*this) > kLargestBmpFile)
    throw TavError(CannotCreateMessage(file.Target(), EFBIG), file.Target(), SystemReason(EFBIG));
  EncodeBmp(*this, [&file](std::span<const std::uint8_t> bytes) { file.Write(bytes); });
}

void RasterImage::Resize(std::int32_t width, std::int32_t height) {
  RasterImage resized;
  // The new raster is stored bottom-up, as it will be written.
  resized.SetLayout(std::max(width, 0), std::max(height, 0), RowOrder::BottomUp);
  resized.owned_.assign(resized.stride_ * static_cast<std::size_t>(resized.height_), 0);
  const std::int32_t keepRows = std::min(resized.height_, height_);
  const std::size_t keepBytes = 3 * static_cast<std::size_t>(std::min(resized.width_, width_));
  const std::size_t used = 3 * static_cast<std::size_t>(resized.width_);
  for (std::int32_t y = 0; !resized.owned_.empty() && y < resized.height_; ++y) {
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

void RasterImage::SetSize(std::int32_t width, std::int32_t height) {
  if (width != width_ || height != height_) Resize(width, height);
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
