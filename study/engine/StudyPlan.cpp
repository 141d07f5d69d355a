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

// A raster layer or DEM on the plan's grid: read as it is, with an offset, or
// warped. A DEM on a geographic grid needs a scale.
void PlaceLayer(StudyPlan& plan, std::size_t i) {
  StudyLayerReader* reader = plan.readers[i].get();
  if (!reader) return;
  const StudyLayer& layer = *plan.layers[i];
  OGRSpatialReference srs;
  const bool geographic = !plan.grid.crsWkt.empty() &&
                          srs.importFromWkt(plan.grid.crsWkt.c_str()) == OGRERR_NONE &&
                          srs.IsGeographic();
  if (layer.source == StudyLayer::Source::Dem && geographic && !layer.scale) {
    const bool own = reader->Grid().crsWkt == plan.grid.crsWkt;
    throw TavError(layer.file +
                       (own ? ": the DEM is in a geographic CRS ("
                            : ": the study's grid is in a geographic CRS (") +
                       CrsLabel(plan.grid.crsWkt) +
                       "), whose pixels are degrees; add scale = 111120 to the layer (metres of "
                       "ground per degree, for heights in metres), or give the study a projected "
                       "grid onto which the DEM is warped: [grid] crs = \"EPSG:31983\" (its UTM "
                       "zone) and pixel = 30, with an extent or a clip",
                   layer.file);
  }
  reader->PlaceOn(plan.grid, PlaceOnGrid(layer, reader->Grid(), plan.grid),
                  WarpMemoryBytes(plan.memoryBudgetMiB), kWarpThreads);
}

// Layers warped from one grid with one method are warped together, as the bands of
// one stack: the warper then finds each pixel's place in the source once for all.
void WarpTogether(StudyPlan& plan) {
  struct Group {
    const LayerGrid* grid;
    Resampling method;
    std::optional<double> xScale, yScale;
    GDALDataType type;
    std::vector<std::size_t> layers;
    std::vector<StackedBand> bands;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    StudyLayerReader* reader = plan.readers[i].get();
    const auto band = reader ? reader->StackableBand() : std::nullopt;
    if (!band) continue;
    const LayerPlacement& placement = reader->Placement();
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.method == placement.method && g.type == band->type &&
             CheckGrids({*g.grid, reader->Grid()}).empty();
    });
    if (group == groups.end()) {
      groups.push_back({&reader->Grid(),
                        placement.method,
                        placement.xScale,
                        placement.yScale,
                        band->type,
                        {},
                        {}});
      group = groups.end() - 1;
    }
    group->layers.push_back(i);
    group->bands.push_back(*band);
  }
  for (const Group& group : groups) {
    if (group.layers.size() < 2) continue;
    WarpRequest request;
    request.grid = plan.grid;
    request.method = group.method;
    request.xScale = group.xScale;
    request.yScale = group.yScale;
    request.warpMemoryBytes = WarpMemoryBytes(plan.memoryBudgetMiB);
    request.threads = kWarpThreads;
    auto warped = std::make_shared<WarpedRaster>(StackBands(group.bands, *group.grid), request,
                                                 plan.layers[group.layers.front()]->file);
    for (std::size_t n = 0; n < group.layers.size(); ++n)
      plan.readers[group.layers[n]]->ShareWarp(warped, n);
  }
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

// The pixel's ground area in square metres, roughly, to find the finest layer.
double PixelSquareMetres(const LayerGrid& grid) {
  if (!grid.geoTransform) return HUGE_VAL;
  const auto& gt = *grid.geoTransform;
  const double area = std::fabs(gt[1] * gt[5] - gt[2] * gt[4]);
  OGRSpatialReference srs;
  if (grid.crsWkt.empty() || srs.importFromWkt(grid.crsWkt.c_str()) != OGRERR_NONE) return area;
  if (srs.IsGeographic()) {
    const double latitude = (gt[3] + gt[5] * grid.height / 2.0) * M_PI / 180;
    return area * 111320.0 * 110574.0 * std::cos(latitude);
  }
  return area * std::pow(srs.GetLinearUnits(), 2);
}

// The layers on different grids: each difference, and the [grid] that would
// take them as they are (like the layer with the finest pixel).
[[noreturn]] void FailOnDifferentGrids(const StudyPlan& plan, std::vector<std::string> differences,
                                       const std::vector<std::size_t>& withGrid) {
  std::size_t finest = withGrid.front();
  for (std::size_t i : withGrid) {
    if (PixelSquareMetres(plan.readers[i]->Grid()) <
        PixelSquareMetres(plan.readers[finest]->Grid()))
      finest = i;
  }
  throw StudyGridError(std::move(differences),
                       "[grid]\nlike = \"" + plan.layers[finest]->Name() + "\"");
}

