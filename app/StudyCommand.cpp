#include "StudyCommand.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "ClipBoundary.h"
#include "FileLayer.h"
#include "FileNames.h"
#include "GridCheck.h"
#include "ModelRun.h"
#include "OutputSet.h"
#include "OwnModel.h"
#include "StudyEngine.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "TerminalProgress.h"
#include "ValueListing.h"

namespace {

// The area table into its file, in the form its name asks for; the file is put in
// place with the run's other outputs.
void WriteStatsInto(ReplacementFile& file, const std::vector<AreaRow>& rows) {
  const std::string& path = file.Target();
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
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

StudyRunRequest RequestOf(const StudyRunOptions& options) {
  StudyRunRequest request;
  request.studyPath = options.studyPath;
  if (options.model) request.model = StudyRunModel{options.model};
  request.out = options.out;
  if (options.stats == StudyRunOptions::Stats::File) request.areaTableFile = options.statsFile;
  request.memoryBudgetMiB = options.memoryBudgetMiB;
  request.budgetIsWholeProcess = true;
  return request;
}

std::string Number(double value) { return ReclassNumber(value); }

// "  solo: solos.tif, band 1", how it comes onto the grid, its rules and excluded
// codes, as --check lists a layer.
void PrintLayer(std::ostream& text, const StudyPlan& plan, std::size_t i) {
  const StudyLayer& layer = *plan.layers[i];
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
      const VectorCheck& check = *plan.vectorChecks[i];
      text << "polygons of " << layer.file << ", layer " << check.layerName << ", attribute "
           << layer.attribute << " (" << check.features << " features"
           << (check.crsLabel.empty() ? "" : ", " + check.crsLabel) << ")"
           << (layer.encoding.empty() ? "" : ", texts in " + layer.encoding)
           << ", rasterised onto the grid";
      break;
    }
  }
  if (const StudyLayerReader* reader = plan.readers[i].get()) {
    const LayerPlacement& placement = reader->Placement();
    if (placement.kind == LayerPlacement::Kind::Warp) {
      text << "\n    resampled: " << PlacementText(placement, reader->Grid(), plan.grid);
    } else if (placement.kind == LayerPlacement::Kind::Offset) {
      text << "\n    read " << PlacementText(placement, reader->Grid(), plan.grid);
    }
  }
  text << "\n    "
       << (layer.rules ? "rules: " + layer.rules->Describe()
                       : std::string("grades 1 to 5 as they stand"));
  if (!layer.exclude.empty()) {
    text << "\n    excluded: ";
    for (std::size_t n = 0; n < layer.exclude.size(); ++n)
      text << (n ? ", " : "") << layer.exclude[n].code << " = " << layer.exclude[n].name;
  }
  text << "\n";
}

void PrintGrid(std::ostream& text, const StudyPlan& plan) {
  const LayerGrid& grid = plan.grid;
  text << "grid: " << grid.width << " x " << grid.height << " pixels";
  if (grid.geoTransform) {
    const auto& gt = *grid.geoTransform;
    text << ", pixel " << Number(gt[1]) << " x " << Number(std::fabs(gt[5])) << ", origin "
         << Number(gt[0]) << ", " << Number(gt[3]);
  }
  text << " (" << plan.gridSource << ")";
  text << "\ncrs: "
       << (grid.crsWkt.empty() ? std::string("none (areas in pixels only)") : CrsLabel(grid.crsWkt))
       << "\n";
  if (plan.clip) {
    text << "clip: " << plan.clip->Description();
    if (const auto hectares = plan.clip->Hectares()) {
      char area[64];
      std::snprintf(area, sizeof area, "%.2f", *hectares);
      text << " (" << area << " ha)";
    }
    text << "; pixels whose centre lies outside it are outside\n";
  }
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
    // The map, its sidecars and the table replace the files they had together, once
    // everything is written and printed: a run that fails anywhere replaces nothing.
    OutputSet outputs(planned.plan->inputFiles);
    ReplacementFile* table =
        options.stats == StudyRunOptions::Stats::File ? &outputs.Add(options.statsFile) : nullptr;
    ClassMapFileOutput map(outputs, planned.plan->target);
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
    if (table) WriteStatsInto(*table, report.areas);
    // What was printed must have arrived: a full disk or a closed pipe fails the run.
    out.flush();
    if (!out) {
      err << "cannot write the results to standard output (" << std::strerror(errno) << ")\n";
      return 1;
    }
    outputs.Commit();
    return 0;
  } catch (const std::exception& error) {
    bar.EndLine();
    err << ProblemText(ProblemOf(error)) << "\n";
    return 1;
  }
}

int CheckStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err) {
  try {
    StudyRunRequest request = RequestOf(options);
    request.check = true;
    const StudyPlanResult planned = PlanStudyRun(request);
    if (!planned.plan) {
      for (const auto& note : planned.notes) err << "note: " << note << "\n";
      for (const StudyProblem& problem : planned.problems) err << ProblemText(problem) << "\n";
      return 1;
    }
    const StudyPlan& plan = *planned.plan;
    const std::vector<std::string>& notes = planned.notes;
    std::ostringstream text;
    text << "study: " << plan.study->name << " (" << plan.study->path << ")\n";
    text << "layers:\n";
    for (std::size_t i = 0; i < plan.layers.size(); ++i) PrintLayer(text, plan, i);
    PrintGrid(text, plan);
    text << (plan.study->network ? "network: on (the study says network = true)\n"
                                 : "network: off (add network = true to let GDAL read the "
                                   "layers from the network)\n");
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

int ValuesStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err) {
  try {
    std::vector<LayerKind> roles;
    for (const std::string& name : options.roles) {
      const LayerRole* role = RoleByKey(name);
      if (!role) {
        std::string list;
        for (const LayerRole& r : LayerRoles())
          list += (list.empty() ? "" : ", ") + std::string(r.studyKey);
        err << name << ": no such role; the roles are " << list << "\n";
        return 1;
      }
      roles.push_back(role->kind);
    }
    const StudyPlanResult planned = PlanStudyRun(RequestOf(options));
    for (const auto& note : planned.notes) err << "note: " << note << "\n";
    if (!planned.plan) {
      err << ProblemText(planned.problems.front()) << "\n";
      return 1;
    }
    StudyPlan& plan = *planned.plan;
    for (LayerKind kind : roles) {
      if (std::none_of(plan.layers.begin(), plan.layers.end(),
                       [kind](const StudyLayer* l) { return l->role == kind; })) {
        err << StudyRoleName(kind) << ": the study's model reads no such layer\n";
        return 1;
      }
    }
    const std::vector<LayerValueListing> values = ReadLayerValues(plan, roles);
    if (options.valuesFile.empty()) {
      WriteLayerValuesText(out, values);
      out.flush();
      return 0;
    }
    std::vector<std::string> inputs{plan.study->path};
    for (const StudyLayer* layer : plan.layers) inputs.push_back(layer->path);
    RefuseOutputThatIsAnInput(options.valuesFile, inputs);
    std::ostringstream csv;
    WriteLayerValuesCsv(csv, values);
    const std::string bytes = csv.str();
    ReplacementFile file(options.valuesFile);
    file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    file.Commit();
    return 0;
  } catch (const std::exception& error) {
    err << ProblemText(ProblemOf(error)) << "\n";
    return 1;
  }
}
