#include "StudyCommand.h"

#include <ogr_geometry.h>
#include <unistd.h>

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
#include "MapMetadata.h"
#include "Messages.h"
#include "ModelRun.h"
#include "OutputSet.h"
#include "OwnModel.h"
#include "StudyEngine.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "TemporaryFiles.h"
#include "TerminalProgress.h"
#include "ValueListing.h"
#include "Version.h"

namespace {

// What the workbook's second sheet says about a study's area table.
TableAbout StudyTableAbout(const StudyPlan& plan) {
  return StudyTableAbout(*plan.study, plan.model);
}

// What the workbook's second sheet says about a study's zone table.
TableAbout ZoneTableAbout(const StudyPlan& plan) {
  TableAbout about = StudyTableAbout(plan);
  const ZoneSource& zones = *plan.zoneSource;
  std::string what = zones.path;
  if (!zones.layer.empty()) what += ", layer " + zones.layer;
  what += zones.field.empty() ? ", each feature by its id" : ", field " + zones.field;
  if (!zones.where.empty()) what += ", where " + zones.where;
  about.lines.insert(about.lines.end() - 1, {"zones", what});
  return about;
}

// The sensitivity table into its file, as the area table.
void WriteSensitivityInto(ReplacementFile& file, const SensitivityReport& report) {
  const std::string& path = file.Target();
  const std::string ext = LowerExtension(path);
  std::ostringstream text;
  if (ext == ".csv") {
    WriteSensitivityCsv(text, report);
  } else if (ext == ".json") {
    WriteSensitivityJson(text, report);
  } else {
    throw TavError(
        Format(Tr("%1: the sensitivity table is written as .csv or .json; name the file so"), path),
        path);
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
  if (options.sensitivity != StudyRunOptions::Sensitivity::None) {
    request.sensitivitySteps = options.sensitivitySteps;
    if (options.sensitivity == StudyRunOptions::Sensitivity::File)
      request.sensitivityTableFile = options.sensitivityFile;
  }
  request.overviews = options.overviews;
  request.zones = options.zones;
  request.zoneTableFile = options.zoneTableFile;
  request.budgetIsWholeProcess = true;
  return request;
}

// The clip's polygons, in the grid's CRS, as a file the sheet draws their outline
// from: a CSV of one feature whose WKT column GDAL reads as its geometry, without
// a CRS, so that the sheet takes it in the map's.
std::unique_ptr<TemporaryFile> ClipOutlineFile(const ClipBoundary& clip) {
  auto file = std::make_unique<TemporaryFile>("-clip.csv");
  const std::string text = "id,WKT\n1,\"" + clip.Polygons().exportToWkt() + "\"\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(file->Descriptor(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int error = errno;
      throw TavError(Format(Tr("The clip's outline for the map sheet could not be written (%1)"),
                            TrSystemReason(error)),
                     file->Path());
    }
    done += static_cast<std::size_t>(wrote);
  }
  return file;
}

// The sheet beside the map and its tables: a file of its own that the run reads
// nothing from.
void CheckSheet(const SheetOrder& order, const StudyPlan& plan,
                const std::vector<std::string>& tables) {
  CheckSheetOrder(order);
  CheckOutputFile(order.sheet, plan.inputFiles);
  std::vector<std::string> others = tables;
  others.insert(others.begin(), plan.target);
  for (const std::string& other : others) {
    if (SameOutputFile(order.sheet, other)) {
      throw TavError(
          other == plan.target
              ? Format(Tr("The map sheet \"%1\" and the map are the same file; choose another "
                          "name"),
                       order.sheet)
              : Format(Tr("The map sheet \"%1\" and \"%2\" are the same file; choose another "
                          "name"),
                       order.sheet, other),
          order.sheet);
    }
  }
}

std::string Number(double value) { return ReclassNumber(value); }

