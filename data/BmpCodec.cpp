#include "BmpCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "BmpFormat.h"
#include "Messages.h"

namespace {

// One channel of a pixel of 16 or 32 bits: where its bits are, how many, and
// what each value of a channel of 8 bits or fewer becomes.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  std::array<std::uint8_t, 256> widened{};
  std::uint8_t Of(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & mask) >> shift;
    return bits > 8 ? static_cast<std::uint8_t>(value >> (bits - 8)) : widened[value];
  }
};

// What the headers say, checked against each other and against the bytes there are.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;  // absolute
  RowOrder order = RowOrder::BottomUp;
  std::uint16_t bitCount = 0;
  std::uint64_t pixelOffset = 0;
  std::uint64_t stride = 0;                   // of the stored rows
  std::span<const std::uint8_t> colourTable;  // 4 bytes an entry, for 8 bits or less
  std::array<Channel, 3> channels{};          // red, green, blue, for 16 and 32 bits
  PictureInfo info;
  bool NoPixels() const { return width == 0 || height == 0; }
};

[[noreturn]] void NotValid() { throw TavError(kBitmapNotValid); }
[[noreturn]] void CutShort() { throw TavError(kStreamReadError); }

// A channel of `bits` bits widened to 8, as image readers do: the bits repeated
// below themselves (5-bit v gives (v << 3) | (v >> 2), so 31 gives 255); more
// than 8 bits keep their top 8.
std::uint8_t Widen(std::uint32_t value, int bits) {
  if (bits == 0) return 0;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  std::uint32_t wide = value;
  int have = bits;
  while (have < 8) {
    wide = (wide << bits) | value;
    have += bits;
  }
  return static_cast<std::uint8_t>(wide >> (have - 8));
}

// A mask of one run of set bits (or none); anything else is no channel.
Channel ChannelOf(std::uint32_t mask) {
  Channel channel;
  if (mask == 0) return channel;
  channel.mask = mask;
  channel.shift = std::countr_zero(mask);
  const std::uint32_t bits = mask >> channel.shift;
  if ((bits & (bits + 1)) != 0) NotValid();
  channel.bits = std::popcount(bits);
  for (std::uint32_t value = 0; channel.bits <= 8 && value <= bits; ++value) {
    channel.widened[value] = Widen(value, channel.bits);
  }
  return channel;
}

