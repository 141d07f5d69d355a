#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "BasinCatalog.h"
#include "Models.h"
#include "TestSupport.h"

namespace {

struct CommandResult {
  int exitCode;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs tav-batch with `args` in `dir`, stderr not a terminal.
CommandResult RunBatch(const TempDir& dir, const std::string& args) {
  const std::string command = "cd " + Quote(dir.path()) + " && " + Quote(TAV_BATCH_PATH) + " " + args + " >" +
                              Quote(dir / "stdout") + " 2>" + Quote(dir / "stderr");
  const int status = std::system(command.c_str());
  const Bytes out = ReadFileBytes(dir / "stdout");
  const Bytes err = ReadFileBytes(dir / "stderr");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

const GradeGrid kSlope = {{1, 2, 5}, {3, 255, 4}};
const GradeGrid kOthers = {{1, 2, 1}, {1, 1, 1}};

void WriteHandMadeBasin(const std::string& folder) {
  std::vector<GradeGrid> grids(kLayerKindCount, kOthers);
  grids[lkDeclividade] = kSlope;
  WriteBasin(folder, grids, MakeColour(0, 0, 255));
}

TEST(BatchToolTest, WritesTheMapAndPrintsTheMaximum) {
  TempDir dir;
  WriteHandMadeBasin(dir / "basin");
  const CommandResult r = RunBatch(dir, "--model tav --out m.bmp basin");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // slope 1 → 27; (2,2,...) → 7*2+2+12+2+2+10+12 = 54; slope 5 → 55; slope 3 → 41; slope 4 → 48
  EXPECT_EQ(r.out, "55\n");
  RasterImage map;
  map.LoadBmp(dir / "m.bmp");
  const Colour blue = MakeColour(0, 0, 255);
  EXPECT_EQ(ColoursOf(map), (std::vector<std::vector<Colour>>{{FragilityPalette[1], FragilityPalette[4], FragilityPalette[4]},
                                                              {FragilityPalette[2], blue, FragilityPalette[3]}}));
}

TEST(BatchToolTest, DefaultOutputAndStatsTable) {
  TempDir dir;
  WriteHandMadeBasin(dir / "basin");
  const CommandResult r = RunBatch(dir, "--stats --model tav " + Quote(dir / "basin/"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "55\n"
            "class\tpixels\tpercent\n"
            "1\t1\t20.00\n"
            "2\t1\t20.00\n"
            "3\t1\t20.00\n"
            "4\t2\t40.00\n"
            "5\t0\t0.00\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "Mapa_TAV.bmp"));
}

TEST(BatchToolTest, SameMapAsTheCoreRun) {
  TempDir dir;
  WriteHandMadeBasin(dir / "basin");
  ASSERT_EQ(RunBatch(dir, "--model tav --out batch.bmp basin").exitCode, 0);
  LayerSet layers;
  layers.CreateSlots();
  LoadBasinFolder(layers, dir / "basin/");
  NullOutlets quiet;
  RunModel(fmTav, layers, quiet.Outlets(), dir / "core.bmp");
  EXPECT_EQ(ReadFileBytes(dir / "batch.bmp"), ReadFileBytes(dir / "core.bmp"));
}

TEST(BatchToolTest, BrokenBasinExitsWithTheMessage) {
  TempDir dir;
  WriteHandMadeBasin(dir / "basin");
  WriteFileBytes(dir / "basin/Solo.bmp", Bytes(20, 'x'));
  const CommandResult r = RunBatch(dir, "--model tav --out m.bmp basin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tav-batch: Bitmap image is not valid\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "m.bmp"));
}

TEST(BatchToolTest, UsageErrorsExitWithTwo) {
  TempDir dir;
  WriteHandMadeBasin(dir / "basin");
  for (const char* args : {"", "basin", "--model tav", "--model nope basin", "--model", "--model tav --bogus basin",
                           "--model tav basin other", "--model tav --out"}) {
    SCOPED_TRACE(args);
    const CommandResult r = RunBatch(dir, args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: tav-batch"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
