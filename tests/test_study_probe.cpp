// What the window shows of a study beyond its map: a pixel looked at by itself
// (each layer's grade, the index, the class), one layer's grades as a map of their
// own, and the values a layer's file holds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>

#include "LayerGradesRun.h"
#include "LayerValues.h"
#include "StudyEngine.h"
#include "StudyFile.h"
#include "StudyLayers.h"
#include "StudyProbe.h"
#include "StudyTestSupport.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;

constexpr std::size_t kWidth = 7, kHeight = 5;

// Polygons with a text field "classe" and a whole-number field "codigo", in UTM
// 23S: A over columns 0-2, B over 3-4 of a 30 m grid from (600000, 7200000), rows
// 0-3; C over columns 0-1 of row 4. Column 5 and 6 lie outside all of them.
void WritePolygons(const std::string& path) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(dataset);
  OGRSpatialReference utm;
  utm.importFromEPSG(31983);
  OGRLayer* layer = dataset->CreateLayer("solos", &utm, wkbPolygon, nullptr);
  OGRFieldDefn field("classe", OFTString);
  ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
  OGRFieldDefn number("codigo", OFTInteger);
  ASSERT_EQ(layer->CreateField(&number), OGRERR_NONE);
  const struct {
    double x0, x1, y0, y1;
    const char* classe;
    int codigo;
  } polygons[] = {{599990, 600085, 7199890, 7200010, "LVA", 3},
                  {600095, 600140, 7199890, 7200010, "PVA", 4},
                  {599990, 600055, 7199850, 7199880, "LVA", 3}};
  for (const auto& p : polygons) {
    OGRLinearRing ring;
    ring.addPoint(p.x0, p.y0);
    ring.addPoint(p.x1, p.y0);
    ring.addPoint(p.x1, p.y1);
    ring.addPoint(p.x0, p.y1);
    ring.closeRings();
    OGRPolygon polygon;
    polygon.addRing(&ring);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField("classe", p.classe);
    feature.SetField("codigo", p.codigo);
    feature.SetGeometry(&polygon);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// A DEM whose slope changes from pixel to pixel, a land-use raster of codes with
// a no-data value, and the polygons above.
class StudyProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ValueGrid heights(kHeight, std::vector<double>(kWidth));
    ValueGrid uses(kHeight, std::vector<double>(kWidth));
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        const double u = static_cast<double>(x), v = static_cast<double>(y);
        heights[y][x] = 500 + 0.9 * u * u + 1.7 * v * v + 0.4 * u * v;
        uses[y][x] = (x + 2 * y) % 4 == 0 ? 255.0 : 10.0 * static_cast<double>((x * 3 + y) % 4);
      }
    }
    WriteGeoTiff(dir_ / "dem.tif", Tiff(heights, GDT_Float32));
    WriteGeoTiff(dir_ / "uso.tif", Tiff(uses, GDT_Byte, 255.0));
    WritePolygons(dir_ / "solos.gpkg");
    WriteText(dir_ / "estudo.toml", R"(
name = "Sonda"
[model]
weights = { declividade = 10, solo = 1, cobertura_vegetal = 100 }
classes = [{ from = 0, to = 150, name = "Baixa" }, { from = 150, to = 300, name = "Média" },
           { from = 300, to = inf, name = "Alta" }]
[layers]
declividade = { dem = "dem.tif", reclass = [[0, 4, 1], [4, 8, 2], [8, 12, 3], [12, inf, 4.5]] }
cobertura_vegetal = { file = "uso.tif", values = { 0 = 1, 10 = 2, 20 = 2.5 } }
solo = { vector = "solos.gpkg", attribute = "classe", values = { LVA = 1, PVA = 3 } }
)");
    study_ = std::make_shared<const Study>(LoadStudyFile(dir_ / "estudo.toml"));
  }

  // The class rows of a run of `request`.
  CapturedRows Run(const StudyRunRequest& request) {
    StudyPlanResult planned = PlanStudyRun(request);
    EXPECT_TRUE(planned.plan) << planned.problems.front().message;
    CapturedRows rows;
    if (planned.plan) RunStudy(*planned.plan, rows);
    return rows;
  }

  // The grid of the study's map.
  LayerGrid Grid() {
    StudyRunRequest request;
    request.study = study_;
    request.out = dir_ / "mapa.tif";
    return PlanStudyRun(request).plan->grid;
  }

  TempDir dir_;
  std::shared_ptr<const Study> study_;
};

