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

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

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
  const std::string name = element;
  return name.size() >= 6 && EQUAL(name.c_str() + name.size() - 6, "Source");
}

// Types a ComplexSource carries exactly through its float: its pixels and a plain
// copy's are the same.
bool CarriedExactly(const char* type) {
  for (const char* exact : {"Byte", "Int8", "UInt16", "Int16", "Float32"})
    if (type && EQUAL(type, exact)) return true;
  return false;
}

// A ComplexSource with nothing but a tile, its place at its own size, and the
// band's no-data value as its own.
bool OnlySkipsNoData(const CPLXMLNode* source, const char* bandType, double noData) {
  for (const CPLXMLNode* child = source->psChild; child; child = child->psNext) {
    if (child->eType == CXT_Attribute) return false;  // resampling="…"
    if (child->eType != CXT_Element) continue;
    const char* name = child->pszValue;
    if (!EQUAL(name, "SourceFilename") && !EQUAL(name, "SourceBand") &&
        !EQUAL(name, "SourceProperties") && !EQUAL(name, "SrcRect") && !EQUAL(name, "DstRect") &&
        !EQUAL(name, "NODATA"))
      return false;
  }
  const char* sourceType = CPLGetXMLValue(source, "SourceProperties.DataType", nullptr);
  const char* sourceNoData = CPLGetXMLValue(source, "NODATA", nullptr);
  Rect from, to;
  return sourceType && EQUAL(sourceType, bandType) && CarriedExactly(bandType) && sourceNoData &&
         CPLAtof(sourceNoData) == noData && ReadRect(source, "SrcRect", from) &&
         ReadRect(source, "DstRect", to) && from.width == to.width && from.height == to.height;
}

// Turns the band's ComplexSources into SimpleSources where that keeps every pixel;
// false where it would not. `changed` tells whether any was turned.
bool MakePlain(CPLXMLNode* band, bool& changed) {
  if (CPLGetXMLValue(band, "subClass", nullptr)) return false;
  const char* type = CPLGetXMLValue(band, "dataType", "Byte");
  const char* noDataText = CPLGetXMLValue(band, "NoDataValue", nullptr);
  if (!noDataText) return false;
  const double noData = CPLAtof(noDataText);
  if (!std::isfinite(noData)) return false;
  std::vector<Rect> places;
  std::vector<CPLXMLNode*> complex;
  int blockWidth = -1, blockHeight = -1;
  for (CPLXMLNode* child = band->psChild; child; child = child->psNext) {
    if (child->eType != CXT_Element || !IsSource(child->pszValue)) continue;
    const bool isComplex = EQUAL(child->pszValue, "ComplexSource");
    if (!isComplex && !EQUAL(child->pszValue, "SimpleSource")) return false;
    if (isComplex && !OnlySkipsNoData(child, type, noData)) return false;
    Rect place;
    if (!ReadRect(child, "DstRect", place)) return false;
    places.push_back(place);
    if (isComplex) complex.push_back(child);
    const int w = std::atoi(CPLGetXMLValue(child, "SourceProperties.BlockXSize", "0"));
    const int h = std::atoi(CPLGetXMLValue(child, "SourceProperties.BlockYSize", "0"));
    blockWidth = blockWidth == -1 || blockWidth == w ? w : 0;
    blockHeight = blockHeight == -1 || blockHeight == h ? h : 0;
  }
  if (complex.empty()) return true;
  if (AnyOverlap(std::move(places))) return false;
  for (CPLXMLNode* source : complex) {
    CPLFree(source->pszValue);
    source->pszValue = CPLStrdup("SimpleSource");
    CPLRemoveXMLChild(source, CPLGetXMLNode(source, "NODATA"));
  }
  // Blocks of the tiles' size where every tile has the same, tiled (not in strips).
  const auto tiled = [](int size) { return size >= 32 && size <= 2048; };
  if (tiled(blockWidth) && tiled(blockHeight) && !CPLGetXMLNode(band, "blockXSize")) {
    CPLAddXMLAttributeAndValue(band, "blockXSize", std::to_string(blockWidth).c_str());
    CPLAddXMLAttributeAndValue(band, "blockYSize", std::to_string(blockHeight).c_str());
  }
  changed = true;
  return true;
}

// Every file the VRT names relative to itself, named relative to where the process
// runs, as a VRT given as text is read.
void AnchorFileNames(CPLXMLNode* node, const std::string& folder) {
  for (; node; node = node->psNext) {
    if (node->eType != CXT_Element) continue;
    if (EQUAL(node->pszValue, "SourceFilename") &&
        CPLTestBool(CPLGetXMLValue(node, "relativeToVRT", "0"))) {
      const std::string name = CPLGetXMLValue(node, nullptr, "");
      if (!name.empty() && name.front() != '/') {
        const std::string anchored = (fs::path(folder) / name).lexically_normal().string();
        CPLSetXMLValue(node, "", anchored.c_str());
        CPLSetXMLValue(node, "#relativeToVRT", "0");
      }
    }
    AnchorFileNames(node->psChild, folder);
  }
}

}  // namespace

GDALDatasetUniquePtr PlainMosaicOf(GDALDataset& dataset) {
  const GDALDriver* driver = dataset.GetDriver();
  if (!driver || !EQUAL(driver->GetDescription(), "VRT")) return nullptr;
  const std::string path = dataset.GetDescription();
  // Whatever GDAL keeps beside the file (.aux.xml) is not in the VRT's own text.
  std::error_code error;
  if (path.empty() || !fs::is_regular_file(path, error) || fs::exists(path + ".aux.xml", error))
    return nullptr;
  // The file's own text: GDAL's serialisation leaves out the tiles' properties
  // (SourceProperties) until it has opened them.
  CPLXMLTreeCloser tree(CPLParseXMLFile(path.c_str()));
  CPLXMLNode* root = tree ? CPLGetXMLNode(tree.get(), "=VRTDataset") : nullptr;
  if (!root || CPLGetXMLValue(root, "subClass", nullptr)) return nullptr;
  bool changed = false;
  for (CPLXMLNode* band = root->psChild; band; band = band->psNext) {
    if (band->eType == CXT_Element && EQUAL(band->pszValue, "VRTRasterBand") &&
        !MakePlain(band, changed))
      return nullptr;
  }
  if (!changed) return nullptr;
  AnchorFileNames(root, fs::path(path).parent_path().string());
  char* text = CPLSerializeXMLTree(root);
  GDALDatasetUniquePtr plain(GDALDataset::FromHandle(
      GDALOpenEx(text, GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  CPLFree(text);
  if (!plain || plain->GetRasterCount() != dataset.GetRasterCount()) return nullptr;
  return plain;
}

bool AreaHoldsNoTile(GDALRasterBand& band, int column, int row, int columns, int rows) {
  if (columns <= 0 || rows <= 0) return false;
  const int status = band.GetDataCoverageStatus(column, row, columns, rows,
                                                GDAL_DATA_COVERAGE_STATUS_DATA, nullptr);
  return (status & GDAL_DATA_COVERAGE_STATUS_EMPTY) != 0 &&
         (status & (GDAL_DATA_COVERAGE_STATUS_DATA | GDAL_DATA_COVERAGE_STATUS_UNIMPLEMENTED)) == 0;
}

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
