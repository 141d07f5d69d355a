// Making the built-in basins: each basin's landscape and layers in memory, and
// the whole work of tav-make-basins (all three basins, 24 files written). The
// command must finish in well under 10 s.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "BasinDataSets.h"

namespace {

void BM_MakeBasin(benchmark::State& state) {
  const BasinId id = static_cast<BasinId>(state.range(0));
  for (auto _ : state) {
    const BasinGrades basin = MakeBasin(id);
    benchmark::DoNotOptimize(basin.inside.Cells().data());
  }
  state.SetLabel(id == bnBelem ? "Belem" : id == bnCotia ? "Cotia" : "Irai");
}
BENCHMARK(BM_MakeBasin)
    ->Arg(bnBelem)
    ->Arg(bnCotia)
    ->Arg(bnIrai)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_WriteAllBasins(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "tavbench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  for (auto _ : state) {
    for (BasinId id : {bnBelem, bnCotia, bnIrai}) WriteBasinDataSet(root, id);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_WriteAllBasins)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
