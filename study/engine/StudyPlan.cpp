// PlanStudyRun: everything a study run needs, checked before any pixel is read.

#include <cctype>
#include <filesystem>

#include "FileLayer.h"
#include "FileNames.h"
#include "GdalSupport.h"
#include "StudyEngine.h"
#include "StudyInputs.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "TableFormats.h"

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

// The grid the study's layers share (the raster layers, the DEMs and an explicit
// [grid]), opening no pixel; the raster layers' readers are kept in the plan.
void CheckGrid(StudyPlan& plan, const std::optional<LayerGrid>& explicitGrid) {
  const Study& study = *plan.study;
  if (plan.layers.empty())
    throw TavError(study.path + ": the study has no layers to read", study.path);
  RegisterGdalDrivers();
  plan.readers.resize(plan.layers.size());
  std::vector<LayerGrid> grids;
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    const StudyLayer& layer = *plan.layers[i];
    if (layer.source == StudyLayer::Source::Raster) {
      plan.readers[i] = std::make_unique<StudyLayerReader>(layer);
      grids.push_back(plan.readers[i]->Grid());
    } else if (layer.source == StudyLayer::Source::Dem) {
      grids.push_back(DemGrid(layer));
    }
  }
  if (explicitGrid) grids.push_back(*explicitGrid);
  if (grids.empty()) {
    throw TavError(
        study.path +
            ": no raster layer gives the study's grid; add [grid] with extent = [xmin, ymin, xmax, "
            "ymax], pixel = size and crs = \"EPSG:...\"",
        study.path);
  }
  if (auto differences = CheckGrids(grids); !differences.empty())
    throw StudyGridError(std::move(differences));
  plan.grid = grids.front();
}

void Plan(const StudyRunRequest& request, StudyPlan& plan, std::vector<std::string>& notes) {
  plan.study = request.study ? request.study
                             : std::make_shared<const Study>(LoadStudyFile(request.studyPath));
  const Study& study = *plan.study;
  AllowGdalNetwork(study.network);
  std::optional<LayerGrid> explicitGrid;
  if (study.grid) explicitGrid = GridOfExplicit(*study.grid, study.path);
  ChooseModel(request, plan);
  plan.layers = plan.ownModel ? LayersForOwnModel(study, *plan.ownModel, notes)
                              : LayersForModel(study, *plan.model.builtIn, notes);
  ChooseZones(request, plan);
  CheckOutputs(request, plan);
  CheckGrid(plan, explicitGrid);
  // The zones are read onto the grid before any pixel: a zone file that cannot
  // serve stops the run here.
  if (plan.zoneSource && (plan.zoneTableFile || request.checkZones))
    plan.zones = PrepareZones(*plan.zoneSource, plan.grid);
  plan.memoryBudgetMiB = request.memoryBudgetMiB;
  plan.stripRows = request.stripRows;
  plan.windowColumns = request.windowColumns;
  plan.overviews = request.overviews;
}

}  // namespace

StudyPlan::StudyPlan() = default;
StudyPlan::~StudyPlan() = default;

StudyGridError::StudyGridError(std::vector<std::string> lines)
    : TavError([&] {
        std::string text = "The layers do not share one grid:";
        for (const auto& line : lines) text += "\n  " + line;
        return text;
      }()),
      lines_(std::move(lines)) {}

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
    Plan(request, *plan, result.notes);
    result.plan = std::move(plan);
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
