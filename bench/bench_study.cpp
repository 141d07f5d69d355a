// A study at the size of a state: seven single-band Byte GeoTIFFs of 20000 x 20000
// pixels, tiled 256 x 256, made by tiling the Rio Cotia basin's layers (mirrored,
// so that the basin's outline and its no-data surroundings repeat without seams),
// once DEFLATE-compressed and once uncompressed. In one run:
//
//   StudyRun/<kind>         tav-batch --model tav on the study (it hands the study to tav-study)
//   PlainGdalWork/<kind>    the plain GDAL work in C++ on one thread: the seven layers read
//                           strip by strip, one Byte GeoTIFF of that size written with the
//                           map's creation options (GDAL's block cache left at its default);
//                           it writes the slope layer's bytes, which compress like a map
//   GdalCalc/<kind>         gdal_calc.py computing the same TAV classes
//   MapCompression          GDAL compressing the study's finished map and its overviews
//                           alone, on one thread (a copy less an uncompressed copy)
//   StudyRunDoubled/deflate the study on a raster twice as high (VRTs over the same files):
//                           the peak memory must not grow
//   StudyRunSameMap/<kind>  the study's map without overviews, as gdal_calc.py's map is
//   StudyRunIndex/<kind>    the same study with TAV's formula written as a [model] index
//                           (and TAV's classes as its own): the map's pixels are the
//                           built-in model's; target <= 1.5x StudyRun
//   StudyRunSensitivity/<kind>
//                           tav-batch --model tav --sensitivity: the map and its 7 weights
//                           x 2 variants (+-10 %) in one pass; target <= 3x StudyRun
//
// Each case runs once in a child process (bench/ProcessTiming.h); the counters give
// its wall time, processor time and peak resident memory. The maps are written to
// a tmpfs folder (/dev/shm, or $TAV_BENCH_OUT), so that the durable write's fsync
// is not counted. A summary prints each ratio next to its target: gdal_calc.py
// over the study >= 8 on uncompressed inputs and >= 7 on DEFLATE ones, the study's
// peak <= 128 MiB at the default budget. Where gdal_calc.py is missing its cases
// are skipped with a note. The data set is kept in $TAV_BENCH_CACHE (default
// ~/.cache/tav-bench) and made only when missing.

#include <benchmark/benchmark.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BasinDataSets.h"
#include "LayerSet.h"
#include "ProcessTiming.h"
#include "StudyFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 20000;
constexpr int kTile = 256;
const char* const kKinds[] = {"deflate", "raw"};

std::string StudyFolder(const std::string& kind) {
  return BenchCacheRoot() + "/study-" + std::to_string(kSize) + "-" + kind;
}

CPLStringList CreationOptions(const std::string& kind) {
  CPLStringList options;
  options.SetNameValue("TILED", "YES");
  options.SetNameValue("BLOCKXSIZE", std::to_string(kTile).c_str());
  options.SetNameValue("BLOCKYSIZE", std::to_string(kTile).c_str());
  options.SetNameValue("COMPRESS", kind == "deflate" ? "DEFLATE" : "NONE");
  options.SetNameValue("BIGTIFF", "IF_SAFER");
  return options;
}

// Mirrored tiling: 0 1 .. n-1 n-1 .. 1 0 0 1 ..
std::int32_t Mirror(std::int32_t i, std::int32_t n) {
  const std::int32_t period = 2 * n;
  const std::int32_t r = i % period;
  return r < n ? r : period - 1 - r;
}

