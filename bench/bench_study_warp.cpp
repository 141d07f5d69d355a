// A study whose seven layers sit on another grid and CRS: seven Byte GeoTIFFs of
// grades in WGS 84 (0.00027 degrees, tiled 256 x 256, DEFLATE), and a study grid of
// 20000 x 20000 pixels of 30 m in SIRGAS 2000 / UTM 23S over them. In one run:
//
//   WarpedStudy       tav-batch --model tav on the study as it is: the run warps each
//                     layer onto the grid as it reads it
//   TwoStep           the plain two-step work: gdalwarp of each layer onto the same grid
//                     (-multi -wo NUM_THREADS=2 -et 0, nearest, into an uncompressed
//                     tiled GeoTIFF in a temporary folder), then tav-batch on the
//                     aligned layers; its time is the sum of the eight processes and
//                     its peak the largest of theirs
//
// Each process runs in a child; the counters give wall time and peak resident memory
// (the child's getrusage). Both runs get --mem 256. A summary of the ratio follows.
// The data set is kept in $TAV_BENCH_CACHE (default ~/.cache/tav-bench) and made only
// when missing.

#include <benchmark/benchmark.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ProcessTiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 20000;  // of the study's grid
constexpr double kPixel = 30;
// The study's grid in UTM 23S: 600 km square west, south and east of the zone's
// central meridian at 45° W, from 22° S southwards.
constexpr double kXmin = 200000, kYmax = 7566000;
// The layers' grid in WGS 84, wide enough to cover it.
constexpr double kWest = -48.2, kNorth = -21.9, kSourcePixel = 0.00027;
constexpr int kSourceWidth = 23700, kSourceHeight = 20800;
constexpr int kTile = 256;
const char* const kRoles[] = {"declividade", "solo", "cobertura_vegetal", "clima", "rocha",
                              "antropica",   "app"};

std::string Folder() { return BenchCacheRoot() + "/warp-study-" + std::to_string(kSize); }

std::string GridArguments() {
  return std::to_string(kXmin) + " " + std::to_string(kYmax - kSize * kPixel) + " " +
         std::to_string(kXmin + kSize * kPixel) + " " + std::to_string(kYmax);
}

// Grades 1 to 5 in blocks of a few hundred metres that differ per layer, with no
// data (0) in a band across the area, as a layer of a real study has around its basin.
void MakeDataSetHere() {
  const std::string folder = Folder();
  fs::create_directories(folder);
  std::fprintf(stderr, "making the warp data set in %s (once)\n", folder.c_str());
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  CPLStringList options;
  options.SetNameValue("TILED", "YES");
  options.SetNameValue("BLOCKXSIZE", std::to_string(kTile).c_str());
  options.SetNameValue("BLOCKYSIZE", std::to_string(kTile).c_str());
  options.SetNameValue("COMPRESS", "DEFLATE");
  options.SetNameValue("BIGTIFF", "IF_SAFER");
  std::string study = "name = \"Seven layers in WGS 84 onto UTM 23S, " + std::to_string(kSize) +
                      " x " + std::to_string(kSize) +
                      "\"\nmodel = \"tav\"\n[grid]\ncrs = \"EPSG:31983\"\npixel = 30\nextent = [" +
                      std::to_string(kXmin) + ", " + std::to_string(kYmax - kSize * kPixel) + ", " +
                      std::to_string(kXmin + kSize * kPixel) + ", " + std::to_string(kYmax) +
                      "]\n[layers]\n";
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSourceWidth) * kTile);
  for (int k = 0; k < 7; ++k) {
    const std::string file = folder + "/" + kRoles[k] + ".tif";
    GDALDatasetUniquePtr out(
        driver->Create(file.c_str(), kSourceWidth, kSourceHeight, 1, GDT_Byte, options.List()));
    if (!out) std::abort();
    double gt[6] = {kWest, kSourcePixel, 0, kNorth, 0, -kSourcePixel};
    out->SetGeoTransform(gt);
    out->SetSpatialRef(&wgs84);
    out->GetRasterBand(1)->SetNoDataValue(0);
    const int bx = 11 + 3 * k, by = 13 + 5 * k;
    for (int y0 = 0; y0 < kSourceHeight; y0 += kTile) {
      const int n = std::min(kTile, kSourceHeight - y0);
      for (int r = 0; r < n; ++r) {
        const int y = y0 + r;
        std::uint8_t* row = rows.data() + static_cast<std::size_t>(r) * kSourceWidth;
        for (int x = 0; x < kSourceWidth; ++x) {
          const bool noData = std::abs((x - y) % 9000) < 400;
          row[x] = noData ? 0 : static_cast<std::uint8_t>(1 + (x / bx + y / by + k * (x / 97)) % 5);
        }
      }
      if (out->GetRasterBand(1)->RasterIO(GF_Write, 0, y0, kSourceWidth, n, rows.data(),
                                          kSourceWidth, n, GDT_Byte, 0, 0, nullptr) != CE_None)
        std::abort();
    }
    study += std::string(kRoles[k]) + " = \"" + kRoles[k] + ".tif\"\n";
  }
  std::ofstream(folder + "/study.toml") << study;
  std::ofstream(folder + "/complete") << "made\n";
}

