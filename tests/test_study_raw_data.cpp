// The pure parts of taking raw data in: the grid's arithmetic (a box snapped to
// the pixels as gdalwarp -tap does, a grid cut to a boundary's box), the default
// resampling by what a layer holds, the folding that finds near misses between a
// layer's rules and its values, the tally of a layer's values, and the study file's
// keys for raw data, refused with what to write where they are wrong.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GridBox.h"
#include "NearMiss.h"
#include "Resampling.h"
#include "StudyFile.h"
#include "TavError.h"
#include "ValueTally.h"

namespace {

TEST(GridBox, SnapsOutwardToMultiplesOfThePixel) {
  struct Case {
    const char* name;
    GridBox box;
    double pixel;
    GridBox snapped;
  };
  const Case cases[] = {
      {"inside out",
       {325589.3155, 7512209.8422, 342064.1025, 7528154.3720},
       30,
       {325560, 7512180, 342090, 7528170}},
      {"already on the pixels",
       {325560, 7512180, 342090, 7528170},
       30,
       {325560, 7512180, 342090, 7528170}},
      {"a hair inside an edge stays on it",
       {600000.0000001, 0, 600030 - 1e-7, 30},
       30,
       {600000, 0, 600030, 30}},
      {"negative coordinates",
       {-46.8129, -22.6311, -46.4012, -22.2071},
       0.001,
       {-46.813, -22.632, -46.401, -22.207}},
      {"a point", {15, 15, 15, 15}, 10, {10, 10, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GridBox snapped = SnapOutward(c.box, c.pixel);
    EXPECT_NEAR(snapped.xmin, c.snapped.xmin, 1e-9 * std::fabs(c.snapped.xmin) + 1e-12);
    EXPECT_NEAR(snapped.ymin, c.snapped.ymin, 1e-9 * std::fabs(c.snapped.ymin) + 1e-12);
    EXPECT_NEAR(snapped.xmax, c.snapped.xmax, 1e-9 * std::fabs(c.snapped.xmax) + 1e-12);
    EXPECT_NEAR(snapped.ymax, c.snapped.ymax, 1e-9 * std::fabs(c.snapped.ymax) + 1e-12);
  }
  const GridShape shape = ShapeOfBox({325560, 7512180, 342090, 7528170}, 30);
  EXPECT_EQ(shape.width, 551);
  EXPECT_EQ(shape.height, 533);
  EXPECT_EQ(shape.geoTransform, (std::array<double, 6>{325560, 30, 0, 7528170, 0, -30}));
}

TEST(GridBox, CutsAGridToABoxAlongItsOwnPixels) {
  // 100 x 80 pixels of 30 m from (600000, 7200000), top-left.
  const GridShape grid{100, 80, {600000, 30, 0, 7200000, 0, -30}};
  struct Case {
    const char* name;
    GridBox box;
    std::optional<GridShape> cut;
  };
  const Case cases[] = {
      {"a box inside, off the pixels: whole pixels around it",
       {600095, 7198500, 600301, 7199990},
       GridShape{8, 50, {600090, 30, 0, 7200000, 0, -30}}},
      {"a box on the pixels keeps its size",
       {600090, 7198500, 600300, 7199970},
       GridShape{7, 49, {600090, 30, 0, 7199970, 0, -30}}},
      {"a box beyond the grid is cut to it",
       {590000, 7190000, 600061, 7210000},
       GridShape{3, 80, {600000, 30, 0, 7200000, 0, -30}}},
      {"a box wholly outside", {610000, 7190000, 620000, 7195000}, std::nullopt},
      {"a box touching the east edge only", {603000, 7199000, 604000, 7199500}, std::nullopt},
      {"an empty box (min above max)", {600500, 7199000, 600400, 7199500}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutToBox(grid, c.box), c.cut);
  }
  // A grid in degrees, south-up rows taken the usual way (negative row height).
  const GridShape degrees{360, 180, {-180, 1, 0, 90, 0, -1}};
  EXPECT_EQ(CutToBox(degrees, {-46.8, -22.7, -46.4, -22.2}),
            (GridShape{1, 1, {-47, 1, 0, -22, 0, -1}}));
  // A rotated grid is cut along its own rows and columns.
  const GridShape rotated{10, 10, {0, 1, 1, 0, 1, -1}};
  const auto cut = CutToBox(rotated, {0, -1, 2, 1});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width, 2);
  EXPECT_EQ(cut->height, 2);
  EXPECT_EQ(cut->geoTransform, (std::array<double, 6>{0, 1, 1, 0, 1, -1}));
}

TEST(Resampling, NamesAndDefaultsByWhatALayerHolds) {
  for (const char* name :
       {"nearest", "mode", "bilinear", "cubic", "average", "min", "max", "med"}) {
    const auto method = ResamplingByName(name);
    ASSERT_TRUE(method) << name;
    EXPECT_EQ(ResamplingName(*method), name);
  }
  EXPECT_FALSE(ResamplingByName("near"));
  EXPECT_FALSE(ResamplingByName("Nearest"));
  struct Case {
    LayerContent content;
    double ratio;
    Resampling method;
  };
  const Case cases[] = {
      {LayerContent::Codes, 1.0, Resampling::Nearest},
      // MapBiomas's 0.000269° (28 x 30 m at 22° S) onto 30 m is not coarser.
      {LayerContent::Codes, 30.0 / 28.8, Resampling::Nearest},
      {LayerContent::Codes, 0.03, Resampling::Nearest},  // 1 km rainfall codes onto 30 m
      {LayerContent::Codes, 1.5, Resampling::Mode},
      {LayerContent::Codes, 3.0, Resampling::Mode},
      {LayerContent::Continuous, 0.03, Resampling::Bilinear},
      {LayerContent::Continuous, 1.49, Resampling::Bilinear},
      {LayerContent::Continuous, 2.0, Resampling::Average},
      {LayerContent::Heights, 0.5, Resampling::Bilinear},
      {LayerContent::Heights, 4.0, Resampling::Bilinear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(DefaultResampling(c.content, c.ratio), c.method);
  }
}

TEST(NearMiss, FoldsCaseLatinAccentsAndBlanksAround) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"Granito", "granito"},
      {"  Cambissolo Háplico\t", "cambissolo haplico"},
      {"ÁREA URBANIZADA", "area urbanizada"},
      {"Corpos d'Água", "corpos d'agua"},
      {"Açaí Ñandú Œuvre", "acai nandu Œuvre"},  // Œ is not Latin-1: kept
      {"Æsir Straße ÿ", "aesir strasse y"},
      {"3 × 4 ÷ 2", "3 × 4 ÷ 2"},
      {"\xc2\xa0Neossolo\xc2\xa0", "neossolo"},      // no-break spaces around it
      {"Neossolo  Litólico", "neossolo  litolico"},  // blanks inside are kept
      {"Latin-1 byte \xe1 alone", "latin-1 byte \xe1 alone"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FoldForMatch(c.text), c.folded);
  }
}