// Makes the study's seven layers, its study file, and a twice-as-high version of
// it through VRTs, unless a finished set is there.
void MakeDataSetHere(const std::string& kind) {
  const std::string folder = StudyFolder(kind);
  fs::create_directories(folder);
  std::fprintf(stderr, "making the %s data set in %s (once)\n", kind.c_str(), folder.c_str());
  const std::string basinRoot = BenchCacheRoot() + "/basins";
  if (StateOfBasinFolder(basinRoot, bnCotia) != bsComplete) WriteBasinDataSet(basinRoot, bnCotia);
  LayerSet basin;
  basin.CreateSlots();
  LoadBasinFolder(basin, BasinFolderBelow(basinRoot, bnCotia));

  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  OGRSpatialReference srs;
  srs.importFromEPSG(31983);
  std::string study = "name = \"Cotia, tiled to " + std::to_string(kSize) + " x " +
                      std::to_string(kSize) + "\"\nmodel = \"tav\"\n[layers]\n";
  std::string doubled = study;
  for (int k = 0; k < kLayerKindCount; ++k) {
    const auto kind_ = static_cast<LayerKind>(k);
    const RasterImage& layer = basin.Layer(kind_);
    const std::string role = StudyRoleName(kind_);
    const std::string file = folder + "/" + role + ".tif";
    GDALDatasetUniquePtr out(
        driver->Create(file.c_str(), kSize, kSize, 1, GDT_Byte, CreationOptions(kind).List()));
    if (!out) std::abort();
    double gt[6] = {300000, 30, 0, 7500000, 0, -30};
    out->SetGeoTransform(gt);
    out->SetSpatialRef(&srs);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSize) * kTile);
    for (int y0 = 0; y0 < kSize; y0 += kTile) {
      const int n = std::min(kTile, kSize - y0);
      for (int r = 0; r < n; ++r) {
        const std::uint8_t* source = layer.ScanRow(Mirror(y0 + r, layer.Height()));
        std::uint8_t* row = rows.data() + static_cast<std::size_t>(r) * kSize;
        for (int x = 0; x < kSize; ++x) row[x] = GradeAt(source, Mirror(x, layer.Width()));
      }
      if (out->GetRasterBand(1)->RasterIO(GF_Write, 0, y0, kSize, n, rows.data(), kSize, n,
                                          GDT_Byte, 0, 0, nullptr) != CE_None) {
        std::abort();
      }
    }
    out.reset();
    study += role + " = \"" + role + ".tif\"\n";
    // The same file twice, one above the other.
    std::ofstream(folder + "/" + role + "-doubled.vrt")
        << "<VRTDataset rasterXSize=\"" << kSize << "\" rasterYSize=\"" << 2 * kSize << "\">\n"
        << "  <GeoTransform>300000, 30, 0, 7500000, 0, -30</GeoTransform>\n"
        << "  <SRS>EPSG:31983</SRS>\n"
        << "  <VRTRasterBand dataType=\"Byte\" band=\"1\" blockXSize=\"" << kTile
        << "\" blockYSize=\"" << kTile << "\">\n"
        << "    <SimpleSource><SourceFilename relativeToVRT=\"1\">" << role
        << ".tif</SourceFilename><SourceBand>1</SourceBand>"
        << "<SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" << kSize << "\" ySize=\"" << kSize << "\"/>"
        << "<DstRect xOff=\"0\" yOff=\"0\" xSize=\"" << kSize << "\" ySize=\"" << kSize
        << "\"/></SimpleSource>\n"
        << "    <SimpleSource><SourceFilename relativeToVRT=\"1\">" << role
        << ".tif</SourceFilename><SourceBand>1</SourceBand>"
        << "<SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" << kSize << "\" ySize=\"" << kSize << "\"/>"
        << "<DstRect xOff=\"0\" yOff=\"" << kSize << "\" xSize=\"" << kSize << "\" ySize=\""
        << kSize << "\"/></SimpleSource>\n"
        << "  </VRTRasterBand>\n</VRTDataset>\n";
    doubled += role + " = \"" + role + "-doubled.vrt\"\n";
  }
  std::ofstream(folder + "/study.toml") << study;
  std::ofstream(folder + "/doubled.toml") << doubled;
  std::ofstream(folder + "/complete") << "made\n";
}