// Every pixel probed alone has the class the whole run gave it, and each layer's
// grade is the one the layer's own grades map shows.
TEST_F(StudyProbeTest, APixelProbedAloneMatchesTheRunPixelForPixel) {
  StudyRunRequest request;
  request.study = study_;
  request.out = dir_ / "mapa.tif";
  const CapturedRows map = Run(request);
  ASSERT_EQ(map.layout.width, static_cast<std::int32_t>(kWidth));

  std::vector<std::pair<LayerKind, CapturedRows>> gradeMaps;
  for (LayerKind role : {lkDeclividade, lkSolo, lkCoberturaVegetal})
    gradeMaps.emplace_back(role, Run(LayerGradesRequest(*study_, StudyRoleName(role), Grid())));

  StudyProbe probe(study_, StudyRunModel{});
  EXPECT_FALSE(probe.Geographic());
  EXPECT_EQ(probe.Classes().size(), 3u);
  int withClass = 0, withoutData = 0;
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      const auto pixel = probe.At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      ASSERT_TRUE(pixel);
      EXPECT_EQ(pixel->mapClass, map.Rows()[y][x]);
      withClass += pixel->mapClass != 0;
      withoutData += !pixel->index.has_value();
      for (const auto& [role, grades] : gradeMaps) {
        const auto found = std::find_if(pixel->grades.begin(), pixel->grades.end(),
                                        [r = role](const auto& g) { return g.first == r; });
        ASSERT_NE(found, pixel->grades.end());
        const int shown = grades.Rows()[y][x];
        ASSERT_EQ(found->second.has_value(), shown != 0) << StudyRoleName(role);
        if (shown != 0) {
          EXPECT_EQ(ReclassNumber(*found->second),
                    grades.layout.classes[static_cast<std::size_t>(shown - 1)].name);
        }
      }
    }
  }
  // The DEM's border, the no-data codes and the pixels outside the polygons are no data.
  EXPECT_GT(withClass, 3);
  EXPECT_GT(withoutData, 3);
  EXPECT_FALSE(probe.At(static_cast<std::int32_t>(kWidth), 0));
  EXPECT_FALSE(probe.At(0, -1));
  // An inside pixel: slope grade, soil grade and land-use grade give the index.
  const auto inside = probe.At(2, 2);
  ASSERT_TRUE(inside && inside->index);
  double index = 0;
  for (const auto& [role, grade] : inside->grades)
    index += (role == lkDeclividade ? 10 : role == lkSolo ? 1 : 100) * grade.value();
  EXPECT_DOUBLE_EQ(*inside->index, index);
}

