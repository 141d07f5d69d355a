/*
 * Lets a VRT band whose sources only place whole tiles be read tile by tile. TileMosaic::Of parses
 * the VRT file's own XML and accepts a band only if every source is a Simple or Complex source
 * that places a same-sized, same-typed rectangle of one tile and no two places overlap. It then
 * records each tile's file, band and place, and indexes the tiles in cells as large as the largest
 * tile. Read fills the buffer with the no-data value and reads each tile that meets the area:
 * TilesIn finds the tiles through the cells, and OpenTile keeps a few of them open, least recently
 * used first out. The two free functions ask GDAL whether an area of any band is known to be
 * empty, and whether such an area reads as exactly the band's no-data value.
 */
#include "VrtMosaic.h"

#include <cpl_minixml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A pixel rectangle taken from a source's xOff, yOff, xSize and ySize attributes.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// False where the element or any of its four attributes is missing, or where a value is not a
// finite whole number or a size is not positive; for example xSize "256.5" or ySize "0" is
// refused.
bool ReadRect(const CPLXMLNode* source, const char* name, Rect& rect) {
  const CPLXMLNode* node = CPLGetXMLNode(source, name);
  if (!node) return false;
  const char* values[] = {
      CPLGetXMLValue(node, "xOff", nullptr), CPLGetXMLValue(node, "yOff", nullptr),
      CPLGetXMLValue(node, "xSize", nullptr), CPLGetXMLValue(node, "ySize", nullptr)};
  if (std::any_of(std::begin(values), std::end(values), [](const char* v) { return !v; }))
    return false;
  rect = {CPLAtof(values[0]), CPLAtof(values[1]), CPLAtof(values[2]), CPLAtof(values[3])};
  const auto whole = [](double v) { return std::isfinite(v) && v == std::floor(v); };
  return whole(rect.x) && whole(rect.y) && whole(rect.width) && whole(rect.height) &&
         rect.width > 0 && rect.height > 0;
}