TEST(NearMiss, NamesTheRulesThatMissAValueOnlyByCaseAccentsOrBlanks) {
  const std::vector<std::string> values{"Granito", "Gnaisse", "Mica xisto", "Cambissolo Háplico ",
                                        "Arenito"};
  const std::vector<std::string> keys{"granito",  "Gnaisse", "mica Xisto", "Cambissolo Haplico",
                                      "arenitos", "GRANITO"};
  const std::vector<NearMiss> misses = FindNearMisses(values, keys);
  std::vector<std::string> texts;
  for (const NearMiss& miss : misses) texts.push_back(NearMissText(miss));
  EXPECT_EQ(texts,
            (std::vector<std::string>{"'granito' \u2248 'Granito'", "'GRANITO' \u2248 'Granito'",
                                      "'mica Xisto' \u2248 'Mica xisto'",
                                      "'Cambissolo Haplico' \u2248 'Cambissolo Háplico '"}));
}

TEST(ValueTally, CountsValuesUpToACapAndListsTheMostFrequent) {
  NumberTally tally(3);
  for (double v : {24.0, 33.0, 24.0, 15.0, 24.0, 33.0}) tally.Add(v);
  tally.Add(3, 10);  // a fourth value: beyond the cap
  tally.Add(15, 2);
  EXPECT_EQ(tally.Total(), 18u);
  EXPECT_EQ(tally.Untracked(), 10u);
  EXPECT_EQ(tally.Distinct(), 3u);
  std::vector<std::string> listed;
  for (const ValueEntry& e : tally.Entries())
    listed.push_back(e.value + "=" + std::to_string(e.count));
  EXPECT_EQ(listed, (std::vector<std::string>{"15=3", "24=3", "33=2"}));
  // Equal counts keep their order (ascending value); the list is cut at n.
  EXPECT_EQ(ValueList(MostFrequent(tally.Entries(), 2), "pixel"), "15 (3 pixels), 24 (3 pixels)");
  NumberTally other(3);
  other.Add(33, 5);
  other.Add(2.5, 1);  // beyond this tally's cap once merged
  tally.Merge(other);
  EXPECT_EQ(tally.Total(), 24u);
  EXPECT_EQ(tally.Untracked(), 11u);
  EXPECT_EQ(ValueList(MostFrequent(tally.Entries(), 1), "pixel"), "33 (7 pixels)");
  EXPECT_EQ(ValueList({{"Granito", 1, {}}}, "feature"), "Granito (1 feature)");
}

