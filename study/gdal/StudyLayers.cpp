/*
 * Opens a study layer for reading its grades. The constructor works out the layer's grade codes
 * and checks that they fit in a byte, then maps each rule to its code. It then opens the file
 * either whole through RasterImage (a `.bmp` that is not a DEM) or through GDAL, recording the
 * source grid, block size, no-data value and mask. PlaceOn comes next: it sets the study grid and
 * the shifts of an offset layer, and for a warp it builds a WarpedRaster whose band, mask and
 * blocks replace the source's. StackableBand and ShareWarp let warped layers be read through one
 * shared warp.
 */
#include "StudyLayers.h"

#include <gdal_pam.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "FileNames.h"
#include "GdalSupport.h"
#include "LayerFiles.h"
#include "RasterImage.h"
#include "StudyLayerGdal.h"
#include "TavError.h"

namespace {

// Every error names the file twice: in its message and as the TavError's file.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw TavError(path + ": " + what, path);
}

// A number as a band of `type` holds it: rounded to the nearest float for a
// Float32 band, as the band's own values are, so that a no-data value or a code
// written 0.1 meets the band's 0.1. Numbers beyond the floats stay as they are.
double InBandType(double value, GDALDataType type) {
  // NaN and values beyond float's range fail the test and pass through unchanged. For example, 0.1
  // on a Float32 band becomes 0.100000001490116, which is what a pixel written as 0.1 reads back
  // as.
  if (type != GDT_Float32 || !(std::fabs(value) <= std::numeric_limits<float>::max())) return value;
  return static_cast<double>(static_cast<float>(value));
}

// The one-argument form that WithNumbersRounded takes, used for a Float32 band's rules.
double InFloat32(double value) { return InBandType(value, GDT_Float32); }

}  // namespace

bool IsBmpLayer(const std::string& path) { return LowerExtension(path) == ".bmp"; }

std::vector<OwnClass> OwnModelClassesOf(const OwnModel& model,
                                        const std::vector<const StudyLayer*>& layers) {
  // The grades each layer's rules can give; grades 1 to 5 without rules.
  std::vector<std::vector<double>> grades;
  // There is one list per layer, in the order of `layers`, so OwnModelClasses can pair each list
  // with its layer.
  for (const StudyLayer* layer : layers)
    grades.push_back(layer->rules ? layer->rules->Grades() : std::vector<double>{1, 2, 3, 4, 5});
  return OwnModelClasses(model, grades);
}

std::vector<double> LayerGradeValues(const StudyLayer& layer) {
  // Entry 0 stands for kNoGrade, so a grade's code is its index in this list.
  std::vector<double> values{std::nan("")};
  const std::vector<double> grades =
      layer.rules ? layer.rules->Grades() : std::vector<double>{1, 2, 3, 4, 5};
  // When every grade the rules give is built in, the codes are fixed at 1 to 5, whatever subset
  // the rules use. Rules giving only 2 and 4 still yield {NaN, 1, 2, 3, 4, 5}, so each code equals
  // its grade.
  const bool builtIn =
      std::all_of(grades.begin(), grades.end(), [](double g) { return IsBuiltInGrade(g); });
  if (builtIn) {
    for (double g : {1.0, 2.0, 3.0, 4.0, 5.0}) values.push_back(g);
    return values;
  }
  // With 254 grades the list holds 255 entries and the codes run from 1 to 254; one more grade
  // would not fit beside kNoGrade.
  if (grades.size() > kMostGradesPerLayer) {
    throw TavError("layer " + layer.Name() + ": its rules give " + std::to_string(grades.size()) +
                   " different grades; a layer holds at most 254");
  }
  // Otherwise code n is the n-th grade in the order Grades() returns them. For example, grades
  // {0.5, 2.5} give code 1 to 0.5 and code 2 to 2.5.
  values.insert(values.end(), grades.begin(), grades.end());
  return values;
}