Picture ReadHeaders(std::span<const std::uint8_t> file) {
  const std::uint64_t size = file.size();
  const std::uint8_t* const data = file.data();
  if (size < bmp::kFileHeaderSize) CutShort();
  if (data[0] != bmp::kSignature0 || data[1] != bmp::kSignature1) NotValid();
  const std::uint8_t* const info = data + bmp::kFileHeaderSize;
  if (size < bmp::kFileHeaderSize + 4) CutShort();
  const std::uint32_t infoSize = bmp::ReadU32(info + bmp::kOffHeaderSize);
  // The short 12-byte header of the old format and unknown sizes are not read.
  if (infoSize < bmp::kInfoHeaderSize || infoSize > bmp::kLongestInfoHeader) NotValid();
  if (size < bmp::kFileHeaderSize + bmp::kInfoHeaderSize) CutShort();

  Picture picture;
  picture.pixelOffset = bmp::ReadU32(data + bmp::kOffPixelOffset);
  picture.width = bmp::ReadI32(info + bmp::kOffWidth);
  const std::int32_t fileHeight = bmp::ReadI32(info + bmp::kOffHeight);
  const std::uint16_t planes = bmp::ReadU16(info + bmp::kOffPlanes);
  picture.bitCount = bmp::ReadU16(info + bmp::kOffBitCount);
  const std::uint32_t compression = bmp::ReadU32(info + bmp::kOffCompression);
  const std::uint32_t coloursUsed = bmp::ReadU32(info + bmp::kOffColoursUsed);
  picture.info.xPelsPerMeter = bmp::ReadI32(info + bmp::kOffXPelsPerMeter);
  picture.info.yPelsPerMeter = bmp::ReadI32(info + bmp::kOffYPelsPerMeter);
  picture.info.coloursImportant = bmp::ReadU32(info + bmp::kOffColoursImportant);

  if (planes != bmp::kPlanes) NotValid();
  // Uncompressed pictures of the usual depths; channel masks only where a pixel is one number.
  const std::uint16_t bits = picture.bitCount;
  const bool paletted = bits == 1 || bits == 4 || bits == 8;
  const bool packed = bits == 16 || bits == 32;
  if (!paletted && !packed && bits != bmp::kBitsPerPixel24) NotValid();
  const bool bitFields = compression == bmp::kCompressionBitFields;
  if (compression == bmp::kCompressionRle8 || compression == bmp::kCompressionRle4)
    throw TavError(kBitmapNotValid, {}, Tr(kRleNotRead));
  if (compression != bmp::kCompressionNone && !(packed && bitFields)) NotValid();
  // Masks either inside the header or after the usual one, never half inside.
  if (bitFields && infoSize > bmp::kInfoHeaderSize && infoSize < bmp::kInfoHeaderWithMasks)
    NotValid();

  if (picture.width < 0 || fileHeight == INT32_MIN) NotValid();
  picture.order = fileHeight >= 0 ? RowOrder::BottomUp : RowOrder::TopDown;
  picture.height = fileHeight >= 0 ? fileHeight : -fileHeight;

  const auto width = static_cast<std::uint64_t>(picture.width);
  const auto height = static_cast<std::uint64_t>(picture.height);
  picture.stride = (width * bits + 31) / 32 * 4;
  const std::uint64_t blockSize = picture.stride * height;
  if (blockSize > bmp::kLargestPixelBlock ||
      StrideFor24Bit(width) * height > bmp::kLargestPixelBlock)
    NotValid();

  // What lies between the headers and the pixels: the masks, the colour table.
  std::uint64_t tableOffset = bmp::kFileHeaderSize + std::uint64_t{infoSize};
  const bool masksAfterHeader = bitFields && infoSize == bmp::kInfoHeaderSize;
  if (masksAfterHeader) tableOffset += bmp::kBitFieldsMasksSize;
  std::uint64_t tableEntries = 0;
  if (paletted) {
    const std::uint64_t most = std::uint64_t{1} << bits;
    if (coloursUsed > most) NotValid();
    tableEntries = coloursUsed == 0 ? most : coloursUsed;
  }
  const std::uint64_t headersEnd = tableOffset + bmp::kColourTableEntrySize * tableEntries;
  if (picture.pixelOffset < headersEnd) NotValid();
  // Pixels that start or end past the end of the file: the file was cut short,
  // whether inside a long information header, before the pixels or among them.
  if (picture.pixelOffset > size || blockSize > size - picture.pixelOffset) CutShort();

  if (paletted) {
    picture.colourTable =
        file.subspan(static_cast<std::size_t>(tableOffset),
                     static_cast<std::size_t>(bmp::kColourTableEntrySize * tableEntries));
  } else if (packed) {
    std::uint32_t masks[3];
    if (bitFields) {
      const std::uint8_t* at =
          masksAfterHeader ? info + bmp::kInfoHeaderSize : info + bmp::kOffRedMask;
      for (int c = 0; c < 3; ++c) masks[c] = bmp::ReadU32(at + 4 * c);
    } else if (bits == 16) {
      masks[0] = 0x7C00;  // five bits each, the top bit unused
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else {
      masks[0] = 0x00FF0000;  // blue, green, red, unused byte
      masks[1] = 0x0000FF00;
      masks[2] = 0x000000FF;
    }
    for (int c = 0; c < 3; ++c) picture.channels[static_cast<std::size_t>(c)] = ChannelOf(masks[c]);
  }
  return picture;
}

// One stored row of a picture of `kBits` bits or less, through its colour table.
template <unsigned kBits>
void DecodePalettedRow(const Picture& picture, const std::uint8_t* in, std::uint8_t* out) {
  const std::size_t entries = picture.colourTable.size() / bmp::kColourTableEntrySize;
  constexpr unsigned kPerByte = 8 / kBits;
  constexpr unsigned kIndexMask = (1u << kBits) - 1;
  for (std::int32_t x = 0; x < picture.width; ++x, out += 3) {
    const auto ux = static_cast<std::uint32_t>(x);
    const unsigned shift =
        8 - kBits * (ux % kPerByte + 1);  // the leftmost pixel is in the high bits
    const std::size_t index = (unsigned{in[ux / kPerByte]} >> shift) & kIndexMask;
    if (index >= entries) NotValid();  // a pixel without a colour
    const std::uint8_t* colour = picture.colourTable.data() + bmp::kColourTableEntrySize * index;
    out[0] = colour[0];
    out[1] = colour[1];
    out[2] = colour[2];
  }
}

// One stored row of a picture of 16 or 32 bits, each channel widened to 8 bits.
void DecodePackedRow(const Picture& picture, const std::uint8_t* in, std::uint8_t* out) {
  const Channel& red = picture.channels[0];
  const Channel& green = picture.channels[1];
  const Channel& blue = picture.channels[2];
  const bool wide = picture.bitCount == 32;
  for (std::int32_t x = 0; x < picture.width; ++x, out += 3) {
    std::uint32_t pixel = 0;
    if (wide) {
      pixel = bmp::ReadU32(in);
      in += 4;
    } else {
      pixel = bmp::ReadU16(in);
      in += 2;
    }
    out[0] = blue.Of(pixel);
    out[1] = green.Of(pixel);
    out[2] = red.Of(pixel);
  }
}

RasterImage Decode(std::span<const std::uint8_t> file, bool borrow,
                   std::shared_ptr<const void> keeper) {
  if (file.empty()) return RasterImage();
  const Picture picture = ReadHeaders(file);
  // A picture without pixels loads as the empty raster. Its other side is no size
  // anything could be made of: a width of thousands of millions with no rows would
  // otherwise make the next resize of the base map allocate gigabytes.
  if (picture.NoPixels()) return RasterImage::Owning(0, 0, RowOrder::BottomUp, {}, picture.info);

  const auto height = static_cast<std::size_t>(picture.height);
  const auto inStride = static_cast<std::size_t>(picture.stride);
  const std::span<const std::uint8_t> stored =
      file.subspan(static_cast<std::size_t>(picture.pixelOffset), inStride * height);
  if (picture.bitCount == bmp::kBitsPerPixel24) {
    if (borrow) {
      return RasterImage::Borrowing(picture.width, picture.height, picture.order, stored,
                                    picture.info, std::move(keeper));
    }
    return RasterImage::Owning(picture.width, picture.height, picture.order,
                               std::vector<std::uint8_t>(stored.begin(), stored.end()),
                               picture.info);
  }

  // Rows stay in the file's order; Owning clears the padding.
  const auto outStride =
      static_cast<std::size_t>(StrideFor24Bit(static_cast<std::uint64_t>(picture.width)));
  std::vector<std::uint8_t> pixels(outStride * height);
  for (std::size_t row = 0; row < height; ++row) {
    const std::uint8_t* in = stored.data() + row * inStride;
    std::uint8_t* out = pixels.data() + row * outStride;
    switch (picture.bitCount) {
      case 1:
        DecodePalettedRow<1>(picture, in, out);
        break;
      case 4:
        DecodePalettedRow<4>(picture, in, out);
        break;
      case 8:
        DecodePalettedRow<8>(picture, in, out);
        break;
      default:
        DecodePackedRow(picture, in, out);
    }
  }
  return RasterImage::Owning(picture.width, picture.height, picture.order, std::move(pixels),
                             picture.info);
}

}  // namespace

