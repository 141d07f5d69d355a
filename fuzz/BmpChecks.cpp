#include "BmpChecks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "BmpFormat.h"
#include "LayerSet.h"
#include "Models.h"
#include "RasterImage.h"

namespace {

// Raised inside the checks and turned into the returned text.
struct CheckFailed {
  std::string what;
};

void Expect(bool holds, const std::string& what) {
  if (!holds) throw CheckFailed{what};
}

std::string SizeText(const RasterImage& raster) {
  return std::to_string(raster.Width()) + "x" + std::to_string(raster.Height()) + " at " +
         std::to_string(raster.BitsPerPixel()) + " bits";
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

std::uint64_t FileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  return static_cast<std::uint64_t>(info.st_size);
}

// A number drawn from the input, so that each input picks its own cut and new size.
std::uint64_t Fingerprint(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

// Differences in size, depth or pixel bytes; the padding at the end of a row is not compared.
std::string Difference(const RasterImage& a, const RasterImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel()) {
    return SizeText(a) + " against " + SizeText(b);
  }
  const std::size_t used = 3 * static_cast<std::size_t>(a.Width());
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.ScanRow(y), b.ScanRow(y), used) != 0) return "row " + std::to_string(y) + " differs";
  }
  return {};
}

// A small picture with content of its own: a refused file must leave it alone.
RasterImage GradientRaster() {
  RasterImage raster;
  raster.SetWidth(3);
  raster.SetHeight(2);
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) {
      raster.SetPixel(x, y, MakeColour(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 77));
    }
  }
  return raster;
}

// Where the file says its pixels are, read from the header without the reader's help.
struct StoredPixels {
  std::int32_t width = 0;
  std::int32_t height = 0;  // absolute
  bool topDown = false;
  std::uint64_t offset = 0;
  std::uint64_t stride = 0;
  std::uint64_t End() const { return offset + stride * static_cast<std::uint64_t>(height); }
};

// The loaded raster must be what the file holds: a 24-bit uncompressed picture
// of the header's size, with the bytes found at the header's pixel offset.
StoredPixels CheckAgainstFile(const RasterImage& raster, const std::uint8_t* data, std::size_t size) {
  StoredPixels stored;
  if (size == 0) {
    Expect(raster.Width() == 0 && raster.Height() == 0, "a file of zero bytes gave " + SizeText(raster));
    return stored;
  }
  Expect(size >= bmp::kFileHeaderSize + bmp::kInfoHeaderSize, "a file of " + std::to_string(size) + " bytes loaded");
  const std::uint8_t* info = data + bmp::kFileHeaderSize;
  Expect(data[0] == bmp::kSignature0 && data[1] == bmp::kSignature1, "a file without the signature loaded");
  Expect(bmp::ReadU32(info + bmp::kOffHeaderSize) >= bmp::kInfoHeaderSize, "a short information header loaded");
  Expect(bmp::ReadU16(info + bmp::kOffPlanes) == bmp::kPlanes, "a file with planes other than 1 loaded");
  Expect(bmp::ReadU16(info + bmp::kOffBitCount) == bmp::kBitsPerPixel24 &&
             bmp::ReadU32(info + bmp::kOffCompression) == bmp::kCompressionNone,
         "a file that is not an uncompressed 24-bit picture loaded");

  const std::int32_t fileHeight = bmp::ReadI32(info + bmp::kOffHeight);
  stored.width = bmp::ReadI32(info + bmp::kOffWidth);
  stored.topDown = fileHeight < 0;
  stored.height = stored.topDown ? -fileHeight : fileHeight;
  stored.offset = bmp::ReadU32(data + bmp::kOffPixelOffset);
  stored.stride = StrideFor24Bit(static_cast<std::uint64_t>(stored.width));

  Expect(raster.BitsPerPixel() == 24, "loaded at " + std::to_string(raster.BitsPerPixel()) + " bits");
  if (stored.width == 0 || stored.height == 0) {
    // A picture without pixels is the empty raster, whatever its other side says.
    Expect(raster.Width() == 0 && raster.Height() == 0, "a picture without pixels loaded as " + SizeText(raster));
    return stored;
  }
  Expect(raster.Width() == stored.width && raster.Height() == stored.height,
         "the header says " + std::to_string(stored.width) + "x" + std::to_string(stored.height) + ", loaded " +
             SizeText(raster));
  Expect(raster.Stride() == stored.stride, "row stride " + std::to_string(raster.Stride()));
  Expect(stored.End() <= size, "loaded pixels beyond the end of the file");
  const std::size_t used = 3 * static_cast<std::size_t>(stored.width);
  for (std::int32_t y = 0; y < stored.height; ++y) {
    const std::uint64_t row = stored.topDown ? static_cast<std::uint64_t>(y)
                                             : static_cast<std::uint64_t>(stored.height - 1 - y);
    const std::uint8_t* expected = data + stored.offset + row * stored.stride;
    Expect(std::memcmp(raster.ScanRow(y), expected, used) == 0,
           "row " + std::to_string(y) + " is not the file's row " + std::to_string(row));
  }
  return stored;
}