// TAV's formula as an index of the study's own, with TAV's classes for its whole
// indices (class 1 up to 34, class 5 from 56), over the study's layers.
void WriteIndexStudy(const std::string& kind) {
  std::string study =
      "name = \"Cotia, TAV as an index\"\n[model]\nindex = \"7 * declividade + "
      "solo + 6 * cobertura_vegetal + clima + rocha + 5 * antropica + 6 * app\"\n"
      "classes = [{ from = -inf, to = 35 }, { from = 35, to = 42 }, { from = 42, to "
      "= 49 }, { from = 49, to = 56 }, { from = 56, to = inf }]\n[layers]\n";
  for (int k = 0; k < kLayerKindCount; ++k) {
    const std::string role = StudyRoleName(static_cast<LayerKind>(k));
    study += role + " = \"" + role + ".tif\"\n";
  }
  std::ofstream(StudyFolder(kind) + "/index.toml") << study;
}

// The data set is made in a child process: a child forked later starts with the
// parent's resident memory, which would count in its peak.
void MakeDataSet(const std::string& kind) {
  if (fs::exists(StudyFolder(kind) + "/complete")) return;
  if (InChild([&] {
        MakeDataSetHere(kind);
        return 0;
      }).status != 0) {
    std::fprintf(stderr, "could not make the data set in %s\n", StudyFolder(kind).c_str());
    std::exit(1);
  }
}