// A study's own index over a layer of a name of its own: each pixel probed alone
// has the class the run gave it, and the index its grades give.
TEST_F(StudyProbeTest, AnIndexOverALayerOfAnotherNameIsProbedAsTheRunClassesIt) {
  WriteText(dir_ / "indice.toml", R"(
name = "Sonda do índice"
[model]
index = "declividade * w + (uso > 2 ? 100 : uso * 10) + solo ^ 2"
classes = [{ from = 0, to = 40, name = "Baixa" }, { from = 40, to = 110, name = "Média" },
           { from = 110, to = inf, name = "Alta" }]
[model.constants]
w = 7
[layers]
declividade = { dem = "dem.tif", reclass = [[0, 4, 1], [4, 8, 2], [8, 12, 3], [12, inf, 4.5]] }
uso = { file = "uso.tif", values = { 0 = 1, 10 = 2, 20 = 2.5 } }
solo = { vector = "solos.gpkg", attribute = "classe", values = { LVA = 1, PVA = 3 } }
)");
  const auto study = std::make_shared<const Study>(LoadStudyFile(dir_ / "indice.toml"));
  StudyRunRequest request;
  request.study = study;
  request.out = dir_ / "indice.tif";
  const CapturedRows map = Run(request);
  StudyProbe probe(study, StudyRunModel{});
  int classes[4] = {};
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      const auto pixel = probe.At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      ASSERT_TRUE(pixel);
      EXPECT_EQ(pixel->mapClass, map.Rows()[y][x]);
      ++classes[pixel->mapClass];
      if (!pixel->index) continue;
      // The grades come in the order of the study's layers: the role's, then uso.
      ASSERT_EQ(pixel->grades.size(), 3u);
      const double slope = *pixel->grades[0].second, soil = *pixel->grades[1].second,
                   use = *pixel->grades[2].second;
      EXPECT_DOUBLE_EQ(*pixel->index, slope * 7 + (use > 2 ? 100 : use * 10) + soil * soil);
    }
  }
  // No data, and more than one class, are met.
  EXPECT_GT(classes[0], 0);
  EXPECT_GT(classes[2], 0);
  EXPECT_GT(classes[3], 0);
}

