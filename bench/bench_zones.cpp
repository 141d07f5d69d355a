// Areas per zone over a map at the size of a state: a 20000 x 20000 class map that
// TAV wrote (tiled 256 x 256, DEFLATE) and 1,000 zones in SIRGAS 2000 degrees over
// its UTM grid (900 jagged cells that tile the map, 64 vertices each, and 100
// nested blobs of 200 vertices). In one run:
//
//   PlainRead             the plain work: the map read once with GDAL, strip by
//                         strip of whole rows of tiles, in C++ on one thread
//   ZoneStats/mem<N>      tav-batch --zones ... --zone-stats=T.csv --mem N MAP.tif,
//                         which hands the map to tav-study: the zones prepared,
//                         the map read once and counted, the table written
//   StudyRun/...          a study whose one layer is that map (a model of its own
//                         that gives grade g class g) run by tav-batch: "zones"
//                         counts the zones in the run's own pass, "plain" does
//                         not, "no-overviews" writes its map without overviews;
//                         so the zones' and the overviews' share of a run shows
//
// Each case runs in a child process (the plain read with a block cache of 1 MiB, its
// fastest); the counters give its wall time and peak
// resident memory (the child's getrusage). A summary of the ratios follows. The
// map and zones are made in a temporary folder when the benchmark starts and
// removed when it ends (kept with TAV_BENCH_KEEP set, to run tav-batch on them by hand).

#include <benchmark/benchmark.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "ClassMapWriter.h"
#include "ProcessTiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 20000;
constexpr int kCells = 30;        // 30 x 30 cells that tile the map
constexpr int kBlobs = 100;       // and 100 zones nested in them
constexpr int kPerSide = 16;      // vertices per side of a cell
constexpr int kBlobPoints = 200;  // vertices of a blob
const std::array<double, 6> kGeoTransform = {300000, 30, 0, 7500000, 0, -30};

std::string& Folder() {
  static std::string folder;
  return folder;
}
std::string MapPath() { return Folder() + "/mapa.tif"; }
std::string ZonesPath() { return Folder() + "/zonas.gpkg"; }
std::string StudyPath() { return Folder() + "/estudo.toml"; }

// A study of one layer, the map, whose model gives each grade its own class.
void WriteStudy() {
  std::FILE* study = std::fopen(StudyPath().c_str(), "w");
  if (study == nullptr) return;
  std::fputs("name = \"Zonas\"\n[model]\nweights = { clima = 1 }\n[layers]\nclima = \"mapa.tif\"\n",
             study);
  std::fclose(study);
}

// A hash of a few integers, as a number in [0, 1).
double Noise(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) {
  std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^
                    (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                    (c + 0x165667B19E3779F9ull) * 0x27D4EB2F165667C5ull;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return static_cast<double>(h >> 11) / static_cast<double>(1ull << 53);
}

// Five classes in broad regions with speckle, as a map of 30 m pixels has, and no
// data outside an ellipse.
void WriteMap() {
  ClassMapLayout layout;
  layout.width = kSize;
  layout.height = kSize;
  layout.geoTransform = kGeoTransform;
  OGRSpatialReference srs;
  srs.importFromEPSG(31983);
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  layout.crsWkt = wkt;
  CPLFree(wkt);
  const char* names[] = {"Muito Fraca", "Fraca", "Média", "Forte", "Muito Forte"};
  for (int c = 1; c <= 5; ++c)
    layout.classes.push_back(
        {static_cast<std::uint8_t>(c), names[c - 1], static_cast<std::uint8_t>(50 * c), 100, 100});
  layout.metadata = {{"TAV_MODEL", "tav"}, {"TAV_STUDY_NAME", "bench"}};
  ClassMapWriter writer(MapPath(), layout);

  std::vector<double> columnWave(kSize), rowWave(kSize), diagonal(3 * kSize);
  for (int i = 0; i < kSize; ++i) {
    columnWave[static_cast<std::size_t>(i)] = std::sin(i / 523.0);
    rowWave[static_cast<std::size_t>(i)] = std::cos(i / 611.0);
  }
  for (int i = 0; i < 3 * kSize; ++i) diagonal[static_cast<std::size_t>(i)] = std::sin(i / 97.0);
  constexpr int kStrip = 256;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSize) * kStrip);
  for (int y0 = 0; y0 < kSize; y0 += kStrip) {
    const int n = std::min(kStrip, kSize - y0);
    for (int r = 0; r < n; ++r) {
      const int y = y0 + r;
      const double dy = (y - kSize / 2.0) / (0.48 * kSize);
      for (int x = 0; x < kSize; ++x) {
        const double dx = (x - kSize / 2.0) / (0.5 * kSize);
        std::uint8_t value = 0;
        if (dx * dx + dy * dy < 1) {
          const double v =
              columnWave[static_cast<std::size_t>(x)] * rowWave[static_cast<std::size_t>(y)] +
              0.5 * diagonal[static_cast<std::size_t>(x + 2 * y) % diagonal.size()] +
              0.6 * Noise(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
          value = static_cast<std::uint8_t>(
              std::clamp(1 + static_cast<int>((v + 1.5) * 5 / 3.1), 1, 5));
        }
        rows[static_cast<std::size_t>(r) * kSize + static_cast<std::size_t>(x)] = value;
      }
    }
    writer.WriteRows(y0, n, rows.data());
  }
  writer.Commit();
}

