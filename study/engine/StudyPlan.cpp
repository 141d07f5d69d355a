// PlanStudyRun: everything a study run needs, checked before any pixel is read.

#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "ClipBoundary.h"
#include "FileLayer.h"
#include "FileNames.h"
#include "GdalSupport.h"
#include "GridBox.h"
#include "PlanGrid.h"
#include "StudyEngine.h"
#include "StudyInputs.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "TableFormats.h"
#include "WarpedRaster.h"
#include "WindowPlan.h"

namespace {

namespace fs = std::filesystem;

// The model a run uses: the one asked for, else the study's [model] table, else
// its model name.
void ChooseModel(const StudyRunRequest& request, StudyPlan& plan) {
  const Study& study = *plan.study;
  if (request.model && request.model->builtIn) {
    plan.model = *request.model;
  } else if (request.model && !study.ownModel) {
    throw TavError(study.path + ": no [model] table of its own; choose " +
                       ModelList(&BuiltInModel::caption, ", ", " or "),
                   study.path);
  } else if (study.ownModel) {
    plan.ownModel = &*study.ownModel;
  } else if (study.model) {
    plan.model.builtIn = study.model;
  } else {
    throw TavError(study.path + ": no model; add model = " +
                       ModelList(&BuiltInModel::key, ", ", " or ", "\"") +
                       ", a [model] table, or give --model",
                   study.path);
  }
}

// The map, the files beside it and the tables: none may be a file the study reads,
// its layers or its zones read (by identity), a device or a loop of links, nor two
// of them the same file. Checked before any pixel is read, so that nothing of a run
// is done for outputs that cannot be written.
void CheckOutputs(const StudyRunRequest& request, StudyPlan& plan) {
  // A built-in model other than the study's own leaves the study's own map alone.
  const Study& study = *plan.study;
  std::optional<FragilityModel> other;
  if (plan.model.builtIn &&
      (study.ownModel || (study.model && *study.model != *plan.model.builtIn)))
    other = plan.model.builtIn;
  plan.target = request.out ? *request.out : DefaultStudyOutput(study.path, other);
  std::vector<std::string> vectorFiles;
  if (plan.zoneSource) vectorFiles.push_back(plan.zoneSource->path);
  plan.inputFiles = StudyInputFiles(*plan.study, vectorFiles);
  const std::vector<std::string> sidecars = ClassMapSidecars(plan.target);
  CheckOutputFile(plan.target, plan.inputFiles);
  for (const std::string& sidecar : sidecars)
    CheckOutputFile(sidecar, plan.inputFiles, plan.target);
  std::vector<std::string> written{plan.target};
  auto checkTable = [&](const std::string& table, const char* what) {
    if (!IsTableFileName(table)) {
      throw TavError(
          table + ": the " + what + " is written as .csv, .json or .xlsx; name the file so", table);
    }
    CheckOutputFile(table, plan.inputFiles);
    for (const std::string& before : written) {
      if (SameOutputFile(table, before)) {
        throw TavError("The table \"" + table + "\" and " +
                           (before == plan.target ? std::string("the map") : "\"" + before + "\"") +
                           " are the same file; choose another name",
                       table);
      }
    }
    for (const std::string& sidecar : sidecars) {
      if (SameOutputFile(table, sidecar)) {
        throw TavError("The table \"" + table + "\" is \"" + sidecar +
                           "\", written beside the map; choose another name",
                       table);
      }
    }
    written.push_back(table);
  };
  if (request.areaTableFile) checkTable(*request.areaTableFile, "area table");
  if (request.zoneTableFile) checkTable(*request.zoneTableFile, "zone table");
  if (request.sensitivityTableFile) {
    const std::string& table = *request.sensitivityTableFile;
    const std::string ext = LowerExtension(table);
    if (ext != ".csv" && ext != ".json") {
      throw TavError(
          table + ": the sensitivity table is written as .csv or .json; name the file so", table);
    }
    checkTable(table, "sensitivity table");
  }
}

// The zones of the run: --zones, else the study's [zones]. A zone table asks for them.
void ChooseZones(const StudyRunRequest& request, StudyPlan& plan) {
  const Study& study = *plan.study;
  if (request.zones) {
    plan.zoneSource = request.zones;
  } else if (study.zones) {
    plan.zoneSource = ZoneSource{study.zones->path, study.zones->attribute, study.zones->layer,
                                 study.zones->where};
  }
  if (request.zoneTableFile && !plan.zoneSource) {
    throw TavError(study.path +
                       ": no zones to count; give --zones FILE, or a [zones] table with file = "
                       "\"...\" in the study",
                   study.path);
  }
  plan.zoneTableFile = request.zoneTableFile;
}

// Problems found while planning: the first stops the plan, or, when `gather`, each
// is kept and the plan goes on as far as it can.
class Attempts {
 public:
  Attempts(bool gather, std::vector<StudyProblem>& problems)
      : gather_(gather), problems_(problems) {}
  template <typename Step>
  bool Try(Step step) {
    try {
      step();
      return true;
    } catch (const std::exception& error) {
      if (!gather_) throw;
      StudyProblem problem = ProblemOf(error);
      const bool seen = std::any_of(problems_.begin(), problems_.end(), [&](const StudyProblem& p) {
        return p.message == problem.message && p.reason == problem.reason;
      });
      if (!seen) problems_.push_back(std::move(problem));
      return false;
    }
  }

