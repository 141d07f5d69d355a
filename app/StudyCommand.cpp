#include "StudyCommand.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "FileLayer.h"
#include "FileNames.h"
#include "GridCheck.h"
#include "ModelRun.h"
#include "OwnModel.h"
#include "StudyEngine.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "TerminalProgress.h"
#include "Version.h"

namespace {

// The built-in model's caption, or a model of one's own with its combination.
std::string ModelText(const StudyPlan& plan) {
  if (plan.ownModel)
    return "of its own, " + std::string(CombinationName(plan.ownModel->combination));
  return ModelOf(*plan.model.builtIn).caption;
}

// What the workbook's second sheet says about a study's area table.
TableAbout StudyTableAbout(const StudyPlan& plan) {
  std::vector<std::string> inputs{plan.study->path};
  for (const StudyLayer* layer : plan.layers) inputs.push_back(layer->path);
  TableAbout about;
  about.inputsDate = NewestModification(inputs);
  about.lines.emplace_back("study", plan.study->name);
  about.lines.emplace_back("model", ModelText(plan));
  about.lines.emplace_back("inputs modified",
                           about.inputsDate ? IsoDate(*about.inputsDate) : std::string());
  about.lines.emplace_back("study file", plan.study->path);
  about.lines.emplace_back("program", std::string("TAV ") + kTavVersion);
  return about;
}

StudyRunRequest RequestOf(const StudyRunOptions& options) {
  StudyRunRequest request;
  request.studyPath = options.studyPath;
  if (options.model) request.model = StudyRunModel{options.model};
  request.out = options.out;
  if (options.stats == StudyRunOptions::Stats::File) request.areaTableFile = options.statsFile;
  request.memoryBudgetMiB = options.memoryBudgetMiB;
  request.overviews = options.overviews;
  return request;
}

std::string Number(double value) { return ReclassNumber(value); }

// "  solo: solos.tif, band 1" and its rules, as --check lists a layer.
void PrintLayer(std::ostream& text, const StudyLayer& layer, const LayerGrid& grid,
                std::vector<std::string>& notes) {
  text << "  " << StudyRoleName(layer.role) << ": ";
  switch (layer.source) {
    case StudyLayer::Source::Raster:
      text << layer.file << ", band " << layer.band;
      break;
    case StudyLayer::Source::Dem:
      text << "slope in percent of the DEM " << layer.file << ", band " << layer.band;
      if (layer.scale) text << ", scale " << Number(*layer.scale);
      break;
    case StudyLayer::Source::Vector: {
      const VectorCheck check = CheckVectorLayer(layer, grid);
      for (const auto& note : check.notes) notes.push_back(note);
      text << "polygons of " << layer.file << ", layer " << check.layerName << ", attribute "
           << layer.attribute << " (" << check.features << " features"
           << (check.crsLabel.empty() ? "" : ", " + check.crsLabel)
           << "), rasterised onto the grid";
      if (check.uncovered > 0) {
        notes.push_back(std::string(StudyRoleName(layer.role)) + ": " +
                        std::to_string(check.uncovered) + " of " + std::to_string(check.features) +
                        " features hold a value no rule covers; they will be no data");
      }
      break;
    }
  }
  text << "\n    "
       << (layer.rules ? "rules: " + layer.rules->Describe()
                       : std::string("grades 1 to 5 as they stand"))
       << "\n";
}

void PrintGrid(std::ostream& text, const LayerGrid& grid) {
  text << "grid: " << grid.width << " x " << grid.height << " pixels";
  if (grid.geoTransform) {
    const auto& gt = *grid.geoTransform;
    text << ", pixel " << Number(gt[1]) << " x " << Number(std::fabs(gt[5])) << ", origin "
         << Number(gt[0]) << ", " << Number(gt[3]);
  }
  text << "\ncrs: "
       << (grid.crsWkt.empty() ? std::string("none (areas in pixels only)") : CrsLabel(grid.crsWkt))
       << "\n";
}

void PrintModel(std::ostream& text, const StudyPlan& plan) {
  if (plan.ownModel) {
    const OwnModel& own = *plan.ownModel;
    text << "model: of its own, " << CombinationName(own.combination) << ", offset "
         << Number(own.offset) << "; weights";
    for (const auto& [role, weight] : own.weights)
      text << " " << StudyRoleName(role) << " " << Number(weight);
    text << "\nclasses:";
    const std::vector<OwnClass> classes = OwnModelClassesOf(own, plan.layers);
    for (std::size_t c = 0; c < classes.size(); ++c) {
      text << "\n  " << c + 1 << " " << classes[c].name << " [" << Number(classes[c].from) << ", "
           << Number(classes[c].to) << ")";
    }
  } else {
    const BuiltInModel& model = ModelOf(*plan.model.builtIn);
    text << "model: " << model.caption << " (built in)\nclasses:";
    for (const MapClass& c : MapClassesOf(model.classes))
      text << "\n  " << int{c.value} << " " << c.name;
  }
}

}  // namespace

int RunStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err,
                    bool showProgress) {
  TerminalProgressBar bar(err);
  try {
    const StudyPlanResult planned = PlanStudyRun(RequestOf(options));
    for (const auto& note : planned.notes) err << "note: " << note << "\n";
    if (!planned.plan) {
      err << ProblemText(planned.problems.front()) << "\n";
      return 1;
    }
    ClassMapFileOutput map(planned.plan->target);
    StudyProgressFn progress;
    if (showProgress && !options.quiet) {
      progress = [&bar](std::int64_t done, std::int64_t total) {
        bar.Show(done, total);
        return true;
      };
    }
    const StudyRunReport report = RunStudy(*planned.plan, map, progress);
    bar.EndLine();
    for (const auto& note : report.notes) err << "note: " << note << "\n";

    out << LargestIndexText(report.largestIndex, UserDecimalSeparator()) << "\n";
    if (options.stats == StudyRunOptions::Stats::Stdout) WriteAreaTableText(out, report.areas);
    if (options.stats == StudyRunOptions::Stats::File) {
      WriteTableFile(options.statsFile, AreaTableOf(report.areas), options.csvStyle,
                     StudyTableAbout(*planned.plan));
    }
    out.flush();
    return 0;
  } catch (const std::exception& error) {
    bar.EndLine();
    err << ProblemText(ProblemOf(error)) << "\n";
    return 1;
  }
}

int CheckStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err) {
  try {
    const StudyPlanResult planned = PlanStudyRun(RequestOf(options));
    if (!planned.plan) {
      err << ProblemText(planned.problems.front()) << "\n";
      return 1;
    }
    const StudyPlan& plan = *planned.plan;
    std::vector<std::string> notes = planned.notes;
    std::ostringstream text;
    text << "study: " << plan.study->name << " (" << plan.study->path << ")\n";
    text << "layers:\n";
    for (const StudyLayer* layer : plan.layers) PrintLayer(text, *layer, plan.grid, notes);
    PrintGrid(text, plan.grid);
    PrintModel(text, plan);
    text << "\nmap: " << plan.target << "\n";
    for (const auto& note : notes) err << "note: " << note << "\n";
    out << text.str() << "the study is ready to run\n";
    out.flush();
    return 0;
  } catch (const std::exception& error) {
    err << ProblemText(ProblemOf(error)) << "\n";
    return 1;
  }
}
