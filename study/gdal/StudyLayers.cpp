#include "StudyLayers.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "FileNames.h"
#include "GdalSupport.h"
#include "LayerFiles.h"
#include "LayerSet.h"
#include "RasterImage.h"
#include "TavError.h"

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw TavError(path + ": " + what, path);
}

// Bytes turned into grades in place, written without tables or branches so that
// the compiler can use vector instructions: a byte v is a grade when v - 1 < 5
// (unsigned) and v is not the no-data value. Returns how many bytes were neither
// grades nor no data.
std::uint64_t ByteGrades(std::uint8_t* bytes, std::size_t count, std::uint8_t noData) {
  constexpr std::size_t kChunk = 1 << 16;
  std::uint64_t counted = 0;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t end = std::min(count, start + kChunk);
    std::uint32_t chunk = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t v = bytes[i];
      const bool missing = (v == NoDataGrade) | (v == noData);
      const bool grade = (static_cast<std::uint8_t>(v - 1) < 5) & !missing;
      bytes[i] = grade ? v : kNoGrade;
      chunk += static_cast<std::uint32_t>(!grade & !missing);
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
  GDALRasterBand* band = nullptr;
  GDALDataType type = GDT_Byte;
  bool hasNoData = false;
  double noData = 0;
  GDALRasterBand* mask = nullptr;  // only when the mask is more than the no-data value
  std::optional<Reclass> rules;    // the layer's, compared in the band's own type
  std::vector<double> values;      // scratch for bands that are not Byte
  std::vector<std::uint8_t> maskRows;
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
    throw TavError("layer " + std::string(StudyRoleName(layer.role)) + ": its rules give " +
                   std::to_string(grades.size()) + " different grades; a layer holds at most 254");
  }
  values.insert(values.end(), grades.begin(), grades.end());
  return values;
}

