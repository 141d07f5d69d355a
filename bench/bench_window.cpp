// The TAV command of the window, headless, next to the batch tool's work on
// the same basin: compare BM_WindowTavCommand with BM_BatchTavRun.
//
// The window's command includes everything the user waits for: the run with
// the progress bar, the hidden copies, the automatic file and the view's
// picture repainted at its end. The batch run is RunModel with outlets that
// show nothing and the same automatic file, which is the work of tav-batch.

#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <QApplication>

#include "BasinCatalog.h"
#include "LayerSet.h"
#include "MapViewer.h"
#include "Models.h"
#include "SampleBasin.h"
#include "un_TAV.h"

namespace {

// The basin that just fills the map view at zoom 1.
constexpr std::int32_t kWidth = 2518;
constexpr std::int32_t kHeight = 1807;

std::string g_root;  // holds TAV/BD/Rio_Belem; the current directory during the benchmarks

void BM_WindowTavCommand(benchmark::State& state) {
  TForm1 form;
  form.SetErrorBox([&](QWidget*, const QString& text) { state.SkipWithError(qPrintable(text)); });
  form.show();
  QCoreApplication::processEvents();
  form.BitBtn2Click(&form);
  for (auto _ : state) {
    form.TAV1Click(&form);
    benchmark::DoNotOptimize(form.GLSceneViewer1->Picture().constBits());
  }
  state.counters["pixels"] = kWidth * kHeight;
}

void BM_BatchTavRun(benchmark::State& state) {
  LayerSet layers;
  layers.CreateSlots();
  LoadBasinFolder(layers, g_root + "/TAV/BD/Rio_Belem/");
  NullOutlets quiet;
  const std::string out = g_root + "/Mapa_TAV.bmp";
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunModel(fmTav, layers, quiet.Outlets(), out));
  }
  state.counters["pixels"] = kWidth * kHeight;
}

BENCHMARK(BM_WindowTavCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchTavRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Headless: the window is drawn into memory.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  std::string pattern = (std::filesystem::temp_directory_path() / "tavbench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_root = pattern;
  const std::string folder = g_root + "/TAV/BD/Rio_Belem";
  std::filesystem::create_directories(folder);
  WriteSampleBasin(folder, kWidth, kHeight);
  const std::string start = std::filesystem::current_path().string();
  if (::chdir(g_root.c_str()) != 0) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (::chdir(start.c_str()) != 0) return 1;
  std::filesystem::remove_all(g_root);
  return 0;
}
