/*
 * Prepares what a study reads besides raster files: a grid built from explicit bounds, a check of
 * a vector layer's features against its rules, and a polygon layer rasterised onto the grid.
 * RasterisePolygons works in two steps. First, CodedPolygons brings each feature into the grid's
 * CRS and writes it with its code into an in-memory layer named "codes", counting features, those
 * that meet the grid and the values no rule covers. Then BurnCodes creates a tiled Byte GeoTIFF of
 * the grid and has GDALRasterize burn the "code" field into it. The toGrid plan filled by the
 * first step gives the second its CRS.
 */
#include "StudyPrepare.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "GdalSupport.h"
#include "PolygonTheme.h"
#include "StudyLayers.h"
#include "TavError.h"

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

// A list of strings as GDAL's apps take their arguments.
class Arguments {
 public:
  Arguments(std::initializer_list<std::string> words) : words_(words) {}
  // Rebuilds a null-terminated array of pointers into words_ on each call. The array stays valid
  // only while this object lives and until List is called again.
  char** List() {
    pointers_.clear();
    for (auto& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace

LayerGrid GridOfExplicit(const ExplicitGrid& given, const std::string& studyPath) {
  const std::optional<std::string> crsWkt = CrsWktOf(given.crs);
  if (!crsWkt) {
    throw TavError(studyPath + ": [grid] (line " + std::to_string(given.crsLine) +
                       "): crs must name a CRS GDAL knows, as an EPSG code, WKT or a PROJ string "
                       "(not a URL or a file), e.g. crs = \"EPSG:31983\"",
                   studyPath);
  }
  LayerGrid grid;
  grid.file = "[grid]";
  // Rounding absorbs float error such as 999.9999, and a span that is not a whole number of pixels
  // goes to the nearest count. xmin 300000, xmax 330000 and pixel 30 give 1000 columns.
  grid.width = static_cast<std::int32_t>(std::round((given.xmax - given.xmin) / given.pixel));
  grid.height = static_cast<std::int32_t>(std::round((given.ymax - given.ymin) / given.pixel));
  // North-up: the origin is the top-left corner (xmin, ymax) and rows go down by one pixel each.
  grid.geoTransform =
      std::array<double, 6>{given.xmin, given.pixel, 0, given.ymax, 0, -given.pixel};
  grid.crsWkt = *crsWkt;
  if (const std::string problem = GeoTransformProblem(grid, studyPath + ": [grid]");
      !problem.empty())
    throw TavError(problem, studyPath);
  return grid;
}

VectorCheck CheckVectorLayer(const StudyLayer& layer, const LayerGrid& grid) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  VectorSource source = OpenVector(layer);
  VectorCheck check;
  check.layerName = source.layer->GetName();
  VectorToGrid toGrid = PlanVectorToGrid(layer, *source.layer, grid);
  check.crsLabel = toGrid.vectorCrsLabel;
  check.notes = std::move(toGrid.notes);
  const std::vector<double> gradeValues = LayerGradeValues(layer);
  // No field is ignored, so every field is fetched; reading then restarts at the first feature.
  source.layer->SetIgnoredFields(nullptr);
  source.layer->ResetReading();
  std::map<std::string, std::uint64_t> unmatched;
  // Every feature as the run takes it: its type, its place on the grid, its code.
  for (auto& feature : *source.layer) {
    ++check.features;
    // Brings the geometry onto the grid as the rasterising does; the result itself is not kept
    // here.
    GeometryOnGrid(layer, *feature, toGrid);
    // Here every uncovered feature is counted wherever it lies, unlike the rasterising, which
    // reports only features that meet the grid.
    if (CodeOf(layer, gradeValues, source, *feature) == kUncoveredCode) {
      ++check.uncovered;
      // Features whose field is unset or null are grouped under "(empty)".
      ++unmatched[feature->IsFieldSetAndNotNull(source.field) ? ValueText(layer, source, *feature)
                                                              : std::string("(empty)")];
    }
  }
  check.unmatched = UnmatchedEntries(unmatched);
  return check;
}

namespace {

// The grid's box in its own coordinates; empty without a geotransform.
OGREnvelope EnvelopeOf(const LayerGrid& grid) {
  OGREnvelope gridBox;
  if (grid.geoTransform) {
    const auto& gt = *grid.geoTransform;
    // All four corners are merged, so a rotated or sheared geotransform still gives the full box.
    // For example, 1000 by 500 pixels of 30 at (300000, 7500000) span x 300000 to 330000 and y
    // 7485000 to 7500000.
    for (double col : {0.0, static_cast<double>(grid.width)}) {
      for (double row : {0.0, static_cast<double>(grid.height)}) {
        OGREnvelope corner;
        corner.MinX = corner.MaxX = gt[0] + col * gt[1] + row * gt[2];
        corner.MinY = corner.MaxY = gt[3] + col * gt[4] + row * gt[5];
        gridBox.Merge(corner);
      }
    }
  }
  return gridBox;
}

// The polygons with their codes, in the grid's CRS, in a memory layer "codes"; the
// summary counts the features and those that meet the grid, and `unmatched` the
// values no rule covers of those.
GDALDatasetUniquePtr CodedPolygons(const StudyLayer& layer, const LayerGrid& grid,
                                   VectorToGrid& toGrid, PolygonSummary& summary,
                                   std::map<std::string, std::uint64_t>& unmatched) {
  VectorSource source = OpenVector(layer);
  const std::vector<double> gradeValues = LayerGradeValues(layer);
  const OGREnvelope gridBox = EnvelopeOf(grid);
  toGrid = PlanVectorToGrid(layer, *source.layer, grid);
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
  if (!memory) memory = GetGDALDriverManager()->GetDriverByName("MEM");
  // A 0 by 0 dataset with no bands, used only to hold the vector layer.
  GDALDatasetUniquePtr codes(memory ? memory->Create("", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
  if (!codes) Fail(layer.file, "cannot be held in memory (" + GdalReason("no memory driver") + ")");
  OGRLayer* coded = codes->CreateLayer("codes", toGrid.gridHasCrs ? &toGrid.gridSrs : nullptr,
                                       wkbUnknown, nullptr);
  OGRFieldDefn codeField("code", OFTInteger);
  if (!coded || coded->CreateField(&codeField) != OGRERR_NONE)
    Fail(layer.file, "cannot be held in memory");
  source.layer->ResetReading();
  for (auto& feature : *source.layer) {
    ++summary.features;
    std::unique_ptr<OGRGeometry> copy = GeometryOnGrid(layer, *feature, toGrid);
    // A feature whose geometry does not come onto the grid is counted in features but is never
    // written or checked.
    if (!copy) continue;
    OGREnvelope box;
    copy->getEnvelope(&box);
    // This is a box test: a polygon whose envelope overlaps the grid's counts as meeting it even
    // if its shape does not. Without a geotransform, every feature counts as meeting.
    const bool meets = !grid.geoTransform || box.Intersects(gridBox);
    summary.meetingGrid += meets ? 1 : 0;
    // Features outside the grid are written too, with their code; only their uncovered values go
    // unreported.
    const std::uint8_t code = CodeOf(layer, gradeValues, source, *feature);
    if (code == kUncoveredCode && meets) {
      ++unmatched[feature->IsFieldSetAndNotNull(source.field) ? ValueText(layer, source, *feature)
                                                              : std::string("(empty)")];
    }
    OGRFeature out(coded->GetLayerDefn());
    out.SetField(0, static_cast<int>(code));
    // The output feature takes over the copied geometry.
    out.SetGeometryDirectly(copy.release());
    if (coded->CreateFeature(&out) != OGRERR_NONE) Fail(layer.file, "cannot be held in memory");
  }
  return codes;
}

// The grid as an empty Byte GeoTIFF at `target` (0 outside every polygon), then GDAL
// burns the codes of the memory layer into it.
void BurnCodes(const StudyLayer& layer, const LayerGrid& grid, VectorToGrid& toGrid,
               GDALDataset& codes, const std::string& target) {
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  CPLStringList creation;
  // The file is tiled, BigTIFF when its size calls for it, and sparse, so blocks that no polygon
  // touches need not be written and read as 0.
  creation.AddString("TILED=YES");
  creation.AddString("BIGTIFF=IF_SAFER");
  creation.AddString("SPARSE_OK=TRUE");
  GDALDatasetUniquePtr raster(
      gtiff->Create(target.c_str(), grid.width, grid.height, 1, GDT_Byte, creation.List()));
  if (!raster)
    Fail(layer.file, "cannot write its rasterised copy (" + GdalReason("write error") + ")");
  if (grid.geoTransform) {
    std::array<double, 6> gt = *grid.geoTransform;
    raster->SetGeoTransform(gt.data());
  }
  if (toGrid.gridHasCrs) raster->SetSpatialRef(&toGrid.gridSrs);
  // Burns each feature's "code" attribute from the memory layer "codes" into the raster that
  // already exists.
  Arguments args{"-a", "code", "-l", "codes"};
  GDALRasterizeOptions* options = GDALRasterizeOptionsNew(args.List(), nullptr);
  if (!options) Fail(layer.file, "cannot set up rasterising (" + GdalReason("bad options") + ")");
  int usageError = 0;
  GDALDatasetH done = GDALRasterize(nullptr, GDALDataset::ToHandle(raster.get()),
                                    GDALDataset::ToHandle(&codes), options, &usageError);
  GDALRasterizeOptionsFree(options);
  // The options are freed before the result is checked, so they are released whether or not
  // rasterising failed.
  if (!done)
    Fail(layer.file, "cannot be rasterised (" + GdalReason("GDAL's rasterising failed") + ")");
  // Clears earlier errors so that an error raised while the GeoTIFF is closed and flushed is
  // detected and reported.
  CPLErrorReset();
  raster.reset();
  if (CPLGetLastErrorType() == CE_Failure)
    Fail(layer.file,
         "its rasterised copy could not be written (" + GdalReason("write error") + ")");
}

}  // namespace

PolygonSummary RasterisePolygons(const StudyLayer& layer, const LayerGrid& grid,
                                 const std::string& target) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  PolygonSummary summary;
  std::map<std::string, std::uint64_t> unmatched;
  VectorToGrid toGrid;
  // CodedPolygons fills toGrid, whose grid CRS BurnCodes then writes into the GeoTIFF. codes stays
  // open until the burn is done.
  GDALDatasetUniquePtr codes = CodedPolygons(layer, grid, toGrid, summary, unmatched);
  BurnCodes(layer, grid, toGrid, *codes, target);
  summary.unmatched = UnmatchedEntries(unmatched);
  summary.notes = std::move(toGrid.notes);
  return summary;
}