// The study's grid: a layer's ([grid] like), a CRS and pixel over an extent or the
// clip's box, or the one the layers share; cut to the clip's box. Every raster
// layer and DEM gets its reader, placed on that grid.
void ResolveGrid(StudyPlan& plan, std::vector<std::string>& notes) {
  const Study& study = *plan.study;
  std::vector<std::size_t> withGrid;  // layers whose files have grids of their own
  for (std::size_t i = 0; i < plan.layers.size(); ++i)
    if (plan.readers[i]) withGrid.push_back(i);
  const ExplicitGrid* chosen = study.grid ? &*study.grid : nullptr;
  LayerGrid grid;
  if (chosen && !chosen->like.empty()) {
    const StudyLayer* like = study.LayerNamed(chosen->like);
    const auto model = std::find(plan.layers.begin(), plan.layers.end(), like);
    if (model != plan.layers.end()) {
      grid = plan.readers[static_cast<std::size_t>(model - plan.layers.begin())]->Grid();
    } else {
      grid = StudyLayerReader(*like).Grid();
    }
    plan.gridSource = "like " + chosen->like + " (" + grid.file + ")";
  } else if (chosen && chosen->ByCrsAndPixel()) {
    const std::optional<std::string> crsWkt = CrsWktOf(chosen->crs);
    if (!crsWkt) {
      throw TavError(study.path + ": [grid] (line " + std::to_string(chosen->crsLine) +
                         "): crs must name a CRS GDAL knows, as an EPSG code, WKT or a PROJ "
                         "string (not a URL or a file), e.g. crs = \"EPSG:31983\"",
                     study.path);
    }
    GridBox box{chosen->xmin, chosen->ymin, chosen->xmax, chosen->ymax};
    if (!chosen->hasExtent) {
      plan.clip = std::make_unique<ClipBoundary>(*chosen, *crsWkt, notes);
      box = SnapOutward(plan.clip->Box(), chosen->pixel);
    }
    const GridShape shape = ShapeOfBox(box, chosen->pixel);
    if (shape.width < 1 || shape.height < 1 || shape.width > 1000000 || shape.height > 1000000) {
      throw TavError(study.path + ": [grid]: the " + (chosen->hasExtent ? "extent" : "clip's box") +
                         " holds " + std::to_string(shape.width) + " x " +
                         std::to_string(shape.height) +
                         " pixels of that size; give a pixel size that makes 1 to 1000000 "
                         "pixels a side",
                     study.path);
    }
    grid.width = static_cast<std::int32_t>(shape.width);
    grid.height = static_cast<std::int32_t>(shape.height);
    grid.geoTransform = shape.geoTransform;
    grid.crsWkt = *crsWkt;
    plan.gridSource = "crs " + chosen->crs + ", pixel " + ReclassNumber(chosen->pixel) +
                      (chosen->hasExtent ? ", extent" : ", the clip's box");
  } else {
    std::vector<LayerGrid> grids;
    for (std::size_t i : withGrid) grids.push_back(plan.readers[i]->Grid());
    if (grids.empty()) {
      throw TavError(
          study.path +
              ": no raster layer gives the study's grid; add [grid] with extent = [xmin, ymin, "
              "xmax, ymax], pixel = size and crs = \"EPSG:...\", or with crs, pixel and clip",
          study.path);
    }
    if (auto differences = CheckGrids(grids); !differences.empty())
      FailOnDifferentGrids(plan, std::move(differences), withGrid);
    grid = grids.front();
    plan.gridSource = "the layers' own";
  }
  grid.file = "[grid]";
  if (chosen && !chosen->clip.empty()) {
    if (!plan.clip) plan.clip = std::make_unique<ClipBoundary>(*chosen, grid.crsWkt, notes);
    if (!grid.geoTransform) {
      throw TavError(study.path + ": [grid]: the grid has no georeference, so it cannot be clipped",
                     study.path);
    }
    const auto cut =
        CutToBox(GridShape{grid.width, grid.height, *grid.geoTransform}, plan.clip->Box());
    if (!cut) {
      throw TavError(chosen->clip + ": the boundary (" + plan.clip->Description() +
                         ") lies outside the study's grid; check its CRS, or the grid's",
                     chosen->clip);
    }
    grid.width = static_cast<std::int32_t>(cut->width);
    grid.height = static_cast<std::int32_t>(cut->height);
    grid.geoTransform = cut->geoTransform;
  }
  plan.grid = grid;
}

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
