#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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

// A 24-bit raster in memory with its own BMP reader and writer.
//
// Rows are padded to 4 bytes and hold blue, green, red per pixel. Row 0 is
// always the top row of the picture. The rows are kept in the order the file
// stored them (usually bottom-up), so that a load is one read and a save one
// write; ScanRow hides the order.
//
// Errors are raised as TavError. LoadBmp leaves the raster exactly as it was
// when it fails; SaveBmp never leaves a partly written file behind and never
// destroys the file that was there before a failed write.
class RasterImage {
 public:
  RasterImage() = default;
  RasterImage(const RasterImage&) = delete;
  RasterImage& operator=(const RasterImage&) = delete;
  RasterImage(RasterImage&& other) noexcept { *this = std::move(other); }
  RasterImage& operator=(RasterImage&& other) noexcept;  // leaves `other` empty

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::uint16_t BitsPerPixel() const { return bitsPerPixel_; }
  std::size_t Stride() const { return stride_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // The path of the file last loaded into this raster, empty if none.
  const std::string& SourcePath() const { return sourcePath_; }

  void LoadBmp(const std::string& path);
  void SaveBmp(const std::string& path) const;

  // New size anchored at the top-left corner; new pixels are white.
  void SetWidth(std::int32_t width);
  void SetHeight(std::int32_t height);

  // The bytes of row y (0 = top). Raises "Scan line index out of range".
  const std::uint8_t* ScanRow(std::int32_t y) const {
    if (static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(height_)) {
      throw TavError(kScanLineOutOfRange);
    }
    return RowAt(y);
  }

  // Writes blue, green, red at byte 3x of row y; outside the raster it does nothing.
  void SetPixel(std::int32_t x, std::int32_t y, Colour colour) {
    if (static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(width_) ||
        static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(height_)) {
      return;
    }
    std::uint8_t* p = RowAt(y) + 3 * static_cast<std::size_t>(x);
    p[0] = BlueOf(colour);
    p[1] = GreenOf(colour);
    p[2] = RedOf(colour);
  }

  // The colour of a pixel; white outside the raster.
  Colour PixelAt(std::int32_t x, std::int32_t y) const;

  // An independent copy of size, depth and pixels.
  RasterImage Snapshot() const;

  // Header values carried from the file read to the file written.
  std::int32_t XPelsPerMeter() const { return xPelsPerMeter_; }
  std::int32_t YPelsPerMeter() const { return yPelsPerMeter_; }
  std::uint32_t ColoursImportant() const { return coloursImportant_; }

 private:
  std::uint8_t* RowAt(std::int32_t y) const { return row0_ + y * rowStep_; }
  // Points row0_ at the top row and rowStep_ from one row to the next in storage.
  void SetRowOrigin();
  void Resize(std::int32_t width, std::int32_t height);

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint16_t bitsPerPixel_ = 24;
  std::size_t stride_ = 0;
  bool bottomUp_ = true;
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::uint8_t* row0_ = nullptr;
  std::ptrdiff_t rowStep_ = 0;
  std::int32_t xPelsPerMeter_ = 0;
  std::int32_t yPelsPerMeter_ = 0;
  std::uint32_t coloursImportant_ = 0;
  std::string sourcePath_;
};

// Bytes per row of a 24-bit raster of the given width, padded to 4 bytes.
constexpr std::uint64_t StrideFor24Bit(std::uint64_t width) { return (width * 3 + 3) / 4 * 4; }
