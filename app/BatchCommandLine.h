#pragma once

// The command line of the batch tool, shared by `tav-batch` and the study
// program it hands study files to, so that both read it the same way.
//
//   tav-batch [--model M] [--out MAP] [--stats[=FILE]] [-q] [--mem MB] STUDY.toml|BASIN_DIR
//   tav-batch --check [--model M] [--out MAP] STUDY.toml
//   tav-batch --sensitivity[=FILE] [--step PCT[,PCT...]] [...] STUDY.toml
//   tav-batch --values[=FILE.csv] [--model M] STUDY.toml [LAYER...]
//
// --help and --version print and exit 0; a usage error prints the reason and the
// usage on stderr and exits 2, before any work.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ModelCatalog.h"

struct BatchArguments {
  std::optional<FragilityModel> model;
  std::optional<std::string> out;
  enum class Stats { None, Stdout, File } stats = Stats::None;
  std::string statsFile;  // with Stats::File
  bool quiet = false;
  std::optional<std::size_t> memoryMiB;
  bool check = false;  // check the study and say what a run would do, without running it
  // The sensitivity of a study's map to its weights: printed, or written to a file.
  enum class Sensitivity { None, Stdout, File } sensitivity = Sensitivity::None;
  std::string sensitivityFile;  // with Sensitivity::File
  std::optional<std::string>
      steps;  // --step as written ("10", "5,10,20"); read by the study program
  // --values: each layer's values and their grades, printed or written to a .csv file.
  enum class Values { None, Stdout, File } values = Values::None;
  std::string valuesFile;          // with Values::File
  std::vector<std::string> roles;  // the layers --values shows; all when empty
  std::string input;               // a study file or a basin folder
};

// Whose command line it is: tav-study names itself in its help, version and usage errors.
enum class BatchProgram { Batch, Study };

BatchArguments ParseBatchArguments(int argc, char** argv,
                                   BatchProgram program = BatchProgram::Batch);

// Prints "<program>: <message>" and the usage on stderr and exits 2.
[[noreturn]] void BatchUsageError(const std::string& message);
