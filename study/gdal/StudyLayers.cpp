#include "StudyLayers.h"

#include <cpl_error.h>
#include <gdal_pam.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "FileNames.h"
#include "GdalSupport.h"
#include "LayerFiles.h"
#include "LayerSet.h"
#include "RasterImage.h"
#include "Slope.h"
#include "TavError.h"
#include "VrtMosaic.h"
#include "WarpedRaster.h"

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw TavError(path + ": " + what, path);
}

// Bytes turned into grades in place, written without tables or branches so that
// the compiler can use vector instructions: a byte v is a grade when v - 1 < 5
// (unsigned) and v is not the no-data value. Returns how many bytes were neither
// grades nor no data; those inside the study's area go into `counts` with their
// values (a second look at the chunks that hold any, before they are turned).
std::uint64_t ByteGrades(std::uint8_t* bytes, std::size_t count, std::uint8_t noData,
                         const std::uint8_t* inside, LayerReadCounts& counts) {
  constexpr std::size_t kChunk = 1 << 16;
  std::uint64_t counted = 0;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t end = std::min(count, start + kChunk);
    std::uint32_t chunk = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t v = bytes[i];
      const bool missing = (v == NoDataGrade) | (v == noData);
      const bool grade = (static_cast<std::uint8_t>(v - 1) < 5) & !missing;
      chunk += static_cast<std::uint32_t>(!grade & !missing);
    }
    if (chunk > 0) {
      for (std::size_t i = start; i < end; ++i) {
        const std::uint8_t v = bytes[i];
        const bool missing = (v == NoDataGrade) | (v == noData);
        const bool grade = (static_cast<std::uint8_t>(v - 1) < 5) & !missing;
        if (!grade && !missing && (inside == nullptr || inside[i] != 0)) {
          ++counts.unmatched;
          counts.unmatchedValues.Add(v);
        }
      }
    }
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t v = bytes[i];
      const bool missing = (v == NoDataGrade) | (v == noData);
      const bool grade = (static_cast<std::uint8_t>(v - 1) < 5) & !missing;
      bytes[i] = grade ? v : kNoGrade;
    }
    counted += chunk;
  }
  return counted;
}

// A number as a band of `type` holds it: rounded to the nearest float for a
// Float32 band, as the band's own values are, so that a no-data value or a code
// written 0.1 meets the band's 0.1. Numbers beyond the floats stay as they are.
double InBandType(double value, GDALDataType type) {
  if (type != GDT_Float32 || !(std::fabs(value) <= std::numeric_limits<float>::max())) return value;
  return static_cast<double>(static_cast<float>(value));
}

double InFloat32(double value) { return InBandType(value, GDT_Float32); }

}  // namespace

bool IsBmpLayer(const std::string& path) { return LowerExtension(path) == ".bmp"; }

struct StudyLayerReader::Gdal {
  GDALDatasetUniquePtr dataset;
  std::unique_ptr<TileMosaic> mosaic;    // the file's band read tile by tile (VrtMosaic.h)
  std::shared_ptr<WarpedRaster> warped;  // the layer seen on the study's grid, when warped
  GDALRasterBand* band = nullptr;        // the band read: the file's, or the warped one
  GDALDataType type = GDT_Byte;          // of the file's band
  bool hasNoData = false;
  double noData = 0;
  GDALRasterBand* mask = nullptr;  // only when the mask is more than the no-data value
  std::int32_t bandWidth = 0, bandHeight = 0;
  // Added to a study grid's column and row to find the band's.
  std::int32_t columnShift = 0, rowShift = 0;
  // A DEM: the spacing of its heights on the study's grid, and whether they are read
  // as whole numbers (as gdaldem reads integer DEMs).
  SlopeSpacing spacing;
  bool integerHeights = false;
  std::optional<Reclass> rules;  // the layer's, compared in the band's own type
  std::vector<double> values;    // scratch for bands that are not read as grades
  std::vector<std::uint8_t> valid;
  std::vector<std::uint8_t> maskRows;
  std::vector<float> heights;
  std::vector<std::int32_t> wholeHeights;
  std::vector<float> slope;
};

std::vector<OwnClass> OwnModelClassesOf(const OwnModel& model,
                                        const std::vector<const StudyLayer*>& layers) {
  // The grades each layer's rules can give; grades 1 to 5 without rules.
  std::vector<std::vector<double>> grades;
  for (const StudyLayer* layer : layers)
    grades.push_back(layer->rules ? layer->rules->Grades() : std::vector<double>{1, 2, 3, 4, 5});
  return OwnModelClasses(model, grades);
}