// The file cut anywhere before the end of its pixels must be refused as cut short.
void CheckCutShort(const StoredPixels& stored, const std::uint8_t* data, std::size_t size,
                   const std::string& workDir) {
  if (stored.End() == 0 || stored.width == 0 || stored.height == 0) return;
  const std::uint64_t end = stored.End();
  const std::uint64_t cuts[] = {end - 1, 1 + Fingerprint(data, size) % (end - 1)};
  const std::string path = workDir + "/cut.bmp";
  for (std::uint64_t cut : cuts) {
    WriteFile(path, data, static_cast<std::size_t>(cut));
    RasterImage raster;
    try {
      raster.LoadBmp(path);
    } catch (const TavError& error) {
      Expect(std::string(error.what()) == kStreamReadError,
             "the file cut to " + std::to_string(cut) + " bytes gave \"" + error.what() + "\"");
      continue;
    }
    Expect(false, "the file cut to " + std::to_string(cut) + " bytes loaded");
  }
}

void ExpectScanRowRefused(const RasterImage& raster, std::int32_t y) {
  try {
    raster.ScanRow(y);
  } catch (const TavError& error) {
    Expect(std::string(error.what()) == kScanLineOutOfRange, std::string("ScanRow gave \"") + error.what() + "\"");
    return;
  }
  Expect(false, "ScanRow(" + std::to_string(y) + ") of " + SizeText(raster) + " gave a row");
}

// What a model pass does: every row once, every byte of its pixels.
void CheckRows(const RasterImage& raster) {
  volatile std::uint64_t sink = 0;
  std::uint64_t sum = 0;
  const std::size_t used = 3 * static_cast<std::size_t>(raster.Width());
  for (std::int32_t y = 0; y < raster.Height(); ++y) {
    const std::uint8_t* row = raster.ScanRow(y);
    for (std::int32_t x = 0; x < raster.Width(); ++x) sum += GradeAt(row, x);
    for (std::size_t i = 0; i < used; ++i) sum += row[i];
  }
  sink = sum;
  (void)sink;
  for (std::int32_t y : {-1, raster.Height(), INT32_MIN, INT32_MAX}) {
    if (y < 0 || y >= raster.Height()) ExpectScanRowRefused(raster, y);
  }
}

void CheckSnapshot(const RasterImage& raster) {
  RasterImage copy = raster.Snapshot();
  Expect(Difference(copy, raster).empty(), "the snapshot differs: " + Difference(copy, raster));
  if (raster.Empty()) return;
  const Colour old = raster.PixelAt(0, 0);
  copy.SetPixel(0, 0, old ^ 0xFFFFFFu);
  Expect(raster.PixelAt(0, 0) == old, "painting the snapshot changed its source");
}

// The file SaveBmp wrote for the raster has the expected length, and LoadBmp of it gives the raster back.
void CheckWrittenFile(const RasterImage& raster, const std::string& path, const char* what) {
  const std::uint64_t expectedSize =
      raster.Empty() ? 0
                     : bmp::kFileHeaderSize + bmp::kInfoHeaderSize +
                           std::uint64_t{raster.Stride()} * static_cast<std::uint64_t>(raster.Height());
  Expect(FileSize(path) == expectedSize,
         std::string(what) + ": wrote " + std::to_string(FileSize(path)) + " bytes, not " + std::to_string(expectedSize));
  RasterImage back;
  back.LoadBmp(path);
  if (raster.Empty()) {
    // A raster without pixels writes nothing, and nothing reads back as the empty raster.
    Expect(back.Width() == 0 && back.Height() == 0, std::string(what) + " read back as " + SizeText(back));
    return;
  }
  const std::string difference = Difference(back, raster);
  Expect(difference.empty(), std::string(what) + " read back differs: " + difference);
  Expect(back.XPelsPerMeter() == raster.XPelsPerMeter() && back.YPelsPerMeter() == raster.YPelsPerMeter() &&
             back.ColoursImportant() == raster.ColoursImportant(),
         std::string(what) + " read back with other header values");
}

void CheckSaveAndLoad(const RasterImage& raster, const std::string& workDir, const char* what) {
  const std::string path = workDir + "/saved.bmp";
  raster.SaveBmp(path);
  CheckWrittenFile(raster, path, what);
}

