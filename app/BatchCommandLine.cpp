#include "BatchCommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "Messages.h"
#include "Version.h"

namespace {

// The program whose command line this is: tav-batch, or tav-study, which takes study files only.
BatchProgram g_program = BatchProgram::Batch;

const char* ProgramName() { return g_program == BatchProgram::Study ? "tav-study" : "tav-batch"; }

std::string Usage() {
  const std::string name = ProgramName();
  const std::string models = ModelList(&BuiltInModel::key, "|", "|");
  const char* input = g_program == BatchProgram::Study ? "STUDY.toml" : "STUDY.toml|BASIN_DIR";
  return "usage: " + name + " [--model " + models +
         "] [--out MAP] [--stats[=FILE]] [--no-overviews] [-q] [--mem MB] " + input + "\n       " +
         name + " [...] [--zones FILE [--zone-field NAME] [--zone-layer L]" +
         " [--zone-where SQL]] [--zone-stats=TABLE] [--csv-style=br]" +
         " [--report SHEET [--report-size A4|A3] [--report-portrait]] STUDY.toml\n       " + name +
         " --check [--model " + models + "] [--out MAP] [--zones FILE ...] STUDY.toml\n       " +
         name + " --sensitivity[=FILE] [--step PCT[,PCT...]] [--model " + models +
         "] [--out MAP] [--stats[=FILE]] [-q] [--mem MB] STUDY.toml\n       " + name +
         " --values[=FILE.csv] [--model " + models + "] STUDY.toml [LAYER...]\n" + "       " +
         name +
         " --zones FILE [--zone-field NAME] [--zone-layer L] [--zone-where SQL] "
         "--zone-stats=TABLE [--csv-style=br] MAP.tif\n";
}

}  // namespace

void BatchUsageError(const std::string& message) {
  std::cerr << ProgramName() << ": " << message << "\n" << Usage();
  std::exit(2);
}