// A pixel outside the clip is outside, and one of a code the land use keeps out of
// the index has that code's class and no index, as the map has them; the rest are
// classed as the run classes them.
TEST_F(StudyProbeTest, APixelOutsideTheClipOrOfAnExcludedCodeSaysSo) {
  // An L: the box of columns 0-3, without columns 2-3 of rows 0-1.
  WriteText(dir_ / "bacia.geojson", R"({"type": "FeatureCollection",
"crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::31983"}},
"features": [{"type": "Feature", "properties": {"NOME": "Pardo"}, "geometry": {"type": "Polygon",
"coordinates": [[[599990, 7199850], [600110, 7199850], [600110, 7199940], [600050, 7199940],
[600050, 7200010], [599990, 7200010], [599990, 7199850]]]}}]}
)");
  WriteText(dir_ / "recorte.toml", R"(
name = "Sonda recortada"
[model]
weights = { declividade = 10, solo = 1, cobertura_vegetal = 100 }
classes = [{ from = 0, to = 150, name = "Baixa" }, { from = 150, to = 300, name = "Média" },
           { from = 300, to = inf, name = "Alta" }]
[grid]
clip = "bacia.geojson"
[layers]
declividade = { dem = "dem.tif", reclass = [[0, 4, 1], [4, 8, 2], [8, 12, 3], [12, inf, 4.5]] }
cobertura_vegetal = { file = "uso.tif", values = { 0 = 1, 10 = 2, 20 = 2.5 }, exclude = { 30 = "Área urbana" } }
solo = { vector = "solos.gpkg", attribute = "classe", values = { LVA = 1, PVA = 3 } }
)");
  const auto study = std::make_shared<const Study>(LoadStudyFile(dir_ / "recorte.toml"));
  StudyRunRequest request;
  request.study = study;
  request.out = dir_ / "recorte.tif";
  const CapturedRows map = Run(request);
  ASSERT_EQ(map.layout.width, 4);
  ASSERT_EQ(map.layout.height, static_cast<std::int32_t>(kHeight));
  StudyProbe probe(study, StudyRunModel{});
  ASSERT_EQ(probe.Classes().size(), 4u);
  EXPECT_EQ(probe.Classes()[3].name, "Área urbana");
  int outside = 0, excluded = 0, classed = 0;
  for (std::int32_t y = 0; y < map.layout.height; ++y) {
    for (std::int32_t x = 0; x < map.layout.width; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      const auto pixel = probe.At(x, y);
      ASSERT_TRUE(pixel);
      EXPECT_EQ(pixel->mapClass,
                map.Rows()[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
      EXPECT_EQ(pixel->outside, x >= 2 && y <= 1);
      // The land use as the fixture writes it: code 30 where (3x + y) % 4 is 3, no data
      // where (x + 2y) % 4 is 0.
      const bool urban = !pixel->outside && (x + 2 * y) % 4 != 0 && (3 * x + y) % 4 == 3;
      EXPECT_EQ(pixel->excluded.has_value(), urban);
      if (pixel->outside || urban) {
        EXPECT_FALSE(pixel->index);
      }
      if (urban) {
        EXPECT_EQ(*pixel->excluded, "Área urbana");
        EXPECT_EQ(pixel->mapClass, 4);
      }
      outside += pixel->outside;
      excluded += urban;
      classed += pixel->index.has_value();
    }
  }
  EXPECT_EQ(outside, 4);
  EXPECT_GT(excluded, 0);
  EXPECT_GT(classed, 0);
}

TEST_F(StudyProbeTest, ALayersGradesMapShowsEachGradeAsAClass) {
  const CapturedRows soil = Run(LayerGradesRequest(*study_, "solo", Grid()));
  ASSERT_EQ(soil.layout.classes.size(), 2u);
  EXPECT_EQ(soil.layout.classes[0].name, "1");
  EXPECT_EQ(soil.layout.classes[1].name, "3");
  EXPECT_EQ(soil.Rows()[0], (std::vector<int>{1, 1, 1, 2, 2, 0, 0}));
  EXPECT_EQ(soil.Rows()[4], (std::vector<int>{1, 1, 0, 0, 0, 0, 0}));
  // The reduced picture of the same rows.
  PreviewOutput preview(4);
  StudyPlanResult planned = PlanStudyRun(LayerGradesRequest(*study_, "solo", Grid()));
  ASSERT_TRUE(planned.plan);
  RunStudy(*planned.plan, preview);
  EXPECT_EQ(preview.Preview().width, 4);
  EXPECT_EQ(preview.Preview().height, 3);
  EXPECT_EQ(preview.Preview().mapWidth, kWidth);
  // Preview columns take map columns 0, 2, 4, 6; rows 0, 2, 4.
  EXPECT_EQ(
      std::vector<int>(preview.Preview().classes.begin(), preview.Preview().classes.begin() + 4),
      (std::vector<int>{1, 1, 2, 0}));
  EXPECT_THROW(LayerGradesRequest(*study_, "clima", Grid()), TavError);
}

TEST_F(StudyProbeTest, TheValuesALayerHolds) {
  StudyLayer use = *study_->Layer(lkCoberturaVegetal);
  const LayerValues uses = ListLayerValues(use);
  EXPECT_TRUE(uses.complete);
  std::uint64_t pixels = uses.noData;
  std::vector<std::string> values;
  for (const FoundValue& v : uses.values) {
    values.push_back(v.value);
    pixels += v.count;
  }
  EXPECT_EQ(values, (std::vector<std::string>{"0", "10", "20", "30"}));
  EXPECT_EQ(pixels, kWidth * kHeight);
  EXPECT_EQ(uses.noData, 10u);
  EXPECT_FALSE(ListLayerValues(use, 3).complete);

  StudyLayer soil = *study_->Layer(lkSolo);
  const LayerValues classes = ListLayerValues(soil);
  ASSERT_EQ(classes.values.size(), 2u);
  EXPECT_EQ(classes.values[0].value, "LVA");
  EXPECT_EQ(classes.values[0].count, 2u);
  soil.attribute = "codigo";
  EXPECT_EQ(ListLayerValues(soil).values[1].value, "4");
  soil.attribute = "nada";
  EXPECT_THROW(ListLayerValues(soil), TavError);
  try {
    ListLayerValues(*study_->Layer(lkDeclividade));
    ADD_FAILURE() << "a DEM listed";
  } catch (const TavError& error) {
    EXPECT_THAT(error.what(), HasSubstr("ranges"));
  }

  EXPECT_EQ(RasterBandCount(dir_ / "uso.tif"), 1);
  EXPECT_EQ(RasterBandCount(dir_ / "estudo.toml"), 0);
  const auto layers = VectorFileLayers(dir_ / "solos.gpkg");
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].name, "solos");
  EXPECT_EQ(layers[0].fields, (std::vector<std::string>{"classe", "codigo"}));
}

}  // namespace