// A model run resizes the base map to its sizing layer, width first, then paints it.
void CheckResizeAndPaint(RasterImage& raster, std::uint64_t fingerprint, const std::string& workDir) {
  const RasterImage old = raster.Snapshot();
  const std::int32_t width = fingerprint & 1 ? old.Width() + 1 : std::max(old.Width() - 1, 0);
  const std::int32_t height = fingerprint & 2 ? old.Height() + 1 : std::max(old.Height() - 1, 0);
  raster.SetWidth(width);
  raster.SetHeight(height);
  Expect(raster.Width() == width && raster.Height() == height,
         "resized to " + std::to_string(width) + "x" + std::to_string(height) + ", got " + SizeText(raster));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const bool kept = x < old.Width() && y < old.Height();
      Expect(raster.PixelAt(x, y) == (kept ? old.PixelAt(x, y) : kWhite),
             "after resizing, pixel " + std::to_string(x) + "," + std::to_string(y) + " is wrong");
    }
  }
  const Colour paint = MakeColour(1, 2, 3);
  raster.SetPixel(0, 0, paint);
  raster.SetPixel(width - 1, height - 1, paint);
  raster.SetPixel(width, 0, paint);  // outside: no effect
  raster.SetPixel(0, -1, paint);
  CheckSaveAndLoad(raster, workDir, "the resized and painted raster");
}

// The six other layers of the basin in CheckModelRun: a fixed picture of grades 1 to 5.
constexpr std::int32_t kLayerWidth = 6;
constexpr std::int32_t kLayerHeight = 4;
RasterImage FixedLayer() {
  RasterImage layer;
  layer.SetWidth(kLayerWidth);
  layer.SetHeight(kLayerHeight);
  for (std::int32_t y = 0; y < kLayerHeight; ++y) {
    for (std::int32_t x = 0; x < kLayerWidth; ++x) {
      layer.SetPixel(x, y, MakeColour(static_cast<std::uint8_t>(1 + (x + y) % 5), 0, 0));
    }
  }
  return layer;
}

// A whole TAV run over a basin whose vegetation layer, the one that sizes the map, is
// this file; the other layers and the base map are a fixed picture. A file no larger
// than the other layers gives a map of its size that reads back as it was painted; a
// larger one may be refused, but only with the program's own error.
void CheckModelRun(const std::string& input, const std::string& workDir) {
  LayerSet layers;
  layers.CreateSlots();
  for (int k = 0; k < kLayerKindCount; ++k) layers.Layer(static_cast<LayerKind>(k)) = FixedLayer();
  layers.ResultMap() = FixedLayer();
  RasterImage& vegetation = layers.Layer(lkCoberturaVegetal);
  vegetation.LoadBmp(input);
  const bool fits = vegetation.Width() <= kLayerWidth && vegetation.Height() <= kLayerHeight;

  NullOutlets quiet;
  const std::string mapPath = workDir + "/Mapa_TAV.bmp";
  std::remove(mapPath.c_str());
  try {
    RunModel(fmTav, layers, quiet.Outlets(), mapPath);
  } catch (const TavError& error) {
    Expect(!fits, std::string("a run over layers of one size failed: ") + error.what());
    return;
  }
  const RasterImage& map = layers.ResultMap();
  Expect(map.Width() == vegetation.Width() && map.Height() == vegetation.Height(),
         "the map is " + SizeText(map) + ", the vegetation layer " + SizeText(vegetation));
  CheckWrittenFile(map, mapPath, "the map of a run");
}

void RunChecks(const std::uint8_t* data, std::size_t size, const std::string& workDir) {
  const std::string input = workDir + "/input.bmp";
  WriteFile(input, data, size);

  RasterImage raster = GradientRaster();
  const RasterImage before = raster.Snapshot();
  try {
    raster.LoadBmp(input);
  } catch (const TavError& error) {
    const std::string message = error.what();
    Expect(message == kStreamReadError || message == kBitmapNotValid, "refused with \"" + message + "\"");
    Expect(Difference(raster, before).empty() && raster.SourcePath().empty(), "a refused file changed the raster");
    return;
  }
  Expect(raster.SourcePath() == input, "the loaded raster does not know its file");

  const StoredPixels stored = CheckAgainstFile(raster, data, size);
  CheckCutShort(stored, data, size, workDir);
  CheckRows(raster);
  CheckSnapshot(raster);
  CheckSaveAndLoad(raster, workDir, "the loaded raster");
  CheckResizeAndPaint(raster, Fingerprint(data, size), workDir);
  CheckModelRun(input, workDir);
}

}  // namespace

std::string CheckBmpFile(const std::uint8_t* data, std::size_t size, const std::string& workDir) {
  try {
    RunChecks(data, size, workDir);
  } catch (const CheckFailed& failure) {
    return failure.what;
  } catch (const std::exception& error) {
    return std::string("unexpected error: ") + error.what();
  }
  return {};
}