std::vector<double> LayerGradeValues(const StudyLayer& layer) {
  std::vector<double> values{std::nan("")};
  const std::vector<double> grades =
      layer.rules ? layer.rules->Grades() : std::vector<double>{1, 2, 3, 4, 5};
  const bool builtIn =
      std::all_of(grades.begin(), grades.end(), [](double g) { return IsBuiltInGrade(g); });
  if (builtIn) {
    for (double g : {1.0, 2.0, 3.0, 4.0, 5.0}) values.push_back(g);
    return values;
  }
  if (grades.size() > kMostGradesPerLayer) {
    throw TavError("layer " + layer.Name() + ": its rules give " + std::to_string(grades.size()) +
                   " different grades; a layer holds at most 254");
  }
  values.insert(values.end(), grades.begin(), grades.end());
  return values;
}

StudyLayerReader::StudyLayerReader(const StudyLayer& layer, const PreparedLayerFile& prepared)
    : layer_(layer) {
  grid_.file = layer.file;
  gradeValues_ = LayerGradeValues(layer);
  if (gradeValues_.size() - 1 + layer.exclude.size() > kMostGradesPerLayer) {
    Fail(layer.file, "its grades and excluded codes take " +
                         std::to_string(gradeValues_.size() - 1 + layer.exclude.size()) +
                         " codes; a layer holds at most 254");
  }
  coded_ = prepared.coded;
  if (layer.rules && !coded_) {
    for (std::size_t n = 0; n < layer.rules->RuleCount(); ++n) {
      const double grade = layer.rules->GradeOfRule(n);
      const auto at = std::find(gradeValues_.begin() + 1, gradeValues_.end(), grade);
      codeOfRule_.push_back(static_cast<std::uint8_t>(at - gradeValues_.begin()));
    }
  }
  if (!prepared.path.empty()) layer_.path = prepared.path;
  CheckLayerFile(layer_.path);
  const bool dem = layer.source == StudyLayer::Source::Dem;
  if (!dem && IsBmpLayer(layer_.path)) {
    if (layer.rules || !layer.exclude.empty()) {
      Fail(layer.file,
           "a BMP layer holds grades in its red byte; reclass, values and exclude are for GeoTIFF "
           "and other rasters");
    }
    bmp_ = std::make_unique<RasterImage>();
    try {
      bmp_->LoadBmp(layer_.path);
    } catch (const TavError& error) {
      throw TavError(layer.file + ": " + error.what(), layer.file, error.Reason());
    }
    if (layer.band != 1)
      Fail(layer.file, "a BMP layer has one grade per pixel, in its red byte; remove band = " +
                           std::to_string(layer.band));
    grid_.width = bmp_->Width();
    grid_.height = bmp_->Height();
    blockHeight_ = 1;
    blockWidth_ = std::max(1, grid_.width);
    studyGrid_ = grid_;
    return;
  }

  QuietGdal quiet;
  gdal_ = std::make_unique<Gdal>();
  RegisterGdalDrivers();
  gdal_->dataset.reset(GDALDataset::FromHandle(GDALOpenEx(
      layer_.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!gdal_->dataset) {
    Fail(layer.file, std::string("cannot be read as ") + (dem ? "a DEM" : "a raster") + " (" +
                         GdalReason("unknown format") +
                         "); give a GeoTIFF or another raster format GDAL reads");
  }
  GDALDataset& dataset = *gdal_->dataset;
  // A layer is only read: what GDAL works out about it (the check's histogram, its
  // statistics) is never written into an .aux.xml beside the user's file.
  if (auto* pam = dynamic_cast<GDALPamDataset*>(&dataset))
    pam->SetPamFlags(pam->GetPamFlags() | GPF_NOSAVE);
  if (const std::string shortfall = RawFileShortfall(dataset); !shortfall.empty())
    Fail(layer.file, shortfall);
  CheckVrtSources(dataset, layer.file);
  const int bands = dataset.GetRasterCount();
  if (layer.band > bands) {
    Fail(layer.file, "has " + std::to_string(bands) + " band" + (bands == 1 ? "" : "s") +
                         ", not band " + std::to_string(layer.band) +
                         "; set band to one from 1 to " + std::to_string(bands));
  }
  gdal_->band = dataset.GetRasterBand(layer.band);
  gdal_->mosaic = TileMosaic::Of(dataset, layer.band);
  GDALRasterBand& band = *gdal_->band;
  grid_.width = band.GetXSize();
  grid_.height = band.GetYSize();
  gdal_->bandWidth = grid_.width;
  gdal_->bandHeight = grid_.height;
  std::array<double, 6> gt{};
  if (dataset.GetGeoTransform(gt.data()) == CE_None) grid_.geoTransform = gt;
  if (const std::string problem = GeoTransformProblem(grid_, layer.file); !problem.empty())
    throw TavError(problem, layer.file);
  grid_.crsWkt = WktOf(dataset.GetSpatialRef());
  int blockWidth = 0, blockHeight = 0;
  band.GetBlockSize(&blockWidth, &blockHeight);
  if (gdal_->mosaic) {
    blockWidth = gdal_->mosaic->BlockWidth();
    blockHeight = gdal_->mosaic->BlockHeight();
  }
  blockHeight_ = std::max(1, blockHeight);
  blockWidth_ = std::max(1, blockWidth);

  gdal_->type = band.GetRasterDataType();
  int hasNoData = 0;
  gdal_->noData = InBandType(band.GetNoDataValue(&hasNoData), gdal_->type);
  gdal_->hasNoData = hasNoData != 0;
  if (layer.rules && !coded_) {
    gdal_->rules =
        gdal_->type == GDT_Float32 ? layer.rules->WithNumbersRounded(InFloat32) : *layer.rules;
  }
  const int flags = band.GetMaskFlags();
  if (!(flags & GMF_ALL_VALID) && !(flags & GMF_NODATA)) gdal_->mask = band.GetMaskBand();
  if (gdal_->type == GDT_Unknown || GDALDataTypeIsComplex(gdal_->type)) {
    Fail(layer.file, dem ? "holds complex or unknown values; a DEM holds heights"
                         : "holds complex or unknown values; a layer holds grades 1 to 5");
  }
  if (dem) {
    if (!grid_.geoTransform)
      Fail(layer.file, "has no geotransform; a slope needs the DEM's pixel size");
    gdal_->integerHeights =
        gdal_->type == GDT_Byte || gdal_->type == GDT_UInt16 || gdal_->type == GDT_Int16;
  }
  studyGrid_ = grid_;
  if (dem) {
    const double scale = layer.scale.value_or(1);
    gdal_->spacing = {gt[1] * scale, gt[5] * scale};
  }
}

StudyLayerReader::~StudyLayerReader() = default;

void StudyLayerReader::PlaceOn(const LayerGrid& grid, const LayerPlacement& placement,
                               std::size_t warpMemoryBytes, int warpThreads) {
  studyGrid_ = grid;
  placement_ = placement;
  if (bmp_) {
    if (placement.kind != LayerPlacement::Kind::Same)
      Fail(layer_.file, "a BMP layer has no georeference, so it must be on the study's grid");
    return;
  }
  Gdal& g = *gdal_;
  const bool dem = layer_.source == StudyLayer::Source::Dem;
  g.columnShift = placement.kind == LayerPlacement::Kind::Offset ? placement.columnOffset : 0;
  g.rowShift = placement.kind == LayerPlacement::Kind::Offset ? placement.rowOffset : 0;
  if (dem && grid.geoTransform) {
    // The slope's spacing is the study grid's pixel, in ground units.
    OGRSpatialReference srs;
    const bool geographic = !grid.crsWkt.empty() &&
                            srs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE &&
                            srs.IsGeographic();
    const double scale = geographic ? layer_.scale.value_or(1) : 1;
    g.spacing = {(*grid.geoTransform)[1] * scale, (*grid.geoTransform)[5] * scale};
  }
  if (placement.kind != LayerPlacement::Kind::Warp) return;

  QuietGdal quiet;
  WarpRequest request;
  request.grid = grid;
  if (dem && grid.geoTransform) {
    // The DEM's heights on the grid and one pixel around it, for the slope's margin.
    auto& gt = *request.grid.geoTransform;
    gt[0] -= gt[1] + gt[2];
    gt[3] -= gt[4] + gt[5];
    request.grid.width += 2;
    request.grid.height += 2;
    g.columnShift = g.rowShift = 1;
    request.outputType = GDT_Float32;
    g.integerHeights = false;
  }
  request.method = placement.method;
  request.xScale = placement.xScale;
  request.yScale = placement.yScale;
  request.warpMemoryBytes = warpMemoryBytes;
  request.threads = warpThreads;
  g.mosaic.reset();
  g.warped = std::make_shared<WarpedRaster>(*g.dataset, std::vector<int>{layer_.band}, request,
                                            layer_.file);
  g.band = &g.warped->Band(0);
  g.bandWidth = g.band->GetXSize();
  g.bandHeight = g.band->GetYSize();
  g.mask = g.warped->Alpha();
  int hasNoData = 0;
  g.noData = g.band->GetNoDataValue(&hasNoData);
  g.hasNoData = hasNoData != 0;
  int blockWidth = 0, blockHeight = 0;
  g.band->GetBlockSize(&blockWidth, &blockHeight);
  blockHeight_ = std::max(1, blockHeight);
  blockWidth_ = std::max(1, blockWidth);
}

std::optional<StackedBand> StudyLayerReader::StackableBand() const {
  if (!gdal_ || placement_.kind != LayerPlacement::Kind::Warp ||
      layer_.source != StudyLayer::Source::Raster || coded_)
    return std::nullopt;
  GDALRasterBand& band = *gdal_->dataset->GetRasterBand(layer_.band);
  if (!HasNoDataValueOnly(band)) return std::nullopt;
  return StackedBand{layer_.path, layer_.band, gdal_->type, band.GetNoDataValue()};
}

void StudyLayerReader::ShareWarp(std::shared_ptr<WarpedRaster> warped, std::size_t band) {
  Gdal& g = *gdal_;
  g.mosaic.reset();
  g.warped = std::move(warped);
  g.band = &g.warped->Band(band);
  g.mask = nullptr;
  int hasNoData = 0;
  g.noData = g.band->GetNoDataValue(&hasNoData);
  g.hasNoData = hasNoData != 0;
}

const WarpedRaster* StudyLayerReader::Warp() const { return gdal_ ? gdal_->warped.get() : nullptr; }

std::size_t StudyLayerReader::ScratchBytesPerPixel() const {
  if (!gdal_) return 0;
  if (layer_.source == StudyLayer::Source::Dem) return sizeof(double) + 2 * sizeof(float) + 3;
  const bool asValues = gdal_->type != GDT_Byte || (layer_.rules && !coded_) ||
                        !layer_.exclude.empty() || placement_.kind != LayerPlacement::Kind::Same;
  return (asValues ? sizeof(double) + 1 : 0) + (gdal_->mask ? 1 : 0);
}

void StudyLayerReader::CountInside(const Window& window, const std::uint8_t* grades,
                                   const std::uint8_t* inside, std::uint64_t unmatched) {
  const std::size_t count = window.Pixels();
  const auto gradeCodes = static_cast<std::uint8_t>(GradeCodes());
  // Chunks small enough for 32-bit sums, which the compiler turns into vector adds.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::uint64_t in = 0, excluded = 0, empty = 0;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t end = std::min(count, start + kChunk);
    std::uint32_t chunkIn = 0, chunkExcluded = 0, chunkEmpty = 0;
    if (inside == nullptr) {
      chunkIn = static_cast<std::uint32_t>(end - start);
      for (std::size_t i = start; i < end; ++i) {
        chunkExcluded += grades[i] > gradeCodes ? 1u : 0u;
        chunkEmpty += grades[i] == kNoGrade ? 1u : 0u;
      }
    } else {
      for (std::size_t i = start; i < end; ++i) {
        const std::uint32_t here = inside[i] != 0 ? 1u : 0u;
        chunkIn += here;
        chunkExcluded += here & (grades[i] > gradeCodes ? 1u : 0u);
        chunkEmpty += here & (grades[i] == kNoGrade ? 1u : 0u);
      }
    }
    in += chunkIn;
    excluded += chunkExcluded;
    empty += chunkEmpty;
  }
  counts_.graded += in - excluded - empty;
  counts_.excluded += excluded;
  // Pixels without a grade that held a value no rule covers are counted apart.
  counts_.noData += empty - std::min(empty, unmatched);
}

std::uint64_t StudyLayerReader::ReadGrades(const Window& window, std::uint8_t* grades,
                                           const std::uint8_t* inside) {
  std::uint64_t invalid = 0;
  const std::uint64_t unmatchedBefore = counts_.unmatched;
  if (bmp_) {
    invalid = ReadBmpGrades(window, grades);
    counts_.unmatched += invalid;
  } else {
    QuietGdal quiet;
    Gdal& g = *gdal_;
    const bool byteGrades = g.type == GDT_Byte && !layer_.rules && layer_.exclude.empty() &&
                            placement_.kind == LayerPlacement::Kind::Same && !coded_ &&
                            layer_.source != StudyLayer::Source::Dem;
    if (!coded_ && layer_.source != StudyLayer::Source::Dem && NoTileUnder(window)) {
      // Where a mosaic has no tile: no data, known without reading a pixel.
      std::fill(grades, grades + window.Pixels(), kNoGrade);
      counts_.noData += inside ? static_cast<std::uint64_t>(std::count_if(
                                     inside, inside + window.Pixels(), [](auto v) { return v; }))
                               : window.Pixels();
      return 0;
    }
    if (coded_) {
      // 0 outside every polygon, 255 a polygon whose value no rule covers; codes
      // above the grades' are excluded values.
      ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
               grades, nullptr);
      for (std::size_t i = 0; i < window.Pixels(); ++i) {
        const bool uncovered = grades[i] == kUncoveredCode;
        invalid += uncovered ? 1u : 0u;
        if (uncovered && (inside == nullptr || inside[i] != 0)) ++counts_.unmatched;
        grades[i] = uncovered ? kNoGrade : grades[i];
      }
    } else if (byteGrades) {
      ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
               grades, nullptr);
      if (g.mask) {
        g.maskRows.resize(window.Pixels());
        ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
                 g.maskRows.data(), nullptr);
        const std::uint8_t* mask = g.maskRows.data();
        for (std::size_t i = 0; i < window.Pixels(); ++i)
          grades[i] = mask[i] != 0 ? grades[i] : NoDataGrade;
      }
      // A no-data value that is not a byte cannot occur in the band; 255 stands in for it.
      const bool byteNoData =
          g.hasNoData && g.noData >= 0 && g.noData <= 255 && g.noData == std::floor(g.noData);
      const std::uint8_t noData = byteNoData ? static_cast<std::uint8_t>(g.noData) : NoDataGrade;
      invalid = ByteGrades(grades, window.Pixels(), noData, inside, counts_);
    } else {
      invalid = ReadValueGrades(window, grades, inside);
      g.values.clear();
      g.values.shrink_to_fit();
      g.maskRows.clear();
      g.maskRows.shrink_to_fit();
      g.valid.clear();
      g.valid.shrink_to_fit();
    }
  }
  CountInside(window, grades, inside, counts_.unmatched - unmatchedBefore);
  return invalid;
}