// A number with `decimals` fixed decimals, the same in every locale.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "  solo: solos.tif, band 1", how it comes onto the grid, its rules and excluded
// codes, as --check lists a layer.
void PrintLayer(std::ostream& text, const StudyPlan& plan, std::size_t i) {
  const StudyLayer& layer = *plan.layers[i];
  text << "  " << layer.Name() << ": ";
  switch (layer.source) {
    case StudyLayer::Source::Raster:
      text << Format(Tr("%1, band %2"), layer.file, layer.band);
      break;
    case StudyLayer::Source::Dem:
      text << Format(Tr("slope in percent of the DEM %1, band %2"), layer.file, layer.band);
      if (layer.scale) text << Format(Tr(", scale %1"), Number(*layer.scale));
      break;
    case StudyLayer::Source::Vector: {
      const VectorCheck& check = *plan.vectorChecks[i];
      text << Format(Tr("polygons of %1, layer %2, attribute %3 (%4 features%5)"), layer.file,
                     check.layerName, layer.attribute, check.features,
                     check.crsLabel.empty() ? "" : ", " + check.crsLabel)
           << (layer.encoding.empty() ? "" : Format(Tr(", texts in %1"), layer.encoding))
           << Tr(", rasterised onto the grid");
      break;
    }
  }
  if (const StudyLayerReader* reader = plan.readers[i].get()) {
    const LayerPlacement& placement = reader->Placement();
    if (placement.kind == LayerPlacement::Kind::Warp) {
      text << "\n    "
           << Format(Tr("resampled: %1"), PlacementText(placement, reader->Grid(), plan.grid));
    } else if (placement.kind == LayerPlacement::Kind::Offset) {
      text << "\n    "
           << Format(Tr("read %1"), PlacementText(placement, reader->Grid(), plan.grid));
    }
  }
  text << "\n    "
       << (layer.rules ? Format(Tr("rules: %1"), layer.rules->Describe())
                       : std::string(Tr("grades 1 to 5 as they stand")));
  if (!layer.exclude.empty()) {
    std::string excluded;
    for (std::size_t n = 0; n < layer.exclude.size(); ++n)
      excluded += (n ? ", " : "") + layer.exclude[n].code + " = " + layer.exclude[n].name;
    text << "\n    " << Format(Tr("excluded: %1"), excluded);
  }
  text << "\n";
}

void PrintGrid(std::ostream& text, const StudyPlan& plan) {
  const LayerGrid& grid = plan.grid;
  text << Format(Tr("grid: %1 x %2 pixels"), grid.width, grid.height);
  if (grid.geoTransform) {
    const auto& gt = *grid.geoTransform;
    text << Format(Tr(", pixel %1 x %2, origin %3, %4"), Number(gt[1]), Number(std::fabs(gt[5])),
                   Number(gt[0]), Number(gt[3]));
  }
  text << " (" << plan.gridSource << ")\n";
  text << Format(Tr("crs: %1"), grid.crsWkt.empty() ? std::string(Tr("none (areas in pixels only)"))
                                                    : CrsLabel(grid.crsWkt))
       << "\n";
  if (plan.clip) {
    text << Format(Tr("clip: %1"), plan.clip->Description());
    if (const auto hectares = plan.clip->Hectares()) {
      char area[64];
      std::snprintf(area, sizeof area, "%.2f", *hectares);
      text << " (" << area << " ha)";
    }
    text << Tr("; pixels whose centre lies outside it are outside") << "\n";
  }
}

