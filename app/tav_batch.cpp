// tav-batch: runs a fragility model over one basin folder without a window.
//
//   tav-batch --model tav|ross|crepani [--out OUT.bmp] [--stats] BASIN_DIR
//
// stdout carries the run maximum (and the class table with --stats); messages
// go to stderr. Exit 0 on success, 1 on an error, 2 on a usage error.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "BasinCatalog.h"
#include "ModelFacts.h"
#include "Models.h"

namespace {

constexpr const char* kUsage = "usage: tav-batch --model tav|ross|crepani [--out OUT.bmp] [--stats] BASIN_DIR\n";

// A text progress bar on a terminal.
class TerminalProgress final : public ProgressOutlet {
 public:
  std::int32_t BarWidth() const override { return 50; }
  void SetMaximum(std::int32_t maximum) override { maximum_ = maximum; }
  void SetPosition(std::int32_t position) override {
    if (position == shown_) return;
    shown_ = position;
    const int filled = maximum_ > 0 ? position * 50 / maximum_ : 0;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(50 - filled), ' ').c_str(), filled * 2);
    if (filled == 50) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  std::int32_t maximum_ = 0;
  std::int32_t shown_ = -1;
};

struct Arguments {
  FragilityModel model = fmTav;
  bool modelGiven = false;
  std::optional<std::string> out;
  bool stats = false;
  std::string basinDir;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "tav-batch: " << message << "\n" << kUsage;
  std::exit(2);
}

Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--model") {
      if (++i >= argc) UsageError("--model needs a model name");
      const std::string name = argv[i];
      if (name == "tav") args.model = fmTav;
      else if (name == "ross") args.model = fmRoss;
      else if (name == "crepani") args.model = fmCrepani;
      else UsageError("unknown model \"" + name + "\"");
      args.modelGiven = true;
    } else if (arg == "--out") {
      if (++i >= argc) UsageError("--out needs a file name");
      args.out = argv[i];
    } else if (arg == "--stats") {
      args.stats = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      UsageError("unknown option \"" + arg + "\"");
    } else if (args.basinDir.empty()) {
      args.basinDir = arg;
    } else {
      UsageError("more than one basin folder given");
    }
  }
  if (!args.modelGiven) UsageError("--model is required");
  if (args.basinDir.empty()) UsageError("no basin folder given");
  return args;
}

std::string DefaultOutput(FragilityModel model) {
  return CurrentDirectory() + HostPath(FactsOf(model).batchOutputName);
}

void PrintStats(const PaintCounts& counts) {
  std::uint64_t painted = 0;
  for (std::uint64_t n : counts) painted += n;
  auto row = [&](const char* name, std::uint64_t n) {
    const double percent = painted ? 100.0 * static_cast<double>(n) / static_cast<double>(painted) : 0.0;
    std::printf("%s\t%llu\t%.2f\n", name, static_cast<unsigned long long>(n), percent);
  };
  std::printf("class\tpixels\tpercent\n");
  const char* names[] = {"1", "2", "3", "4", "5"};
  for (int c = 1; c <= 5; ++c) row(names[c - 1], counts[static_cast<std::size_t>(c)]);
  if (counts[ppWhite]) row("white", counts[ppWhite]);
  if (counts[ppBlack]) row("black", counts[ppBlack]);
  if (counts[ppNone]) row("none", counts[ppNone]);
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = ParseArguments(argc, argv);
  try {
    LayerSet layers;
    layers.CreateSlots();
    std::string base = args.basinDir;
    if (base.back() != '/') base += '/';
    LoadBasinFolder(layers, base);

    NullOutlets quiet;
    TerminalProgress terminal;
    ProgressOutlet& progress = ::isatty(STDERR_FILENO) ? static_cast<ProgressOutlet&>(terminal)
                                                        : static_cast<ProgressOutlet&>(quiet);
    const RunOutlets outlets{progress, quiet, quiet, quiet};
    const RunResult result = RunModel(args.model, layers, outlets, args.out ? *args.out : DefaultOutput(args.model));
    std::printf("%s\n", result.runMaximumText.c_str());
    if (args.stats) PrintStats(result.counts);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tav-batch: " << error.what() << "\n";
    return 1;
  }
}