// The lattice point (i, j) of the cells, in pixels, moved a little.
std::pair<double, double> LatticePoint(int i, int j) {
  const double step = static_cast<double>(kSize) / kCells;
  const bool inner = i > 0 && i < kCells && j > 0 && j < kCells;
  const double jx =
      inner ? (Noise(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), 1) - 0.5) * 0.3 *
                  step
            : 0;
  const double jy =
      inner ? (Noise(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), 2) - 0.5) * 0.3 *
                  step
            : 0;
  return {i * step + jx, j * step + jy};
}

// The points of the side from lattice point a to b, without b; the same for the
// cells on both sides (walked the other way), so that the cells tile the map.
std::vector<std::pair<double, double>> Side(int ai, int aj, int bi, int bj) {
  const bool reversed = std::make_pair(ai, aj) > std::make_pair(bi, bj);
  if (reversed) {
    std::swap(ai, bi);
    std::swap(aj, bj);
  }
  const auto [ax, ay] = LatticePoint(ai, aj);
  const auto [bx, by] = LatticePoint(bi, bj);
  const bool border =
      (ai == bi && (ai == 0 || ai == kCells)) || (aj == bj && (aj == 0 || aj == kCells));
  std::vector<std::pair<double, double>> points;
  for (int k = 0; k <= kPerSide; ++k) {
    const double t = static_cast<double>(k) / kPerSide;
    double x = ax + t * (bx - ax), y = ay + t * (by - ay);
    if (k > 0 && k < kPerSide && !border) {
      const double wobble =
          (Noise(static_cast<std::uint64_t>(ai * 100 + bi),
                 static_cast<std::uint64_t>(aj * 100 + bj), static_cast<std::uint64_t>(k)) -
           0.5) *
          0.09 * static_cast<double>(kSize) / kCells;
      x += wobble * -(by - ay) / std::hypot(bx - ax, by - ay);
      y += wobble * (bx - ax) / std::hypot(bx - ax, by - ay);
    }
    points.emplace_back(x, y);
  }
  if (reversed) std::reverse(points.begin(), points.end());
  points.pop_back();
  return points;
}