StudyLayerReader::StudyLayerReader(const StudyLayer& layer, const PreparedLayerFile& prepared)
    : layer_(layer) {
  grid_.file = layer.file;
  gradeValues_ = LayerGradeValues(layer);
  // Excluded codes follow the grade codes in the same byte, so the two together must fit in 254.
  // Five grades and three excluded codes take codes 1 to 8.
  if (gradeValues_.size() - 1 + layer.exclude.size() > kMostGradesPerLayer) {
    Fail(layer.file, "its grades and excluded codes take " +
                         std::to_string(gradeValues_.size() - 1 + layer.exclude.size()) +
                         " codes; a layer holds at most 254");
  }
  coded_ = prepared.coded;
  // A coded prepared file already holds codes, so only a layer read as values needs each rule's
  // code. The search starts at entry 1, past the NaN of kNoGrade.
  if (layer.rules && !coded_) {
    for (std::size_t n = 0; n < layer.rules->RuleCount(); ++n) {
      const double grade = layer.rules->GradeOfRule(n);
      const auto at = std::find(gradeValues_.begin() + 1, gradeValues_.end(), grade);
      codeOfRule_.push_back(static_cast<std::uint8_t>(at - gradeValues_.begin()));
    }
  }
  // layer_ is the reader's own copy, so reading a prepared file in its place changes only this
  // reader. Messages still name layer.file.
  if (!prepared.path.empty()) layer_.path = prepared.path;
  CheckLayerFile(layer_.path);
  // A DEM is always opened through GDAL, whatever its extension.
  const bool dem = layer.source == StudyLayer::Source::Dem;
  if (!dem && IsBmpLayer(layer_.path)) {
    OpenBmp();
    return;
  }
  OpenGdal();
}

// A `.bmp` layer, read whole by the program's codec.
void StudyLayerReader::OpenBmp() {
  const StudyLayer& layer = layer_;
  // Rules and excluded codes are refused before the file is read, since this path takes grades
  // straight from the red byte.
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
  // The image is held whole and its block is one full row. The max keeps the width at least 1 for
  // an empty image.
  blockHeight_ = 1;
  blockWidth_ = std::max(1, grid_.width);
  // Until PlaceOn is called, the study grid is the layer's own.
  studyGrid_ = grid_;
}

// Any other raster, opened with GDAL; its grid, blocks, no data and mask.
void StudyLayerReader::OpenGdal() {
  const StudyLayer& layer = layer_;
  const bool dem = layer.source == StudyLayer::Source::Dem;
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
  // A band past the file's count fails and the message gives the valid range. For example, band 3
  // of a 2-band file asks for a band from 1 to 2.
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
  // These are kept apart from grid_ because a warp later replaces them with the warped band's
  // size.
  gdal_->bandWidth = grid_.width;
  gdal_->bandHeight = grid_.height;
  std::array<double, 6> gt{};
  // Without a geotransform, grid_.geoTransform stays unset and gt stays all zero. A DEM fails
  // before gt is used.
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
  // GDAL returns a value even when the band has no no-data value. It is rounded like the band's
  // own values so that a Float32 pixel compares equal to it.
  gdal_->noData = InBandType(band.GetNoDataValue(&hasNoData), gdal_->type);
  gdal_->hasNoData = hasNoData != 0;
  if (layer.rules && !coded_) {
    gdal_->rules =
        gdal_->type == GDT_Float32 ? layer.rules->WithNumbersRounded(InFloat32) : *layer.rules;
  }
  // An explicit mask band is kept only when GDAL's mask is neither all-valid nor taken from the
  // no-data value, which noData already covers.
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
    // The spacing is the file's pixel times scale (default 1), and gt[5] keeps its sign. A
    // north-up 30 m pixel gives {30, -30}.
    const double scale = layer.scale.value_or(1);
    gdal_->spacing = {gt[1] * scale, gt[5] * scale};
  }
}

StudyLayerReader::~StudyLayerReader() = default;