 private:
  bool gather_;
  std::vector<StudyProblem>& problems_;
};

// The rules against the layers' values, for --check: a polygon theme's attributes,
// a raster's approximate histogram. A layer whose rules grade nothing is a problem;
// one where some values match no rule, a note naming the five most frequent.
void CheckLayerValues(StudyPlan& plan, Attempts& attempts, std::vector<std::string>& notes) {
  plan.vectorChecks.resize(plan.layers.size());
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    const StudyLayer& layer = *plan.layers[i];
    const std::string role = layer.Name();
    attempts.Try([&] {
      if (layer.source == StudyLayer::Source::Vector) {
        VectorCheck check = CheckVectorLayer(layer, plan.grid);
        for (std::string& note : check.notes) notes.push_back(std::move(note));
        if (check.features > 0 && check.uncovered == check.features)
          throw TavError(NoRuleMatchedText(layer, check.unmatched, "feature"), layer.file);
        if (check.uncovered > 0) {
          notes.push_back(
              role + ": " + std::to_string(check.uncovered) + " of " +
              std::to_string(check.features) + " features hold a value no rule covers: " +
              ValueList(MostFrequent(check.unmatched, 5), "feature") + "; they will be no data");
        }
        plan.vectorChecks[i] = std::move(check);
        return;
      }
      if (!plan.readers[i]) return;
      const ApproximateValues values = plan.readers[i]->Approximate();
      if (!values.known) return;
      if (values.graded == 0 && values.excluded == 0 && !values.unmatched.empty()) {
        throw TavError(NoRuleMatchedText(layer, values.unmatched, "pixel") +
                           " (an approximate histogram of " + layer.file + ")",
                       layer.file);
      }
      if (!values.unmatched.empty()) {
        std::uint64_t pixels = 0;
        for (const ValueEntry& v : values.unmatched) pixels += v.count;
        notes.push_back(role + ": about " + std::to_string(pixels) + " pixels of " + layer.file +
                        " hold values no rule covers: " +
                        ValueList(MostFrequent(values.unmatched, 5), "pixel"));
      }
    });
  }
}

// The layers of a model that failed: those it weighs that the study has, or every
// layer of the study when there is no model or it is an index.
std::vector<const StudyLayer*> LayersPresent(const StudyPlan& plan) {
  const Study& study = *plan.study;
  std::vector<const StudyLayer*> layers;
  if (plan.ownModel && !plan.ownModel->weights.empty()) {
    for (const auto& [name, weight] : plan.ownModel->weights)
      if (const StudyLayer* layer = study.LayerNamed(name)) layers.push_back(layer);
  } else if (plan.model.builtIn) {
    for (LayerKind kind : ModelOf(*plan.model.builtIn).layers)
      if (const StudyLayer* layer = study.Layer(kind)) layers.push_back(layer);
  } else {
    return study.AllLayers();
  }
  return layers;
}

