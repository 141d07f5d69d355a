// tav-batch: runs a fragility model over a basin folder, or hands a study file
// (or, for its zone table, a map) to the study program, without a window.
//
//   tav-batch --model tav|ross|crepani [--out OUT.bmp] [--stats[=FILE]] [-q] BASIN_DIR
//   tav-batch [--model M] [--out MAP.tif] [--stats[=FILE]] [--zones FILE ...]
//             [--zone-stats=TABLE] [--report SHEET] [--no-overviews] [-q] [--mem MB] STUDY.toml
//   tav-batch --zones FILE [--zone-field NAME] ... --zone-stats=TABLE MAP.tif
//
// stdout carries the run maximum (and the class table with --stats); messages
// go to stderr. Exit 0 on success, 1 on an error, 2 on a usage error. A basin
// folder never loads the study engine and its libraries: studies run in their
// own program, next to this one.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BasinCatalog.h"
#include "BatchCommandLine.h"
#include "FileLayer.h"
#include "Messages.h"
#include "ModelCatalog.h"
#include "Models.h"
#include "OutputSet.h"
#include "OwnFolder.h"
#include "TemporaryFiles.h"
#include "TerminalProgress.h"

namespace {

constexpr const char* kStudyProgram = "tav-study";

TerminalProgressBar g_terminal(std::cerr);

void PrintNotice(const std::string& text) {
  g_terminal.EndLine();
  std::cerr << "tav-batch: " << text << "\n";
}

// "tav-batch: <path>: <message> (<reason>)": the file, where the message does not
// already name it, and the system's reason, where the message does not already give it.
void PrintError(const std::string& message, const std::string& path, const std::string& reason) {
  g_terminal.EndLine();
  std::cerr << "tav-batch: ";
  if (!path.empty() && message.find(path) == std::string::npos) std::cerr << path << ": ";
  std::cerr << message;
  if (!reason.empty() && message.find(reason) == std::string::npos)
    std::cerr << " (" << reason << ")";
  std::cerr << "\n";
}

// A study runs in the study program with the same arguments.
[[noreturn]] void HandToStudyProgram(char** argv) {
  const std::string program = OwnFolder() + "/" + kStudyProgram;
  argv[0] = const_cast<char*>(program.c_str());
  ::execv(program.c_str(), argv);
  PrintError(Format(Tr("cannot start the study program \"%1\""), program), "",
             TrSystemReason(errno));
  std::exit(1);
}

// The default map is named relative to the current folder, so that a current
// folder of any depth can take it.
std::string DefaultOutput(FragilityModel model) {
  const std::string file = HostPath(FactsOf(model).batchOutputName);
  return file.substr(file.rfind('/') + 1);
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The forms of the class table: as printed (tabs), CSV, or JSON.
enum class TableForm { Tabs, Csv, Json };

// The form a table file's name asks for: .csv, .json, or .txt or .tsv for tabs.
TableForm TableFormOf(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".csv") return TableForm::Csv;
  if (ext == ".json") return TableForm::Json;
  if (ext == ".txt" || ext == ".tsv") return TableForm::Tabs;
  throw TavError(Format(Tr("%1: the class table is written as .csv, .json, or .txt or .tsv "
                           "(separated by tabs); name the file so"),
                        path),
                 path);
}

// The map of a basin folder is a BMP file; a name that says otherwise is a mistake.
void RefuseMapNotNamedBmp(const std::string& out) {
  if (LowerExtension(out) == ".bmp") return;
  throw TavError(Format(Tr("The map \"%1\" must end in .bmp: a basin folder's map is a BMP "
                           "file; give --out %2"),
                        out, std::filesystem::path(out).replace_extension(".bmp").string()),
                 out);
}

// The painted pixels per class, then white, black and none where there are any; each
// share is of all the pixels the run painted.
std::string StatsTable(const PaintCounts& counts, TableForm form) {
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  for (int c = 1; c <= 5; ++c)
    rows.emplace_back(std::to_string(c), counts[static_cast<std::size_t>(c)]);
  if (counts[ppWhite]) rows.emplace_back("white", counts[ppWhite]);
  if (counts[ppBlack]) rows.emplace_back("black", counts[ppBlack]);
  if (counts[ppNone]) rows.emplace_back("none", counts[ppNone]);
  std::uint64_t painted = 0;
  for (std::uint64_t n : counts) painted += n;

  std::ostringstream text;
  if (form == TableForm::Json) text << "[\n";
  if (form == TableForm::Tabs) text << "class\tpixels\tpercent\n";
  if (form == TableForm::Csv) text << "class,pixels,percent\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [name, n] = rows[i];
    const double percent =
        painted ? 100.0 * static_cast<double>(n) / static_cast<double>(painted) : 0.0;
    char line[160];
    const auto pixels = static_cast<unsigned long long>(n);
    switch (form) {
      case TableForm::Tabs:
        std::snprintf(line, sizeof line, "%s\t%llu\t%.2f\n", name.c_str(), pixels, percent);
        break;
      case TableForm::Csv:
        std::snprintf(line, sizeof line, "%s,%llu,%.2f\n", name.c_str(), pixels, percent);
        break;
      case TableForm::Json:
        std::snprintf(line, sizeof line,
                      "  {\"class\": \"%s\", \"pixels\": %llu, \"percent\": %.2f}%s\n",
                      name.c_str(), pixels, percent, i + 1 < rows.size() ? "," : "");
        break;
    }
    text << line;
  }
  if (form == TableForm::Json) text << "]\n";
  return text.str();
}