void StudyLayerReader::PlaceOn(const LayerGrid& grid, const LayerPlacement& placement,
                               std::size_t warpMemoryBytes, int warpThreads) {
  studyGrid_ = grid;
  placement_ = placement;
  // A BMP has no georeference, so it can only be read where its pixels are the study's.
  if (bmp_) {
    if (placement.kind != LayerPlacement::Kind::Same)
      Fail(layer_.file, "a BMP layer has no georeference, so it must be on the study's grid");
    return;
  }
  Gdal& g = *gdal_;
  const bool dem = layer_.source == StudyLayer::Source::Dem;
  // The shifts map a study pixel to a source pixel; they stay 0 unless the layer is offset.
  g.columnShift = placement.kind == LayerPlacement::Kind::Offset ? placement.columnOffset : 0;
  g.rowShift = placement.kind == LayerPlacement::Kind::Offset ? placement.rowOffset : 0;
  if (dem && grid.geoTransform) {
    // The slope's spacing is the study grid's pixel, in ground units.
    OGRSpatialReference srs;
    // The scale applies only when the study grid's CRS parses as geographic. A pixel of 0.0003
    // with scale 100000 gives a spacing of 30; a projected grid's pixel is used as it is.
    const bool geographic = !grid.crsWkt.empty() &&
                            srs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE &&
                            srs.IsGeographic();
    const double scale = geographic ? layer_.scale.value_or(1) : 1;
    g.spacing = {(*grid.geoTransform)[1] * scale, (*grid.geoTransform)[5] * scale};
  }
  // Same and Offset read the source band directly; only Warp builds a warp.
  if (placement.kind != LayerPlacement::Kind::Warp) return;

  QuietGdal quiet;
  WarpRequest request;
  request.grid = grid;
  if (dem && grid.geoTransform) {
    // The DEM's heights on the grid and one pixel around it, for the slope's margin.
    auto& gt = *request.grid.geoTransform;
    // Moves the origin one pixel up and left and adds two pixels to each dimension. A 100 by 80
    // grid at x 500000 with 30 m pixels becomes 102 by 82 at x 499970. Shifts of 1 put study pixel
    // (0, 0) on warped pixel (1, 1).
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
  // Reads now go through the warp, so the source's mosaic and its blocks no longer apply.
  g.mosaic.reset();
  g.warped = std::make_shared<WarpedRaster>(*g.dataset, std::vector<int>{layer_.band}, request,
                                            layer_.file);
  g.band = &g.warped->Band(0);
  g.bandWidth = g.band->GetXSize();
  g.bandHeight = g.band->GetYSize();
  g.mask = g.warped->Alpha();
  int hasNoData = 0;
  // Taken from the warped band as it stands, without OpenGdal's Float32 rounding.
  g.noData = g.band->GetNoDataValue(&hasNoData);
  g.hasNoData = hasNoData != 0;
  int blockWidth = 0, blockHeight = 0;
  g.band->GetBlockSize(&blockWidth, &blockHeight);
  blockHeight_ = std::max(1, blockHeight);
  blockWidth_ = std::max(1, blockWidth);
}

std::optional<StackedBand> StudyLayerReader::StackableBand() const {
  // Only a GDAL raster layer (not a DEM, not a coded file) placed by Warp can join a shared warp.
  // Its band's no data must be its no-data value alone, since ShareWarp reads without a mask.
  if (!gdal_ || placement_.kind != LayerPlacement::Kind::Warp ||
      layer_.source != StudyLayer::Source::Raster || coded_)
    return std::nullopt;
  // The source band is asked for its type and no-data value, not the warped one.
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
  // A DEM needs a double, two floats and three bytes per pixel, which is 19 bytes.
  if (layer_.source == StudyLayer::Source::Dem) return sizeof(double) + 2 * sizeof(float) + 3;
  // Values are read as a double plus a byte unless a Byte band sits on the grid with no rules to
  // apply and no exclusions; a mask adds one byte. A Float32 band with a mask takes 10 bytes, and
  // a plain Byte band on the grid takes 0.
  const bool asValues = gdal_->type != GDT_Byte || (layer_.rules && !coded_) ||
                        !layer_.exclude.empty() || placement_.kind != LayerPlacement::Kind::Same;
  return (asValues ? sizeof(double) + 1 : 0) + (gdal_->mask ? 1 : 0);
}

bool StudyLayerReader::WholeValues() const {
  // False for a BMP, a DEM, a coded file and any floating-point band.
  return gdal_ && layer_.source != StudyLayer::Source::Dem && !coded_ &&
         !GDALDataTypeIsFloating(gdal_->type);
}
