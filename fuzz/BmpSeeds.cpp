#include "BmpSeeds.h"

#include <algorithm>

#include "BmpFormat.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// How a seed file is laid out; the defaults make the usual bottom-up 24-bit file.
struct Layout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool topDown = false;
  std::uint32_t infoSize = 40;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t tableEntries = 0;  // colour table entries of 4 bytes each
  std::uint32_t gap = 0;           // bytes between the headers (and table) and the pixels
  std::uint32_t trailing = 0;      // bytes after the pixels
  std::uint8_t padding = 0;        // the value of the bytes that pad each row
};

constexpr std::uint32_t kCsTypeSrgb = 0x73524742;  // 'sRGB', stored as "BGRs"
constexpr std::size_t kOffCsType = 56;             // inside the 108- and 124-byte headers
constexpr std::size_t kOffIntent = 108;            // inside the 124-byte header
constexpr std::uint32_t kIntentImages = 4;
constexpr std::int32_t kPelsPerMeter = 2835;  // 72 dots per inch

Bytes BuildBmp(const Layout& layout) {
  const std::size_t stride = (static_cast<std::size_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
  const std::size_t offset = bmp::kFileHeaderSize + layout.infoSize + 4 * layout.tableEntries + layout.gap;
  const std::size_t imageSize = stride * static_cast<std::size_t>(layout.height);
  Bytes file(offset + imageSize + layout.trailing, 0x5A);
  std::fill(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(offset), std::uint8_t{0});

  file[0] = bmp::kSignature0;
  file[1] = bmp::kSignature1;
  bmp::WriteU32(&file[bmp::kOffFileSize], static_cast<std::uint32_t>(file.size()));
  bmp::WriteU32(&file[bmp::kOffPixelOffset], static_cast<std::uint32_t>(offset));
  std::uint8_t* info = &file[bmp::kFileHeaderSize];
  bmp::WriteU32(info + bmp::kOffHeaderSize, layout.infoSize);
  bmp::WriteI32(info + bmp::kOffWidth, layout.width);
  bmp::WriteI32(info + bmp::kOffHeight, layout.topDown ? -layout.height : layout.height);
  bmp::WriteU16(info + bmp::kOffPlanes, layout.planes);
  bmp::WriteU16(info + bmp::kOffBitCount, layout.bitCount);
  bmp::WriteU32(info + bmp::kOffCompression, layout.compression);
  bmp::WriteU32(info + bmp::kOffImageSize, static_cast<std::uint32_t>(imageSize));
  bmp::WriteI32(info + bmp::kOffXPelsPerMeter, kPelsPerMeter);
  bmp::WriteI32(info + bmp::kOffYPelsPerMeter, kPelsPerMeter);
  bmp::WriteU32(info + bmp::kOffColoursUsed, layout.tableEntries);
  if (layout.infoSize >= 108) bmp::WriteU32(info + kOffCsType, kCsTypeSrgb);
  if (layout.infoSize >= 124) bmp::WriteU32(info + kOffIntent, kIntentImages);

  std::uint8_t* table = info + layout.infoSize;
  for (std::uint32_t i = 0; i < layout.tableEntries; ++i) {
    table[4 * i] = static_cast<std::uint8_t>(60 * i);
    table[4 * i + 1] = static_cast<std::uint8_t>(255 - 60 * i);
    table[4 * i + 2] = static_cast<std::uint8_t>(i + 1);
  }
  std::fill_n(table + 4 * layout.tableEntries, layout.gap, std::uint8_t{0xEE});

  if (layout.width == 0) return file;  // rows without bytes, however many
  const std::size_t bytesPerPixel = layout.bitCount / 8u;
  for (std::int32_t y = 0; y < layout.height; ++y) {
    const std::int32_t storedRow = layout.topDown ? y : layout.height - 1 - y;
    std::uint8_t* row = &file[offset + static_cast<std::size_t>(storedRow) * stride];
    std::fill_n(row, stride, layout.padding);
    for (std::int32_t x = 0; x < layout.width; ++x) {
      std::uint8_t* pixel = row + bytesPerPixel * static_cast<std::size_t>(x);
      const Colour colour = SeedColour(x, y);
      if (layout.bitCount == 8) {
        pixel[0] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) % layout.tableEntries);
        continue;
      }
      pixel[0] = BlueOf(colour);
      pixel[1] = GreenOf(colour);
      pixel[2] = RedOf(colour);
      if (bytesPerPixel == 4) pixel[3] = 255;
    }
  }
  return file;
}