StudyLayerReader::StudyLayerReader(const StudyLayer& layer, const PreparedLayerFile& prepared)
    : layer_(layer) {
  grid_.file = layer.file;
  gradeValues_ = LayerGradeValues(layer);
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
  if (layer.rules && IsBmpLayer(layer_.path)) {
    Fail(layer.file,
         "a BMP layer holds grades in its red byte; reclass and values are for GeoTIFF and other "
         "rasters");
  }
  if (IsBmpLayer(layer_.path)) {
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
    return;
  }

  QuietGdal quiet;
  gdal_ = std::make_unique<Gdal>();
  RegisterGdalDrivers();
  gdal_->dataset.reset(GDALDataset::FromHandle(GDALOpenEx(
      layer_.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!gdal_->dataset) {
    Fail(layer.file, "cannot be read as a raster (" + GdalReason("unknown format") +
                         "); give a GeoTIFF or another raster format GDAL reads");
  }
  GDALDataset& dataset = *gdal_->dataset;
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
  GDALRasterBand& band = *gdal_->band;
  grid_.width = band.GetXSize();
  grid_.height = band.GetYSize();
  std::array<double, 6> gt{};
  if (dataset.GetGeoTransform(gt.data()) == CE_None) grid_.geoTransform = gt;
  if (const std::string problem = GeoTransformProblem(grid_, layer.file); !problem.empty())
    throw TavError(problem, layer.file);
  grid_.crsWkt = WktOf(dataset.GetSpatialRef());
  int blockWidth = 0, blockHeight = 0;
  band.GetBlockSize(&blockWidth, &blockHeight);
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
    Fail(layer.file, "holds complex or unknown values; a layer holds grades 1 to 5");
  }
}

StudyLayerReader::~StudyLayerReader() = default;

std::size_t StudyLayerReader::ScratchBytesPerPixel() const {
  if (!gdal_) return 0;
  const bool asValues = gdal_->type != GDT_Byte || (layer_.rules && !coded_);
  return (asValues ? sizeof(double) : 0) + (gdal_->mask ? 1 : 0);
}

std::uint64_t StudyLayerReader::ReadGrades(const Window& window, std::uint8_t* grades) {
  if (bmp_) return ReadBmpGrades(window, grades);
  QuietGdal quiet;
  Gdal& g = *gdal_;
  if (coded_) {
    // 0 outside every polygon, 255 a polygon whose value no rule covers.
    ReadBand(window, GDT_Byte, grades);
    std::uint64_t invalid = 0;
    for (std::size_t i = 0; i < window.Pixels(); ++i) {
      const bool uncovered = grades[i] == kUncoveredCode;
      invalid += uncovered ? 1u : 0u;
      grades[i] = uncovered ? kNoGrade : grades[i];
    }
    return invalid;
  }
  if (g.type == GDT_Byte && !layer_.rules) {
    ReadBand(window, GDT_Byte, grades);
    if (g.mask) {
      ReadMask(window);
      const std::uint8_t* mask = g.maskRows.data();
      for (std::size_t i = 0; i < window.Pixels(); ++i)
        grades[i] = mask[i] != 0 ? grades[i] : NoDataGrade;
    }
    // A no-data value that is not a byte cannot occur in the band; 255 stands in for it.
    const bool byteNoData =
        g.hasNoData && g.noData >= 0 && g.noData <= 255 && g.noData == std::floor(g.noData);
    return ByteGrades(grades, window.Pixels(),
                      byteNoData ? static_cast<std::uint8_t>(g.noData) : NoDataGrade);
  }
  const std::uint64_t invalid = ReadValueGrades(window, grades);
  g.values.clear();
  g.values.shrink_to_fit();
  g.maskRows.clear();
  g.maskRows.shrink_to_fit();
  return invalid;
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

void StudyLayerReader::ReadBand(const Window& window, GDALDataType type, void* into) {
  if (gdal_->band->RasterIO(GF_Read, window.firstColumn, window.firstRow, window.columnCount,
                            window.rowCount, into, window.columnCount, window.rowCount, type, 0, 0,
                            nullptr) != CE_None) {
    FailRead(window);
  }
}

// The band's mask over the window, into maskRows.
void StudyLayerReader::ReadMask(const Window& window) {
  Gdal& g = *gdal_;
  g.maskRows.resize(window.Pixels());
  if (g.mask->RasterIO(GF_Read, window.firstColumn, window.firstRow, window.columnCount,
                       window.rowCount, g.maskRows.data(), window.columnCount, window.rowCount,
                       GDT_Byte, 0, 0, nullptr) != CE_None) {
    FailRead(window);
  }
}

void StudyLayerReader::FailRead(const Window& window) const {
  Fail(layer_.file, "cannot read rows " + std::to_string(window.firstRow) + " to " +
                        std::to_string(window.firstRow + window.rowCount - 1) + " (" +
                        GdalReason("read error") + ")");
}

// A band of any type, read as values: through the rules, or taken as grades.
std::uint64_t StudyLayerReader::ReadValueGrades(const Window& window, std::uint8_t* grades) {
  Gdal& g = *gdal_;
  const std::size_t count = window.Pixels();
  g.values.resize(count);
  ReadBand(window, GDT_Float64, g.values.data());
  if (g.mask) ReadMask(window);
  std::uint64_t invalid = 0;
  if (layer_.rules) {
    // Through the rules: 255 is a value like any other, no data is only what the band
    // says; NaN is no data where the band's no-data value is NaN, else a value no rule covers.
    const Reclass& rules = *g.rules;
    for (std::size_t i = 0; i < count; ++i) {
      const double v = g.values[i];
      const bool noData =
          (g.mask && g.maskRows[i] == 0) ||
          (g.hasNoData && (v == g.noData || (std::isnan(g.noData) && std::isnan(v))));
      const auto rule = noData ? std::nullopt : rules.RuleOf(v);
      grades[i] = rule ? codeOfRule_[*rule] : kNoGrade;
      invalid += !rule && !noData;
    }
    return invalid;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double v = g.values[i];
    const bool noData = (g.mask && g.maskRows[i] == 0) || v == NoDataGrade ||
                        (g.hasNoData && (v == g.noData || (std::isnan(g.noData) && std::isnan(v))));
    const bool grade = !noData && IsBuiltInGrade(v);
    grades[i] = grade ? static_cast<std::uint8_t>(v) : kNoGrade;
    invalid += !grade && !noData;
  }
  return invalid;
}
