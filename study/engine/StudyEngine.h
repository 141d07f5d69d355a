#pragma once

// The study engine: one run of a model over a study's layers, at any raster size
// in bounded memory, as a library entry in two steps.
//
//   PlanStudyRun(request)  checks everything a run needs, reading no pixel: the
//                          study, the model and its layers, the map's file, the
//                          study's grid and how each layer comes onto it, the clip.
//                          It gives a plan, or the problem that stops the run (a
//                          grid's differences all at once); for `--check`, every
//                          problem, with the rules matched against the values.
//   RunStudy(plan, output, progress)
//                          makes the layers made before the run (a DEM's slope,
//                          rasterised polygon themes) into temporary files, then
//                          reads the layers window by window (WindowPlan), classes
//                          each pixel by itself with the model's own rules (no
//                          colour carried over, no grade reused from another pixel)
//                          and hands the class rows to the output strip by strip,
//                          counting them per class and, with zones, per zone.
//
// A pixel with no data in any layer the model reads is no data (0) in the map. One
// thread reads and decodes the next window while another classes the one before,
// and a third hands finished strips to the map (BackgroundRows). The engine keeps no state between
// runs; GDAL's block cache, which is the process's, is capped inside the memory budget for the run.
// Errors of a run are raised as TavError naming the file; a cancelled run as
// StudyCancelled. An output whose Finish() was not called keeps nothing of the run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Areas.h"
#include "ClassMapLayout.h"
#include "ClassMapWriter.h"
#include "GridCheck.h"
#include "OutputSet.h"
#include "SensitivityRun.h"
#include "StudyFile.h"
#include "StudyPrepare.h"
#include "TavError.h"
#include "ValueTally.h"
#include "ZoneAreas.h"

class ClipBoundary;
class StudyLayerReader;

// Where the class rows of a run go: the map file, or whatever a caller makes of them.
class ClassRowsOutput {
 public:
  virtual ~ClassRowsOutput() = default;
  // Before the first row, with the grid, classes and metadata of the map.
  virtual void Begin(const ClassMapLayout& layout) = 0;
  // Rows [firstRow, firstRow + rowCount), top to bottom, in order.
  virtual void WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                         const std::uint8_t* classes) = 0;
  // After the last row: metadata known only at the end (the largest index).
  virtual void Finish(const std::vector<std::pair<std::string, std::string>>& lateMetadata) = 0;
};

// The ClassRowsOutput that writes the map file (GeoTIFF or PNG) and its sidecars
// as outputs of `outputs`, which the caller commits with the run's other outputs
// after the run; made without a set, it commits its own at Finish(). With a set,
// the finished map lies whole at FinishedPath() until Close(), which the caller
// calls before the commit (a map sheet is drawn from it there).
class ClassMapFileOutput final : public ClassRowsOutput {
 public:
  explicit ClassMapFileOutput(std::string target) : target_(std::move(target)) {}
  ClassMapFileOutput(OutputSet& outputs, std::string target)
      : outputs_(&outputs), target_(std::move(target)) {}
  void Begin(const ClassMapLayout& layout) override;
  void WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                 const std::uint8_t* classes) override;
  void Finish(const std::vector<std::pair<std::string, std::string>>& lateMetadata) override;
  // With a set, after Finish().
  const std::string& FinishedPath() const;
  void Close();

 private:
  OutputSet* outputs_ = nullptr;
  std::string target_;
  std::unique_ptr<ClassMapWriter> writer_;
};

// Layers on different grids: the message says so, and each difference follows on
// a line of its own.
class StudyGridError : public TavError {
 public:
  // `advice`: the [grid] lines that would take the layers as they are.
  explicit StudyGridError(std::vector<std::string> lines, std::string advice = {});
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& Advice() const { return advice_; }

 private:
  std::vector<std::string> lines_;
  std::string advice_;
};

class StudyCancelled : public TavError {
 public:
  StudyCancelled() : TavError("the run was cancelled") {}
};

// Which model a study run uses.
struct StudyRunModel {
  std::optional<FragilityModel> builtIn;  // none: the study's own [model] table
};

struct StudyRunRequest {
  std::string studyPath;                     // the study file, read by the plan, or
  std::shared_ptr<const Study> study;        // a study already read
  std::optional<StudyRunModel> model;        // none: the study's [model] table, else its model
  std::optional<std::string> out;            // the map; default: DefaultStudyOutput
  std::optional<std::string> areaTableFile;  // a table written beside the map (.csv, .json, .xlsx)
  // The sensitivity of the map to the model's weights, each moved by these steps
  // in percent, in the same pass as the map; none: no sensitivity.
  std::optional<std::vector<double>> sensitivitySteps;
  std::optional<std::string> sensitivityTableFile;  // its table beside the map (.csv, .json)
  std::size_t memoryBudgetMiB = 256;
  // Whether the budget is the whole process's (a program that runs one study), what
  // the process already holds counted in it; else it is the run's own (the window,
  // whose pictures and maps are not the run's).
  bool budgetIsWholeProcess = false;
  // Rows per strip and columns per window; 0 sizes them by the layers' blocks and the budget.
  std::int32_t stripRows = 0;
  std::int32_t windowColumns = 0;
  bool overviews = true;  // a GeoTIFF map gets internal overviews
  // Areas per zone: the zones (--zones), else the study's [zones]; they are
  // prepared by the plan and counted in the run's pass when a table is asked for
  // (and read onto the grid by a check).
  std::optional<ZoneSource> zones;
  std::optional<std::string> zoneTableFile;  // .csv, .json or .xlsx
  // --check: every problem of the study gathered, and the rules matched against the
  // layers' values (polygon themes' attributes, rasters' approximate histograms).
  bool check = false;
};