RasterImage DecodeBmp(std::span<const std::uint8_t> file) { return Decode(file, false, {}); }

RasterImage DecodeBmpView(std::span<const std::uint8_t> file, std::shared_ptr<const void> keeper) {
  return Decode(file, true, std::move(keeper));
}

std::uint64_t EncodedBmpSize(const RasterImage& raster) {
  if (raster.Empty()) return 0;
  return bmp::kFileHeaderSize + bmp::kInfoHeaderSize +
         std::uint64_t{raster.Stride()} * static_cast<std::uint64_t>(raster.Height());
}

std::vector<std::uint8_t> EncodeBmpHeaders(const RasterImage& raster) {
  const std::uint64_t fileSize = EncodedBmpSize(raster);
  if (fileSize > kLargestBmpFile) throw TavError(kStreamWriteError, {}, SystemReason(EFBIG));
  if (fileSize == 0) return {};

  const std::size_t stride = raster.Stride();
  const auto imageSize =
      static_cast<std::uint32_t>(stride * static_cast<std::size_t>(raster.Height()));
  std::vector<std::uint8_t> headers(bmp::kFileHeaderSize + bmp::kInfoHeaderSize, 0);
  std::uint8_t* const header = headers.data();
  header[0] = bmp::kSignature0;
  header[1] = bmp::kSignature1;
  bmp::WriteU32(header + bmp::kOffFileSize, static_cast<std::uint32_t>(fileSize));
  bmp::WriteU32(header + bmp::kOffReserved, 0);
  bmp::WriteU32(header + bmp::kOffPixelOffset, static_cast<std::uint32_t>(headers.size()));
  std::uint8_t* const info = header + bmp::kFileHeaderSize;
  bmp::WriteU32(info + bmp::kOffHeaderSize, bmp::kInfoHeaderSize);
  bmp::WriteI32(info + bmp::kOffWidth, raster.Width());
  bmp::WriteI32(info + bmp::kOffHeight, raster.Height());  // positive: bottom row first
  bmp::WriteU16(info + bmp::kOffPlanes, bmp::kPlanes);
  bmp::WriteU16(info + bmp::kOffBitCount, raster.BitsPerPixel());
  bmp::WriteU32(info + bmp::kOffCompression, bmp::kCompressionNone);
  bmp::WriteU32(info + bmp::kOffImageSize, imageSize);
  bmp::WriteI32(info + bmp::kOffXPelsPerMeter, raster.XPelsPerMeter());
  bmp::WriteI32(info + bmp::kOffYPelsPerMeter, raster.YPelsPerMeter());
  bmp::WriteU32(info + bmp::kOffColoursUsed, 0);
  bmp::WriteU32(info + bmp::kOffColoursImportant, raster.ColoursImportant());
  return headers;
}

