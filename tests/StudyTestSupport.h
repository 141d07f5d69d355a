#pragma once

// Helpers for the study tests: small GeoTIFFs written with GDAL, study files, and
// an output that keeps the class rows of a run in memory.

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "StudyEngine.h"

// A raster written as rows of values, top row first.
using ValueGrid = std::vector<std::vector<double>>;

struct GeoTiffLayout {
  ValueGrid values;
  GDALDataType type = GDT_Byte;
  // A 30 m grid in SIRGAS 2000 / UTM 23S by default.
  std::optional<std::array<double, 6>> geoTransform =
      std::array<double, 6>{600000, 30, 0, 7200000, 0, -30};
  int epsg = 31983;  // 0: no CRS
  std::optional<double> noData;
  ValueGrid mask;  // when not empty: a per-dataset mask, 0 = no data
  std::vector<std::string> creationOptions;
  std::int32_t width = 0, height = 0;  // with an empty `values`: the size of a sparse file
};

inline void WriteGeoTiff(const std::string& path, const GeoTiffLayout& layout) {
  GDALAllRegister();
  const int height = layout.values.empty() ? layout.height : static_cast<int>(layout.values.size());
  const int width =
      layout.values.empty() ? layout.width : static_cast<int>(layout.values.front().size());
  CPLStringList options;
  for (const auto& option : layout.creationOptions) options.AddString(option.c_str());
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDatasetUniquePtr dataset(
      driver->Create(path.c_str(), width, height, 1, layout.type, options.List()));
  ASSERT_TRUE(dataset) << path;
  if (layout.geoTransform) {
    std::array<double, 6> gt = *layout.geoTransform;
    ASSERT_EQ(dataset->SetGeoTransform(gt.data()), CE_None);
  }
  if (layout.epsg != 0) {
    OGRSpatialReference srs;
    srs.importFromEPSG(layout.epsg);
    ASSERT_EQ(dataset->SetSpatialRef(&srs), CE_None);
  }
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (layout.noData) {
    ASSERT_EQ(band->SetNoDataValue(*layout.noData), CE_None);
  }
  std::vector<double> row(static_cast<std::size_t>(width));
  for (int y = 0; y < static_cast<int>(layout.values.size()); ++y) {
    row = layout.values[static_cast<std::size_t>(y)];
    ASSERT_EQ(
        band->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0, nullptr),
        CE_None);
  }
  if (!layout.mask.empty()) {
    ASSERT_EQ(dataset->CreateMaskBand(GMF_PER_DATASET), CE_None);
    GDALRasterBand* mask = band->GetMaskBand();
    for (int y = 0; y < height; ++y) {
      std::vector<std::uint8_t> bytes;
      for (double v : layout.mask[static_cast<std::size_t>(y)]) bytes.push_back(v != 0 ? 255 : 0);
      ASSERT_EQ(
          mask->RasterIO(GF_Write, 0, y, width, 1, bytes.data(), width, 1, GDT_Byte, 0, 0, nullptr),
          CE_None);
    }
  }
}

// A GeoTIFF of those values on the default grid.
inline GeoTiffLayout Tiff(ValueGrid values, GDALDataType type = GDT_Byte,
                          std::optional<double> noData = std::nullopt, ValueGrid mask = {}) {
  GeoTiffLayout layout;
  layout.values = std::move(values);
  layout.type = type;
  layout.noData = noData;
  layout.mask = std::move(mask);
  return layout;
}

inline ValueGrid Uniform(int width, int height, double value) {
  return ValueGrid(static_cast<std::size_t>(height),
                   std::vector<double>(static_cast<std::size_t>(width), value));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A study file naming one file per role: `files` as "role = \"file\"" lines.
inline std::string StudyText(const std::string& model,
                             const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text = "name = \"Teste\"\nmodel = \"" + model + "\"\n[layers]\n";
  for (const auto& [role, file] : files) text += role + " = \"" + file + "\"\n";
  return text;
}

// The class rows of a run, kept in memory; rows must come once each, in order.
class CapturedRows final : public ClassRowsOutput {
 public:
  void Begin(const ClassMapLayout& s) override {
    layout = s;
    classes.assign(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height), 0xEE);
  }
  void WriteRows(std::int32_t firstRow, std::int32_t rowCount, const std::uint8_t* rows) override {
    EXPECT_EQ(firstRow, nextRow);
    nextRow = firstRow + rowCount;
    std::copy(
        rows, rows + static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(layout.width),
        classes.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(firstRow) *
                                                      static_cast<std::size_t>(layout.width)));
  }
  void Finish(const std::vector<std::pair<std::string, std::string>>& late) override {
    finished = true;
    lateMetadata = late;
  }
  // The map as rows of class values, top row first.
  std::vector<std::vector<int>> Rows() const {
    std::vector<std::vector<int>> rows;
    for (std::int32_t y = 0; y < layout.height; ++y) {
      rows.emplace_back();
      for (std::int32_t x = 0; x < layout.width; ++x) {
        rows.back().push_back(
            classes[static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.width) +
                    static_cast<std::size_t>(x)]);
      }
    }
    return rows;
  }

  ClassMapLayout layout;
  std::vector<std::uint8_t> classes;
  std::int32_t nextRow = 0;
  bool finished = false;
  std::vector<std::pair<std::string, std::string>> lateMetadata;
};

// A polygon with a value, its outer ring's corners in the layer's CRS.
struct PolygonOf {
  std::string value;
  std::vector<std::pair<double, double>> ring;
};

// A vector file of polygons (GeoPackage, shapefile, ...) with one text field;
// `epsg` 0 leaves it without a CRS.
inline void WritePolygonFile(const std::string& path, const char* driverName,
                             const std::string& layerName, int epsg, const std::string& field,
                             const std::vector<PolygonOf>& polygons) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
  ASSERT_NE(driver, nullptr);
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(dataset);
  OGRSpatialReference srs;
  if (epsg != 0) {
    srs.importFromEPSG(epsg);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  }
  OGRLayer* layer =
      dataset->CreateLayer(layerName.c_str(), epsg != 0 ? &srs : nullptr, wkbPolygon, nullptr);
  ASSERT_NE(layer, nullptr);
  OGRFieldDefn definition(field.c_str(), OFTString);
  ASSERT_EQ(layer->CreateField(&definition), OGRERR_NONE);
  for (const PolygonOf& p : polygons) {
    OGRLinearRing ring;
    for (const auto& [x, y] : p.ring) ring.addPoint(x, y);
    ring.closeRings();
    OGRPolygon polygon;
    polygon.addRing(&ring);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField(field.c_str(), p.value.c_str());
    feature.SetGeometry(&polygon);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// A rectangle's ring.
inline std::vector<std::pair<double, double>> Rectangle(double x0, double y0, double x1,
                                                        double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