// Taken by value so that the sort leaves the caller's order alone. After sorting by row, then
// column, only later rectangles starting above a's bottom edge can meet a's rows, so the inner
// loop stops at the first that does not. Edges are half-open: a tile at x 0 with width 256 and one
// at x 256 touch but do not overlap.
bool AnyOverlap(std::vector<Rect> rects) {
  std::sort(rects.begin(), rects.end(),
            [](const Rect& a, const Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& a = rects[i];
    for (std::size_t j = i + 1; j < rects.size() && rects[j].y < a.y + a.height; ++j) {
      const Rect& b = rects[j];
      if (b.x < a.x + a.width && a.x < b.x + b.width) return true;
    }
  }
  return false;
}

// SimpleSource, ComplexSource, AveragedSource, KernelFilteredSource, ...
bool IsSource(const char* element) {
  // EQUAL ignores case, so any element whose name ends in "source" matches; names shorter than six
  // characters never do.
  const std::string name = element;
  return name.size() >= 6 && EQUAL(name.c_str() + name.size() - 6, "Source");
}

// Types a ComplexSource carries exactly through its float: its pixels and a plain
// copy's are the same.
bool CarriedExactly(const char* type) {
  // A null type is never carried exactly.
  for (const char* exact : {"Byte", "Int8", "UInt16", "Int16", "Float32"})
    if (type && EQUAL(type, exact)) return true;
  return false;
}

// A source with nothing but a tile's band and its place at its own size, of the
// band's type; a ComplexSource also leaving out the band's own no-data value.
bool OnlyPlacesATile(const CPLXMLNode* source, const char* bandType, double noData) {
  // NODATA is an allowed child only of a ComplexSource.
  const bool isComplex = EQUAL(source->pszValue, "ComplexSource");
  for (const CPLXMLNode* child = source->psChild; child; child = child->psNext) {
    // Any attribute on the source element itself refuses it.
    if (child->eType == CXT_Attribute) return false;  // resampling="…"
    if (child->eType != CXT_Element) continue;
    const char* name = child->pszValue;
    if (!EQUAL(name, "SourceFilename") && !EQUAL(name, "SourceBand") &&
        !EQUAL(name, "SourceProperties") && !EQUAL(name, "SrcRect") && !EQUAL(name, "DstRect") &&
        !(isComplex && EQUAL(name, "NODATA")))
      return false;
  }
  const char* sourceType = CPLGetXMLValue(source, "SourceProperties.DataType", nullptr);
  const char* sourceNoData = CPLGetXMLValue(source, "NODATA", nullptr);
  const std::string band = CPLGetXMLValue(source, "SourceBand", "1");
  Rect from, to;
  // SourceBand defaults to "1" and must be plain digits. For a ComplexSource, its NODATA must
  // equal the band's no-data value numerically. Both rectangles must read whole and be of equal
  // size, so nothing is scaled: SrcRect 0 0 256 256 with DstRect 512 0 256 256 passes, but a
  // DstRect of width 512 is refused.
  return sourceType && EQUAL(sourceType, bandType) &&
         band.find_first_not_of("0123456789") == std::string::npos && !band.empty() &&
         (!isComplex ||
          (CarriedExactly(bandType) && sourceNoData && CPLAtof(sourceNoData) == noData)) &&
         ReadRect(source, "SrcRect", from) && ReadRect(source, "DstRect", to) &&
         from.width == to.width && from.height == to.height;
}

// The file a source names, relative to where the process runs.
std::string SourceFile(const CPLXMLNode* source, const std::string& folder) {
  // A relative name marked relativeToVRT is joined to the VRT's folder and normalised: folder
  // "data/tiles" and "../a.tif" give "data/a.tif". Only a leading '/' counts as absolute. A
  // missing element gives an empty name.
  const CPLXMLNode* node = CPLGetXMLNode(source, "SourceFilename");
  std::string name = CPLGetXMLValue(node, nullptr, "");
  if (CPLTestBool(CPLGetXMLValue(node, "relativeToVRT", "0")) && !name.empty() &&
      name.front() != '/')
    name = (fs::path(folder) / name).lexically_normal().string();
  return name;
}

// The VRT band numbered `band`, or none.
const CPLXMLNode* BandElement(const CPLXMLNode* root, int band) {
  // A VRTRasterBand without a band attribute takes its position among the band elements, so the
  // second such element is band 2.
  int n = 0;
  for (const CPLXMLNode* node = root->psChild; node; node = node->psNext) {
    if (node->eType != CXT_Element || !EQUAL(node->pszValue, "VRTRasterBand")) continue;
    ++n;
    if (std::atoi(CPLGetXMLValue(node, "band", std::to_string(n).c_str())) == band) return node;
  }
  return nullptr;
}

// The number of tiles kept open at a time: a window meets at most four tiles of a
// regular mosaic.
constexpr std::size_t kOpenTiles = 8;

}  // namespace

