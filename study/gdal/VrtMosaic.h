#pragma once

// Reading mosaics of tiles (a VRT over one file per tile, as national data sets are
// distributed and as gdalbuildvrt makes them) at the cost of their tiles alone.

#include <gdal_priv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A VRT band that only places tiles: each source a whole-pixel rectangle of a tile's
// band at its own size and of the band's type, no two overlapping, each a
// SimpleSource or a ComplexSource whose only work is to leave out the band's own
// no-data value (gdalbuildvrt's form for tiles with a no-data value; where the
// mosaic has no other tile there, leaving a pixel out and copying it give the same
// value). It is read here tile by tile, each tile through GDAL as the VRT would
// read it, and every other pixel the band's no-data value: the same pixels as
// GDAL's reading of the VRT, without GDAL's float pass over every pixel of a
// ComplexSource, its walk over every tile for every read, or the few kilobytes it
// keeps for every tile it has once opened (hundreds of megabytes over a country).
// A few tiles are kept open at a time.
class TileMosaic {
 public:
  // Band `band` (1-based) of `dataset` as a mosaic of tiles; none where it is not one.
  static std::unique_ptr<TileMosaic> Of(GDALDataset& dataset, int band);
  ~TileMosaic();
  TileMosaic(const TileMosaic&) = delete;
  TileMosaic& operator=(const TileMosaic&) = delete;

  // Reads the area as GDALRasterBand::RasterIO reads it into a buffer of `type`
  // at the area's own size; false where a tile cannot be read (GDAL's error says why).
  bool Read(int column, int row, int columns, int rows, GDALDataType type, void* into,
            GSpacing pixelSpace, GSpacing lineSpace);
  // Whether no tile lies in the area: it reads as the no-data value.
  bool HoldsNoTile(int column, int row, int columns, int rows) const;
  // The tiles' blocks where all tiles have the same, else the VRT's.
  int BlockWidth() const { return blockWidth_; }
  int BlockHeight() const { return blockHeight_; }

  struct Tile {
    std::string file;
    int band = 1;
    int sourceColumn = 0, sourceRow = 0;             // of the tile's pixel at the place's corner
    int column = 0, row = 0, columns = 0, rows = 0;  // the place in the mosaic
  };

 private:
  TileMosaic() = default;
  std::vector<std::size_t> TilesIn(int column, int row, int columns, int rows) const;
  GDALRasterBand* OpenTile(std::size_t tile);

  std::vector<Tile> tiles_;
  double noData_ = 0;
  int blockWidth_ = 0, blockHeight_ = 0;
  // The tiles by cells of a grid over the mosaic, for finding those an area meets.
  int cellWidth_ = 1, cellHeight_ = 1, cellColumns_ = 0, cellRows_ = 0;
  std::vector<std::vector<std::size_t>> cells_;
  struct OpenedTile {
    std::size_t tile = 0;
    GDALDatasetUniquePtr dataset;
    std::uint64_t lastUse = 0;
  };
  std::vector<OpenedTile> open_;
  std::uint64_t uses_ = 0;
};

// Whether GDAL knows that no block of `band` lies in the area (a sparse GeoTIFF's
// unwritten blocks): such an area reads as the band's no-data value. False where
// GDAL cannot tell.
bool AreaHoldsNoTile(GDALRasterBand& band, int column, int row, int columns, int rows);

// Whether a read of an area where a band has no tile gives its no-data value exactly,
// so that the area holds no data: the band has a no-data value its type holds.
bool EmptyAreaReadsAsNoData(GDALRasterBand& band);
