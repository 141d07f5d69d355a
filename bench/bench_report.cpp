// The map sheet of a class map of a billion pixels: a 32000 x 32000 GeoTIFF as
// TAV writes it (tiled 256 x 256, DEFLATE), its classes the Rio Cotia basin's
// slope grades tiled mirrored over it, so that it compresses like a real map. In one run:
//
//   SheetPdf      tav-report MAP.tif SHEET.pdf
//   SheetPng      tav-report MAP.tif SHEET.png
//   PlainRead     the plain work in C++: the map read once, strip by strip, with GDAL
//
// Each case runs once in a child process; the counters give its wall time,
// processor time and peak resident memory. A summary of the ratios follows. The
// map is kept in $TAV_BENCH_CACHE (default ~/.cache/tav-bench) and made only when missing.

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BasinDataSets.h"
#include "ClassMapWriter.h"
#include "LayerSet.h"
#include "ProcessTiming.h"
#include "StudyEngine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 32000;
constexpr int kStripRows = 1024;

std::string Folder() { return BenchCacheRoot() + "/sheet-" + std::to_string(kSize); }
std::string MapPath() { return Folder() + "/mapa.tif"; }

// Mirrored tiling: 0 1 .. n-1 n-1 .. 1 0 0 1 ..
std::int32_t Mirror(std::int32_t i, std::int32_t n) {
  const std::int32_t period = 2 * n;
  const std::int32_t r = i % period;
  return r < n ? r : period - 1 - r;
}

void MakeMapHere() {
  fs::create_directories(Folder());
  std::fprintf(stderr, "making the %d x %d class map in %s (once)\n", kSize, kSize,
               Folder().c_str());
  const std::string basinRoot = BenchCacheRoot() + "/basins";
  if (StateOfBasinFolder(basinRoot, bnCotia) != bsComplete) WriteBasinDataSet(basinRoot, bnCotia);
  LayerSet basin;
  basin.CreateSlots();
  LoadBasinFolder(basin, BasinFolderBelow(basinRoot, bnCotia));
  const RasterImage& slope = basin.Layer(lkDeclividade);

  ClassMapLayout layout;
  layout.width = kSize;
  layout.height = kSize;
  layout.geoTransform = std::array<double, 6>{300000, 30, 0, 7500000, 0, -30};
  OGRSpatialReference srs;
  srs.importFromEPSG(31983);
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  layout.crsWkt = wkt;
  CPLFree(wkt);
  layout.classes = FragilityMapClasses();
  layout.metadata = {{"TAV_MODEL", "tav"},
                     {"TAV_STUDY_NAME", "Cotia, ladrilhado a 32000 x 32000"},
                     {"TAV_INPUT_DECLIVIDADE",
                      "declividade.tif; 1 bytes; modified "
                      "2026-12-15T09:00:00Z"}};
  CPLSetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS");
  ClassMapWriter writer(MapPath(), layout);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSize) * kStripRows);
  for (int y0 = 0; y0 < kSize; y0 += kStripRows) {
    const int n = std::min(kStripRows, kSize - y0);
    for (int r = 0; r < n; ++r) {
      const std::uint8_t* source = slope.ScanRow(Mirror(y0 + r, slope.Height()));
      std::uint8_t* row = rows.data() + static_cast<std::size_t>(r) * kSize;
      for (int x = 0; x < kSize; ++x) {
        const Grade grade = GradeAt(source, Mirror(x, slope.Width()));
        row[x] = grade >= 1 && grade <= 5 ? grade : 0;
      }
    }
    writer.WriteRows(y0, n, rows.data());
  }
  writer.Commit();
  std::ofstream(Folder() + "/complete") << "made\n";
}

// The map is made in a child process: a child forked later starts with the
// parent's resident memory, which would count in its peak.
void MakeMap() {
  if (fs::exists(Folder() + "/complete")) return;
  if (InChild([] {
        MakeMapHere();
        return 0;
      }).status != 0) {
    std::fprintf(stderr, "could not make the class map in %s\n", Folder().c_str());
    std::exit(1);
  }
}

// The plain work: the map read once, strip by strip, every block decoded once.
int PlainRead() {
  GDALAllRegister();
  GDALDatasetUniquePtr map(GDALDataset::Open(MapPath().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!map) return 1;
  GDALRasterBand* band = map->GetRasterBand(1);
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(kSize) * kStripRows);
  std::uint64_t sum = 0;
  for (int y0 = 0; y0 < kSize; y0 += kStripRows) {
    const int n = std::min(kStripRows, kSize - y0);
    if (band->RasterIO(GF_Read, 0, y0, kSize, n, strip.data(), kSize, n, GDT_Byte, 0, 0, nullptr) !=
        CE_None)
      return 1;
    band->FlushCache(false);
    sum += strip[static_cast<std::size_t>(n - 1) * kSize];
  }
  benchmark::DoNotOptimize(sum);
  return 0;
}

void Sheet(benchmark::State& state, const std::string& extension) {
  MakeMap();
  for (auto _ : state) {
    ReportChild(state, "Sheet" + extension,
                RunCommand({TAV_REPORT_PATH, MapPath(), Folder() + "/folha." + extension}));
  }
}

void Plain(benchmark::State& state) {
  MakeMap();
  for (auto _ : state) ReportChild(state, "PlainRead", InChild(PlainRead));
}

}  // namespace

int main(int argc, char** argv) {
  for (benchmark::internal::Benchmark* b :
       {benchmark::RegisterBenchmark("SheetPdf", Sheet, std::string("pdf")),
        benchmark::RegisterBenchmark("SheetPng", Sheet, std::string("png")),
        benchmark::RegisterBenchmark("PlainRead", Plain)}) {
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintChildSummary();
  const auto& results = ChildResults();
  const auto plain = results.find("PlainRead");
  for (const char* sheet : {"Sheetpdf", "Sheetpng"}) {
    const auto found = results.find(sheet);
    if (found != results.end() && plain != results.end())
      std::printf("  %s / plain read = %.2f\n", sheet,
                  found->second.seconds / plain->second.seconds);
  }
  return 0;
}
