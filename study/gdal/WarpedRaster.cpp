/*
 * Puts a source raster onto the study's grid through GDAL's warp and translate apps, each fed a
 * null-terminated argument list. The first constructor checks the grid is north-up, the source has
 * a geotransform and both sides agree on having a CRS, and decides whether an alpha band is
 * needed. When the bands are not exactly all of them in order, it picks them into an in-memory VRT
 * with GDALTranslate. The second constructor takes ownership of a prepared dataset and warps all
 * its bands. Warp runs GDALWarp to a VRT, which GDAL warps as it is read, and checks the band
 * count. StackBands writes VRT XML that stacks single bands of several files on the grid. Every
 * failure is a TavError naming the file.
 */
#include "WarpedRaster.h"

#include <cpl_string.h>
#include <gdal_utils.h>

#include <cstdio>

#include "GdalSupport.h"
#include "Messages.h"
#include "TavError.h"

namespace {

// The message is prefixed with the file, which is also passed on to the TavError.
[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

// 17 significant digits round-trip any double: 0.1 gives "0.10000000000000001".
std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A list of strings as GDAL's apps take their arguments.
class ArgumentList {
 public:
  // The pointers point into words_' own strings and end with a null, as GDAL's option parsers
  // expect; the list is usable while this object lives.
  explicit ArgumentList(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  char** List() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace

// Any value outside the listed cases falls back to "near".
const char* GdalResamplingName(Resampling method) {
  switch (method) {
    case Resampling::Nearest:
      return "near";
    case Resampling::Mode:
      return "mode";
    case Resampling::Bilinear:
      return "bilinear";
    case Resampling::Cubic:
      return "cubic";
    case Resampling::Average:
      return "average";
    case Resampling::Min:
      return "min";
    case Resampling::Max:
      return "max";
    case Resampling::Med:
      return "med";
  }
  return "near";
}

// True only when the mask is exactly the no-data value. An alpha band, a per-dataset mask, or no
// no-data value at all (all valid) gives false.
bool HasNoDataValueOnly(GDALRasterBand& band) { return band.GetMaskFlags() == GMF_NODATA; }

// The extent follows from the geotransform: with gt 1000, 10, 0, 5000, 0, -10 and a 100 by 50
// grid, -te is 1000 4500 2000 5000 and -ts is 100 50. "-et 0" makes the transform exact, and "-ovr
// NONE" keeps source overviews out.
std::vector<std::string> WarpArguments(const WarpRequest& request, std::size_t bandCount,
                                       bool alpha) {
  const LayerGrid& grid = request.grid;
  const auto& gt = *grid.geoTransform;
  const double xmax = gt[0] + gt[1] * grid.width;
  const double ymin = gt[3] + gt[5] * grid.height;
  std::vector<std::string> args{"-of",
                                "VRT",
                                "-et",
                                "0",
                                "-ovr",
                                "NONE",
                                "-r",
                                GdalResamplingName(request.method),
                                "-te",
                                Exact(gt[0]),
                                Exact(ymin),
                                Exact(xmax),
                                Exact(gt[3]),
                                "-ts",
                                std::to_string(grid.width),
                                std::to_string(grid.height),
                                "-wm",
                                std::to_string(request.warpMemoryBytes),
                                "-wo",
                                "NUM_THREADS=" + std::to_string(request.threads)};
  // Adds a destination alpha band, which Warp counts as one band beyond the source's.
  if (alpha) args.push_back("-dstalpha");
  // Scales are passed only when both are given.
  if (request.xScale && request.yScale) {
    args.insert(args.end(), {"-wo", "XSCALE=" + Exact(*request.xScale), "-wo",
                             "YSCALE=" + Exact(*request.yScale)});
  }
  // Without a grid CRS no target is set; the constructors have already required the source to have
  // none too.
  if (!grid.crsWkt.empty()) {
    args.push_back("-t_srs");
    args.push_back(grid.crsWkt);
  }
  if (request.outputType) {
    args.push_back("-ot");
    args.push_back(GDALGetDataTypeName(*request.outputType));
  }
  // Each band's own no data, not the pixel's across the bands.
  if (bandCount > 1) {
    args.push_back("-wo");
    args.push_back("UNIFIED_SRC_NODATA=NO");
  }
  return args;
}

WarpedRaster::WarpedRaster(GDALDataset& source, const std::vector<int>& bands,
                           const WarpRequest& request, const std::string& file) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  const LayerGrid& grid = request.grid;
  // The grid must have a geotransform with zero rotation terms.
  if (!grid.geoTransform || (*grid.geoTransform)[2] != 0 || (*grid.geoTransform)[4] != 0)
    Fail(file, Tr("cannot be warped onto a grid without a north-up geotransform"));
  std::array<double, 6> sourceTransform{};
  if (source.GetGeoTransform(sourceTransform.data()) != CE_None)
    Fail(file, Tr("has no geotransform, so it cannot be warped onto the study's grid"));
  // Both the source and the grid must have a CRS, or neither.
  if (grid.crsWkt.empty() != (source.GetSpatialRef() == nullptr))
    Fail(file, Tr("cannot be warped: one of it and the study's grid has a CRS and the other none"));

  if (bands.empty()) Fail(file, Tr("no band to warp"));
  alpha_ = false;
  // One band whose mask is more than a no-data value makes the warp add an alpha band.
  for (int band : bands) {
    GDALRasterBand* b = source.GetRasterBand(band);
    if (!b) Fail(file, Format(Tr("has no band %1"), std::to_string(band)));
    if (!HasNoDataValueOnly(*b)) alpha_ = true;
  }
  if (alpha_ && bands.size() > 1)
    Fail(file, Tr("its bands cannot be warped together: one of them has no no-data value"));

  GDALDataset* input = &source;
  // Only bands 1 to N in that exact order use the source directly. Any other list, reordered or
  // partial, is picked into a VRT with one -b per band, in the order given.
  bool whole = static_cast<int>(bands.size()) == source.GetRasterCount();
  for (std::size_t i = 0; whole && i < bands.size(); ++i)
    whole = bands[i] == static_cast<int>(i) + 1;
  if (!whole) {
    std::vector<std::string> words{"-of", "VRT"};
    for (int band : bands) {
      words.push_back("-b");
      words.push_back(std::to_string(band));
    }
    ArgumentList args(std::move(words));
    GDALTranslateOptions* options = GDALTranslateOptionsNew(args.List(), nullptr);
    if (!options)
      Fail(file, Format(Tr("cannot pick its bands (%1)"), GdalReason(Tr("bad options"))));
    int usageError = 0;
    // selected_ is kept because the warped dataset reads from it.
    selected_.reset(GDALDataset::FromHandle(
        GDALTranslate("", GDALDataset::ToHandle(&source), options, &usageError)));
    GDALTranslateOptionsFree(options);
    if (!selected_)
      Fail(file, Format(Tr("cannot pick its bands (%1)"), GdalReason(Tr("GDAL gave no reason"))));
    input = selected_.get();
  }

  Warp(*input, bands.size(), request, file);
}

// Takes ownership and warps every band without alpha. The geotransform and CRS checks of the other
// constructor are not made here.
WarpedRaster::WarpedRaster(GDALDatasetUniquePtr source, const WarpRequest& request,
                           const std::string& file) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  const LayerGrid& grid = request.grid;
  if (!grid.geoTransform || (*grid.geoTransform)[2] != 0 || (*grid.geoTransform)[4] != 0)
    Fail(file, Tr("cannot be warped onto a grid without a north-up geotransform"));
  selected_ = std::move(source);
  alpha_ = false;
  Warp(*selected_, static_cast<std::size_t>(selected_->GetRasterCount()), request, file);
}

void WarpedRaster::Warp(GDALDataset& input, std::size_t bandCount, const WarpRequest& request,
                        const std::string& file) {
  ArgumentList args(WarpArguments(request, bandCount, alpha_));
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.List(), nullptr);
  if (!options)
    Fail(file, Format(Tr("cannot set up its warp (%1)"), GdalReason(Tr("bad options"))));
  GDALDatasetH inputHandle = GDALDataset::ToHandle(&input);
  int usageError = 0;
  warped_.reset(
      GDALDataset::FromHandle(GDALWarp("", nullptr, 1, &inputHandle, options, &usageError)));
  GDALWarpAppOptionsFree(options);
  if (!warped_) {
    Fail(file, Format(Tr("cannot be warped onto the study's grid (%1)"),
                      GdalReason(Tr("GDAL's warper gave no reason"))));
  }
  // The output must have one band per input band, plus one for alpha.
  if (warped_->GetRasterCount() != static_cast<int>(bandCount) + (alpha_ ? 1 : 0))
    Fail(file, Tr("its warp gave an unexpected number of bands"));
}

GDALDatasetUniquePtr StackBands(const std::vector<StackedBand>& bands, const LayerGrid& grid) {
  auto escape = [](const std::string& text) {
    char* escaped = CPLEscapeString(text.c_str(), static_cast<int>(text.size()), CPLES_XML);
    std::string result = escaped ? escaped : "";
    CPLFree(escaped);
    return result;
  };
  const auto& gt = *grid.geoTransform;
  std::string xml = "<VRTDataset rasterXSize=\"" + std::to_string(grid.width) +
                    "\" rasterYSize=\"" + std::to_string(grid.height) + "\">\n";
  if (!grid.crsWkt.empty()) xml += "  <SRS>" + escape(grid.crsWkt) + "</SRS>\n";
  xml += "  <GeoTransform>";
  for (std::size_t i = 0; i < 6; ++i) xml += (i ? ", " : "") + Exact(gt[i]);
  xml += "</GeoTransform>\n";
  for (std::size_t n = 0; n < bands.size(); ++n) {
    const StackedBand& b = bands[n];
    xml += "  <VRTRasterBand dataType=\"" + std::string(GDALGetDataTypeName(b.type)) +
           "\" band=\"" + std::to_string(n + 1) + "\">\n    <NoDataValue>" + Exact(b.noData) +
           "</NoDataValue>\n    <SimpleSource><SourceFilename relativeToVRT=\"0\">" +
           escape(b.path) + "</SourceFilename><SourceBand>" + std::to_string(b.band) +
           "</SourceBand></SimpleSource>\n  </VRTRasterBand>\n";
  }
  xml += "</VRTDataset>\n";
  QuietGdal quiet;
  GDALDatasetUniquePtr stack(GDALDataset::Open(xml.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!stack) {
    const std::string first = bands.empty() ? "" : bands.front().path;
    Fail(first, Format(Tr("cannot be stacked with the layers on its grid (%1)"),
                       GdalReason(Tr("GDAL gave no reason"))));
  }
  return stack;
}

// Closes the warped dataset before the one it reads from.
WarpedRaster::~WarpedRaster() {
  warped_.reset();
  selected_.reset();
}