void MakeDataSet() {
  if (fs::exists(Folder() + "/complete")) return;
  if (InChild([] {
        MakeDataSetHere();
        return 0;
      }).status != 0) {
    std::fprintf(stderr, "could not make the data set in %s\n", Folder().c_str());
    std::exit(1);
  }
}

std::string OutputFile(const std::string& name) {
  return BenchCacheRoot() + "/out-" + name + ".tif";
}

void WarpedStudy(benchmark::State& state) {
  MakeDataSet();
  for (auto _ : state) {
    const std::string out = OutputFile("warped-study");
    ReportChild(state, "WarpedStudy",
                RunCommand({TAV_BATCH_PATH, "--model", "tav", "-q", "--mem", "256", "--out", out,
                            Folder() + "/study.toml"}));
    fs::remove(out);
  }
}

void TwoStep(benchmark::State& state) {
  MakeDataSet();
  for (auto _ : state) {
    char pattern[] = "/tmp/tav-bench-two-step-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
      state.SkipWithError("no temporary folder");
      return;
    }
    const std::string aligned = made;
    ChildResult total;
    total.status = 0;
    std::string study = "name = \"Seven aligned layers\"\nmodel = \"tav\"\n[layers]\n";
    const std::string grid = GridArguments();
    for (const char* role : kRoles) {
      const std::string target = aligned + "/" + role + ".tif";
      std::vector<std::string> args{TAV_GDALWARP, "-q", "-multi", "-wo",    "NUM_THREADS=2", "-et",
                                    "0",          "-r", "near",   "-t_srs", "EPSG:31983",    "-te"};
      std::size_t at = 0;
      for (std::size_t next; (next = grid.find(' ', at)) != std::string::npos; at = next + 1)
        args.push_back(grid.substr(at, next - at));
      args.push_back(grid.substr(at));
      for (const std::string& word :
           {std::string("-ts"), std::to_string(kSize), std::to_string(kSize), std::string("-co"),
            std::string("TILED=YES"), std::string("-co"), std::string("BIGTIFF=IF_SAFER"),
            Folder() + "/" + role + ".tif", target})
        args.push_back(word);
      const ChildResult step = RunCommand(args);
      total.seconds += step.seconds;
      total.cpuSeconds += step.cpuSeconds;
      total.peakMiB = std::max(total.peakMiB, step.peakMiB);
      if (step.status != 0) total.status = step.status;
      study += std::string(role) + " = \"" + target + "\"\n";
    }
    std::ofstream(aligned + "/study.toml") << study;
    const std::string out = OutputFile("two-step");
    const ChildResult run = RunCommand({TAV_BATCH_PATH, "--model", "tav", "-q", "--mem", "256",
                                        "--out", out, aligned + "/study.toml"});
    total.seconds += run.seconds;
    total.cpuSeconds += run.cpuSeconds;
    total.peakMiB = std::max(total.peakMiB, run.peakMiB);
    if (run.status != 0) total.status = run.status;
    ReportChild(state, "TwoStep", total);
    fs::remove(out);
    fs::remove_all(aligned);
  }
}

void Once(benchmark::internal::Benchmark* benchmark) {
  benchmark->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  Once(benchmark::RegisterBenchmark("WarpedStudy", WarpedStudy));
  Once(benchmark::RegisterBenchmark("TwoStep", TwoStep));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintChildSummary();
  const auto& results = ChildResults();
  const auto ours = results.find("WarpedStudy");
  const auto plain = results.find("TwoStep");
  if (ours != results.end() && plain != results.end()) {
    std::printf("  warped study / two-step = %.2f (target <= 0.6), peak %.1f MiB (budget 256)\n",
                ours->second.seconds / plain->second.seconds, ours->second.peakMiB);
  }
  return 0;
}
