// A study run stays within its memory budget on a raster several times larger
// than the budget: the peak resident memory of a tav-study child, as the system
// reports it to its parent. The layers are sparse tiled GeoTIFFs (tiles never
// written read as no data), so the files stay small on disk.
//
// Not in the sanitizer build: its shadow memory counts as resident.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "StudyTestSupport.h"
#include "TestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAV_UNDER_ASAN 1
#endif

namespace {

struct ChildRun {
  int status = -1;
  long peakKiB = 0;
};

// Runs the program in a child; `largestFile` caps the size of any file it writes
// (RLIMIT_FSIZE: a larger write kills it with SIGXFSZ).
ChildRun RunChild(const std::vector<std::string>& args, const std::string& outFile,
                  rlim_t largestFile = RLIM_INFINITY) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* out = std::freopen(outFile.c_str(), "w", stdout);
    (void)out;
    const struct rlimit limit { largestFile, largestFile };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ChildRun run;
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKiB = usage.ru_maxrss;  // KiB on Linux
  }
  return run;
}

TEST(StudyMemory, PeakResidentMemoryStaysWithinTheBudget) {
#ifdef TAV_UNDER_ASAN
  GTEST_SKIP() << "resident memory means nothing under AddressSanitizer";
#endif
  TempDir dir;
  // 24000 x 16000 Byte pixels: 366 MiB a layer, seven layers read, and a map of the
  // same size written, against a budget of 96 MiB. The first 512 rows hold grades
  // that vary along the row; the tiles below them are never written.
  constexpr int kWidth = 24000, kHeight = 16000, kBudgetMiB = 96;
  GeoTiffLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.noData = 255;
  layout.creationOptions = {"TILED=YES", "COMPRESS=DEFLATE", "SPARSE_OK=TRUE", "BIGTIFF=YES"};
  WriteGeoTiff(dir / "grades.tif", layout);
  {
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open((dir / "grades.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    ASSERT_TRUE(dataset);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kWidth) * 512);
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<std::uint8_t>(1 + (i / 7 + i / kWidth) % 5);
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kWidth, 512, rows.data(), kWidth,
                                                  512, GDT_Byte, 0, 0, nullptr),
              CE_None);
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* role :
       {"declividade", "solo", "cobertura_vegetal", "clima", "rocha", "antropica", "app"}) {
    files.emplace_back(role, "grades.tif");
  }
  WriteText(dir / "big.toml", StudyText("tav", files));

  const ChildRun run = RunChild({TAV_STUDY_PATH, "-q", "--mem", std::to_string(kBudgetMiB), "--out",
                                 dir / "big.tif", dir / "big.toml"},
                                dir / "stdout");
  ASSERT_EQ(run.status, 0);
  const Bytes out = ReadFileBytes(dir / "stdout");
  EXPECT_EQ(std::string(out.begin(), out.end()),
            "135\n");  // all grades 5 somewhere in the top rows
  EXPECT_GT(run.peakKiB, 0);
  EXPECT_LE(run.peakKiB, kBudgetMiB * 1024L) << "peak " << run.peakKiB / 1024 << " MiB";
  GDALDatasetUniquePtr map(
      GDALDataset::Open((dir / "big.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->GetRasterXSize(), kWidth);
  EXPECT_EQ(map->GetRasterYSize(), kHeight);
}

// A DEM study at a small budget: the slope is taken window by window inside the
// run, so no file of the slope is written (the run may write no file larger than
// the map, 4 MiB here, where a slope file would take 144 MiB) and the peak stays
// within the budget.
TEST(StudyMemory, ADemStudyWritesNoSlopeFileAndStaysWithinTheBudget) {
#ifdef TAV_UNDER_ASAN
  GTEST_SKIP() << "resident memory means nothing under AddressSanitizer";
#endif
  TempDir dir;
  constexpr int kSize = 6000, kBudgetMiB = 96;
  GeoTiffLayout layout;
  layout.width = kSize;
  layout.height = kSize;
  layout.type = GDT_Float32;
  layout.creationOptions = {"TILED=YES", "COMPRESS=DEFLATE", "SPARSE_OK=TRUE"};
  WriteGeoTiff(dir / "dem.tif", layout);
  {
    // Hills in the top 512 rows; the tiles below read as 0, flat.
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open((dir / "dem.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    ASSERT_TRUE(dataset);
    std::vector<float> rows(static_cast<std::size_t>(kSize) * 512);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double x = static_cast<double>(i % kSize), y = static_cast<double>(i / kSize);
      rows[i] = static_cast<float>(800 + 60 * std::sin(x / 40) * std::cos(y / 55));
    }
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kSize, 512, rows.data(), kSize,
                                                  512, GDT_Float32, 0, 0, nullptr),
              CE_None);
  }
  WriteText(dir / "dem.toml",
            "name = \"Declividade\"\n[model]\nweights = { declividade = 1 }\n[layers]\n"
            "declividade = { dem = \"dem.tif\", reclass = [[0, 6, 1], [6, 12, 2], [12, 20, 3], "
            "[20, 30, 4], [30, inf, 5]] }\n");
  const ChildRun run = RunChild({TAV_STUDY_PATH, "-q", "--mem", std::to_string(kBudgetMiB), "--out",
                                 dir / "dem.tif.map.tif", dir / "dem.toml"},
                                dir / "stdout", rlim_t{4} << 20);
  ASSERT_EQ(run.status, 0) << "a file larger than 4 MiB was written, or the run failed";
  EXPECT_LE(run.peakKiB, kBudgetMiB * 1024L) << "peak " << run.peakKiB / 1024 << " MiB";
  GDALDatasetUniquePtr map(
      GDALDataset::Open((dir / "dem.tif.map.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->GetRasterXSize(), kSize);
}

}  // namespace
