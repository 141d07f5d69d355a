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
#include <map>
#include <memory>

#include "ClipBoundary.h"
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
  bool numeric = false;
  // The encoding the texts are recoded from here, where the driver does not do it itself.
  std::string recodeFrom;
};

VectorSource OpenVector(const StudyLayer& layer) {
  CheckExists(layer.path, layer.file);
  VectorSource source;
  // Drivers that read an encoding (shapefiles) are told it; the others' texts are recoded.
  CPLStringList openOptions;
  if (!layer.encoding.empty()) openOptions.SetNameValue("ENCODING", layer.encoding.c_str());
  source.dataset.reset(GDALDataset::FromHandle(
      GDALOpenEx(layer.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr,
                 layer.encoding.empty() ? nullptr : openOptions.List(), nullptr)));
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
  const OGRwkbGeometryType geometryType = source.layer->GetGeomType();
  if (geometryType == wkbNone)
    Fail(layer.file, "its layer holds no geometries; a polygon theme holds polygons");
  if (geometryType != wkbUnknown && !Polygonal(geometryType)) {
    Fail(layer.file, std::string("its layer holds geometries of the type ") +
                         OGRGeometryTypeToName(geometryType) +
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
  const OGRFieldType type = definition->GetFieldDefn(source.field)->GetType();
  source.numeric = type == OFTInteger || type == OFTInteger64 || type == OFTReal;
  if (!layer.encoding.empty()) {
    const char* options =
        source.dataset->GetDriver()
            ? source.dataset->GetDriver()->GetMetadataItem(GDAL_DMD_OPENOPTIONLIST)
            : nullptr;
    if (!options || std::string(options).find("name='ENCODING'") == std::string::npos)
      source.recodeFrom = layer.encoding;
    CPLErrorReset();
    CPLFree(CPLRecode("a", layer.encoding.c_str(), CPL_ENC_UTF8));
    if (CPLGetLastErrorType() != CE_None) {
      Fail(layer.file, "encoding = \"" + layer.encoding +
                           "\" is not an encoding this system knows; give one such as "
                           "\"ISO-8859-1\", \"CP1252\" or \"UTF-8\"");
    }
  }
  return source;
}

// A feature's attribute as UTF-8 text: recoded from the layer's encoding, or
// refused naming the key to add where it is not UTF-8 and the study gives none.
std::string AttributeText(const StudyLayer& layer, const VectorSource& source,
                          OGRFeature& feature) {
  const char* raw = feature.GetFieldAsString(source.field);
  if (!source.recodeFrom.empty()) {
    char* recoded = CPLRecode(raw, source.recodeFrom.c_str(), CPL_ENC_UTF8);
    std::string text = recoded ? recoded : raw;
    CPLFree(recoded);
    return text;
  }
  if (!CPLIsUTF8(raw, -1)) {
    char* shown = CPLRecode(raw, CPL_ENC_ISO8859_1, CPL_ENC_UTF8);
    const std::string text = shown ? shown : "";
    CPLFree(shown);
    Fail(layer.file,
         "the attribute " + layer.attribute + " holds text that is not UTF-8 (feature " +
             std::to_string(feature.GetFID()) + ", read as Latin-1: \"" + text +
             "\"); say the file's encoding in the layer, e.g. encoding = \"ISO-8859-1\"");
  }
  return raw;
}

// A feature's value as the rules and messages see it: its text, or its number.
std::string ValueText(const StudyLayer& layer, const VectorSource& source, OGRFeature& feature) {
  if (source.numeric) return ReclassNumber(feature.GetFieldAsDouble(source.field));
  return AttributeText(layer, source, feature);
}

// The code (LayerGradeValues) of a feature's attribute: a grade's, an excluded
// code's (above the grades'), or kUncoveredCode where no rule covers it or the
// attribute is empty.
std::uint8_t CodeOf(const StudyLayer& layer, const std::vector<double>& gradeValues,
                    const VectorSource& source, OGRFeature& feature) {
  if (!feature.IsFieldSetAndNotNull(source.field)) return kUncoveredCode;
  const std::string text = source.numeric ? std::string() : AttributeText(layer, source, feature);
  const double number = source.numeric ? feature.GetFieldAsDouble(source.field) : 0;
  const ExcludedCode* excluded =
      layer.exclude.empty()
          ? nullptr
          : (source.numeric ? layer.ExcludedNumber(number) : layer.ExcludedText(text));
  if (excluded) {
    return static_cast<std::uint8_t>(gradeValues.size() +
                                     static_cast<std::size_t>(excluded - &layer.exclude[0]));
  }
  std::optional<double> grade;
  if (layer.rules) {
    grade = source.numeric ? layer.rules->GradeOf(number) : layer.rules->GradeOfText(text);
  } else {
    const auto value = source.numeric ? std::optional<double>(number) : CodeAsNumber(text);
    if (value && IsBuiltInGrade(*value)) grade = value;
  }
  if (!grade) return kUncoveredCode;
  const auto at = std::find(gradeValues.begin() + 1, gradeValues.end(), *grade);
  return at == gradeValues.end() ? kUncoveredCode
                                 : static_cast<std::uint8_t>(at - gradeValues.begin());
}

// Values no rule covers, with their feature counts, most first.
std::vector<ValueEntry> Entries(const std::map<std::string, std::uint64_t>& counts) {
  std::vector<ValueEntry> entries;
  for (const auto& [value, count] : counts) entries.push_back({value, count, {}});
  return MostFrequent(std::move(entries), entries.size());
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
  source.layer->SetIgnoredFields(nullptr);
  source.layer->ResetReading();
  std::map<std::string, std::uint64_t> unmatched;
  // Every feature as the run takes it: its type, its place on the grid, its code.
  for (auto& feature : *source.layer) {
    ++check.features;
    GeometryOnGrid(layer, *feature, toGrid);
    if (CodeOf(layer, gradeValues, source, *feature) == kUncoveredCode) {
      ++check.uncovered;
      ++unmatched[feature->IsFieldSetAndNotNull(source.field) ? ValueText(layer, source, *feature)
                                                              : std::string("(empty)")];
    }
  }
  check.unmatched = Entries(unmatched);
  return check;
}

PolygonSummary RasterisePolygons(const StudyLayer& layer, const LayerGrid& grid,
                                 const std::string& target) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  VectorSource source = OpenVector(layer);
  const std::vector<double> gradeValues = LayerGradeValues(layer);
  PolygonSummary summary;
  std::map<std::string, std::uint64_t> unmatched;
  OGREnvelope gridBox;
  if (grid.geoTransform) {
    const auto& gt = *grid.geoTransform;
    for (double col : {0.0, static_cast<double>(grid.width)}) {
      for (double row : {0.0, static_cast<double>(grid.height)}) {
        OGREnvelope corner;
        corner.MinX = corner.MaxX = gt[0] + col * gt[1] + row * gt[2];
        corner.MinY = corner.MaxY = gt[3] + col * gt[4] + row * gt[5];
        gridBox.Merge(corner);
      }
    }
  }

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
    ++summary.features;
    std::unique_ptr<OGRGeometry> copy = GeometryOnGrid(layer, *feature, toGrid);
    if (!copy) continue;
    OGREnvelope box;
    copy->getEnvelope(&box);
    const bool meets = !grid.geoTransform || box.Intersects(gridBox);
    summary.meetingGrid += meets ? 1 : 0;
    const std::uint8_t code = CodeOf(layer, gradeValues, source, *feature);
    if (code == kUncoveredCode && meets) {
      ++unmatched[feature->IsFieldSetAndNotNull(source.field) ? ValueText(layer, source, *feature)
                                                              : std::string("(empty)")];
    }
    OGRFeature out(coded->GetLayerDefn());
    out.SetField(0, static_cast<int>(code));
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
  summary.unmatched = Entries(unmatched);
  summary.notes = std::move(toGrid.notes);
  return summary;
}

std::vector<ValueEntry> PolygonValues(const StudyLayer& layer, const LayerGrid& grid,
                                      const ClipBoundary* clip) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  VectorSource source = OpenVector(layer);
  OGRSpatialReference gridSrs;
  const bool gridHasCrs =
      !grid.crsWkt.empty() && gridSrs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE;
  gridSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform;
  if (const OGRSpatialReference* srs = CrsOfVector(*source.layer);
      srs && gridHasCrs && !srs->IsSame(&gridSrs)) {
    transform.reset(OGRCreateCoordinateTransformation(srs, &gridSrs));
    if (!transform)
      Fail(layer.file,
           "its CRS cannot be transformed to the grid's (" + CrsLabel(grid.crsWkt) + ")");
  }
  // The grid's area, cut by the clip: what a feature's part is counted in.
  std::unique_ptr<OGRGeometry> area;
  if (grid.geoTransform) {
    const auto& gt = *grid.geoTransform;
    OGRLinearRing ring;
    for (const auto& [col, row] :
         {std::pair{0.0, 0.0}, std::pair{1.0, 0.0}, std::pair{1.0, 1.0}, std::pair{0.0, 1.0}}) {
      const double c = col * grid.width, r = row * grid.height;
      ring.addPoint(gt[0] + c * gt[1] + r * gt[2], gt[3] + c * gt[4] + r * gt[5]);
    }
    ring.closeRings();
    auto box = std::make_unique<OGRPolygon>();
    box->addRing(&ring);
    area = std::move(box);
    if (clip) area.reset(area->Intersection(&clip->Polygons()));
  }
  const double metresPerUnit = gridHasCrs && gridSrs.IsProjected() ? gridSrs.GetLinearUnits() : 0;
  std::map<std::string, std::pair<std::uint64_t, double>> values;
  source.layer->ResetReading();
  for (auto& feature : *source.layer) {
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (!geometry || !area) continue;
    std::unique_ptr<OGRGeometry> copy(geometry->clone());
    if (transform && copy->transform(transform.get()) != OGRERR_NONE) continue;
    std::unique_ptr<OGRGeometry> part(copy->Intersection(area.get()));
    if (!part || part->IsEmpty()) continue;
    const std::string value = feature->IsFieldSetAndNotNull(source.field)
                                  ? ValueText(layer, source, *feature)
                                  : std::string("(empty)");
    auto& [features, squareUnits] = values[value];
    ++features;
    if (const auto* surface = dynamic_cast<const OGRSurface*>(part.get()))
      squareUnits += surface->get_Area();
    else if (const auto* multi = dynamic_cast<const OGRMultiSurface*>(part.get()))
      squareUnits += multi->get_Area();
    else if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(part.get()))
      squareUnits += collection->get_Area();
  }
  std::vector<ValueEntry> entries;
  for (const auto& [value, counted] : values) {
    ValueEntry entry{value, counted.first, {}};
    if (metresPerUnit > 0) entry.hectares = counted.second * metresPerUnit * metresPerUnit / 10000;
    entries.push_back(std::move(entry));
  }
  return MostFrequent(std::move(entries), entries.size());
}