bool StudyLayerReader::NoTileUnder(const Window& window) const {
  const Gdal& g = *gdal_;
  if (g.mask || g.warped || !EmptyAreaReadsAsNoData(*g.band)) return false;
  // The part of the window inside the band (ReadArea's).
  const std::int64_t c0 = std::int64_t{window.firstColumn} + g.columnShift;
  const std::int64_t r0 = std::int64_t{window.firstRow} + g.rowShift;
  const std::int64_t x0 = std::clamp<std::int64_t>(c0, 0, g.bandWidth);
  const std::int64_t x1 = std::clamp<std::int64_t>(c0 + window.columnCount, 0, g.bandWidth);
  const std::int64_t y0 = std::clamp<std::int64_t>(r0, 0, g.bandHeight);
  const std::int64_t y1 = std::clamp<std::int64_t>(r0 + window.rowCount, 0, g.bandHeight);
  const auto x = static_cast<int>(x0), y = static_cast<int>(y0);
  const auto w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  return g.mosaic ? g.mosaic->HoldsNoTile(x, y, w, h) : AreaHoldsNoTile(*g.band, x, y, w, h);
}

std::uint64_t StudyLayerReader::ReadBmpGrades(const Window& window, std::uint8_t* grades) const {
  const std::size_t width = static_cast<std::size_t>(window.columnCount);
  std::uint64_t invalid = 0;
  for (std::int32_t r = 0; r < window.rowCount; ++r) {
    const std::uint8_t* row = bmp_->ScanRow(window.firstRow + r);
    std::uint8_t* out = grades + static_cast<std::size_t>(r) * width;
    for (std::size_t x = 0; x < width; ++x) {
      const Grade g = GradeAt(row, window.firstColumn + static_cast<std::int32_t>(x));
      const bool grade = g >= 1 && g <= 5;
      out[x] = grade ? g : kNoGrade;
      invalid += (!grade && g != NoDataGrade) ? 1u : 0u;
    }
  }
  return invalid;
}