TEST(ValueTally, TenBinsBetweenTheMinimumAndTheMaximum) {
  ValueHistogram histogram;
  histogram.min = 1150;
  histogram.max = 1850;
  struct Case {
    double value;
    std::size_t bin;
  };
  for (const Case& c : {Case{1150, 0}, Case{1219.99, 0}, Case{1220, 1}, Case{1779.9, 8},
                        Case{1780, 9}, Case{1850, 9}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(histogram.BinOf(c.value), c.bin);
  }
  EXPECT_EQ(histogram.BinText(0), "[1150, 1220)");
  EXPECT_EQ(histogram.BinText(9), "[1780, 1850]");
  ValueHistogram flat;  // one value only: everything in the first bin
  flat.min = flat.max = 7;
  EXPECT_EQ(flat.BinOf(7), 0u);
}

TEST(RawDataKeys, AStudyFileSaysWhatToWriteWhereTheKeysAreWrong) {
  const std::string layers =
      "[layers]\ndeclividade = { dem = \"dem.tif\", reclass = [[0, inf, 1]] }\n"
      "solo = { vector = \"s.gpkg\", attribute = \"c\", values = { LVA = 1 } }\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"[grid]\nlike = \"declividade\"\ncrs = \"EPSG:31983\"\n" + layers,
       "[grid]: like takes the grid of a layer; leave out crs, pixel and extent, or like"},
      {"[grid]\ncrs = \"EPSG:31983\"\nclip = \"b.gpkg\"\n" + layers,
       "[grid]: give crs = \"EPSG:...\" and pixel = size together"},
      {"[grid]\ncrs = \"EPSG:31983\"\npixel = 30\n" + layers,
       "[grid]: crs and pixel need an extent = [xmin, ymin, xmax, ymax], or a clip"},
      {"[grid]\nlike = \"declividade\"\nclip_where = \"A = 1\"\n" + layers,
       "[grid]: clip_layer and clip_where go with clip"},
      {"[grid]\nlike = \"relevo\"\n" + layers,
       "[grid] (line 2): like must name a layer's role; the roles are declividade, solo"},
      {"[grid]\nlike = \"clima\"\n" + layers,
       "[grid]: like names clima, which [layers] does not hold"},
      {"[grid]\nlike = \"solo\"\n" + layers,
       "[grid]: like names solo, a polygon theme, which has no grid of its own"},
      {"[layers]\nclima = { file = \"c.tif\", resample = \"near\" }\n",
       "resample must be one of nearest, mode, bilinear, cubic, average, min, max, med"},
      {"[layers]\nsolo = { vector = \"s.gpkg\", attribute = \"c\", resample = \"mode\" }\n",
       "resample is for rasters and DEMs"},
      {"[layers]\nsolo = { file = \"s.tif\", encoding = \"ISO-8859-1\" }\n",
       "encoding is for a polygon theme's texts"},
      {"[layers]\nsolo = { file = \"s.tif\", exclude = { agua = \"Água\" } }\n",
       "layer solo, exclude agua: a raster holds numbers"},
      {"[layers]\nsolo = { file = \"s.tif\", values = { 24 = 1 }, exclude = { 24 = \"Urbana\" } "
       "}\n",
       "layer solo, exclude 24: the code has a grade in values too"},
      {"[layers]\nsolo = { file = \"s.tif\", exclude = { 24 = \"Urbana\" }, colours = { 33 = "
       "\"#3f7fff\" } }\n",
       "colours 33 (line 2): only excluded codes take a colour"},
      {"[layers]\nsolo = { file = \"s.tif\", exclude = { 24 = \"Urbana\" }, colours = { 24 = "
       "\"cinza\" } }\n",
       "a colour is written \"#rrggbb\""},
      {"[layers]\nsolo = { file = \"s.tif\", exclude = { 24 = \"\" } }\n",
       "the name must be a text"},
      {"[layers]\nsolo = { file = \"s.tif\", exclude = { 24 = \"A\", \"24.0\" = \"B\" } }\n",
       "the codes 24 and 24.0 are the same number"},
      {"[layers]\ndeclividade = { dem = \"d.tif\", reclass = [[0, inf, 1]], exclude = { 0 = "
       "\"Plano\" } }\n",
       "exclude is for codes of a raster or a polygon theme, not a slope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseStudy(c.text, "e.toml");
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  // What a layer holds decides its default resampling.
  const Study study = ParseStudy(
      "[layers]\ndeclividade = { dem = \"d.tif\", reclass = [[0, inf, 1]] }\n"
      "clima = { file = \"c.tif\", reclass = [[0, 900, 5], [900, inf, 1]] }\n"
      "cobertura_vegetal = { file = \"u.tif\", values = { 3 = 1 }, exclude = { 33 = \"Água\" } }\n"
      "app = \"app.tif\"\n",
      "e.toml");
  EXPECT_EQ(study.Layer(lkDeclividade)->Content(), LayerContent::Heights);
  EXPECT_EQ(study.Layer(lkClima)->Content(), LayerContent::Continuous);
  EXPECT_EQ(study.Layer(lkCoberturaVegetal)->Content(), LayerContent::Codes);
  EXPECT_EQ(study.Layer(lkAPP)->Content(), LayerContent::Codes);
  EXPECT_NE(study.Layer(lkCoberturaVegetal)->ExcludedNumber(33), nullptr);
  EXPECT_NE(study.Layer(lkCoberturaVegetal)->ExcludedText("33.0"), nullptr);
  EXPECT_EQ(study.Layer(lkCoberturaVegetal)->ExcludedNumber(3), nullptr);
}

}  // namespace
