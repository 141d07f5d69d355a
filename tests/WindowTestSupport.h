#pragma once

// Helpers for the window's tests with studies: small GeoTIFF layers on a 30 m grid,
// study files naming them, and what the tests read back.

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <QImage>
#include <QStringList>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRun.h"

namespace window_test {

namespace fs = std::filesystem;

inline const char* const kRoles[] = {"declividade", "solo", "cobertura_vegetal", "clima", "rocha",
                                     "antropica",   "app"};

// Where a layer lies: its CRS and geotransform.
struct LayerPlace {
  int epsg = 31983;  // SIRGAS 2000 / UTM 23S
  std::array<double, 6> geoTransform{600000, 30, 0, 7200000, 0, -30};
};

// A one-band Byte GeoTIFF on a 30 m grid in SIRGAS 2000 / UTM 23S (or at `place`),
// tiled 256 x 256, 255 as no-data; `grade(x, y, role)` gives each pixel. Without
// `grade` the file is sparse: every tile reads as 0, which is no grade.
inline bool WriteLayer(const std::string& path, int width, int height, int role,
                       const std::function<int(int, int, int)>& grade, LayerPlace place = {}) {
  GDALAllRegister();
  CPLStringList options;
  options.AddString("TILED=YES");
  options.AddString("COMPRESS=DEFLATE");
  if (!grade) options.AddString("SPARSE_OK=TRUE");
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDatasetUniquePtr dataset(
      driver->Create(path.c_str(), width, height, 1, GDT_Byte, options.List()));
  if (!dataset) return false;
  dataset->SetGeoTransform(place.geoTransform.data());
  OGRSpatialReference srs;
  srs.importFromEPSG(place.epsg);
  dataset->SetSpatialRef(&srs);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  band->SetNoDataValue(255);
  if (!grade) return true;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(grade(x, y, role));
    if (band->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Byte, 0, 0, nullptr) !=
        CE_None) {
      return false;
    }
  }
  return true;
}

// Grades that vary across the map, with a strip of no-data on the left.
inline int VaryingGrade(int x, int y, int role) {
  if (x < 7) return 255;
  return 1 + (x * 7 + y * 3 + role * 5 + (x / 9) * (y / 5)) % 5;
}

// A study of the seven roles in `folder`, named estudo.toml.
inline std::string WriteStudy(const std::string& folder, int width, int height,
                              const std::function<int(int, int, int)>& grade,
                              const std::string& name = "Estudo de teste", LayerPlace place = {}) {
  std::string text = "name = \"" + name + "\"\nmodel = \"tav\"\n[layers]\n";
  for (int role = 0; role < 7; ++role) {
    const std::string file = std::string(kRoles[role]) + ".tif";
    if (!WriteLayer(folder + "/" + file, width, height, role, grade, place)) return {};
    text += std::string(kRoles[role]) + " = \"" + file + "\"\n";
  }
  const std::string path = folder + "/estudo.toml";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Beside a study of WriteStudy: regras.toml, with rules on two layers and a
// [model] of its own that weighs them.
inline std::string WriteOwnModelStudy(const std::string& folder) {
  const std::string study = folder + "/regras.toml";
  std::ofstream(study, std::ios::binary)
      << "name = \"Com regras\"\n"
         "[layers]\n"
         "declividade = { file = \"declividade.tif\", reclass = [[0, 3, 1], [3, inf, 2.5]] }\n"
         "solo = { file = \"solo.tif\", band = 1, values = { 2 = 1, 1 = 3, 5 = 4 } }\n"
         "clima = \"clima.tif\"\n"
         "[model]\n"
         "weights = { declividade = 3, solo = 1.5 }\n"
         "classes = [\n"
         "  { from = -inf, to = 4, name = \"Baixa\", colour = \"#38a800\" },\n"
         "  { from = 4, to = 7.25, name = \"Média\", colour = \"#ffff00\" },\n"
         "  { from = 7.25, to = inf, name = \"Alta\", colour = \"#e60000\" },\n"
         "]\n";
  return study;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// CSV fields split on commas; the names of the built-in classes hold none.
inline QStringList CsvFields(const QString& line) { return line.split(QLatin1Char(',')); }

inline int ClassColouredPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      const Colour colour =
          MakeColour(static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                     static_cast<std::uint8_t>(qBlue(c)));
      for (int k = 1; k <= 5; ++k) count += colour == FragilityPalette[static_cast<std::size_t>(k)];
    }
  }
  return count;
}

inline QStringList FilesIn(const std::string& folder) {
  QStringList names;
  for (const auto& entry : fs::directory_iterator(folder))
    names << QString::fromStdString(entry.path().filename().string());
  names.sort();
  return names;
}

}  // namespace window_test
