#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "TavError.h"

// A colour value: red + 256 * green + 65536 * blue.
using Colour = std::uint32_t;

constexpr Colour MakeColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return Colour{red} | (Colour{green} << 8) | (Colour{blue} << 16);
}
constexpr std::uint8_t RedOf(Colour c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GreenOf(Colour c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t BlueOf(Colour c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }

inline constexpr Colour kWhite = MakeColour(255, 255, 255);

// Bytes per row of a 24-bit raster of the given width, padded to 4 bytes.
constexpr std::uint64_t StrideFor24Bit(std::uint64_t width) { return (width * 3 + 3) / 4 * 4; }

// Storage for the pixels a raster owns. Blocks of megabytes are asked for in
// huge pages, fresh from the system and so already zero: on a virtual machine
// every 4 KiB page of fresh memory costs a trap, and a map of millions of
// pixels has thousands of them. A byte made without a value (`resize`) is not
// written, so that memory about to be written whole is touched once.
void* AllocatePixelBytes(std::size_t size);
void FreePixelBytes(void* bytes, std::size_t size) noexcept;

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocatePixelBytes(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreePixelBytes(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};
using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// How a file is brought into memory: copied, or mapped where it lies.
enum class FileAccess : std::uint8_t { Read, Map };

// The order the pixel rows are stored in: a BMP file usually stores the bottom row first.
enum class RowOrder : std::uint8_t { BottomUp, TopDown };

// What a file said about its picture beyond size and pixels; the BMP writer puts
// it back into the file it writes.
struct PictureInfo {
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t coloursImportant = 0;
  bool operator==(const PictureInfo&) const = default;
};

// A 24-bit raster in memory.
//
// Rows are padded to 4 bytes and hold blue, green, red per pixel. Row 0 is
// always the top row of the picture; the rows stay in the order they came in
// (a file's order, usually bottom-up), so that a load is one copy and a save one
// write, and ScanRow hides the order.
//
// A raster either owns its pixels or borrows them read-only from other memory
// (the bytes of a file, mapped or read), without copying them; a borrowed raster
// may hold a share of what keeps that memory alive. Reading works the same on
// both. The first change to a borrowed raster (SetPixel, SetWidth, SetHeight)
// copies its pixels into storage of its own. Copies and moves are the plain
// member-wise ones: a copy of a borrowed raster borrows the same bytes, so
// Snapshot is the copy to keep where they might go. A moved-from raster may only
// be assigned to or destroyed. The padding bytes of owned storage are always
// zero; those of borrowed rows may hold anything and are never read.
//
// The file formats live in BmpCodec.h; LoadBmp and SaveBmp join them to the
// file layer. Errors are raised as TavError. LoadBmp leaves the raster exactly
// as it was when it fails; SaveBmp never leaves a partly written file behind and
// never destroys the file that was there before a failed write.
class ReplacementFile;

class RasterImage {
 public:
  RasterImage() = default;

  // A raster of `height` rows of StrideFor24Bit(width) bytes, stored in `order`.
  // Owning takes the bytes over (and clears their padding); Borrowing keeps a
  // view of them, which must stay valid for as long as this raster or a copy of
  // it reads them: `keeper`, when given, is held until then. Both raise
  // std::invalid_argument when the bytes are fewer than the rows need.
  static RasterImage Owning(std::int32_t width, std::int32_t height, RowOrder order,
                            std::vector<std::uint8_t> pixels, PictureInfo info = {});
  static RasterImage Borrowing(std::int32_t width, std::int32_t height, RowOrder order,
                               std::span<const std::uint8_t> pixels, PictureInfo info = {},
                               std::shared_ptr<const void> keeper = {});

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::uint16_t BitsPerPixel() const { return 24; }
  std::size_t Stride() const { return stride_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  bool Borrowed() const { return !borrowed_.empty(); }
  RowOrder Order() const { return order_; }
  // Every row, in the order they are stored, padding included.
  std::span<const std::uint8_t> StoredRows() const {
    return {Bytes(), stride_ * static_cast<std::size_t>(height_)};
  }

  // The path of the file last loaded into this raster, empty if none.
  const std::string& SourcePath() const { return sourcePath_; }
  void SetSourcePath(std::string path) { sourcePath_ = std::move(path); }

  // Map reads the file through a read-only mapping instead of copying it: for one
  // short batch run, which must call CheckMappedFilesIntact() before trusting what it read.
  void LoadBmp(const std::string& path, FileAccess access = FileAccess::Read);
  void SaveBmp(const std::string& path) const;
  // The same BMP bytes into a file the caller puts in place.
  void WriteBmp(ReplacementFile& file) const;

  // New size anchored at the top-left corner; new pixels are white.
  void SetWidth(std::int32_t width);
  void SetHeight(std::int32_t height);
  // The same as SetWidth then SetHeight, in one step: a base map far larger than
  // the new size costs only the part that is kept.
  void SetSize(std::int32_t width, std::int32_t height);

  // The bytes of row y (0 = top). Raises "Scan line index out of range".
  const std::uint8_t* ScanRow(std::int32_t y) const {
    if (static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(height_)) {
      throw TavError(kScanLineOutOfRange);
    }
    return Bytes() + RowOffset(y);
  }
  // The same row to write its 3 x Width() pixel bytes, never its padding. A
  // borrowed raster first copies its pixels, as at any change.
  std::uint8_t* WritableRow(std::int32_t y) {
    if (static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(height_)) {
      throw TavError(kScanLineOutOfRange);
    }
    if (Borrowed()) Own();
    return owned_.data() + RowOffset(y);
  }

  // For a pass about to write every pixel: a borrowed raster takes storage of
  // its own without copying what it borrowed, its pixels undefined until
  // written (the padding zero), and the raster returned still reads the
  // borrowed pixels for as long as it lives. A raster that owns its pixels
  // keeps them, and the raster returned is empty.
  RasterImage OwnWithoutCopying();

  // Writes blue, green, red at byte 3x of row y; outside the raster it does nothing.
  void SetPixel(std::int32_t x, std::int32_t y, Colour colour) {
    if (static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(width_) ||
        static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(height_)) {
      return;
    }
    if (Borrowed()) Own();
    std::uint8_t* p = owned_.data() + RowOffset(y) + 3 * static_cast<std::size_t>(x);
    p[0] = BlueOf(colour);
    p[1] = GreenOf(colour);
    p[2] = RedOf(colour);
  }

  // The colour of a pixel; white outside the raster.
  Colour PixelAt(std::int32_t x, std::int32_t y) const;

  // An independent copy of size, depth and pixels, with pixels of its own even
  // when this raster borrows them.
  RasterImage Snapshot() const;

  // Header values carried from the file read to the file written.
  const PictureInfo& Info() const { return info_; }
  std::int32_t XPelsPerMeter() const { return info_.xPelsPerMeter; }
  std::int32_t YPelsPerMeter() const { return info_.yPelsPerMeter; }
  std::uint32_t ColoursImportant() const { return info_.coloursImportant; }

 private:
  const std::uint8_t* Bytes() const { return Borrowed() ? borrowed_.data() : owned_.data(); }
  // Where row y starts in storage: the top row first or last, one stride apart.
  std::ptrdiff_t RowOffset(std::int32_t y) const { return firstRow_ + y * rowStep_; }
  // Sets size and order and the row arithmetic that follows from them.
  void SetLayout(std::int32_t width, std::int32_t height, RowOrder order);
  // Copies borrowed pixels into storage of its own, padding cleared.
  void Own();
  void ClearPadding();
  void Resize(std::int32_t width, std::int32_t height);

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t stride_ = 0;
  RowOrder order_ = RowOrder::BottomUp;
  std::ptrdiff_t firstRow_ = 0;
  std::ptrdiff_t rowStep_ = 0;
  PixelBytes owned_;
  std::span<const std::uint8_t> borrowed_;  // empty unless the pixels are borrowed
  std::shared_ptr<const void> keeper_;      // keeps borrowed memory alive, if anything does
  PictureInfo info_;
  std::string sourcePath_;
};
