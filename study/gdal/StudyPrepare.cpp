#include "StudyPrepare.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>

#include "GdalSupport.h"
#include "LayerFiles.h"
#include "StudyLayers.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

// The layer's file exists and GDAL may open it (LayerFiles.h).
void CheckExists(const std::string& path, const std::string& file) {
  std::error_code code;
  if (!IsGdalVirtualPath(path) && !fs::exists(path, code))
    Fail(file, "does not exist (looked for " + path + ")");
  CheckLayerFile(path);
}

// A list of strings as GDAL's apps take their arguments.
class Arguments {
 public:
  Arguments(std::initializer_list<std::string> words) : words_(words) {}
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

// Polygons, multipolygons and the surfaces made of them: what a polygon theme holds.
bool Polygonal(OGRwkbGeometryType type) {
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return OGR_GT_IsSubClassOf(flat, wkbCurvePolygon) || OGR_GT_IsSubClassOf(flat, wkbMultiSurface) ||
         OGR_GT_IsSubClassOf(flat, wkbPolyhedralSurface);
}

// A feature whose geometry is not a polygon is refused, naming its type.
void CheckPolygon(const StudyLayer& layer, const OGRFeature& feature) {
  const OGRGeometry* geometry = feature.GetGeometryRef();
  if (geometry && !Polygonal(geometry->getGeometryType())) {
    Fail(layer.file, "feature " + std::to_string(feature.GetFID()) + " is a " +
                         OGRGeometryTypeToName(geometry->getGeometryType()) +
                         ", not a polygon; a polygon theme holds polygons only");
  }
}

struct VectorSource {
  GDALDatasetUniquePtr dataset;
  OGRLayer* layer = nullptr;
  int field = -1;
};

VectorSource OpenVector(const StudyLayer& layer) {
  CheckExists(layer.path, layer.file);
  VectorSource source;
  source.dataset.reset(GDALDataset::FromHandle(GDALOpenEx(
      layer.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!source.dataset) {
    Fail(layer.file, "cannot be read as a vector (" + GdalReason("unknown format") +
                         "); give a GeoPackage, shapefile or another vector format GDAL reads");
  }
  if (source.dataset->GetLayerCount() < 1) Fail(layer.file, "holds no vector layer");
  if (!layer.vectorLayer.empty()) {
    source.layer = source.dataset->GetLayerByName(layer.vectorLayer.c_str());
    if (!source.layer) {
      std::string names;
      for (int i = 0; i < source.dataset->GetLayerCount(); ++i) {
        names += (names.empty() ? "" : ", ") + std::string(source.dataset->GetLayer(i)->GetName());
      }
      Fail(layer.file, "has no layer \"" + layer.vectorLayer + "\"; its layers are " + names);
    }
  } else {
    source.layer = source.dataset->GetLayer(0);
  }
  const OGRwkbGeometryType type = source.layer->GetGeomType();
  if (type == wkbNone)
    Fail(layer.file, "its layer holds no geometries; a polygon theme holds polygons");
  if (type != wkbUnknown && !Polygonal(type)) {
    Fail(layer.file, std::string("its layer holds geometries of the type ") +
                         OGRGeometryTypeToName(type) +
                         ", not polygons; a polygon theme holds polygons");
  }
  OGRFeatureDefn* definition = source.layer->GetLayerDefn();
  source.field = definition->GetFieldIndex(layer.attribute.c_str());
  if (source.field < 0) {
    std::string names;
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
      names += (names.empty() ? "" : ", ") + std::string(definition->GetFieldDefn(i)->GetNameRef());
    }
    Fail(layer.file, "has no attribute \"" + layer.attribute + "\"; its fields are " +
                         (names.empty() ? std::string("none") : names));
  }
  return source;
}

// The code (LayerGradeValues) of a feature's attribute; kUncoveredCode where no
// rule covers it or the attribute is empty.
std::uint8_t CodeOf(const StudyLayer& layer, const std::vector<double>& gradeValues,
                    OGRFeature& feature, int field, bool numeric) {
  if (!feature.IsFieldSetAndNotNull(field)) return kUncoveredCode;
  std::optional<double> grade;
  if (layer.rules) {
    grade = numeric ? layer.rules->GradeOf(feature.GetFieldAsDouble(field))
                    : layer.rules->GradeOfText(feature.GetFieldAsString(field));
  } else {
    const auto value = numeric ? std::optional<double>(feature.GetFieldAsDouble(field))
                               : CodeAsNumber(feature.GetFieldAsString(field));
    if (value && (*value == 1 || *value == 2 || *value == 3 || *value == 4 || *value == 5))
      grade = value;
  }
  if (!grade) return kUncoveredCode;
  const auto at = std::find(gradeValues.begin() + 1, gradeValues.end(), *grade);
  return at == gradeValues.end() ? kUncoveredCode
                                 : static_cast<std::uint8_t>(at - gradeValues.begin());
}

// How a polygon theme's coordinates reach the grid: transformed from the
// theme's CRS to the grid's, or as they are where either has none (with a note).
struct VectorToGrid {
  OGRSpatialReference gridSrs;
  bool gridHasCrs = false;
  std::string vectorCrsLabel;                              // empty without a CRS
  std::unique_ptr<OGRCoordinateTransformation> transform;  // none: as they are
  std::vector<std::string> notes;
};

// The theme's CRS; GDAL's GeoPackage driver names a layer's missing CRS
// "Undefined geographic SRS" (srs_id 0) or "Undefined Cartesian SRS" (-1): none.
const OGRSpatialReference* CrsOfVector(OGRLayer& layer) {
  const OGRSpatialReference* srs = layer.GetSpatialRef();
  const char* name = srs ? srs->GetName() : nullptr;
  if (name && (EQUAL(name, "Undefined geographic SRS") || EQUAL(name, "Undefined Cartesian SRS")))
    return nullptr;
  return srs;
}

VectorToGrid PlanVectorToGrid(const StudyLayer& layer, OGRLayer& source, const LayerGrid& grid) {
  VectorToGrid plan;
  plan.gridHasCrs =
      !grid.crsWkt.empty() && plan.gridSrs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE;
  plan.gridSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const OGRSpatialReference* srs = CrsOfVector(source);
  if (srs) plan.vectorCrsLabel = CrsLabel(WktOf(srs));
  const std::string who = std::string(StudyRoleName(layer.role)) + ": " + layer.file;
  if (srs && plan.gridHasCrs) {
    if (srs->IsSame(&plan.gridSrs)) return plan;
    plan.transform.reset(OGRCreateCoordinateTransformation(srs, &plan.gridSrs));
    if (!plan.transform)
      Fail(layer.file, "its CRS (" + plan.vectorCrsLabel +
                           ") cannot be transformed to the grid's (" + CrsLabel(grid.crsWkt) + ")");
  } else if (!srs && plan.gridHasCrs) {
    plan.notes.push_back(who + " has no CRS; its coordinates are taken as the grid's (" +
                         CrsLabel(grid.crsWkt) + ")");
  } else if (srs) {
    plan.notes.push_back(who + " has " + plan.vectorCrsLabel +
                         " and the grid has no CRS; its coordinates are taken as they are");
  }
  return plan;
}

// A feature's geometry in the grid's CRS; none for a feature without one.
std::unique_ptr<OGRGeometry> GeometryOnGrid(const StudyLayer& layer, const OGRFeature& feature,
                                            const VectorToGrid& toGrid) {
  CheckPolygon(layer, feature);
  const OGRGeometry* geometry = feature.GetGeometryRef();
  if (!geometry) return nullptr;
  std::unique_ptr<OGRGeometry> copy(geometry->clone());
  if (toGrid.transform && copy->transform(toGrid.transform.get()) != OGRERR_NONE) {
    Fail(layer.file, "feature " + std::to_string(feature.GetFID()) +
                         " cannot be transformed from its CRS (" + toGrid.vectorCrsLabel +
                         ") to the grid's (" + CrsLabel(WktOf(&toGrid.gridSrs)) +
                         "); check the CRS the file declares for its coordinates");
  }
  return copy;
}

bool NumericField(OGRLayer& layer, int field) {
  const OGRFieldType type = layer.GetLayerDefn()->GetFieldDefn(field)->GetType();
  return type == OFTInteger || type == OFTInteger64 || type == OFTReal;
}

}  // namespace

LayerGrid DemGrid(const StudyLayer& layer) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  CheckExists(layer.path, layer.file);
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
      layer.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) Fail(layer.file, "cannot be read as a DEM (" + GdalReason("unknown format") + ")");
  if (const std::string shortfall = RawFileShortfall(*dataset); !shortfall.empty())
    Fail(layer.file, shortfall);
  CheckVrtSources(*dataset, layer.file);
  if (layer.band > dataset->GetRasterCount()) {
    Fail(layer.file, "has no band " + std::to_string(layer.band));
  }
  const GDALDataType type = dataset->GetRasterBand(layer.band)->GetRasterDataType();
  if (type == GDT_Unknown || GDALDataTypeIsComplex(type))
    Fail(layer.file, "holds complex or unknown values; a DEM holds heights");
  LayerGrid grid;
  grid.file = layer.file;
  grid.width = dataset->GetRasterXSize();
  grid.height = dataset->GetRasterYSize();
  std::array<double, 6> gt{};
  if (dataset->GetGeoTransform(gt.data()) == CE_None) grid.geoTransform = gt;
  const OGRSpatialReference* srs = dataset->GetSpatialRef();
  grid.crsWkt = WktOf(srs);
  if (!grid.geoTransform)
    Fail(layer.file, "has no geotransform; a slope needs the DEM's pixel size");
  if (const std::string problem = GeoTransformProblem(grid, layer.file); !problem.empty())
    throw TavError(problem, layer.file);
  if (srs && srs->IsGeographic() && !layer.scale) {
    Fail(layer.file, "the DEM is in a geographic CRS (" + CrsLabel(grid.crsWkt) +
                         "), whose pixels are degrees; add scale = 111120 to the layer (metres of "
                         "ground per degree, "
                         "for heights in metres), or reproject the DEM with gdalwarp -t_srs "
                         "EPSG:31983 (its UTM zone)");
  }
  return grid;
}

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
  grid.width = static_cast<std::int32_t>(std::round((given.xmax - given.xmin) / given.pixel));
  grid.height = static_cast<std::int32_t>(std::round((given.ymax - given.ymin) / given.pixel));
  grid.geoTransform =
      std::array<double, 6>{given.xmin, given.pixel, 0, given.ymax, 0, -given.pixel};
  grid.crsWkt = *crsWkt;
  if (const std::string problem = GeoTransformProblem(grid, studyPath + ": [grid]");
      !problem.empty())
    throw TavError(problem, studyPath);
  return grid;
}

