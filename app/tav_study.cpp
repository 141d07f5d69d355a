// tav-study: runs a study, the user's own layers named in a TOML file, and writes
// its classed map (GeoTIFF or PNG) and area table. tav-batch hands study files
// to it with the same arguments, so that a basin-folder run never loads GDAL.
//
//   tav-study [--model M] [--out MAP] [--stats[=FILE]] [-q] [--mem MB] STUDY.toml
//   tav-study --check [--model M] [--out MAP] STUDY.toml
//   tav-study --sensitivity[=FILE] [--step PCT[,PCT...]] [...] STUDY.toml
//   tav-study --values[=FILE.csv] [--model M] STUDY.toml [LAYER...]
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
#include "StudyCommand.h"
#include "TavError.h"
#include "TemporaryFiles.h"
#include "WeightSensitivity.h"

int main(int argc, char** argv) {
  const BatchArguments args = ParseBatchArguments(argc, argv, BatchProgram::Study);
  // Before any temporary file exists: SIGINT and SIGTERM remove them, SIGXFSZ is a write error.
  InstallRunSignalHandling();
  SetFileNoticeHandler([](const std::string& text) { std::cerr << "note: " << text << "\n"; });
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
    std::cerr << "cannot write the results to standard output (" << std::strerror(errno) << ")\n";
    return 1;
  }
  return status;
}
