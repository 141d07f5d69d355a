// tav-study: runs a study, the user's own layers named in a TOML file, and writes
// its classed map (GeoTIFF or PNG) and area table. tav-batch hands study files
// to it with the same arguments, so that a basin-folder run never loads GDAL.
//
//   tav-study [--model M] [--out MAP] [--stats[=FILE]] [-q] [--mem MB] STUDY.toml
//   tav-study --check [--model M] [--out MAP] STUDY.toml
//   tav-study --sensitivity[=FILE] [--step PCT[,PCT...]] [...] STUDY.toml
//   tav-study --values[=FILE.csv] [--model M] STUDY.toml [LAYER...]
//   tav-study ... [--zones FILE [--zone-field NAME] [--zone-layer L] [--zone-where SQL]]
//             [--zone-stats=TABLE] [--csv-style=br] [--report SHEET [--report-size A3]
//             [--report-portrait]] [--no-overviews] STUDY.toml
//   tav-study --zones FILE [--zone-field NAME] [--zone-layer L] [--zone-where SQL]
//             --zone-stats=TABLE [--csv-style=br] [-q] [--mem MB] MAP.tif
//
// stdout carries the largest index (and the area table with --stats, the
// sensitivity table with --sensitivity); notes and
// messages go to stderr. Exit 0 on success, 1 on an error, 2 on a usage error.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "BatchCommandLine.h"
#include "FileLayer.h"
#include "FileNames.h"
#include "Messages.h"
#include "StudyCommand.h"
#include "TavError.h"
#include "TemporaryFiles.h"
#include "WeightSensitivity.h"
#include "ZoneCommand.h"

namespace {

bool IsStudyFile(const std::string& path) { return LowerExtension(path) == ".toml"; }

// The zone table of a map TAV wrote, without running a model.
int RunZonesOfMap(const BatchArguments& args) {
  if (args.model || args.out || args.stats != BatchArguments::Stats::None || !args.overviews ||
      args.report || args.check)
    BatchUsageError(
        Tr("--model, --out, --stats, --report, --no-overviews and --check are for a study file; a "
           "map takes --zones alone"));
  if (args.zones->file.empty()) BatchUsageError(Tr("a map's zone table needs --zones FILE"));
  if (args.zones->tableFile.empty()) BatchUsageError(Tr("--zones needs --zone-stats=TABLE"));
  ZoneStatsOptions options;
  options.mapPath = args.input;
  options.zones = {args.zones->file, args.zones->field, args.zones->layer, args.zones->where};
  options.tableFile = args.zones->tableFile;
  options.csvStyle = args.csvBr ? CsvStyle::csBr : CsvStyle::csPlain;
  options.quiet = args.quiet;
  if (args.memoryMiB) options.memoryBudgetMiB = *args.memoryMiB;
  return RunZoneStatsCommand(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}

}  // namespace

int main(int argc, char** argv) {
  UseUsersLanguage();
  const BatchArguments args = ParseBatchArguments(argc, argv, BatchProgram::Study);
  // Before any temporary file exists: SIGINT and SIGTERM remove them, SIGXFSZ is a write error.
  InstallRunSignalHandling();
  SetFileNoticeHandler(
      [](const std::string& text) { std::cerr << Format(Tr("note: %1"), text) << "\n"; });
  if (args.zones && !IsStudyFile(args.input)) return RunZonesOfMap(args);
  StudyRunOptions options;
  options.studyPath = args.input;
  options.model = args.model;
  options.out = args.out;
  switch (args.stats) {
    case BatchArguments::Stats::None:
      options.stats = StudyRunOptions::Stats::None;
      break;
    case BatchArguments::Stats::Stdout:
      options.stats = StudyRunOptions::Stats::Stdout;
      break;
    case BatchArguments::Stats::File:
      options.stats = StudyRunOptions::Stats::File;
      break;
  }
  options.statsFile = args.statsFile;
  options.csvStyle = args.csvBr ? CsvStyle::csBr : CsvStyle::csPlain;
  options.overviews = args.overviews;
  if (args.zones) {
    if (!args.zones->file.empty())
      options.zones =
          ZoneSource{args.zones->file, args.zones->field, args.zones->layer, args.zones->where};
    if (!args.zones->tableFile.empty()) options.zoneTableFile = args.zones->tableFile;
  }
  if (args.report)
    options.report = SheetOrder{args.report->file, args.report->a3, args.report->portrait};
  options.quiet = args.quiet;
  if (args.memoryMiB) options.memoryBudgetMiB = *args.memoryMiB;
  if (args.sensitivity != BatchArguments::Sensitivity::None) {
    options.sensitivity = args.sensitivity == BatchArguments::Sensitivity::File
                              ? StudyRunOptions::Sensitivity::File
                              : StudyRunOptions::Sensitivity::Stdout;
    options.sensitivityFile = args.sensitivityFile;
    try {
      options.sensitivitySteps = ParseSensitivitySteps(args.steps.value_or("10"));
    } catch (const TavError& error) {
      BatchUsageError(error.what());
    }
  }
  options.valuesFile = args.valuesFile;
  options.roles = args.roles;

  const int status =
      args.values != BatchArguments::Values::None
          ? ValuesStudyCommand(options, std::cout, std::cerr)
      : args.check ? CheckStudyCommand(options, std::cout, std::cerr)
                   : RunStudyCommand(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
  // What was printed must have arrived: a full disk or a closed pipe is an error.
  std::cout.flush();
  if (status == 0 && !std::cout) {
    std::cerr << Format(Tr("cannot write the results to standard output (%1)"),
                        TrSystemReason(errno))
              << "\n";
    return 1;
  }
  return status;
}