void MakeSlope(const StudyLayer& layer, const std::string& target) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  GDALDatasetUniquePtr dem(GDALDataset::FromHandle(GDALOpenEx(
      layer.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dem) Fail(layer.file, "cannot be read as a DEM (" + GdalReason("unknown format") + ")");
  Arguments args{"-p",        "-b",  std::to_string(layer.band), "-of", "GTiff", "-co",
                 "TILED=YES", "-co", "BIGTIFF=IF_SAFER"};
  if (layer.scale) {
    args = Arguments{"-p",
                     "-b",
                     std::to_string(layer.band),
                     "-s",
                     ReclassNumber(*layer.scale),
                     "-of",
                     "GTiff",
                     "-co",
                     "TILED=YES",
                     "-co",
                     "BIGTIFF=IF_SAFER"};
  }
  GDALDEMProcessingOptions* options = GDALDEMProcessingOptionsNew(args.List(), nullptr);
  if (!options) Fail(layer.file, "cannot set up the slope (" + GdalReason("bad options") + ")");
  int usageError = 0;
  GDALDatasetH slope = GDALDEMProcessing(target.c_str(), GDALDataset::ToHandle(dem.get()), "slope",
                                         nullptr, options, &usageError);
  GDALDEMProcessingOptionsFree(options);
  if (!slope)
    Fail(layer.file,
         "its slope could not be computed (" + GdalReason("GDAL's DEM processing failed") + ")");
  CPLErrorReset();
  GDALClose(slope);
  if (CPLGetLastErrorType() == CE_Failure)
    Fail(layer.file, "its slope could not be written (" + GdalReason("write error") + ")");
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
  const bool numeric = NumericField(*source.layer, source.field);
  source.layer->SetIgnoredFields(nullptr);
  source.layer->ResetReading();
  // Every feature as the run takes it: its type, its place on the grid, its code.
  for (auto& feature : *source.layer) {
    ++check.features;
    GeometryOnGrid(layer, *feature, toGrid);
    if (CodeOf(layer, gradeValues, *feature, source.field, numeric) == kUncoveredCode)
      ++check.uncovered;
  }
  return check;
}

std::vector<std::string> RasterisePolygons(const StudyLayer& layer, const LayerGrid& grid,
                                           const std::string& target) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  VectorSource source = OpenVector(layer);
  const std::vector<double> gradeValues = LayerGradeValues(layer);
  const bool numeric = NumericField(*source.layer, source.field);

  // The polygons with their codes, in the grid's CRS, in a memory layer.
  VectorToGrid toGrid = PlanVectorToGrid(layer, *source.layer, grid);
  OGRSpatialReference& gridSrs = toGrid.gridSrs;
  const bool gridHasCrs = toGrid.gridHasCrs;
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
  if (!memory) memory = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDatasetUniquePtr codes(memory ? memory->Create("", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
  if (!codes) Fail(layer.file, "cannot be held in memory (" + GdalReason("no memory driver") + ")");
  OGRLayer* coded =
      codes->CreateLayer("codes", gridHasCrs ? &gridSrs : nullptr, wkbUnknown, nullptr);
  OGRFieldDefn codeField("code", OFTInteger);
  if (!coded || coded->CreateField(&codeField) != OGRERR_NONE)
    Fail(layer.file, "cannot be held in memory");
  source.layer->ResetReading();
  for (auto& feature : *source.layer) {
    std::unique_ptr<OGRGeometry> copy = GeometryOnGrid(layer, *feature, toGrid);
    if (!copy) continue;
    OGRFeature out(coded->GetLayerDefn());
    out.SetField(0, static_cast<int>(CodeOf(layer, gradeValues, *feature, source.field, numeric)));
    out.SetGeometryDirectly(copy.release());
    if (coded->CreateFeature(&out) != OGRERR_NONE) Fail(layer.file, "cannot be held in memory");
  }

  // The grid as an empty Byte GeoTIFF (0 outside every polygon), then GDAL burns the codes.
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  CPLStringList creation;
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
  if (gridHasCrs) raster->SetSpatialRef(&gridSrs);
  Arguments args{"-a", "code", "-l", "codes"};
  GDALRasterizeOptions* options = GDALRasterizeOptionsNew(args.List(), nullptr);
  if (!options) Fail(layer.file, "cannot set up rasterising (" + GdalReason("bad options") + ")");
  int usageError = 0;
  GDALDatasetH done = GDALRasterize(nullptr, GDALDataset::ToHandle(raster.get()),
                                    GDALDataset::ToHandle(codes.get()), options, &usageError);
  GDALRasterizeOptionsFree(options);
  if (!done)
    Fail(layer.file, "cannot be rasterised (" + GdalReason("GDAL's rasterising failed") + ")");
  CPLErrorReset();
  raster.reset();
  if (CPLGetLastErrorType() == CE_Failure)
    Fail(layer.file,
         "its rasterised copy could not be written (" + GdalReason("write error") + ")");
  return std::move(toGrid.notes);
}