std::unique_ptr<TileMosaic> TileMosaic::Of(GDALDataset& dataset, int band) {
  const GDALDriver* driver = dataset.GetDriver();
  // Only datasets opened by the VRT driver qualify.
  if (!driver || !EQUAL(driver->GetDescription(), "VRT")) return nullptr;
  const std::string path = dataset.GetDescription();
  // Whatever GDAL keeps beside the file (.aux.xml) is not in the VRT's own text.
  std::error_code error;
  // A VRT opened from XML text rather than from a file has no regular file at its description and
  // is refused. The error_code keeps filesystem failures from throwing; they read as false.
  if (path.empty() || !fs::is_regular_file(path, error) || fs::exists(path + ".aux.xml", error))
    return nullptr;
  // The file's own text: GDAL's serialisation leaves out the tiles' properties
  // (SourceProperties) until it has opened them.
  CPLXMLTreeCloser tree(CPLParseXMLFile(path.c_str()));
  // The document's root must itself be a VRTDataset element.
  const CPLXMLNode* root = tree ? CPLGetXMLNode(tree.get(), "=VRTDataset") : nullptr;
  if (!root || CPLGetXMLValue(root, "subClass", nullptr) || CPLGetXMLNode(root, "MaskBand"))
    return nullptr;
  const CPLXMLNode* element = BandElement(root, band);
  if (!element || CPLGetXMLValue(element, "subClass", nullptr) ||
      CPLGetXMLNode(element, "MaskBand"))
    return nullptr;
  // The XML's type defaults to Byte and must match the type of the band GDAL opened.
  const char* type = CPLGetXMLValue(element, "dataType", "Byte");
  const char* noDataText = CPLGetXMLValue(element, "NoDataValue", nullptr);
  GDALRasterBand* vrtBand = dataset.GetRasterBand(band);
  // A band without a NoDataValue is refused, since Read fills every pixel outside the tiles with
  // it.
  if (!noDataText || !vrtBand || !EQUAL(type, GDALGetDataTypeName(vrtBand->GetRasterDataType())))
    return nullptr;
  // The constructor is private, so std::make_unique cannot reach it.
  auto mosaic = std::unique_ptr<TileMosaic>(new TileMosaic());
  mosaic->noData_ = CPLAtof(noDataText);
  // A NaN or infinite no-data value is refused; NaN never compares equal in OnlyPlacesATile's
  // no-data check.
  if (!std::isfinite(mosaic->noData_)) return nullptr;
  const std::string folder = fs::path(path).parent_path().string();
  std::vector<Rect> places;
  int blockWidth = -1, blockHeight = -1;
  // Non-source children are skipped. Any other kind of source, such as an AveragedSource, or one
  // that does more than place a tile, refuses the whole band.
  for (const CPLXMLNode* source = element->psChild; source; source = source->psNext) {
    if (source->eType != CXT_Element || !IsSource(source->pszValue)) continue;
    if ((!EQUAL(source->pszValue, "SimpleSource") && !EQUAL(source->pszValue, "ComplexSource")) ||
        !OnlyPlacesATile(source, type, mosaic->noData_))
      return nullptr;
    Rect from, to;
    // OnlyPlacesATile has already read both rectangles successfully, so these calls cannot fail
    // here.
    ReadRect(source, "SrcRect", from);
    ReadRect(source, "DstRect", to);
    places.push_back(to);
    Tile tile;
    tile.file = SourceFile(source, folder);
    tile.band = std::atoi(CPLGetXMLValue(source, "SourceBand", "1"));
    tile.sourceColumn = static_cast<int>(from.x);
    tile.sourceRow = static_cast<int>(from.y);
    tile.column = static_cast<int>(to.x);
    tile.row = static_cast<int>(to.y);
    tile.columns = static_cast<int>(to.width);
    tile.rows = static_cast<int>(to.height);
    mosaic->tiles_.push_back(std::move(tile));
    const int w = std::atoi(CPLGetXMLValue(source, "SourceProperties.BlockXSize", "0"));
    const int h = std::atoi(CPLGetXMLValue(source, "SourceProperties.BlockYSize", "0"));
    // Starting from -1, the first tile's block size is taken. Any tile that differs turns the
    // value to 0, and it stays 0: block widths of 256, 256, 512 give 256, 256, 0.
    blockWidth = blockWidth == -1 || blockWidth == w ? w : 0;
    blockHeight = blockHeight == -1 || blockHeight == h ? h : 0;
  }
  // No tiles, or any overlap, means this is not a mosaic of tiles.
  if (mosaic->tiles_.empty() || AnyOverlap(std::move(places))) return nullptr;
  vrtBand->GetBlockSize(&mosaic->blockWidth_, &mosaic->blockHeight_);
  // The tiles' common block replaces the VRT band's only when both sides are positive and at most
  // 4096.
  if (blockWidth > 0 && blockHeight > 0 && blockWidth <= 4096 && blockHeight <= 4096) {
    mosaic->blockWidth_ = blockWidth;
    mosaic->blockHeight_ = blockHeight;
  }
  // Cells as large as the largest tile: an area meets few cells, a cell few tiles.
  const int width = dataset.GetRasterXSize(), height = dataset.GetRasterYSize();
  for (const Tile& tile : mosaic->tiles_) {
    mosaic->cellWidth_ = std::max(mosaic->cellWidth_, tile.columns);
    mosaic->cellHeight_ = std::max(mosaic->cellHeight_, tile.rows);
  }
  // Ceiling division: a width of 1000 with cells 256 wide gives 4 columns. The max keeps at least
  // one cell for an empty raster.
  mosaic->cellColumns_ = std::max(1, (width + mosaic->cellWidth_ - 1) / mosaic->cellWidth_);
  mosaic->cellRows_ = std::max(1, (height + mosaic->cellHeight_ - 1) / mosaic->cellHeight_);
  mosaic->cells_.resize(static_cast<std::size_t>(mosaic->cellColumns_) *
                        static_cast<std::size_t>(mosaic->cellRows_));
  // Each tile is listed in every cell its clamped extent meets; a tile wholly outside the raster
  // is listed in none. A tile at column 250, 256 wide, with 256-wide cells lands in cells 0 and 1.
  for (std::size_t i = 0; i < mosaic->tiles_.size(); ++i) {
    const Tile& tile = mosaic->tiles_[i];
    // Only the part inside the mosaic is ever read.
    const int x0 = std::clamp(tile.column, 0, width),
              x1 = std::clamp(tile.column + tile.columns, 0, width);
    const int y0 = std::clamp(tile.row, 0, height),
              y1 = std::clamp(tile.row + tile.rows, 0, height);
    if (x1 <= x0 || y1 <= y0) continue;
    for (int cy = y0 / mosaic->cellHeight_; cy <= (y1 - 1) / mosaic->cellHeight_; ++cy)
      for (int cx = x0 / mosaic->cellWidth_; cx <= (x1 - 1) / mosaic->cellWidth_; ++cx)
        mosaic
            ->cells_[static_cast<std::size_t>(cy) * static_cast<std::size_t>(mosaic->cellColumns_) +
                     static_cast<std::size_t>(cx)]
            .push_back(i);
  }
  return mosaic;
}