int RunBasinFolder(const BatchArguments& args) {
  if (!args.model) BatchUsageError(Tr("--model is required for a basin folder"));
  std::string base = args.input;
  if (base.back() != '/') base += '/';
  const std::string out = args.out ? *args.out : DefaultOutput(*args.model);
  std::vector<std::string> inputs;
  for (int kind = 0; kind < kLayerKindCount; ++kind)
    inputs.push_back(base + LayerFileName(LayerKind(kind)));
  inputs.push_back(base + kBaseMapFileName);
  RefuseOutputThatIsAnInput(out, inputs);
  if (args.stats == BatchArguments::Stats::File) {
    RefuseOutputThatIsAnInput(args.statsFile, inputs);
    if (SameOutputFile(args.statsFile, out)) {
      throw TavError(Format(Tr("The table \"%1\" and the map are the same file; choose another "
                               "name"),
                            args.statsFile));
    }
  }
  // What the names ask for, before anything is read.
  RefuseMapNotNamedBmp(out);
  const TableForm statsForm =
      args.stats == BatchArguments::Stats::File ? TableFormOf(args.statsFile) : TableForm::Tabs;

  // The map and the table replace the files they had together, once everything
  // is written and printed: a run that fails anywhere replaces nothing. Both are
  // made here, before any layer is read.
  std::vector<InputFile> inputFiles;
  for (const std::string& input : inputs) inputFiles.push_back({input, input});
  OutputSet outputs(inputFiles);
  ReplacementFile& map = outputs.Add(out, CommitOrder::Last);
  ReplacementFile* table =
      args.stats == BatchArguments::Stats::File ? &outputs.Add(args.statsFile) : nullptr;

  LayerSet layers;
  layers.CreateSlots();
  // One short run: the files are mapped, not copied; the run checks they stayed whole.
  LoadBasinFolder(layers, base, FileAccess::Map);

  NullOutlets quiet;
  const bool showProgress = !args.quiet && ::isatty(STDERR_FILENO);
  ProgressOutlet& progress =
      showProgress ? static_cast<ProgressOutlet&>(g_terminal) : static_cast<ProgressOutlet&>(quiet);
  const RunOutlets outlets{progress, quiet, quiet, quiet};
  // Nothing shows the map: it goes to its file band by band and is not kept.
  const RunResult result =
      RunModel(*args.model, layers, outlets, out, {}, MapKeeping::FileOnly, &map);
  g_terminal.EndLine();

  std::printf("%s\n", result.runMaximumText.c_str());
  if (args.stats == BatchArguments::Stats::Stdout)
    std::fputs(StatsTable(result.counts, TableForm::Tabs).c_str(), stdout);
  if (table) {
    const std::string text = StatsTable(result.counts, statsForm);
    table->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  // What was printed must have arrived: a full disk or a closed pipe is an error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    PrintError(Tr("cannot write the results to standard output"), "", TrSystemReason(errno));
    return 1;
  }
  outputs.Commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  UseUsersLanguage();
  const BatchArguments args = ParseBatchArguments(argc, argv);
  struct stat input {};
  if (::stat(args.input.c_str(), &input) != 0) {
    PrintError(TrCannotOpenMessage(args.input, errno), "", "");
    return 1;
  }
  // A name ending in .toml is a study file, even where it names a folder: the study
  // program says what is wrong with it.
  std::string name = args.input;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (!S_ISDIR(input.st_mode) || LowerExtension(name) == ".toml") HandToStudyProgram(argv);
  if (args.values != BatchArguments::Values::None)
    BatchUsageError(Tr("--values is for a study file; a basin folder's layers hold grades"));
  if (args.check)
    BatchUsageError(
        Tr("--check is for a study file; a basin folder has nothing to check before its run"));
  if (args.sensitivity != BatchArguments::Sensitivity::None)
    BatchUsageError(
        Tr("--sensitivity is for a study file; a basin folder's models have no weights to move"));
  if (args.zones) BatchUsageError(Tr("--zones is for a study file or a map, not a basin folder"));
  if (args.csvBr) BatchUsageError(Tr("--csv-style is for a study's tables, not a basin folder's"));
  if (!args.overviews)
    BatchUsageError(Tr("--no-overviews is for a study's GeoTIFF map, not a BMP"));
  if (args.report) BatchUsageError(Tr("--report is for a study's map, not a basin folder's"));

  // Before any temporary file exists: SIGINT and SIGTERM remove them, SIGXFSZ is a write error.
  InstallRunSignalHandling();
  SetFileNoticeHandler(PrintNotice);
  int status = 1;
  try {
    status = RunBasinFolder(args);
  } catch (const TavError& error) {
    PrintError(error.what(), error.Path(), error.Reason());
    return 1;
  } catch (const std::bad_alloc&) {
    PrintError(Tr("not enough memory for this basin"), "", "");
    return 1;
  } catch (const std::exception& error) {
    PrintError(error.what(), "", "");
    return 1;
  }
  return status;
}
