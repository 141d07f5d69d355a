// tav-study: runs a study, the user's own layers named in a TOML file, and writes
// its classed map (GeoTIFF or PNG) and area table.
//
//   tav-study [--model tav|ross|crepani] [--out MAP] [--stats[=FILE]] [-q] [--mem MB] STUDY.toml
//
// stdout carries the largest index (and the area table with --stats); notes and
// messages go to stderr. Exit 0 on success, 1 on an error, 2 on a usage error.

#include <unistd.h>

#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "StudyCommand.h"
#include "StudyFile.h"
#include "Version.h"

int main(int argc, char** argv) {
  CLI::App app("Runs a fragility model over a study's own layers and writes the classed map and its areas.",
               "tav-study");
  StudyRunOptions options;
  std::string model, stats;
  std::size_t mem = options.memoryBudgetMiB;
  const auto nonEmpty = CLI::Validator(
      [](std::string& value) { return value.empty() ? std::string("must not be empty") : std::string(); }, "TEXT");
  app.set_version_flag("--version", kTavVersion);
  app.add_option("--model", model, "tav, ross or crepani; overrides the study's model")
      ->check(CLI::IsMember({"tav", "ross", "crepani"}));
  auto* out = app.add_option("--out", "the map: MAP.tif (GeoTIFF) or MAP.png; default: the study's name with .tif")
                  ->check(nonEmpty);
  auto* statsFlag = app.add_flag("--stats{-}", stats,
                                 "print the area table after the largest index; --stats=FILE.csv|.json writes it to FILE");
  app.add_flag("-q,--quiet", options.quiet, "no progress bar");
  app.add_option("--mem", mem, "memory budget in MiB (default 256)")->check(CLI::Range(16, 1 << 20));
  app.add_option("study", options.studyPath, "the study file (.toml)")->required()->check(nonEmpty);
  for (CLI::Option* option : app.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  // CLI11 reads "--stats=" as the bare flag; a file name is missing there.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    if (std::string(argv[i]) == "--stats=") {
      std::cerr << "--stats=: needs a file name, e.g. --stats=areas.csv\nRun with --help for more information.\n";
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  if (!model.empty()) options.model = ModelFromName(model);
  if (out->count() > 0) options.out = out->as<std::string>();
  if (statsFlag->count() > 0) {
    if (stats == "-") {
      options.stats = StudyRunOptions::Stats::Stdout;
    } else if (stats.empty()) {
      std::cerr << "tav-study: --stats= needs a file name\nRun with --help for more information.\n";
      return 2;
    } else {
      options.stats = StudyRunOptions::Stats::File;
      options.statsFile = stats;
    }
  }
  options.memoryBudgetMiB = mem;
  return RunStudyCommand(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}