void EncodeBmp(const RasterImage& raster, const ByteWriter& write) {
  const std::vector<std::uint8_t> headers = EncodeBmpHeaders(raster);
  if (headers.empty()) return;
  write(headers);

  const std::size_t stride = raster.Stride();
  // Rows of its own held bottom-up are the file's rows already, padding cleared.
  if (!raster.Borrowed() && raster.Order() == RowOrder::BottomUp) {
    write(raster.StoredRows());
    return;
  }
  // Otherwise the rows go out bottom row first with clean padding, gathered into large writes.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunk / stride);
  const std::size_t used = 3 * static_cast<std::size_t>(raster.Width());
  std::vector<std::uint8_t> chunk(
      std::min(rowsPerChunk, static_cast<std::size_t>(raster.Height())) * stride, 0);
  std::size_t filled = 0;
  for (std::int32_t y = raster.Height() - 1; y >= 0; --y) {
    std::memcpy(chunk.data() + filled, raster.ScanRow(y), used);
    filled += stride;
    if (filled == chunk.size() || y == 0) {
      write(std::span<const std::uint8_t>(chunk.data(), filled));
      filled = 0;
    }
  }
}

std::vector<std::uint8_t> EncodeBmp(const RasterImage& raster) {
  std::vector<std::uint8_t> file;
  const std::uint64_t size = EncodedBmpSize(raster);
  if (size <= kLargestBmpFile) file.reserve(static_cast<std::size_t>(size));
  EncodeBmp(raster, [&file](std::span<const std::uint8_t> bytes) {
    file.insert(file.end(), bytes.begin(), bytes.end());
  });
  return file;
}
