#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "LayerSet.h"
#include "RasterImage.h"

using Bytes = std::vector<std::uint8_t>;

// A fresh folder below the system's temporary folder, removed with its content
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The process's current directory moved to `dir` for the object's lifetime.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& dir);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string saved_;
};

// Gives the calling process (a forked test child) mounts of its own, so that it
// may mount a small file system: a new mount namespace, and a user namespace where
// the process is not root. False, with the reason in `why`, where the system allows
// neither (a test then skips).
bool EnterOwnMounts(std::string& why);
// Mounts an empty tmpfs of `bytes` at `folder` (after EnterOwnMounts); `readOnly`
// makes it refuse every write.
bool MountSmallDisk(const std::string& folder, std::size_t bytes, bool readOnly = false);
// Drops every capability of the calling process: permissions then bind it, even as root.
bool DropCapabilities();

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// The bytes of a 24-bit BMP file. `colourAt(x, y)` gives the pixel at column x,
// row y (row 0 at the top). `topDown` stores the rows top-down (negative height);
// `infoHeaderSize` may be larger than 40 (the extra bytes are zero).
struct BmpLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool topDown = false;
  std::uint32_t infoHeaderSize = 40;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t coloursImportant = 0;
};
Bytes MakeBmp(const BmpLayout& layout,
              const std::function<Colour(std::int32_t, std::int32_t)>& colourAt);

// A colour that encodes its position, so that swapped axes, flipped rows and
// a wrong byte order cannot hide.
Colour PositionColour(std::int32_t x, std::int32_t y);

// A layer written as a grid of grades, rows top to bottom; green and blue carry
// the position.
using GradeGrid = std::vector<std::vector<int>>;
Bytes MakeLayerBmp(const GradeGrid& grades);

// Writes a basin folder: seven layers from grids (indexed by LayerKind) and a
// base map of one colour.
void WriteBasin(const std::string& folder, const std::vector<GradeGrid>& layers, Colour baseColour);
// The same with every layer of one grid.
void WriteUniformBasin(const std::string& folder, const GradeGrid& grades, Colour baseColour);

// A picture as rows of colours, top to bottom.
using ColourGrid = std::vector<std::vector<Colour>>;

// Rasters built in memory from row-shaped grids, row 0 at the top, without any
// file. A layer's grades go into the red byte; green and blue carry the position
// (green x, blue y), as in MakeLayerBmp. Every row must be as long as the first.
RasterImage LayerFromGrades(const GradeGrid& grades);
RasterImage RasterFromColours(const ColourGrid& colours);

// The picture of a raster as rows of colours, top to bottom.
ColourGrid ColoursOf(const RasterImage& raster);
