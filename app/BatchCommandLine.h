#pragma once

// The command line of the batch tool, shared by `tav-batch` and the study
// program it hands study files to, so that both read it the same way.
//
//   tav-batch [--model M] [--out MAP] [--stats[=FILE]] [-q] [--mem MB] STUDY.toml|BASIN_DIR
//   tav-batch --check [--model M] [--out MAP] STUDY.toml
//   tav-batch --sensitivity[=FILE] [--step PCT[,PCT...]] [...] STUDY.toml
//   tav-batch --values[=FILE.csv] [--model M] STUDY.toml [LAYER...]
//   tav-batch ... [--zones FILE [--zone-field NAME] [--zone-layer L] [--zone-where SQL]]
//             [--zone-stats=TABLE] [--csv-style=br] [--report SHEET.pdf|SHEET.png
//             [--report-size A4|A3] [--report-portrait]] [--no-overviews] STUDY.toml
//   tav-batch --zones FILE [--zone-field NAME] [--zone-layer L] [--zone-where SQL]
//             --zone-stats=TABLE [--csv-style=br] [-q] [--mem MB] MAP.tif
//
// --help and --version print and exit 0; a usage error prints the reason and the
// usage on stderr and exits 2, before any work.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ModelCatalog.h"

// Areas per zone: the polygons, how to read them, and the table to write.
struct ZoneArguments {
  std::string file;       // empty: the study's [zones]
  std::string field;      // empty: each feature a zone of its own, named by its id
  std::string layer;      // empty: the file's first layer
  std::string where;      // an attribute filter; empty: every feature
  std::string tableFile;  // empty with --check, which makes no table
};

// The map sheet of a study run.
struct ReportArguments {
  std::string file;  // SHEET.pdf or SHEET.png
  bool a3 = false;
  bool portrait = false;
};

struct BatchArguments {
  std::optional<FragilityModel> model;
  std::optional<std::string> out;
  enum class Stats { None, Stdout, File } stats = Stats::None;
  std::string statsFile;               // with Stats::File
  std::optional<ZoneArguments> zones;  // --zones or --zone-stats
  std::optional<ReportArguments> report;
  bool csvBr = false;     // --csv-style=br: CSV tables with `;` and a decimal comma
  bool overviews = true;  // --no-overviews: a study's GeoTIFF without them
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
