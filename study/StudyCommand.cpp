#include "StudyCommand.h"

#include <filesystem>
#include <sstream>
#include <vector>

#include "FileLayer.h"
#include "ModelRun.h"
#include "StudyEngine.h"

namespace {

namespace fs = std::filesystem;

std::string LowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// A bar of 50 marks on stderr, ended by a new line before anything else is printed.
class ProgressBar {
 public:
  explicit ProgressBar(std::ostream& err) : err_(err) {}
  ~ProgressBar() { EndLine(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Show(std::int64_t done, std::int64_t total) {
    const int filled = total > 0 ? static_cast<int>(done * 50 / total) : 50;
    if (filled == shown_) return;
    shown_ = filled;
    err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(50 - filled), ' ') << "] " << filled * 2 << "%" << std::flush;
    open_ = true;
  }
  void EndLine() {
    if (open_) err_ << "\n" << std::flush;
    open_ = false;
  }

 private:
  std::ostream& err_;
  int shown_ = -1;
  bool open_ = false;
};

void WriteStatsFile(const std::string& path, const std::vector<AreaRow>& rows) {
  const std::string ext = LowerExtension(path);
  std::ostringstream text;
  if (ext == ".csv") {
    WriteAreaTableCsv(text, rows);
  } else if (ext == ".json") {
    WriteAreaTableJson(text, rows);
  } else {
    throw TavError(path + ": the area table is written as .csv or .json; name the file so", path);
  }
  const std::string bytes = text.str();
  ReplacementFile file(path);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  file.Commit();
}

}  // namespace

std::string DefaultStudyOutput(const std::string& studyPath) {
  return fs::path(studyPath).replace_extension(".tif").string();
}

int RunStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err, bool showProgress) {
  ProgressBar bar(err);
  try {
    const Study study = LoadStudyFile(options.studyPath);
    const std::optional<FragilityModel> model = options.model ? options.model : study.model;
    if (!model) {
      throw TavError(study.path + ": no model; add model = \"tav\", \"ross\" or \"crepani\", or give --model",
                     study.path);
    }
    std::vector<std::string> notes;
    const std::vector<const StudyLayer*> layers = LayersForModel(study, *model, notes);
    for (const auto& note : notes) err << "note: " << note << "\n";

    const std::string target = options.out ? *options.out : DefaultStudyOutput(study.path);
    std::vector<std::string> inputs{study.path};
    for (const StudyLayer* layer : layers) inputs.push_back(layer->path);
    RefuseOutputThatIsAnInput(target, inputs);
    if (options.stats == StudyRunOptions::Stats::File) {
      const std::string ext = LowerExtension(options.statsFile);
      if (ext != ".csv" && ext != ".json") {
        throw TavError(options.statsFile + ": the area table is written as .csv or .json; name the file so",
                       options.statsFile);
      }
      RefuseOutputThatIsAnInput(options.statsFile, inputs);
      if (options.statsFile == target || SameFile(options.statsFile, target)) {
        throw TavError("The table \"" + options.statsFile + "\" and the map are the same file; choose another name",
                       options.statsFile);
      }
    }

    StudyEngineOptions engine;
    engine.model = *model;
    engine.memoryBudgetMiB = options.memoryBudgetMiB;
    ClassMapFileOutput map(target);
    StudyProgressFn progress;
    if (showProgress && !options.quiet) progress = [&bar](std::int64_t done, std::int64_t total) { bar.Show(done, total); };
    const StudyRunReport report = RunStudy(study, layers, engine, map, progress);
    bar.EndLine();
    for (const auto& note : report.notes) err << "note: " << note << "\n";

    out << LargestIndexText(report.largestIndex, UserDecimalSeparator()) << "\n";
    if (options.stats == StudyRunOptions::Stats::Stdout) WriteAreaTableText(out, report.areas);
    if (options.stats == StudyRunOptions::Stats::File) WriteStatsFile(options.statsFile, report.areas);
    out.flush();
    return 0;
  } catch (const StudyGridError& error) {
    bar.EndLine();
    err << "The layers do not share one grid:\n";
    for (const auto& line : error.Lines()) err << "  " << line << "\n";
    return 1;
  } catch (const TavError& error) {
    bar.EndLine();
    err << error.what();
    if (!error.Reason().empty()) err << " (" << error.Reason() << ")";
    err << "\n";
    return 1;
  } catch (const std::exception& error) {
    bar.EndLine();
    err << error.what() << "\n";
    return 1;
  }
}
