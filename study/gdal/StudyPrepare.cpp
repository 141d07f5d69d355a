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
#include "StudyLayers.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

void CheckExists(const std::string& path, const std::string& file) {
  std::error_code code;
  if (!fs::exists(path, code)) Fail(file, "does not exist (looked for " + path + ")");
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
  if (layer.band > dataset->GetRasterCount()) {
    Fail(layer.file, "has no band " + std::to_string(layer.band));
  }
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
                       "): crs must name a CRS GDAL knows, e.g. crs = \"EPSG:31983\"",
                   studyPath);
  }
  LayerGrid grid;
  grid.file = "[grid]";
  grid.width = static_cast<std::int32_t>(std::round((given.xmax - given.xmin) / given.pixel));
  grid.height = static_cast<std::int32_t>(std::round((given.ymax - given.ymin) / given.pixel));
  grid.geoTransform =
      std::array<double, 6>{given.xmin, given.pixel, 0, given.ymax, 0, -given.pixel};
  grid.crsWkt = *crsWkt;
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
  const OGRSpatialReference* srs = source.layer->GetSpatialRef();
  check.crsLabel = srs ? CrsLabel(WktOf(srs)) : "";
  if (srs && !grid.crsWkt.empty()) {
    OGRSpatialReference gridSrs;
    gridSrs.importFromWkt(grid.crsWkt.c_str());
    gridSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(srs, &gridSrs));
    if (!transform)
      Fail(layer.file, "its CRS (" + check.crsLabel + ") cannot be transformed to the grid's (" +
                           CrsLabel(grid.crsWkt) + ")");
  } else if (!srs && !grid.crsWkt.empty()) {
    check.notes.push_back(std::string(StudyRoleName(layer.role)) + ": " + layer.file +
                          " has no CRS; its coordinates are taken as the grid's (" +
                          CrsLabel(grid.crsWkt) + ")");
  }
  const std::vector<double> gradeValues = LayerGradeValues(layer);
  const bool numeric = NumericField(*source.layer, source.field);
  source.layer->SetIgnoredFields(nullptr);
  source.layer->ResetReading();
  for (auto& feature : *source.layer) {
    ++check.features;
    if (CodeOf(layer, gradeValues, *feature, source.field, numeric) == kUncoveredCode)
      ++check.uncovered;
  }
  return check;
}

void RasterisePolygons(const StudyLayer& layer, const LayerGrid& grid, const std::string& target) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  VectorSource source = OpenVector(layer);
  const std::vector<double> gradeValues = LayerGradeValues(layer);
  const bool numeric = NumericField(*source.layer, source.field);

  // The polygons with their codes, in the grid's CRS, in a memory layer.
  OGRSpatialReference gridSrs;
  const bool gridHasCrs =
      !grid.crsWkt.empty() && gridSrs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE;
  gridSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform;
  if (const OGRSpatialReference* srs = source.layer->GetSpatialRef();
      srs && gridHasCrs && !srs->IsSame(&gridSrs)) {
    transform.reset(OGRCreateCoordinateTransformation(srs, &gridSrs));
    if (!transform)
      Fail(layer.file,
           "its CRS cannot be transformed to the grid's (" + CrsLabel(grid.crsWkt) + ")");
  }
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
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (!geometry) continue;
    std::unique_ptr<OGRGeometry> copy(geometry->clone());
    if (transform && copy->transform(transform.get()) != OGRERR_NONE) {
      Fail(layer.file, "feature " + std::to_string(feature->GetFID()) +
                           " cannot be transformed to the grid's CRS");
    }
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
}