void Plan(const StudyRunRequest& request, StudyPlan& plan, std::vector<std::string>& notes,
          std::vector<StudyProblem>& problems) {
  plan.study = request.study ? request.study
                             : std::make_shared<const Study>(LoadStudyFile(request.studyPath));
  const Study& study = *plan.study;
  AllowGdalNetwork(study.network);
  plan.memoryBudgetMiB = request.memoryBudgetMiB;
  plan.budgetIsWholeProcess = request.budgetIsWholeProcess;
  plan.stripRows = request.stripRows;
  plan.windowColumns = request.windowColumns;
  plan.overviews = request.overviews;
  Attempts attempts(request.check, problems);
  const bool model = attempts.Try([&] { ChooseModel(request, plan); });
  const bool layers = model && attempts.Try([&] {
    plan.layers = plan.ownModel ? LayersForOwnModel(study, *plan.ownModel, notes)
                                : LayersForModel(study, *plan.model.builtIn, notes);
  });
  if (!layers) plan.layers = LayersPresent(plan);
  attempts.Try([&] {
    ChooseZones(request, plan);
    CheckOutputs(request, plan);
  });
  if (layers && request.sensitivitySteps) {
    attempts.Try(
        [&] { plan.sensitivity = PlanSensitivity(plan, *request.sensitivitySteps, notes); });
  }
  if (plan.layers.empty()) {
    attempts.Try(
        [&] { throw TavError(study.path + ": the study has no layers to read", study.path); });
    return;
  }
  RegisterGdalDrivers();
  plan.readers.resize(plan.layers.size());
  bool opened = true;
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    if (plan.layers[i]->source == StudyLayer::Source::Vector) continue;
    opened = attempts.Try([&] {
      plan.readers[i] = std::make_unique<StudyLayerReader>(*plan.layers[i]);
    }) && opened;
  }
  const bool likeOpened = !study.grid || study.grid->like.empty() || opened;
  if (!likeOpened || !attempts.Try([&] { ResolveGrid(plan, notes); })) {
    if (!request.check) return;
    for (std::size_t i = 0; i < plan.layers.size(); ++i) {
      if (plan.layers[i]->source == StudyLayer::Source::Vector)
        attempts.Try([&] { CheckVectorLayer(*plan.layers[i], LayerGrid{}); });
    }
    return;
  }
  bool placed = true;
  for (std::size_t i = 0; i < plan.layers.size(); ++i)
    placed = attempts.Try([&] { PlaceLayer(plan, i); }) && placed;
  if (placed) attempts.Try([&] { WarpTogether(plan); });
  // The zones are read onto the grid before any pixel: a zone file that cannot
  // serve stops the run here.
  if (plan.zoneSource && (plan.zoneTableFile || request.check))
    attempts.Try([&] { plan.zones = PrepareZones(*plan.zoneSource, plan.grid); });
  if (request.check) CheckLayerValues(plan, attempts, notes);
}

}  // namespace

StudyPlan::StudyPlan() = default;
StudyPlan::~StudyPlan() = default;

StudyGridError::StudyGridError(std::vector<std::string> lines, std::string advice)
    : TavError([&] {
        std::string text = "The layers do not share one grid:";
        for (const auto& line : lines) text += "\n  " + line;
        if (!advice.empty()) {
          text += "\nChoose the study's grid, and the layers are warped onto it as they are read:";
          std::size_t at = 0;
          for (std::size_t end; (end = advice.find('\n', at)) != std::string::npos; at = end + 1)
            text += "\n  " + advice.substr(at, end - at);
          text += "\n  " + advice.substr(at);
        }
        return text;
      }()),
      lines_(std::move(lines)),
      advice_(std::move(advice)) {}

StudyProblem ProblemOf(const std::exception& error) {
  if (const auto* tav = dynamic_cast<const TavError*>(&error))
    return {tav->what(), tav->Path(), tav->Reason()};
  return {error.what(), {}, {}};
}

std::string ProblemText(const StudyProblem& problem) {
  // A reason the message already gives is not given twice.
  if (problem.reason.empty() || problem.message.find(problem.reason) != std::string::npos)
    return problem.message;
  return problem.message + " (" + problem.reason + ")";
}

StudyPlanResult PlanStudyRun(const StudyRunRequest& request) {
  StudyPlanResult result;
  auto plan = std::make_unique<StudyPlan>();
  try {
    Plan(request, *plan, result.notes, result.problems);
    if (result.problems.empty()) result.plan = std::move(plan);
  } catch (const std::exception& error) {
    result.problems.push_back(ProblemOf(error));
  }
  return result;
}

std::string DefaultStudyOutput(const std::string& studyPath, std::optional<FragilityModel> model) {
  fs::path path(studyPath);
  if (model) path.replace_filename(path.stem().string() + "_" + ModelName(*model));
  return path.replace_extension(".tif").string();
}