TileMosaic::~TileMosaic() = default;

// The cell range is clamped, so an area partly outside the raster still maps to edge cells. Each
// listed tile is then tested against the area's exact half-open rectangle. A tile listed in
// several cells is found once per cell, hence the sort and unique, which also return indices in
// ascending order.
std::vector<std::size_t> TileMosaic::TilesIn(int column, int row, int columns, int rows) const {
  std::vector<std::size_t> found;
  if (columns <= 0 || rows <= 0) return found;
  const int cx0 = std::clamp(column / cellWidth_, 0, cellColumns_ - 1);
  const int cx1 = std::clamp((column + columns - 1) / cellWidth_, 0, cellColumns_ - 1);
  const int cy0 = std::clamp(row / cellHeight_, 0, cellRows_ - 1);
  const int cy1 = std::clamp((row + rows - 1) / cellHeight_, 0, cellRows_ - 1);
  for (int cy = cy0; cy <= cy1; ++cy) {
    for (int cx = cx0; cx <= cx1; ++cx) {
      for (std::size_t i :
           cells_[static_cast<std::size_t>(cy) * static_cast<std::size_t>(cellColumns_) +
                  static_cast<std::size_t>(cx)]) {
        const Tile& t = tiles_[i];
        if (t.column < column + columns && column < t.column + t.columns && t.row < row + rows &&
            row < t.row + t.rows)
          found.push_back(i);
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// An empty area gives false.
bool TileMosaic::HoldsNoTile(int column, int row, int columns, int rows) const {
  return columns > 0 && rows > 0 && TilesIn(column, row, columns, rows).empty();
}

// uses_ serves as a clock. A tile already open is refreshed and returned. Otherwise the tile is
// opened read-only; a failed open, or a band number beyond the file's count, gives null and is not
// kept. When kOpenTiles are open, the least recently used is replaced, which closes its dataset,
// so a returned band stays usable only until a later call evicts it.
GDALRasterBand* TileMosaic::OpenTile(std::size_t tile) {
  ++uses_;
  for (OpenedTile& open : open_) {
    if (open.tile != tile) continue;
    open.lastUse = uses_;
    return open.dataset->GetRasterBand(tiles_[tile].band);
  }
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
      tiles_[tile].file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset || tiles_[tile].band > dataset->GetRasterCount()) return nullptr;
  GDALRasterBand* band = dataset->GetRasterBand(tiles_[tile].band);
  if (open_.size() < kOpenTiles) {
    open_.push_back({tile, std::move(dataset), uses_});
  } else {
    auto oldest = std::min_element(open_.begin(), open_.end(), [](const auto& a, const auto& b) {
      return a.lastUse < b.lastUse;
    });
    *oldest = {tile, std::move(dataset), uses_};
  }
  return band;
}

// Each row is filled first with the no-data value, converted from double to `type` at pixelSpace
// steps. Each tile's overlap with the area is then read straight into the matching offset of the
// buffer. For example, a tile placed at column 512 with sourceColumn 0, read for an area starting
// at column 600, is read from tile column 88 into buffer column 0. At the first failure the buffer
// is left partly filled.
bool TileMosaic::Read(int column, int row, int columns, int rows, GDALDataType type, void* into,
                      GSpacing pixelSpace, GSpacing lineSpace) {
  auto* bytes = static_cast<std::uint8_t*>(into);
  // The no-data value everywhere first, as GDAL fills a VRT's buffer.
  for (int y = 0; y < rows; ++y)
    GDALCopyWords64(&noData_, GDT_Float64, 0, bytes + y * lineSpace, type,
                    static_cast<int>(pixelSpace), columns);
  for (std::size_t i : TilesIn(column, row, columns, rows)) {
    const Tile& t = tiles_[i];
    const int x0 = std::max(column, t.column),
              x1 = std::min(column + columns, t.column + t.columns);
    const int y0 = std::max(row, t.row), y1 = std::min(row + rows, t.row + t.rows);
    GDALRasterBand* band = OpenTile(i);
    if (!band) return false;
    if (band->RasterIO(GF_Read, t.sourceColumn + x0 - t.column, t.sourceRow + y0 - t.row, x1 - x0,
                       y1 - y0, bytes + (y0 - row) * lineSpace + (x0 - column) * pixelSpace,
                       x1 - x0, y1 - y0, type, pixelSpace, lineSpace, nullptr) != CE_None)
      return false;
  }
  return true;
}

// The DATA flag asks GDAL to stop at the first data it finds. True only when GDAL reports the area
// empty and reports neither data nor that it cannot tell.
bool AreaHoldsNoTile(GDALRasterBand& band, int column, int row, int columns, int rows) {
  if (columns <= 0 || rows <= 0) return false;
  const int status = band.GetDataCoverageStatus(column, row, columns, rows,
                                                GDAL_DATA_COVERAGE_STATUS_DATA, nullptr);
  return (status & GDAL_DATA_COVERAGE_STATUS_EMPTY) != 0 &&
         (status & (GDAL_DATA_COVERAGE_STATUS_DATA | GDAL_DATA_COVERAGE_STATUS_UNIMPLEMENTED)) == 0;
}

// Floating types give true for any no-data value. An integer type gives true only if the value
// fits unchanged: 0 on Byte does, while -9999 on Byte (clamped) and 2.5 on Int16 (rounded) do not.
// Complex types, and bands without a no-data value, give false.
bool EmptyAreaReadsAsNoData(GDALRasterBand& band) {
  int hasNoData = 0;
  const double noData = band.GetNoDataValue(&hasNoData);
  const GDALDataType type = band.GetRasterDataType();
  if (!hasNoData || GDALDataTypeIsComplex(type)) return false;
  if (GDALDataTypeIsFloating(type)) return true;
  int clamped = 0, rounded = 0;
  GDALAdjustValueToDataType(type, noData, &clamped, &rounded);
  return !clamped && !rounded;
}
