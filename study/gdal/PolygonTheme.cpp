#include "PolygonTheme.h"

#include <cpl_conv.h>
#include <cpl_error.h>

#include <algorithm>
#include <filesystem>

#include "GdalSupport.h"
#include "LayerFiles.h"
#include "StudyLayers.h"
#include "TavError.h"

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

// The layer's file exists and GDAL may open it (LayerFiles.h).
void CheckExists(const std::string& path, const std::string& file) {
  std::error_code code;
  if (!IsGdalVirtualPath(path) && !std::filesystem::exists(path, code))
    Fail(file, "does not exist (looked for " + path + ")");
  CheckLayerFile(path);
}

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

}  // namespace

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

std::vector<ValueEntry> UnmatchedEntries(const std::map<std::string, std::uint64_t>& counts) {
  std::vector<ValueEntry> entries;
  for (const auto& [value, count] : counts) entries.push_back({value, count, {}});
  return MostFrequent(std::move(entries), entries.size());
}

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
  const std::string who = layer.Name() + ": " + layer.file;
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