void WriteZones() {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr dataset(driver->Create(ZonesPath().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!dataset) std::abort();
  OGRSpatialReference utm, degrees;
  utm.importFromEPSG(31983);
  degrees.importFromEPSG(4674);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  degrees.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> toDegrees(
      OGRCreateCoordinateTransformation(&utm, &degrees));
  OGRLayer* layer = dataset->CreateLayer("municipios", &degrees, wkbPolygon, nullptr);
  OGRFieldDefn field("nome", OFTString);
  layer->CreateField(&field);
  dataset->StartTransaction();
  auto add = [&](const std::string& name, std::vector<std::pair<double, double>> pixels) {
    OGRLinearRing ring;
    pixels.push_back(pixels.front());
    for (const auto& [px, py] : pixels) {
      double x = kGeoTransform[0] + px * kGeoTransform[1];
      double y = kGeoTransform[3] + py * kGeoTransform[5];
      toDegrees->Transform(1, &x, &y);
      ring.addPoint(x, y);
    }
    OGRPolygon polygon;
    polygon.addRing(&ring);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField("nome", name.c_str());
    feature.SetGeometry(&polygon);
    if (layer->CreateFeature(&feature) != OGRERR_NONE) std::abort();
  };
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      std::vector<std::pair<double, double>> points;
      for (auto side : {Side(i, j, i + 1, j), Side(i + 1, j, i + 1, j + 1),
                        Side(i + 1, j + 1, i, j + 1), Side(i, j + 1, i, j)})
        points.insert(points.end(), side.begin(), side.end());
      add("Célula " + std::to_string(j * kCells + i + 1), points);
    }
  }
  for (int b = 0; b < kBlobs; ++b) {
    const double cx = (0.1 + 0.8 * Noise(static_cast<std::uint64_t>(b), 7)) * kSize;
    const double cy = (0.1 + 0.8 * Noise(static_cast<std::uint64_t>(b), 8)) * kSize;
    const double radius = 150 + 350 * Noise(static_cast<std::uint64_t>(b), 9);
    std::vector<std::pair<double, double>> points;
    for (int k = 0; k < kBlobPoints; ++k) {
      const double angle = 2 * std::numbers::pi * k / kBlobPoints;
      const double r =
          radius * (1 + 0.25 * std::sin(5 * angle + b) +
                    0.1 * Noise(static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(k), 3));
      points.emplace_back(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    add("Sub-bacia " + std::to_string(b + 1), points);
  }
  dataset->CommitTransaction();
}

// The plain work: the map read once, strip by strip of whole rows of tiles.
int PlainRead() {
  GDALAllRegister();
  // Each block is copied out as soon as it is decoded: a small cache is the fastest.
  GDALSetCacheMax64(GIntBig{1} << 20);
  GDALDatasetUniquePtr map(GDALDataset::Open(MapPath().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!map) return 1;
  GDALRasterBand* band = map->GetRasterBand(1);
  constexpr int kStrip = kClassMapTileSize;
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(kSize) * kStrip);
  std::uint64_t sum = 0;
  for (int y = 0; y < kSize; y += kStrip) {
    const int n = std::min(kStrip, kSize - y);
    if (band->RasterIO(GF_Read, 0, y, kSize, n, strip.data(), kSize, n, GDT_Byte, 0, 0, nullptr) !=
        CE_None)
      return 1;
    sum += strip[static_cast<std::size_t>(n / 2) * kSize + kSize / 2];
  }
  return sum == 0xFFFFFFFF ? 2 : 0;  // keeps the reads
}

void PlainReadCase(benchmark::State& state) {
  for (auto _ : state) ReportChild(state, "PlainRead", InChild(PlainRead));
}

void ZoneStatsCase(benchmark::State& state, int memoryMiB) {
  const std::string name = "ZoneStats/mem" + std::to_string(memoryMiB);
  for (auto _ : state) {
    const std::string table = Folder() + "/zonas.csv";
    ReportChild(
        state, name,
        RunCommand({TAV_BATCH_PATH, "-q", "--mem", std::to_string(memoryMiB), "--zones",
                    ZonesPath(), "--zone-field", "nome", "--zone-stats=" + table, MapPath()}));
  }
}

void StudyRunCase(benchmark::State& state, const std::string& how) {
  for (auto _ : state) {
    std::vector<std::string> args = {TAV_BATCH_PATH, "-q", "--out", Folder() + "/run.tif"};
    if (how == "zones") {
      args.insert(args.end(), {"--zones", ZonesPath(), "--zone-field", "nome",
                               "--zone-stats=" + Folder() + "/run-zonas.csv"});
    } else if (how == "no-overviews") {
      args.push_back("--no-overviews");
    }
    args.push_back(StudyPath());
    ReportChild(state, "StudyRun/" + how, RunCommand(args));
  }
}

// The cells tile the map: every pixel lies in exactly one of them.
void PrintCoverage() {
  std::FILE* table = std::fopen((Folder() + "/zonas.csv").c_str(), "r");
  if (table == nullptr) return;
  char line[512];
  std::uint64_t cells = 0, blobs = 0;
  while (std::fgets(line, sizeof line, table)) {
    std::vector<std::string> fields(1);
    for (const char* c = line; *c && *c != '\n'; ++c) {
      if (*c == ',')
        fields.emplace_back();
      else
        fields.back() += *c;
    }
    if (fields.size() < 4 || fields[3] == "pixels") continue;
    const std::uint64_t pixels = std::stoull(fields[3]);
    (fields[0].rfind("Célula", 0) == 0 ? cells : blobs) += pixels;
  }
  std::fclose(table);
  std::printf("  the 900 cells hold %llu pixels of the map's %llu; the nested zones %llu more\n",
              static_cast<unsigned long long>(cells),
              static_cast<unsigned long long>(std::uint64_t{kSize} * kSize),
              static_cast<unsigned long long>(blobs));
}

void Register() {
  // Twice each, in turn, so that both meet the same machine; the fastest run counts.
  for (int round = 0; round < 2; ++round) {
    benchmark::RegisterBenchmark("PlainRead", PlainReadCase)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (int memory : {256, 64}) {
      benchmark::RegisterBenchmark(("ZoneStats/mem" + std::to_string(memory)).c_str(),
                                   ZoneStatsCase, memory)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (const char* how : {"plain", "zones", "no-overviews"}) {
      benchmark::RegisterBenchmark((std::string("StudyRun/") + how).c_str(), StudyRunCase,
                                   std::string(how))
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code code;
  fs::path temporary = fs::temp_directory_path(code);
  if (code) temporary = "/tmp";
  std::string folder = (temporary / "tav-bench-zones-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  Folder() = folder;
  std::fprintf(stderr, "making the map and the zones in %s\n", folder.c_str());
  // Made in a child, so that the children forked later do not start with its memory.
  const ChildResult made = InChild([] {
    GDALAllRegister();
    WriteMap();
    WriteZones();
    WriteStudy();
    return 0;
  });
  int status = made.status;
  if (status == 0) {
    std::fprintf(stderr, "map: %.1f MiB; zones: %.1f MiB\n",
                 static_cast<double>(fs::file_size(MapPath(), code)) / (1 << 20),
                 static_cast<double>(fs::file_size(ZonesPath(), code)) / (1 << 20));
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintChildSummary();
    PrintCoverage();
    const auto run = ChildResults().find("StudyRun/plain");
    for (const char* how : {"zones", "no-overviews"}) {
      const auto other = ChildResults().find(std::string("StudyRun/") + how);
      if (run == ChildResults().end() || other == ChildResults().end()) continue;
      std::printf("  study run %s / study run with overviews, without zones = %.2f\n", how,
                  other->second.seconds / run->second.seconds);
    }
    const auto plain = ChildResults().find("PlainRead");
    for (int memory : {256, 64}) {
      const auto zones = ChildResults().find("ZoneStats/mem" + std::to_string(memory));
      if (plain == ChildResults().end() || zones == ChildResults().end()) continue;
      const double ratio = zones->second.seconds / plain->second.seconds;
      std::printf(
          "  --mem %d: zone statistics / plain read = %.2f (target <= 2: %s); peak %.1f "
          "MiB of %d MiB (%s)\n",
          memory, ratio, ratio <= 2 ? "met" : "not met", zones->second.peakMiB, memory,
          zones->second.peakMiB <= memory ? "within" : "over");
    }
  } else {
    std::fprintf(stderr, "could not make the map and zones in %s\n", folder.c_str());
  }
  if (!std::getenv("TAV_BENCH_KEEP")) fs::remove_all(folder, code);
  return status == 0 ? 0 : 1;
}