void StudyLayerReader::ReadArea(std::int32_t column, std::int32_t row, std::int32_t columns,
                                std::int32_t rows, GDALDataType type, void* into,
                                std::uint8_t* valid) {
  Gdal& g = *gdal_;
  const std::int64_t c0 = std::int64_t{column} + g.columnShift;
  const std::int64_t r0 = std::int64_t{row} + g.rowShift;
  // The part of the area inside the band.
  const std::int64_t x0 = std::clamp<std::int64_t>(c0, 0, g.bandWidth);
  const std::int64_t x1 = std::clamp<std::int64_t>(c0 + columns, 0, g.bandWidth);
  const std::int64_t y0 = std::clamp<std::int64_t>(r0, 0, g.bandHeight);
  const std::int64_t y1 = std::clamp<std::int64_t>(r0 + rows, 0, g.bandHeight);
  const std::size_t stride = static_cast<std::size_t>(columns);
  if (valid) {
    for (std::int32_t y = 0; y < rows; ++y) {
      const bool rowIn = r0 + y >= y0 && r0 + y < y1;
      std::uint8_t* v = valid + static_cast<std::size_t>(y) * stride;
      for (std::int32_t x = 0; x < columns; ++x) v[x] = rowIn && c0 + x >= x0 && c0 + x < x1;
    }
  }
  if (x1 <= x0 || y1 <= y0) return;
  const int size = GDALGetDataTypeSizeBytes(type);
  auto* first = static_cast<std::uint8_t*>(into) +
                (static_cast<std::size_t>(y0 - r0) * stride + static_cast<std::size_t>(x0 - c0)) *
                    static_cast<std::size_t>(size);
  const auto width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
  GDALRasterBand* band = into == g.maskRows.data() && g.mask ? g.mask : g.band;
  const bool read = g.mosaic && band == g.band
                        ? g.mosaic->Read(static_cast<int>(x0), static_cast<int>(y0), width, height,
                                         type, first, size, static_cast<GSpacing>(stride) * size)
                        : band->RasterIO(GF_Read, static_cast<int>(x0), static_cast<int>(y0), width,
                                         height, first, width, height, type, size,
                                         static_cast<GSpacing>(stride) * size, nullptr) == CE_None;
  if (!read) FailRead(Window{column, columns, row, rows});
}