// A run ready to go: its study, model, layers, map file and grid, and the raster
// layers already open. A plan belongs to one thread at a time.
struct StudyPlan {
  StudyPlan();
  ~StudyPlan();
  StudyPlan(const StudyPlan&) = delete;
  StudyPlan& operator=(const StudyPlan&) = delete;

  std::shared_ptr<const Study> study;
  StudyRunModel model;
  const OwnModel* ownModel = nullptr;     // the study's [model] table, when it runs
  std::vector<const StudyLayer*> layers;  // the model's, in the order it takes them
  std::string target;                     // the map's file
  std::vector<InputFile> inputFiles;      // the files no output may be (StudyInputFiles)
  LayerGrid grid;                         // the study's grid
  std::string gridSource;                 // where the grid comes from, for the map's metadata
  std::unique_ptr<ClipBoundary> clip;     // the boundary, with [grid] clip
  // Per layer: its reader, for raster layers and DEMs, placed on the grid; the run
  // makes the polygon themes'.
  std::vector<std::unique_ptr<StudyLayerReader>> readers;
  std::optional<SensitivityPlan> sensitivity;  // with a request's sensitivitySteps
  // Per layer, with a check: what checking a polygon theme found.
  std::vector<std::optional<VectorCheck>> vectorChecks;
  std::size_t memoryBudgetMiB = 256;
  bool budgetIsWholeProcess = false;
  std::int32_t stripRows = 0;
  std::int32_t windowColumns = 0;
  bool overviews = true;
  std::optional<ZoneSource> zoneSource;      // the run's zones, where it has any
  std::optional<PreparedZones> zones;        // laid onto the grid; the run counts them
  std::optional<std::string> zoneTableFile;  // where their table goes
};

// A problem that stops a run, as the user is told it.
struct StudyProblem {
  std::string message;
  std::string path;    // the file it is about, where it names one
  std::string reason;  // the system's or GDAL's reason, where there is one
};
StudyProblem ProblemOf(const std::exception& error);
// The problem as a terminal shows it: the message, and the reason in brackets.
std::string ProblemText(const StudyProblem& problem);

struct StudyPlanResult {
  std::unique_ptr<StudyPlan> plan;     // none when a problem stops the run
  std::vector<std::string> notes;      // layers the model leaves out, values no rule covers, ...
  std::vector<StudyProblem> problems;  // empty with a plan; with a check, every one found
};

// "solo: no rule matched: Granito (3 features), ...; near misses (rule ≈ value): ...":
// the ten most frequent of `values` and the rule keys that miss them only by case,
// accents or blanks around them. `unit` is "pixel" or "feature".
std::string NoRuleMatchedText(const StudyLayer& layer, const std::vector<ValueEntry>& values,
                              const char* unit);

StudyPlanResult PlanStudyRun(const StudyRunRequest& request);

// Rows done out of all rows; called on the caller's thread after each strip.
// Returning false cancels the run.
using StudyProgressFn = std::function<bool(std::int64_t rowsDone, std::int64_t rowsTotal)>;

struct StudyRunReport {
  std::optional<double> largestIndex;  // over valid pixels; none when no pixel is valid
  AreaTally tally;                     // pixels and square metres per class, 0 = no data
  std::vector<AreaRow> areas;          // the area table
  std::vector<MapClass> classes;       // the map's classes, with their colours
  bool withHectares = false;           // the study has a CRS and a geotransform
  LayerGrid grid;                      // the grid the layers share
  std::optional<ZoneAreaTable> zones;  // areas per zone, when the plan had zones to count
  // For stderr: values that are not grades, per layer ("solo: 1204 pixels hold
  // values that are not grades 1–5"), a study without areas.
  std::vector<std::string> notes;
  std::optional<SensitivityReport> sensitivity;  // with the plan's sensitivity
};

StudyRunReport RunStudy(StudyPlan& plan, ClassRowsOutput& output,
                        const StudyProgressFn& progress = {});

// The map's path when no --out is given: STUDY.toml -> STUDY.tif beside it, or,
// for a built-in `model` that is not the study's own, STUDY_MODEL.tif (estudo_ross.tif).
std::string DefaultStudyOutput(const std::string& studyPath,
                               std::optional<FragilityModel> model = std::nullopt);

// The classes of a built-in model's map: values 1 to N, their names and colours.
std::vector<MapClass> MapClassesOf(std::span<const ModelClass> classes);
// The five classes the built-in models share, as a map's classes.
std::vector<MapClass> FragilityMapClasses();

// The largest index as the map's metadata and stdout show it.
std::string LargestIndexText(const std::optional<double>& largestIndex,
                             char decimalSeparator = '.');