void PrintModel(std::ostream& text, const StudyPlan& plan) {
  if (plan.ownModel) {
    const OwnModel& own = *plan.ownModel;
    text << Format(Tr("model: of its own, %1"), OwnModelForm(own));
    if (own.index) {
      text << ": " << own.index->index;
      for (const auto& [name, term] : own.index->terms)
        text << "\n  " << Format(Tr("term %1 = %2"), name, term);
      for (const auto& [name, value] : own.index->constants)
        text << "\n  " << Format(Tr("constant %1 = %2"), name, Number(value));
    } else if (own.ahp) {
      const AhpResult& ahp = own.ahp->result;
      text << Format(Tr(", offset %1; AHP weights %2 (lambda_max %3, CI %4, RI %5)"),
                     Number(own.offset), AhpSummary(ahp, own.ahp->layers), Fixed(ahp.lambdaMax, 4),
                     Fixed(ahp.ci, 4), Fixed(ahp.ri, 2));
    } else {
      text << Format(Tr(", offset %1; weights"), Number(own.offset));
      for (const auto& [layer, weight] : own.weights) text << " " << layer << " " << Number(weight);
    }
    text << "\n" << Tr("classes:");
    const std::vector<OwnClass> classes = OwnModelClassesOf(own, plan.layers);
    for (std::size_t c = 0; c < classes.size(); ++c) {
      text << "\n  " << c + 1 << " " << classes[c].name << " [" << Number(classes[c].from) << ", "
           << Number(classes[c].to) << ")";
    }
  } else {
    const BuiltInModel& model = ModelOf(*plan.model.builtIn);
    text << Format(Tr("model: %1 (built in)"), model.caption) << "\n" << Tr("classes:");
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
    for (const auto& note : planned.notes) err << Format(Tr("note: %1"), note) << "\n";
    if (!planned.plan) {
      err << ProblemText(planned.problems.front()) << "\n";
      return 1;
    }
    StudyPlan& plan = *planned.plan;
    if (plan.study->zones && !plan.zoneTableFile) {
      err << Format(Tr("note: %1"),
                    Tr("the study's [zones] are counted when --zone-stats=TABLE names their table"))
          << "\n";
    }
    // The map, its sidecars, the tables and the sheet replace the files they had
    // together, the map last, once everything is written and printed: a run that
    // fails anywhere replaces nothing.
    OutputSet outputs(plan.inputFiles);
    std::vector<std::string> tables;
    ReplacementFile* areaFile = nullptr;
    ReplacementFile* zoneFile = nullptr;
    ReplacementFile* sheetFile = nullptr;
    if (options.stats == StudyRunOptions::Stats::File) {
      tables.push_back(options.statsFile);
      areaFile = &outputs.Add(options.statsFile);
    }
    if (plan.zoneTableFile) {
      tables.push_back(*plan.zoneTableFile);
      zoneFile = &outputs.Add(*plan.zoneTableFile);
    }
    ReplacementFile* sensitivityFile = nullptr;
    if (options.sensitivity == StudyRunOptions::Sensitivity::File) {
      tables.push_back(options.sensitivityFile);
      sensitivityFile = &outputs.Add(options.sensitivityFile);
    }
    if (options.report) {
      CheckSheet(*options.report, plan, tables);
      sheetFile = &outputs.Add(options.report->sheet);
    }
    ClassMapFileOutput map(outputs, plan.target);
    StudyProgressFn progress;
    if (showProgress && !options.quiet) {
      progress = [&bar](std::int64_t done, std::int64_t total) {
        bar.Show(done, total);
        return true;
      };
    }
    const StudyRunReport report = RunStudy(plan, map, progress);
    bar.EndLine();
    for (const auto& note : report.notes) err << Format(Tr("note: %1"), note) << "\n";
    if (report.zones) {
      for (const auto& note : report.zones->notes) err << Format(Tr("note: %1"), note) << "\n";
    }

    if (areaFile) {
      WriteTableInto(*areaFile, AreaTableOf(report.areas), options.csvStyle, StudyTableAbout(plan));
    }
    if (zoneFile) {
      WriteTableInto(*zoneFile, ZoneTableOf(*report.zones), options.csvStyle, ZoneTableAbout(plan));
    }
    if (sensitivityFile && report.sensitivity)
      WriteSensitivityInto(*sensitivityFile, *report.sensitivity);
    if (sheetFile) {
      const std::unique_ptr<TemporaryFile> outline =
          plan.clip ? ClipOutlineFile(*plan.clip) : nullptr;
      DrawSheetInto(*options.report, map.FinishedPath(), plan.target, *sheetFile,
                    outline ? outline->Path() : std::string());
    }
    map.Close();

    out << LargestIndexText(report.largestIndex, UserDecimalSeparator()) << "\n";
    if (options.stats == StudyRunOptions::Stats::Stdout) WriteAreaTableText(out, report.areas);
    if (report.sensitivity && options.sensitivity == StudyRunOptions::Sensitivity::Stdout)
      WriteSensitivityText(out, *report.sensitivity);
    // What was printed must have arrived: a full disk or a closed pipe fails the run.
    out.flush();
    if (!out) {
      err << Format(Tr("cannot write the results to standard output (%1)"), TrSystemReason(errno))
          << "\n";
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
      for (const auto& note : planned.notes) err << Format(Tr("note: %1"), note) << "\n";
      for (const StudyProblem& problem : planned.problems) err << ProblemText(problem) << "\n";
      return 1;
    }
    const StudyPlan& plan = *planned.plan;
    std::vector<std::string> notes = planned.notes;
    std::ostringstream text;
    text << Format(Tr("study: %1 (%2)"), plan.study->name, plan.study->path) << "\n";
    text << Tr("layers:") << "\n";
    for (std::size_t i = 0; i < plan.layers.size(); ++i) PrintLayer(text, plan, i);
    PrintGrid(text, plan);
    text << (plan.study->network ? Tr("network: on (the study says network = true)")
                                 : Tr("network: off (add network = true to let GDAL read the "
                                      "layers from the network)"))
         << "\n";
    PrintModel(text, plan);
    if (plan.sensitivity)
      text << "\n"
           << Format(Tr("sensitivity: %1"), SensitivityDescription(plan, *plan.sensitivity));
    if (plan.zones) {
      const ZoneSource& zones = *plan.zoneSource;
      text << "\n" << Format(Tr("zones: %1"), zones.path);
      if (!zones.layer.empty()) text << Format(Tr(", layer %1"), zones.layer);
      text << (zones.field.empty() ? std::string(Tr(", each feature by its id"))
                                   : Format(Tr(", named by %1"), zones.field));
      if (!zones.where.empty()) text << Format(Tr(", where %1"), zones.where);
      text << Format(Tr(" (%1 zones)"), plan.zones->ZoneCount());
      for (const auto& note : plan.zones->Notes()) notes.push_back(note);
    }
    text << "\n" << Format(Tr("map: %1"), plan.target) << "\n";
    for (const auto& note : notes) err << Format(Tr("note: %1"), note) << "\n";
    out << text.str() << Tr("the study is ready to run") << "\n";
    out.flush();
    return 0;
  } catch (const std::exception& error) {
    err << ProblemText(ProblemOf(error)) << "\n";
    return 1;
  }
}

int ValuesStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err) {
  try {
    for (const std::string& name : options.roles) {
      if (!RoleByKey(name) && !LayerNameProblem(name).empty()) {
        std::string list;
        for (const LayerRole& r : LayerRoles())
          list += (list.empty() ? "" : ", ") + std::string(r.studyKey);
        err << Format(Tr("%1: no such layer; a layer is a role (%2) or a name of its own under "
                         "[layers]"),
                      name, list)
            << "\n";
        return 1;
      }
    }
    const StudyPlanResult planned = PlanStudyRun(RequestOf(options));
    for (const auto& note : planned.notes) err << Format(Tr("note: %1"), note) << "\n";
    if (!planned.plan) {
      err << ProblemText(planned.problems.front()) << "\n";
      return 1;
    }
    StudyPlan& plan = *planned.plan;
    for (const std::string& name : options.roles) {
      if (std::none_of(plan.layers.begin(), plan.layers.end(),
                       [&name](const StudyLayer* l) { return l->Name() == name; })) {
        err << Format(Tr("%1: the study's model reads no such layer"), name) << "\n";
        return 1;
      }
    }
    const std::vector<LayerValueListing> values = ReadLayerValues(plan, options.roles);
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