void StudyLayerReader::FailRead(const Window& window) const {
  Fail(layer_.file, "cannot read rows " + std::to_string(window.firstRow) + " to " +
                        std::to_string(window.firstRow + window.rowCount - 1) + " (" +
                        GdalReason("read error") + ")");
}

// The window's values as doubles with where they are valid: inside the band, its
// mask, not its no-data value and not NaN.
void StudyLayerReader::ReadValues(const Window& window) {
  Gdal& g = *gdal_;
  const std::size_t count = window.Pixels();
  g.values.assign(count, 0);
  g.valid.resize(count);
  ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Float64,
           g.values.data(), g.valid.data());
  if (g.mask) {
    g.maskRows.assign(count, 0);
    ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
             g.maskRows.data(), nullptr);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double v = g.values[i];
    const bool noData = (g.mask && g.maskRows[i] == 0) ||
                        (g.hasNoData && (v == g.noData || (std::isnan(g.noData) && std::isnan(v))));
    g.valid[i] = g.valid[i] && !noData;
  }
}

// The window's slope in percent, as values, from its heights and a margin of one pixel.
void StudyLayerReader::ReadSlope(const Window& window) {
  Gdal& g = *gdal_;
  const std::int32_t columns = window.columnCount + 2, rows = window.rowCount + 2;
  const std::size_t padded = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  g.valid.resize(padded);
  if (g.integerHeights) {
    g.wholeHeights.assign(padded, 0);
    ReadArea(window.firstColumn - 1, window.firstRow - 1, columns, rows, GDT_Int32,
             g.wholeHeights.data(), g.valid.data());
  } else {
    g.heights.assign(padded, 0);
    ReadArea(window.firstColumn - 1, window.firstRow - 1, columns, rows, GDT_Float32,
             g.heights.data(), g.valid.data());
  }
  if (g.mask) {
    g.maskRows.assign(padded, 0);
    ReadArea(window.firstColumn - 1, window.firstRow - 1, columns, rows, GDT_Byte,
             g.maskRows.data(), nullptr);
  }
  for (std::size_t i = 0; i < padded; ++i) {
    const double v = g.integerHeights ? static_cast<double>(g.wholeHeights[i])
                                      : static_cast<double>(g.heights[i]);
    const bool noData = (g.mask && g.maskRows[i] == 0) || std::isnan(v) ||
                        (g.hasNoData && (v == g.noData || (std::isnan(g.noData) && std::isnan(v))));
    g.valid[i] = g.valid[i] && !noData;
  }
  g.slope.resize(window.Pixels());
  if (g.integerHeights) {
    SlopePercent(g.wholeHeights.data(), g.valid.data(), window.columnCount, window.rowCount,
                 g.spacing, g.slope.data());
  } else {
    SlopePercent(g.heights.data(), g.valid.data(), window.columnCount, window.rowCount, g.spacing,
                 g.slope.data());
  }
  g.values.resize(window.Pixels());
  g.valid.resize(window.Pixels());
  for (std::size_t i = 0; i < window.Pixels(); ++i) {
    g.values[i] = g.slope[i];
    g.valid[i] = !std::isnan(g.slope[i]);
  }
  g.heights.clear();
  g.heights.shrink_to_fit();
  g.wholeHeights.clear();
  g.wholeHeights.shrink_to_fit();
  g.slope.clear();
  g.slope.shrink_to_fit();
}