BatchArguments ParseBatchArguments(int argc, char** argv, BatchProgram program) {
  g_program = program;
  const bool studyOnly = program == BatchProgram::Study;
  BatchArguments args;
  CLI::App app{
      studyOnly ? "The fragility map of a study" : "Fragility maps of a basin folder or a study",
      ProgramName()};
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string(ProgramName()) + " " + kTavVersion);

  std::map<std::string, FragilityModel> models;
  for (const BuiltInModel& m : BuiltInModels()) models.emplace(m.key, m.model);
  std::string model;
  std::string out;
  bool stats = false;
  std::string statsFile;
  std::size_t memory = 0;
  bool sensitivity = false;
  std::string sensitivityFile;
  std::string steps;
  // The names only: the help shows them as they are typed, and no number stands for a model.
  app.add_option("--model", model, "The model: " + ModelList(&BuiltInModel::key, ", ", " or "))
      ->type_name(ModelList(&BuiltInModel::key, "|", "|"));
  auto* outOption = app.add_option("--out", out, "The map file to write");
  auto* statsFlag =
      app.add_flag("--stats", stats, "Print the table of classes (or --stats=FILE to write it)");
  // --stats=FILE arrives under this hidden name, so that "--stats FILE" never takes FILE as the
  // table's file.
  auto* statsFileOption = app.add_option("--stats-file", statsFile)->group("");
  auto* sensitivityFlag = app.add_flag(
      "--sensitivity", sensitivity,
      "Print the sensitivity of a study's map to its model's weights, each moved up and down by "
      "--step (or --sensitivity=FILE.csv|.json to write it)");
  auto* sensitivityFileOption = app.add_option("--sensitivity-file", sensitivityFile)->group("");
  auto* stepOption = app.add_option("--step", steps,
                                    "The steps of --sensitivity in percent: 10 (the default), or "
                                    "several, 5,10,20");
  app.add_flag("-q,--quiet", args.quiet, "No progress bar");
  auto* checkFlag =
      app.add_flag("--check", args.check,
                   "Check a study file and print what a run would do, without running it");
  auto* memoryOption = app.add_option("--mem", memory, "Memory budget of a study run, in MB")
                           ->check(CLI::Range(std::size_t{16}, std::size_t{1} << 20));
  ZoneArguments zones;
  std::string csvStyle;
  auto* zonesOption =
      app.add_option("--zones", zones.file, "Polygons to give the map's classes per zone");
  auto* zoneField = app.add_option("--zone-field", zones.field, "The field that names a zone");
  auto* zoneLayer = app.add_option("--zone-layer", zones.layer, "The layer of the zone file");
  auto* zoneWhere =
      app.add_option("--zone-where", zones.where, "An attribute filter choosing the zones");
  auto* zoneStats = app.add_option("--zone-stats", zones.tableFile,
                                   "The zone table to write: FILE.csv, FILE.json or FILE.xlsx");
  auto* csvStyleOption =
      app.add_option("--csv-style", csvStyle,
                     "CSV tables: plain (',' and a decimal point) or br (';' and a decimal comma)")
          ->check(CLI::IsMember({"plain", "br"}));
  ReportArguments report;
  std::string reportSize;
  auto* reportOption = app.add_option("--report", report.file,
                                      "Draw the map sheet: SHEET.pdf, or SHEET.png at 300 dpi");
  auto* reportSizeOption =
      app.add_option("--report-size", reportSize, "The sheet's paper: A4 (the default) or A3");
  auto* reportPortraitFlag =
      app.add_flag("--report-portrait", report.portrait, "A portrait sheet (landscape by default)");
  bool noOverviews = false;
  auto* noOverviewsFlag = app.add_flag("--no-overviews", noOverviews,
                                       "A study's GeoTIFF map without internal overviews");
  bool values = false;
  std::string valuesFile;
  auto* valuesFlag = app.add_flag(
      "--values", values,
      "Print each layer's values and the grade each gets (or --values=FILE.csv to write them)");
  auto* valuesFileOption = app.add_option("--values-file", valuesFile)->group("");
  app.add_option("input", args.input,
                 studyOnly ? "A study file (.toml), or a map with --zones"
                           : "A study file (.toml) or a basin folder, or a map with --zones")
      ->required();
  auto* rolesOption =
      app.add_option("roles", args.roles, "With --values: the layers to show (all when none)");
  // A second --model, --out, ... is a mistake to report, not a value to pick.
  for (CLI::Option* option : app.get_options()) {
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (!optionsEnded && word == "--") optionsEnded = true;
    if (!optionsEnded && word.rfind("--stats=", 0) == 0) {
      words.push_back("--stats-file");
      word = word.substr(8);
      if (word.empty()) BatchUsageError(Tr("--stats= needs a file name"));
    } else if (!optionsEnded && word.rfind("--sensitivity=", 0) == 0) {
      words.push_back("--sensitivity-file");
      word = word.substr(14);
      if (word.empty()) BatchUsageError(Tr("--sensitivity= needs a file name"));
    } else if (!optionsEnded && word.rfind("--values=", 0) == 0) {
      words.push_back("--values-file");
      word = word.substr(9);
      if (word.empty()) BatchUsageError(Tr("--values= needs a file name"));
    } else if (!optionsEnded && (word == "--stats-file" || word == "--sensitivity-file" ||
                                 word == "--values-file")) {
      BatchUsageError(Format(Tr("unknown option \"%1\""), word));
    }
    words.push_back(std::move(word));
  }
  std::reverse(words.begin(), words.end());  // CLI11 takes the words last first

  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    std::exit(0);
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n" << std::flush;
    std::exit(0);
  } catch (const CLI::ParseError& error) {
    BatchUsageError(error.what());
  }

  if (app.count("--model") > 0) {
    std::string name = model;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = models.find(name);
    if (found == models.end())
      BatchUsageError(Format(Tr("--model: \"%1\" is no model; give %2"), model,
                             ModelList(&BuiltInModel::key, ", ", Tr(" or "))));
    args.model = found->second;
  }
  if (outOption->count() > 0) {
    if (out.empty()) BatchUsageError(Tr("--out needs a file name"));
    args.out = out;
  }
  if (statsFlag->count() > 0 && statsFileOption->count() > 0)
    BatchUsageError(Tr("--stats is given twice"));
  if (statsFlag->count() > 1) BatchUsageError(Tr("--stats is given twice"));
  if (statsFileOption->count() > 0) {
    args.stats = BatchArguments::Stats::File;
    args.statsFile = statsFile;
  } else if (stats) {
    args.stats = BatchArguments::Stats::Stdout;
  }
  if (memoryOption->count() > 0) args.memoryMiB = memory;
  if (sensitivityFlag->count() + sensitivityFileOption->count() > 1)
    BatchUsageError(Tr("--sensitivity is given twice"));
  if (sensitivityFileOption->count() > 0) {
    args.sensitivity = BatchArguments::Sensitivity::File;
    args.sensitivityFile = sensitivityFile;
  } else if (sensitivity) {
    args.sensitivity = BatchArguments::Sensitivity::Stdout;
  }
  if (stepOption->count() > 0) {
    if (args.sensitivity == BatchArguments::Sensitivity::None)
      BatchUsageError(Tr("--step is for --sensitivity; add --sensitivity"));
    args.steps = steps;
  }
  if (checkFlag->count() > 1) BatchUsageError(Tr("--check is given twice"));
  if (args.check && args.stats != BatchArguments::Stats::None)
    BatchUsageError(Tr("--check makes no area table; leave out --stats"));
  for (CLI::Option* option : {zonesOption, zoneField, zoneLayer, zoneWhere, zoneStats}) {
    if (option->count() > 0 && option->as<std::string>().empty())
      BatchUsageError(Format(Tr("%1 needs a value"), option->get_name()));
  }
  if (zonesOption->count() == 0) {
    for (CLI::Option* option : {zoneField, zoneLayer, zoneWhere})
      if (option->count() > 0)
        BatchUsageError(Format(Tr("%1 needs --zones FILE"), option->get_name()));
  }
  if (args.check && zoneStats->count() > 0)
    BatchUsageError(Tr("--check makes no zone table; leave out --zone-stats"));
  // --zones without a table is for --check, which checks them; --zone-stats alone
  // counts the study's [zones].
  if (zonesOption->count() > 0 && zoneStats->count() == 0 && !args.check)
    BatchUsageError(Tr("--zones needs --zone-stats=TABLE"));
  if (zonesOption->count() > 0 || zoneStats->count() > 0) args.zones = zones;
  if (reportOption->count() > 0) {
    if (report.file.empty()) BatchUsageError(Tr("--report needs a file name"));
    if (args.check) BatchUsageError(Tr("--check draws no sheet; leave out --report"));
    for (char& c : reportSize) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (reportSizeOption->count() > 0 && reportSize != "A4" && reportSize != "A3")
      BatchUsageError(Format(Tr("--report-size must be A4 or A3, not \"%1\""), reportSize));
    if (reportPortraitFlag->count() > 1) BatchUsageError(Tr("--report-portrait is given twice"));
    report.a3 = reportSize == "A3";
    args.report = report;
  } else if (reportSizeOption->count() > 0 || reportPortraitFlag->count() > 0) {
    BatchUsageError(Tr("--report-size and --report-portrait need --report SHEET"));
  }
  args.csvBr = csvStyleOption->count() > 0 && csvStyle == "br";
  if (noOverviewsFlag->count() > 1) BatchUsageError(Tr("--no-overviews is given twice"));
  args.overviews = !noOverviews;
  if ((valuesFlag->count() > 0 && valuesFileOption->count() > 0) || valuesFlag->count() > 1)
    BatchUsageError(Tr("--values is given twice"));
  if (valuesFileOption->count() > 0) {
    args.values = BatchArguments::Values::File;
    args.valuesFile = valuesFile;
    std::string ext = valuesFile.size() >= 4 ? valuesFile.substr(valuesFile.size() - 4) : "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".csv") BatchUsageError(Tr("--values=FILE writes a .csv file; name it FILE.csv"));
  } else if (values) {
    args.values = BatchArguments::Values::Stdout;
  }
  if (args.values != BatchArguments::Values::None) {
    if (args.check) BatchUsageError(Tr("--values and --check are two things; give one"));
    if (args.stats != BatchArguments::Stats::None)
      BatchUsageError(
          Tr("--values classes no pixel, so it makes no area table; leave out --stats"));
    if (args.out) BatchUsageError(Tr("--values writes no map; leave out --out"));
    if (args.zones || args.report || !args.overviews)
      BatchUsageError(Tr("--values writes no map; leave out --zones, --report and --no-overviews"));
  } else if (rolesOption->count() > 0) {
    BatchUsageError(Tr("more than one input given; roles after the study file go with --values"));
  }
  if (args.input.empty()) BatchUsageError(Tr("no study file or basin folder given"));
  return args;
}