// The plain GDAL work: read the seven layers strip by strip, write one GeoTIFF.
int PlainGdalWork(const std::string& kind, const std::string& target) {
  GDALAllRegister();
  const std::string folder = StudyFolder(kind);
  std::vector<GDALDatasetUniquePtr> layers;
  for (int k = 0; k < kLayerKindCount; ++k) {
    layers.emplace_back(GDALDataset::Open(
        (folder + "/" + StudyRoleName(static_cast<LayerKind>(k)) + ".tif").c_str(),
        GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!layers.back()) return 1;
  }
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  CPLStringList options = CreationOptions("deflate");
  GDALDatasetUniquePtr out(
      driver->Create(target.c_str(), kSize, kSize, 1, GDT_Byte, options.List()));
  if (!out) return 1;
  std::vector<std::vector<std::uint8_t>> strips(
      kLayerKindCount, std::vector<std::uint8_t>(std::size_t{kSize} * kTile));
  for (int y0 = 0; y0 < kSize; y0 += kTile) {
    const int n = std::min(kTile, kSize - y0);
    for (int k = 0; k < kLayerKindCount; ++k) {
      if (layers[static_cast<std::size_t>(k)]->GetRasterBand(1)->RasterIO(
              GF_Read, 0, y0, kSize, n, strips[static_cast<std::size_t>(k)].data(), kSize, n,
              GDT_Byte, 0, 0, nullptr) != CE_None) {
        return 1;
      }
    }
    // The slope layer's bytes: as varied as a map of classes, so they cost as much to compress.
    if (out->GetRasterBand(1)->RasterIO(GF_Write, 0, y0, kSize, n, strips[lkDeclividade].data(),
                                        kSize, n, GDT_Byte, 0, 0, nullptr) != CE_None) {
      return 1;
    }
  }
  out.reset();
  return 0;
}

void Report(benchmark::State& state, const std::string& name, const ChildResult& result) {
  ReportChild(state, name, result);
  if (result.status == 0)
    state.counters["Mpx_per_s"] = double{kSize} * kSize / 1e6 / result.seconds;
}

// Where the runs write: a tmpfs folder where there is one, so that the durable
// write's fsync (which tav-batch does and gdal_calc.py does not) is not counted.
std::string OutputFolder() {
  if (const char* dir = std::getenv("TAV_BENCH_OUT")) return dir;
  std::error_code error;
  return fs::is_directory("/dev/shm", error) ? "/dev/shm" : BenchCacheRoot();
}

std::string OutputFile(const std::string& name) {
  return OutputFolder() + "/tav-bench-study-" + std::to_string(::getpid()) + "-" + name + ".tif";
}

// A map and the sidecars a study run writes beside it.
void RemoveMap(const std::string& out) {
  fs::remove(out);
  fs::remove(out + ".aux.xml");
  fs::remove(fs::path(out).replace_extension(".qml"));
}

// One whole tav-batch run of the study's file `study` with the flags `flags`, timed as
// `name`/kind; its map is removed after each run.
void TimeStudyRun(benchmark::State& state, const std::string& name, const std::string& kind,
                  std::vector<std::string> flags, const std::string& study) {
  MakeDataSet(kind);
  for (auto _ : state) {
    const std::string out = OutputFile(name + "-" + kind);
    std::vector<std::string> args = {TAV_BATCH_PATH, "-q"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.insert(args.end(), {"--out", out, StudyFolder(kind) + "/" + study});
    Report(state, name + "/" + kind, RunCommand(args));
    RemoveMap(out);
  }
}

void StudyRun(benchmark::State& state, std::string kind) {
  TimeStudyRun(state, "StudyRun", kind, {"--model", "tav"}, "study.toml");
}

// What compressing the study's map alone costs: GDAL copies a finished map, with its
// overviews, into the same DEFLATE tiles on one thread, less the same copy left
// uncompressed (the read). Half of it, on two cores, is the least any run that
// writes these bytes can take.
void MapCompression(benchmark::State& state) {
  MakeDataSet("deflate");
  const std::string map = OutputFile("compression-source");
  if (RunCommand({TAV_BATCH_PATH, "--model", "tav", "-q", "--out", map,
                  StudyFolder("deflate") + "/study.toml"})
          .status != 0) {
    state.SkipWithError("the study did not run");
    return;
  }
  for (auto _ : state) {
    ChildResult copies[2];
    for (const bool compress : {true, false}) {
      const std::string out = OutputFile(compress ? "compressed-copy" : "plain-copy");
      copies[compress ? 0 : 1] =
          RunCommand({"gdal_translate", "-q", "--config", "GDAL_NUM_THREADS", "1", "-co",
                      "TILED=YES", "-co", "BLOCKXSIZE=256", "-co", "BLOCKYSIZE=256", "-co",
                      compress ? "COMPRESS=DEFLATE" : "COMPRESS=NONE", "-co",
                      "COPY_SRC_OVERVIEWS=YES", "-co", "BIGTIFF=IF_SAFER", map, out});
      fs::remove(out);
    }
    ChildResult compression = copies[0];
    compression.seconds -= copies[1].seconds;
    compression.cpuSeconds -= copies[1].cpuSeconds;
    if (copies[1].status != 0) compression.status = copies[1].status;
    Report(state, "MapCompression", compression);
  }
  RemoveMap(map);
}

// The study's map as gdal_calc.py writes it: the same tiles, no overviews.
void StudyRunSameMap(benchmark::State& state, std::string kind) {
  TimeStudyRun(state, "StudyRunSameMap", kind, {"--model", "tav", "--no-overviews"}, "study.toml");
}

void StudyRunIndex(benchmark::State& state, std::string kind) {
  MakeDataSet(kind);
  WriteIndexStudy(kind);
  TimeStudyRun(state, "StudyRunIndex", kind, {}, "index.toml");
}

void StudyRunSensitivity(benchmark::State& state, std::string kind) {
  TimeStudyRun(state, "StudyRunSensitivity", kind, {"--model", "tav", "--sensitivity"},
               "study.toml");
}

void StudyRunDoubled(benchmark::State& state, std::string kind) {
  TimeStudyRun(state, "StudyRunDoubled", kind, {"--model", "tav"}, "doubled.toml");
}

void PlainGdal(benchmark::State& state, std::string kind) {
  MakeDataSet(kind);
  for (auto _ : state) {
    const std::string out = OutputFile("plain-" + kind);
    Report(state, "PlainGdalWork/" + kind, InChild([&] { return PlainGdalWork(kind, out); }));
    fs::remove(out);
  }
}

bool HaveGdalCalc() { return ::access(TAV_GDAL_CALC, X_OK) == 0; }

void GdalCalc(benchmark::State& state, std::string kind) {
  if (!HaveGdalCalc()) {
    state.SkipWithError(TAV_GDAL_CALC " is missing (install gdal-bin's python3-gdal)");
    return;
  }
  MakeDataSet(kind);
  const std::string folder = StudyFolder(kind);
  for (auto _ : state) {
    const std::string out = OutputFile("calc-" + kind);
    fs::remove(out);
    // A..G: slope, soil, vegetation, climate, geology, occupation, APP. Grades other
    // than 1 to 5 are no data, as in a study; an index above 123 is class 5.
    const std::string valid =
        "((A>=1)&(A<=5)&(B>=1)&(B<=5)&(C>=1)&(C<=5)&(D>=1)&(D<=5)&(E>=1)&(E<=5)&(F>=1)&(F<=5)&(G>="
        "1)&(G<=5))";
    const std::string index =
        "(7*A.astype(numpy.int32)+B+6*C.astype(numpy.int32)+D+E+5*F.astype(numpy.int32)+6*G.astype("
        "numpy.int32))";
    const std::string calc = "numpy.where(" + valid + ", 1+(" + index + ">34)+(" + index +
                             ">41)+(" + index + ">48)+(" + index + ">55), 0)";
    std::vector<std::string> args = {TAV_GDAL_CALC,     "--quiet",          "--type=Byte",
                                     "--NoDataValue=0", "--outfile=" + out, "--calc=" + calc};
    const char* roles[] = {"declividade", "solo", "cobertura_vegetal", "clima", "rocha",
                           "antropica",   "app"};
    const char* letters[] = {"-A=", "-B=", "-C=", "-D=", "-E=", "-F=", "-G="};
    for (int i = 0; i < 7; ++i)
      args.push_back(
          std::string(letters[i]).append(folder).append("/").append(roles[i]).append(".tif"));
    for (const char* co : {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE",
                           "BIGTIFF=IF_SAFER"}) {
      args.push_back("--co=" + std::string(co));
    }
    Report(state, "GdalCalc/" + kind, RunCommand(args));
    fs::remove(out);
  }
}

void Once(benchmark::internal::Benchmark* benchmark) {
  benchmark->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void Register() {
  for (const char* kind : kKinds) {
    Once(benchmark::RegisterBenchmark(("StudyRun/" + std::string(kind)).c_str(), StudyRun,
                                      std::string(kind)));
    Once(benchmark::RegisterBenchmark(("PlainGdalWork/" + std::string(kind)).c_str(), PlainGdal,
                                      std::string(kind)));
    Once(benchmark::RegisterBenchmark(("GdalCalc/" + std::string(kind)).c_str(), GdalCalc,
                                      std::string(kind)));
    Once(benchmark::RegisterBenchmark(("StudyRunSameMap/" + std::string(kind)).c_str(),
                                      StudyRunSameMap, std::string(kind)));
    Once(benchmark::RegisterBenchmark(("StudyRunIndex/" + std::string(kind)).c_str(), StudyRunIndex,
                                      std::string(kind)));
    Once(benchmark::RegisterBenchmark(("StudyRunSensitivity/" + std::string(kind)).c_str(),
                                      StudyRunSensitivity, std::string(kind)));
  }
  Once(benchmark::RegisterBenchmark("MapCompression", MapCompression));
  Once(benchmark::RegisterBenchmark("StudyRunDoubled/deflate", StudyRunDoubled,
                                    std::string("deflate")));
}

// "label: a / b = ratio (target)" of wall times, with the processor times' ratio
// beside it; nothing where a case did not run.
void PrintRatio(const std::string& label, const std::string& a, const std::string& b,
                const char* target, bool (*met)(double)) {
  const auto& results = ChildResults();
  const auto ia = results.find(a);
  const auto ib = results.find(b);
  if (ia == results.end() || ib == results.end() || ib->second.seconds <= 0) return;
  const double ratio = ia->second.seconds / ib->second.seconds;
  std::printf("  %-44s %7.2f s / %7.2f s = %5.2f (target %s: %s; processor time %.2f)\n",
              label.c_str(), ia->second.seconds, ib->second.seconds, ratio, target,
              met(ratio) ? "met" : "not met", ia->second.cpuSeconds / ib->second.cpuSeconds);
}

void PrintPeak(const std::string& name, double mostMiB) {
  const auto found = ChildResults().find(name);
  if (found == ChildResults().end()) return;
  std::printf("  %-44s %7.1f MiB (target <= %.0f MiB: %s)\n", (name + " peak memory").c_str(),
              found->second.peakMiB, mostMiB, found->second.peakMiB <= mostMiB ? "met" : "not met");
}

void PrintTargets() {
  std::printf("\nRatios (wall time; the machine's load average: see the top)\n");
  for (const std::string kind : kKinds) {
    const std::string study = "StudyRun/" + kind;
    const bool raw = kind == "raw";
    if (HaveGdalCalc()) {
      PrintRatio(
          kind + ": gdal_calc.py / study", "GdalCalc/" + kind, study, raw ? ">= 8" : ">= 7",
          raw ? +[](double r) { return r >= 8; } : +[](double r) { return r >= 7; });
      PrintRatio(
          kind + ": gdal_calc.py / study, no overviews", "GdalCalc/" + kind,
          "StudyRunSameMap/" + kind, raw ? ">= 8" : ">= 7",
          raw ? +[](double r) { return r >= 8; } : +[](double r) { return r >= 7; });
    } else {
      std::printf("  %s: gdal_calc.py / study: not measured, %s is missing\n", kind.c_str(),
                  TAV_GDAL_CALC);
    }
    PrintRatio(kind + ": study / plain GDAL work", study, "PlainGdalWork/" + kind, "<= 0.75",
               [](double r) { return r <= 0.75; });
    PrintPeak(study, 128);
    PrintRatio(kind + ": TAV as an index / built-in TAV", "StudyRunIndex/" + kind, study, "<= 1.5",
               [](double r) { return r <= 1.5; });
    PrintRatio(kind + ": with sensitivity (7 x 2 variants) / map alone",
               "StudyRunSensitivity/" + kind, study, "<= 3", [](double r) { return r <= 3; });
  }
  const auto compression = ChildResults().find("MapCompression");
  if (compression != ChildResults().end()) {
    const double least = compression->second.cpuSeconds / 2;
    std::printf("  %-44s %7.2f s processor time: a run on two cores takes at least %.2f s\n",
                "compressing the map and its overviews alone", compression->second.cpuSeconds,
                least);
    // gdal_calc.py works on one thread: on a quiet machine its wall time is its
    // processor time.
    for (const std::string kind : kKinds) {
      const auto calc = ChildResults().find("GdalCalc/" + kind);
      if (calc == ChildResults().end() || least <= 0) continue;
      std::printf("  %-44s %7.2f s / %7.2f s = %5.2f at most\n",
                  (kind + ": gdal_calc.py's processor time / that").c_str(),
                  calc->second.cpuSeconds, least, calc->second.cpuSeconds / least);
    }
  }
  const auto doubled = ChildResults().find("StudyRunDoubled/deflate");
  const auto single = ChildResults().find("StudyRun/deflate");
  if (doubled != ChildResults().end() && single != ChildResults().end()) {
    std::printf("  %-44s %7.1f MiB against %.1f MiB (target: no more than 2 MiB more: %s)\n",
                "deflate: twice as high, peak memory", doubled->second.peakMiB,
                single->second.peakMiB,
                doubled->second.peakMiB <= single->second.peakMiB + 2 ? "met" : "not met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  // One run of each: a case takes seconds and its own process.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintChildSummary();
  PrintTargets();
  return 0;
}