// A band of any type, read as values: through the rules, or taken as grades.
std::uint64_t StudyLayerReader::ReadValueGrades(const Window& window, std::uint8_t* grades,
                                                const std::uint8_t* inside) {
  Gdal& g = *gdal_;
  if (layer_.source == StudyLayer::Source::Dem)
    ReadSlope(window);
  else
    ReadValues(window);
  const std::size_t count = window.Pixels();
  const std::size_t gradeCodes = GradeCodes();
  std::uint64_t invalid = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = g.values[i];
    if (!g.valid[i]) {
      grades[i] = kNoGrade;
      continue;
    }
    if (!layer_.exclude.empty()) {
      if (const ExcludedCode* excluded = layer_.ExcludedNumber(v)) {
        grades[i] = static_cast<std::uint8_t>(
            gradeCodes + 1 + static_cast<std::size_t>(excluded - &layer_.exclude[0]));
        continue;
      }
    }
    bool graded = false;
    if (layer_.rules) {
      // Through the rules, in the band's own type: 255 is a value like any other, no
      // data is only what the band says; NaN is no data where the band's no-data value
      // is NaN, else a value no rule covers.
      const auto rule = (g.rules ? *g.rules : *layer_.rules).RuleOf(v);
      graded = rule.has_value();
      grades[i] = rule ? codeOfRule_[*rule] : kNoGrade;
    } else if (v == NoDataGrade) {
      grades[i] = kNoGrade;
      continue;
    } else {
      graded = IsBuiltInGrade(v);
      grades[i] = graded ? static_cast<std::uint8_t>(v) : kNoGrade;
    }
    if (!graded) {
      ++invalid;
      if (inside == nullptr || inside[i] != 0) {
        ++counts_.unmatched;
        counts_.unmatchedValues.Add(v);
      }
    }
  }
  return invalid;
}

