#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const std::string command = "cd " + Quote(dir.path()) + " && " + Quote(TAV_BATCH_PATH) + " " +
                              args + " >" + Quote(dir / "stdout") + " 2>" + Quote(dir / "stderr");
  const int status = std::system(command.c_str());
  const Bytes out = ReadFileBytes(dir / "stdout");
  const Bytes err = ReadFileBytes(dir / "stderr");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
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
  EXPECT_EQ(ColoursOf(map), (std::vector<std::vector<Colour>>{
                                {FragilityPalette[1], FragilityPalette[4], FragilityPalette[4]},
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

// The rows of the table for each model: the five classes, then white, black and none
// where there are any; each share is of the pixels the run painted. The first pixel
// holds grades of 5, the pixel below the middle lacks its slope, the rest are 1.
TEST(BatchToolTest, StatsRowsAndSharesOfEachModel) {
  struct Case {
    const char* model;
    std::string out;
  };
  for (const Case& c : {
           // TAV: 135 is above every class and comes before any pick: none. The pixel
           // without data is not painted and not counted.
           Case{"tav",
                "135\nclass\tpixels\tpercent\n1\t4\t80.00\n2\t0\t0.00\n3\t0\t0.00\n"
                "4\t0\t0.00\n5\t0\t0.00\nnone\t1\t20.00\n"},
           // ROSS: index 0, four grades of 1 or no data, is white; every pixel counts.
           Case{"ross",
                "624\nclass\tpixels\tpercent\n1\t0\t0.00\n2\t0\t0.00\n3\t0\t0.00\n"
                "4\t0\t0.00\n5\t1\t16.67\nwhite\t5\t83.33\n"},
           // CREPANI: no slope is black; every pixel counts.
           Case{"crepani",
                "51.8\nclass\tpixels\tpercent\n1\t0\t0.00\n2\t4\t66.67\n"
                "3\t0\t0.00\n4\t0\t0.00\n5\t1\t16.67\nblack\t1\t16.67\n"},
       }) {
    SCOPED_TRACE(c.model);
    TempDir dir;
    std::vector<GradeGrid> grids(kLayerKindCount, GradeGrid{{5, 1, 1}, {1, 1, 1}});
    grids[lkDeclividade] = {{5, 1, 1}, {1, 255, 1}};
    WriteBasin(dir / "basin", grids, MakeColour(0, 0, 255));
    const CommandResult r = RunBatch(dir, std::string("--stats --model ") + c.model + " basin");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The table of --stats=FILE takes the form its name asks for, as a study's does; a
// name that asks for none is refused before the run, and nothing is written.
TEST(BatchToolTest, StatsFileFollowsItsExtension) {
  // ROSS on the hand-made basin: two pixels of index 0 (all grades 1, and the pixel
  // without data) are white.
  const std::string tabs =
      "class\tpixels\tpercent\n1\t0\t0.00\n2\t0\t0.00\n3\t0\t0.00\n4\t2\t33.33\n"
      "5\t2\t33.33\nwhite\t2\t33.33\n";
  const std::string commas =
      "class,pixels,percent\n1,0,0.00\n2,0,0.00\n3,0,0.00\n4,2,33.33\n5,2,33.33\n"
      "white,2,33.33\n";
  const std::string json =
      "[\n"
      "  {\"class\": \"1\", \"pixels\": 0, \"percent\": 0.00},\n"
      "  {\"class\": \"2\", \"pixels\": 0, \"percent\": 0.00},\n"
      "  {\"class\": \"3\", \"pixels\": 0, \"percent\": 0.00},\n"
      "  {\"class\": \"4\", \"pixels\": 2, \"percent\": 33.33},\n"
      "  {\"class\": \"5\", \"pixels\": 2, \"percent\": 33.33},\n"
      "  {\"class\": \"white\", \"pixels\": 2, \"percent\": 33.33}\n"
      "]\n";
  struct Case {
    std::string file;
    std::string table;
  };
  for (const Case& c : {Case{"t.csv", commas}, Case{"T.CSV", commas}, Case{"t.json", json},
                        Case{"t.txt", tabs}, Case{"t.tsv", tabs}}) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    WriteHandMadeBasin(dir / "basin");
    const CommandResult r = RunBatch(dir, "--model ross --out m.bmp --stats=" + c.file + " basin");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "500\n");
    EXPECT_EQ(TextOf(dir / c.file), c.table);
  }

  for (const std::string file : {"t.xlsx", "t", "t.csv.bak", "t.jsonl"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    WriteHandMadeBasin(dir / "basin");
    const CommandResult r = RunBatch(dir, "--model ross --out m.bmp --stats=" + file + " basin");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tav-batch: " + file +
                         ": the class table is written as .csv, .json, or .txt or .tsv (separated "
                         "by tabs); name the file so\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "m.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / file));
  }
}

// A basin folder's map is a BMP file, and its name says so: another name is refused
// before the run, with the name to give instead.
TEST(BatchToolTest, MapOfABasinFolderMustEndInBmp) {
  struct Case {
    std::string out;
    std::string instead;
  };
  for (const Case& c : {Case{"x.png", "x.bmp"}, Case{"x.tif", "x.bmp"}, Case{"x", "x.bmp"},
                        Case{"maps/x.bmp.png", "maps/x.bmp.bmp"}}) {
    SCOPED_TRACE(c.out);
    TempDir dir;
    WriteHandMadeBasin(dir / "basin");
    std::filesystem::create_directories(dir / "maps");
    const CommandResult r = RunBatch(dir, "--model tav --out " + c.out + " basin");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tav-batch: The map \"" + c.out +
                         "\" must end in .bmp: a basin folder's map is a BMP file; give --out " +
                         c.instead + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / c.out));
    EXPECT_FALSE(std::filesystem::exists(dir / c.instead));
  }
  for (const char* out : {"x.bmp", "X.BMP"}) {
    SCOPED_TRACE(out);
    TempDir dir;
    WriteHandMadeBasin(dir / "basin");
    const CommandResult r = RunBatch(dir, std::string("--model tav --out ") + out + " basin");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    RasterImage map;
    map.LoadBmp(dir / out);
    EXPECT_EQ(map.Width(), 3);
  }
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
  // The message names the file that failed.
  EXPECT_EQ(r.err, "tav-batch: basin/Solo.bmp: Bitmap image is not valid\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "m.bmp"));

  // A run-length compressed layer: the message says so and what to do.
  WriteHandMadeBasin(dir / "basin");
  Bytes soil = ReadFileBytes(dir / "basin/Solo.bmp");
  soil[30] = 1;  // BI_RLE8
  WriteFileBytes(dir / "basin/Solo.bmp", soil);
  const CommandResult rle = RunBatch(dir, "--model tav --out m.bmp basin");
  EXPECT_EQ(rle.exitCode, 1);
  EXPECT_EQ(rle.err,
            "tav-batch: basin/Solo.bmp: Bitmap image is not valid (RLE compression is not read; "
            "save the layer as an uncompressed BMP, for example with ImageMagick: convert "
            "LAYER.bmp -compress none BMP3:NEW.bmp)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "m.bmp"));
}

// What a user may point the tool at by mistake: each case fails with a message,
// exit 1, and destroys nothing.
TEST(BatchToolTest, FilesThatMustNotBeTouchedAreRefused) {
  TempDir dir;
  WriteHandMadeBasin(dir / "basin");
  const Bytes soil = ReadFileBytes(dir / "basin/Solo.bmp");
  ASSERT_EQ(::link((dir / "basin/Solo.bmp").c_str(), (dir / "hard.bmp").c_str()), 0);
  std::filesystem::create_symlink(dir / "basin/Solo.bmp", dir / "soft.bmp");
  ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir / "null.bmp");
  struct Case {
    std::string args;
    std::string err;
  };
  const std::string solo = dir / "basin/Solo.bmp";
  for (const Case& c : {
           Case{"--model tav --out basin/Solo.bmp basin",
                "tav-batch: The output \"basin/Solo.bmp\" is the input \"basin/Solo.bmp\"; choose "
                "another output file\n"},
           Case{"--model ross --out hard.bmp basin",
                "tav-batch: The output \"hard.bmp\" is the input \"basin/Solo.bmp\"; choose "
                "another output file\n"},
           Case{"--model tav --out soft.bmp basin",
                "tav-batch: The output \"soft.bmp\" is the input \"basin/Solo.bmp\"; choose "
                "another output file\n"},
           Case{"--model tav --out fifo.bmp basin",
                "tav-batch: Cannot create file \"fifo.bmp\". Not a regular file\n"},
           // Never /dev/null itself: a writer that got this wrong would replace the device.
           Case{"--model tav --out null.bmp basin",
                "tav-batch: Cannot create file \"null.bmp\". Not a regular file\n"},
           Case{"--model tav --stats=basin/Solo.bmp basin",
                "tav-batch: The output \"basin/Solo.bmp\" is the input \"basin/Solo.bmp\"; choose "
                "another output file\n"},
       }) {
    SCOPED_TRACE(c.args);
    const CommandResult r = RunBatch(dir, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFileBytes(solo), soil);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.bmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "soft.bmp"));

  // A layer that is a FIFO is refused at once instead of waiting for a writer.
  std::filesystem::remove(dir / "basin/Clima.bmp");
  ASSERT_EQ(::mkfifo((dir / "basin/Clima.bmp").c_str(), 0600), 0);
  const CommandResult r = RunBatch(dir, "--model tav --out m.bmp basin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "tav-batch: Cannot open file \"basin/Clima.bmp\". Not a regular file\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "m.bmp"));
}

// Runs a shell command in `dir` and gives its exit code.
int Shell(const TempDir& dir, const std::string& command) {
  const int status = std::system(("cd " + Quote(dir.path()) + " && " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A result that cannot be written is a failure that says what and where, and
// the file that was there stays as it was.
TEST(BatchToolTest, WriteFailuresSayWhatAndWhere) {
  TempDir dir;
  WriteUniformBasin(dir / "basin", GradeGrid(40, std::vector<int>(40, 2)), MakeColour(0, 0, 255));
  const std::string batch = Quote(TAV_BATCH_PATH);

  EXPECT_EQ(Shell(dir, batch + " --model tav --out m.bmp basin >/dev/full 2>err"), 1);
  EXPECT_EQ(TextOf(dir / "err"),
            "tav-batch: cannot write the results to standard output (No space left on device)\n");

  // At most 1024 bytes a file: the message fits, the 4854-byte map does not.
  const Bytes old(300, 9);
  WriteFileBytes(dir / "m.bmp", old);
  EXPECT_EQ(Shell(dir, "ulimit -f 2; " + batch + " --model tav --out m.bmp basin 2>err"), 1);
  EXPECT_EQ(TextOf(dir / "err"), "tav-batch: m.bmp: Stream write error (File too large)\n");
  EXPECT_EQ(ReadFileBytes(dir / "m.bmp"), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
            3);  // basin, m.bmp, err

  // A folder that takes no new files, holding a map that may be written: the map is
  // written in place, and the tool says so. Permissions bind root only once it is somebody else.
  const std::string asOther =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "m.bmp").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  TempDir messages;
  ASSERT_EQ(::chmod(messages.path().c_str(), 0777), 0);
  const int status = Shell(dir, asOther + batch + " --model tav --out m.bmp basin >/dev/null 2>" +
                                    Quote(messages / "err"));
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TextOf(messages / "err"),
            "tav-batch: \"m.bmp\" is written in place: its folder takes no new files\n");
  RasterImage map;
  map.LoadBmp(dir / "m.bmp");
  EXPECT_EQ(map.Width(), 40);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// A base map far larger than the layers, mostly a hole in the file: the run costs
// only the part of it the map keeps.
TEST(BatchToolTest, AHugeSparseBaseMapCostsOnlyThePartUsed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident memory means little under AddressSanitizer";
#endif
  TempDir dir;
  WriteUniformBasin(dir / "basin", GradeGrid(40, std::vector<int>(40, 2)), MakeColour(0, 0, 255));
  constexpr std::int32_t kSide = 20000;
  Bytes header = MakeBmp({1, 1}, [](std::int32_t, std::int32_t) { return kWhite; });
  header.resize(54);
  const std::uint64_t size = 54 + StrideFor24Bit(kSide) * kSide;
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      header[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(2, static_cast<std::uint32_t>(size));
  put(18, kSide);
  put(22, kSide);
  put(34, static_cast<std::uint32_t>(size - 54));
  WriteFileBytes(dir / "basin/Vazio.bmp", header);
  ASSERT_EQ(::truncate((dir / "basin/Vazio.bmp").c_str(), static_cast<off_t>(size)), 0);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.path().c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) ::_exit(90);
    ::execl(TAV_BATCH_PATH, TAV_BATCH_PATH, "-q", "--model", "tav", "--out", "m.bmp", "basin",
            static_cast<char*>(nullptr));
    ::_exit(91);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kilobytes";  // the whole base map would be 1.2 GB
  RasterImage map;
  map.LoadBmp(dir / "m.bmp");
  EXPECT_EQ(map.Width(), 40);
  EXPECT_EQ(map.Height(), 40);
}

TEST(BatchToolTest, UsageErrorsExitWithTwo) {
  TempDir dir;
  WriteHandMadeBasin(dir / "basin");
  for (const char* args :
       {"", "basin", "--model tav", "--model nope basin", "--model", "--model tav --bogus basin",
        "--model tav basin other", "--model tav --out", "--model tav --model ross basin",
        "--model tav --out a.bmp --out b.bmp basin", "--model tav --out '' basin",
        "--model tav --stats --stats basin", "--model tav --stats= basin",
        "--model tav --stats m.txt basin", "--model tav -q -q basin", "--model 2 basin",
        // What is for a study's map only.
        "--model tav --no-overviews basin", "--model tav --report f.pdf basin",
        "--model tav --csv-style=br basin",
        "--model tav --zones z.gpkg --zone-stats=z.csv basin"}) {
    SCOPED_TRACE(args);
    const CommandResult r = RunBatch(dir, args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: tav-batch"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