// The 12-byte header of the old format: 16-bit width and height.
Bytes BuildCoreHeaderBmp(std::uint16_t width, std::uint16_t height) {
  const std::size_t stride = (std::size_t{width} * 3 + 3) / 4 * 4;
  const std::size_t offset = bmp::kFileHeaderSize + 12;
  Bytes file(offset + stride * height, 0);
  file[0] = bmp::kSignature0;
  file[1] = bmp::kSignature1;
  bmp::WriteU32(&file[bmp::kOffFileSize], static_cast<std::uint32_t>(file.size()));
  bmp::WriteU32(&file[bmp::kOffPixelOffset], static_cast<std::uint32_t>(offset));
  std::uint8_t* info = &file[bmp::kFileHeaderSize];
  bmp::WriteU32(info, 12);
  bmp::WriteU16(info + 4, width);
  bmp::WriteU16(info + 6, height);
  bmp::WriteU16(info + 8, 1);
  bmp::WriteU16(info + 10, 24);
  return file;
}

Bytes FirstBytes(Bytes file, std::size_t count) {
  file.resize(count);
  return file;
}

BmpSeed Loads(std::string name, const Layout& layout) {
  return BmpSeed{std::move(name), BuildBmp(layout), {}, layout.width, layout.height};
}

BmpSeed Refused(std::string name, Bytes bytes, const char* message) {
  return BmpSeed{std::move(name), std::move(bytes), message, 0, 0};
}

}  // namespace

Colour SeedColour(std::int32_t x, std::int32_t y) {
  // The red byte is a grade, as in a layer; green and blue give the position.
  return MakeColour(static_cast<std::uint8_t>(1 + (x + 2 * y) % 5), static_cast<std::uint8_t>(16 * x + 1),
                    static_cast<std::uint8_t>(16 * y + 2));
}

std::vector<BmpSeed> BmpSeeds() {
  const Layout bottomUp{.width = 5, .height = 3};
  const Layout header124{.width = 3, .height = 4, .infoSize = 124};
  const Layout palette{.width = 4, .height = 2, .bitCount = 8, .tableEntries = 4};
  return {
      Loads("bottom_up_5x3.bmp", bottomUp),
      Loads("top_down_5x3.bmp", {.width = 5, .height = 3, .topDown = true}),
      Loads("one_pixel_1x1.bmp", {.width = 1, .height = 1}),
      Loads("padding2_2x3.bmp", {.width = 2, .height = 3}),
      Loads("padding3_3x2.bmp", {.width = 3, .height = 2}),
      Loads("no_padding_4x2.bmp", {.width = 4, .height = 2}),
      Loads("dirty_padding_7x3.bmp", {.width = 7, .height = 3, .padding = 0xA5}),
      Loads("header108_7x2.bmp", {.width = 7, .height = 2, .infoSize = 108}),
      Loads("header124_3x4.bmp", header124),
      Loads("header124_top_down_6x3.bmp", {.width = 6, .height = 3, .topDown = true, .infoSize = 124}),
      Loads("gap_before_pixels_4x3.bmp", {.width = 4, .height = 3, .gap = 12}),
      Loads("trailing_bytes_3x3.bmp", {.width = 3, .height = 3, .trailing = 8}),
      BmpSeed{"zero_bytes.bmp", {}, {}, 0, 0},
      // Pictures without pixels load as the empty raster.
      BmpSeed{"no_columns_0x3.bmp", BuildBmp({.width = 0, .height = 3}), {}, 0, 0},
      BmpSeed{"no_rows_wide.bmp", BuildBmp({.width = INT32_MAX, .height = 0}), {}, 0, 0},
      BmpSeed{"no_columns_tall.bmp", BuildBmp({.width = 0, .height = INT32_MAX}), {}, 0, 0},
      Refused("palette8_4x2.bmp", BuildBmp(palette), kBitmapNotValid),
      Refused("rle8_4x2.bmp", BuildBmp({.width = 4, .height = 2, .bitCount = 8, .compression = 1, .tableEntries = 4}),
              kBitmapNotValid),
      Refused("bitfields24_2x2.bmp", BuildBmp({.width = 2, .height = 2, .compression = 3}), kBitmapNotValid),
      Refused("bits32_2x2.bmp", BuildBmp({.width = 2, .height = 2, .bitCount = 32}), kBitmapNotValid),
      Refused("core_header12_2x2.bmp", BuildCoreHeaderBmp(2, 2), kBitmapNotValid),
      Refused("two_planes_2x2.bmp", BuildBmp({.width = 2, .height = 2, .planes = 2}), kBitmapNotValid),
      Refused("text_file.bmp", Bytes{'t', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 'm', 'a', 'p'},
              kBitmapNotValid),
      Refused("cut_in_file_header.bmp", FirstBytes(BuildBmp(bottomUp), 10), kStreamReadError),
      Refused("cut_in_info_header.bmp", FirstBytes(BuildBmp(bottomUp), 30), kStreamReadError),
      Refused("cut_in_pixels_5x3.bmp", FirstBytes(BuildBmp(bottomUp), 54 + 40), kStreamReadError),
      Refused("cut_in_header124.bmp", FirstBytes(BuildBmp(header124), 100), kStreamReadError),
  };
}