void StudyLayerReader::ReadRawValues(const Window& window, double* values) {
  QuietGdal quiet;
  if (!gdal_) throw TavError(layer_.file + ": a BMP layer holds grades, not values", layer_.file);
  Gdal& g = *gdal_;
  if (layer_.source == StudyLayer::Source::Dem)
    ReadSlope(window);
  else
    ReadValues(window);
  for (std::size_t i = 0; i < window.Pixels(); ++i)
    values[i] = g.valid[i] ? g.values[i] : std::numeric_limits<double>::quiet_NaN();
}

bool StudyLayerReader::WholeValues() const {
  return gdal_ && layer_.source != StudyLayer::Source::Dem && !coded_ &&
         !GDALDataTypeIsFloating(gdal_->type);
}

ApproximateValues StudyLayerReader::Approximate() const {
  ApproximateValues result;
  if (!gdal_ || layer_.source == StudyLayer::Source::Dem || coded_) return result;
  QuietGdal quiet;
  // The band thinned to about a million pixels, the nearest of each (GDAL takes an
  // overview where one is fine enough), each standing for the pixels around it.
  // Counted here rather than by GDAL's own histogram, which GDAL keeps in an
  // .aux.xml beside the file or writes into a VRT itself: a check changes no file.
  GDALRasterBand& band = *gdal_->dataset->GetRasterBand(layer_.band);
  const int columns = band.GetXSize(), rows = band.GetYSize();
  if (columns <= 0 || rows <= 0) return result;
  // Each block the thinned read meets is decoded once: GDAL's cache need not keep
  // them (by default it would grow to a twentieth of the machine's memory).
  const GdalCacheCap cap(std::size_t{64} << 20);
  constexpr double kSampledPixels = 1 << 20;
  const double pixels = static_cast<double>(columns) * rows;
  const double thin = std::max(1.0, std::sqrt(pixels / kSampledPixels));
  const int sampleColumns = std::max(1, static_cast<int>(columns / thin));
  const int sampleRows = std::max(1, static_cast<int>(rows / thin));
  const double stands = pixels / (static_cast<double>(sampleColumns) * sampleRows);
  std::vector<double> sample(static_cast<std::size_t>(sampleColumns) *
                             static_cast<std::size_t>(sampleRows));
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  if (band.RasterIO(GF_Read, 0, 0, columns, rows, sample.data(), sampleColumns, sampleRows,
                    GDT_Float64, 0, 0, &extra) != CE_None)
    return result;
  std::vector<std::uint8_t> mask;
  if (const int flags = band.GetMaskFlags(); (flags & (GMF_ALL_VALID | GMF_NODATA)) == 0) {
    mask.resize(sample.size());
    if (band.GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, mask.data(), sampleColumns,
                                     sampleRows, GDT_Byte, 0, 0, &extra) != CE_None)
      return result;
  }
  const auto valid = [&](std::size_t i) {
    const double v = sample[i];
    return !std::isnan(v) && !(gdal_->hasNoData && v == gdal_->noData) &&
           (mask.empty() || mask[i] != 0);
  };
  double minmax[2] = {std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()};
  for (std::size_t i = 0; i < sample.size(); ++i) {
    if (!valid(i)) continue;
    minmax[0] = std::min(minmax[0], sample[i]);
    minmax[1] = std::max(minmax[1], sample[i]);
  }
  if (minmax[0] > minmax[1]) return result;  // no value but no data
  const GDALDataType type = band.GetRasterDataType();
  const bool whole = !GDALDataTypeIsFloating(type) && minmax[1] - minmax[0] <= 65535;
  const int buckets = whole ? static_cast<int>(minmax[1] - minmax[0]) + 1 : 1000;
  const double low = whole ? minmax[0] - 0.5 : minmax[0];
  const double high = whole ? minmax[1] + 0.5 : (minmax[1] > minmax[0] ? minmax[1] : minmax[0] + 1);
  std::vector<double> sampled(static_cast<std::size_t>(buckets), 0);
  for (std::size_t i = 0; i < sample.size(); ++i) {
    if (!valid(i)) continue;
    const auto b = static_cast<std::size_t>(
        std::clamp(static_cast<int>((sample[i] - low) / (high - low) * buckets), 0, buckets - 1));
    sampled[b] += 1;
  }
  std::vector<GUIntBig> counts(static_cast<std::size_t>(buckets), 0);
  for (std::size_t b = 0; b < counts.size(); ++b)
    counts[b] = static_cast<GUIntBig>(std::llround(sampled[b] * stands));
  result.known = true;
  std::map<double, std::uint64_t> unmatched;
  const double width = (high - low) / buckets;
  // A bucket of a float band holds a code where the code lies in it: its centre is
  // no value of the band.
  const Reclass* rules = gdal_->rules ? &*gdal_->rules : (layer_.rules ? &*layer_.rules : nullptr);
  const auto codeIn = [&](double from, double to) {
    if (!rules) return false;
    for (const ReclassCode& code : rules->Codes())
      if (code.number && *code.number >= from && *code.number <= to) return true;
    return false;
  };
  const auto excludedIn = [&](double from, double to) {
    for (const ExcludedCode& code : layer_.exclude)
      if (code.number && *code.number >= from && *code.number <= to) return true;
    return false;
  };
  for (int b = 0; b < buckets; ++b) {
    const std::uint64_t n = counts[static_cast<std::size_t>(b)];
    if (n == 0) continue;
    const double value = whole ? minmax[0] + b : low + (b + 0.5) * width;
    const double from = low + b * width, to = from + width;
    if (layer_.ExcludedNumber(value) || (!whole && excludedIn(from, to))) {
      result.excluded += n;
    } else if (rules ? rules->GradeOf(value).has_value() || (!whole && codeIn(from, to))
                     : IsBuiltInGrade(value)) {
      result.graded += n;
    } else if (!(value == NoDataGrade && !layer_.rules)) {
      unmatched[value] += n;
    }
  }
  for (const auto& [value, n] : unmatched)
    result.unmatched.push_back({ReclassNumber(value), n, {}});
  result.unmatched = MostFrequent(std::move(result.unmatched), result.unmatched.size());
  return result;
}
