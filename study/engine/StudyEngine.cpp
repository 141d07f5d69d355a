// RunStudy: the layers made before the run, then the windows streamed, classed,
// counted and written strip by strip.

#include "StudyEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BackgroundRows.h"
#include "BuiltInClassifier.h"
#include "ClipBoundary.h"
#include "ExpressionClassifier.h"
#include "FileLayer.h"
#include "GdalSupport.h"
#include "MapMetadata.h"
#include "Messages.h"
#include "ModelRun.h"
#include "NearMiss.h"
#include "OwnClassifier.h"
#include "Pipeline.h"
#include "PreparedLayers.h"
#include "StripClasses.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"

namespace {

// The bytes the process holds in memory now (Linux), 0 where unknown.
std::size_t ResidentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  unsigned long pages = 0, resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &pages, &resident);
  std::fclose(file);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return read == 2 && pageSize > 0
             ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(pageSize)
             : 0;
}

// `residentBytes`: what the process holds now, and the model's tables and the
// sensitivity pass's it holds beyond that; `classValues` the map's class values.
WindowPlan PlanRunWindows(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                          std::size_t residentBytes, std::size_t classValues) {
  WindowPlanInputs in;
  in.width = plan.grid.width;
  in.height = plan.grid.height;
  in.layerCount = readers.size();
  for (const StudyLayerReader* reader : readers) {
    // A Byte band asks for no scratch; other types are read through doubles.
    in.scratchBytesPerPixel = std::max(in.scratchBytesPerPixel, reader->ScratchBytesPerPixel());
    in.blockHeight = std::max(in.blockHeight, reader->BlockHeight());
    in.blockWidth = std::max(in.blockWidth, reader->BlockWidth());
  }
  if (plan.clip) ++in.layerCount;  // the clip's mask of each window
  in.budgetMiB = plan.memoryBudgetMiB;
  in.residentBytes = residentBytes;
  in.classValues = classValues;
  if (!plan.ownModel) {
    in.fixedBytes = BuiltInClassifier::FixedBytes(*plan.model.builtIn);
    in.classifierBytesPerColumn = BuiltInClassifier::kBytesPerColumn;
  }
  in.writerRows = static_cast<std::size_t>(ClassMapWriterRows(plan.overviews));
  // With zones and a clip, a strip keeps which of its pixels lie outside the clip.
  in.stripMaskBytesPerPixel = plan.zones && plan.clip ? 1 : 0;
  in.stripCopies = 1;  // the strip the map's writing thread holds (BackgroundRows)
  in.stripRows = plan.stripRows;
  in.windowColumns = plan.windowColumns;
  return PlanWindows(in);
}

// The classifier of a model of one's own, and the bytes its tables hold.
std::unique_ptr<PixelClassifier> MakeOwnClassifier(const StudyPlan& plan,
                                                   const std::vector<OwnClass>& ownClasses,
                                                   std::size_t& heldBytes) {
  std::vector<std::vector<double>> gradeValues;
  for (const StudyLayer* layer : plan.layers) gradeValues.push_back(LayerGradeValues(*layer));
  if (!plan.ownModel->index)
    return std::make_unique<OwnClassifier>(*plan.ownModel, std::move(gradeValues), ownClasses);
  // plan.layers are the layers the index reads, in its order.
  const IndexExpression expression(*plan.ownModel->index, plan.study->LayerNames());
  auto classifier =
      std::make_unique<ExpressionClassifier>(expression, std::move(gradeValues), ownClasses);
  heldBytes += classifier->HeldBytes();
  return classifier;
}

// The sensitivity pass of the plan's sensitivity, over its layers' grades.
std::unique_ptr<SensitivityPass> MakeSensitivityPass(const StudyPlan& plan,
                                                     const std::vector<OwnClass>& ownClasses,
                                                     std::size_t classCount) {
  const SensitivityPlan& sensitivity = *plan.sensitivity;
  std::vector<std::vector<double>> gradeValues;
  for (std::size_t row : sensitivity.rowOf)
    gradeValues.push_back(LayerGradeValues(*plan.layers[row]));
  IndexClassOf classOf = sensitivity.form.classOf;
  if (!classOf) classOf = [ownClasses](double index) { return OwnClassOf(ownClasses, index); };
  return std::make_unique<SensitivityPass>(*sensitivity.expression, std::move(gradeValues),
                                           std::move(classOf), classCount, sensitivity.variants);
}

// What classes a run's pixels: the classifier of its model, the sensitivity pass,
// the excluded codes' classes, and the windows planned for them within the budget.
struct RunModel {
  std::vector<OwnClass> ownClasses;  // a model of one's own's
  std::size_t modelClasses = 0;      // the map's classes before the excluded codes'
  Exclusions exclusions;
  std::unique_ptr<PixelClassifier> classifier;
  std::unique_ptr<SensitivityPass> sensitivity;
  WindowPlan windows;
};

// The run's model and windows; `classes` becomes the map's classes.
RunModel MakeRunModel(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                      std::vector<MapClass>& classes) {
  RunModel run;
  if (plan.ownModel) run.ownClasses = OwnModelClassesOf(*plan.ownModel, plan.layers);
  classes = plan.ownModel ? OwnMapClasses(run.ownClasses)
                          : MapClassesOf(ModelOf(*plan.model.builtIn).classes);
  run.modelClasses = classes.size();
  run.exclusions = ExclusionsOf(plan, run.modelClasses);
  classes.insert(classes.end(), run.exclusions.classes.begin(), run.exclusions.classes.end());
  // The model's tables and the sensitivity pass are made before the windows are
  // planned, and the budget counts them.
  // A window's run counts only what it holds itself; a study command, the whole process.
  const std::size_t resident = plan.budgetIsWholeProcess ? ResidentBytes() : 0;
  std::size_t held = 0;
  if (plan.ownModel) run.classifier = MakeOwnClassifier(plan, run.ownClasses, held);
  if (plan.sensitivity) {
    run.sensitivity = MakeSensitivityPass(plan, run.ownClasses, run.modelClasses);
    held += run.sensitivity->HeldBytes();
  }
  run.windows = PlanRunWindows(plan, readers, resident + held, classes.size() + 1);
  if (run.windows.leastBudgetMiB > plan.memoryBudgetMiB) {
    // What the process holds before the run varies a little from one run to the next.
    const std::string least = std::to_string(run.windows.leastBudgetMiB + 2);
    throw TavError(Format(Tr("A memory budget of %1 MiB cannot hold this run: it needs at least %2 "
                             "MiB, the program itself included; give --mem %2 or more"),
                          std::to_string(plan.memoryBudgetMiB), least));
  }
  if (!run.classifier) {
    run.classifier = std::make_unique<BuiltInClassifier>(
        *plan.model.builtIn, static_cast<std::size_t>(run.windows.windowColumns));
  }
  return run;
}

// The zones count the class rows as they are written; the plan's are used up.
// Excluded classes are counted in each zone's `excluded` row, and with a clip the
// pixels outside it in its `outside` row.
void StartZoneTally(StudyPlan& plan, const ClassMapLayout& layout, const Exclusions& exclusions,
                    std::optional<ZoneTally>& zoneTally) {
  if (!plan.zones) return;
  ZoneTallyOptions zoneOptions;
  for (const MapClass& excluded : exclusions.classes)
    zoneOptions.excluded.push_back(excluded.value);
  zoneOptions.withOutside = plan.clip != nullptr;
  zoneTally.emplace(std::move(*plan.zones), layout, std::move(zoneOptions));
  plan.zones.reset();
}

// The report's notes, area table and sensitivity, once the map is kept.
void FinishReport(StudyRunReport& report, const StudyPlan& plan,
                  const std::vector<StudyLayerReader*>& readers, const PreparedLayers& prepared,
                  RunModel& run, std::optional<SensitivityResult> variants) {
  report.notes = prepared.notes;
  AddNotGradeNotes(plan, readers, prepared, report.notes);
  for (std::string& note : run.classifier->Notes()) report.notes.push_back(std::move(note));
  if (!report.withHectares) {
    report.notes.push_back(
        Tr("the layers have no CRS or no geotransform: areas are given in pixels only"));
  }
  report.areas = MakeAreaTable(report.tally, report.classes, report.withHectares, run.modelClasses,
                               plan.clip != nullptr);
  if (!variants) return;
  SensitivityReport& s = report.sensitivity.emplace();
  s.description = SensitivityDescription(plan, *plan.sensitivity);
  s.kind = plan.sensitivity->form.weights.kind;
  s.variants = plan.sensitivity->variants;
  s.weightLabels = plan.sensitivity->form.weights.labels;
  s.result = std::move(*variants);
  s.classes.assign(report.classes.begin(),
                   report.classes.begin() + static_cast<std::ptrdiff_t>(run.modelClasses));
  s.withHectares = report.withHectares;
}

}  // namespace

StudyRunReport RunStudy(StudyPlan& plan, ClassRowsOutput& output, const StudyProgressFn& progress) {
  RegisterGdalDrivers();
  AllowGdalNetwork(plan.study->network);
  const PreparedLayers prepared = PrepareLayers(plan);
  std::vector<StudyLayerReader*> readers;
  for (std::size_t i = 0; i < plan.layers.size(); ++i)
    readers.push_back(plan.readers[i] ? plan.readers[i].get() : prepared.readers[i].get());

  StudyRunReport report;
  report.grid = plan.grid;
  const CellArea cellArea(report.grid.geoTransform, report.grid.crsWkt);
  report.withHectares = cellArea.Known();
  RunModel run = MakeRunModel(plan, readers, report.classes);
  const WindowPlan& windows = run.windows;
  GdalCacheCap cacheCap(windows.cacheBytes);
  const ClassMapLayout layout = MapLayoutOf(plan, report.classes, run.ownClasses);
  // The map's tiles are compressed by GDAL on both cores while the next windows
  // are read and classed: compressing the map is the largest single part of a run.
  BackgroundRows rows(output);
  {
    ThreadConfig threads("GDAL_NUM_THREADS", "2");
    rows.Begin(layout);
  }
  std::optional<ZoneTally> zoneTally;
  StartZoneTally(plan, layout, run.exclusions, zoneTally);

  report.tally = MakeAreaTally(report.classes.size());
  StripClasses strip(*run.classifier, windows, readers.size(), report.classes.size() + 1,
                     run.exclusions, zoneTally && plan.clip);
  if (run.sensitivity) strip.AlsoTally(*run.sensitivity, plan.sensitivity->rowOf, cellArea);
  const std::int64_t height = plan.grid.height;
  StreamWindows(
      windows, readers, plan.clip.get(), plan.grid, [&](const WindowGrades& w) { strip.Take(w); },
      [&](const Window& w) {
        if (w.firstColumn + w.columnCount != windows.width) return;
        for (std::int32_t r = 0; r < w.rowCount; ++r) {
          report.tally.AddRow(cellArea, w.firstRow + r, strip.CountsOfRow(r),
                              strip.OutsideOfRow(r));
        }
        rows.WriteRows(w.firstRow, w.rowCount, strip.Rows());
        if (zoneTally)
          zoneTally->AddRows(w.firstRow, w.rowCount, strip.Rows(), strip.OutsideMask());
        if (progress && !progress(w.firstRow + w.rowCount, height)) throw StudyCancelled();
      });
  rows.Wait();  // the last strip's write fails before anything else is said

  if (zoneTally) report.zones = zoneTally->Finish();
  report.largestIndex = run.classifier->LargestIndex();
  RefuseEmptyMap(plan, readers, prepared, report.tally, run.modelClasses);
  // The variants are evaluated before the map is kept: a run that fails keeps nothing.
  std::optional<SensitivityResult> variants;
  if (run.sensitivity) variants = run.sensitivity->Finish();
  rows.Finish({{"TAV_LARGEST_INDEX", LargestIndexText(report.largestIndex)}});
  FinishReport(report, plan, readers, prepared, run, std::move(variants));
  return report;
}

std::string NoRuleMatchedText(const StudyLayer& layer, const std::vector<ValueEntry>& values,
                              const char* unit) {
  std::string text = Format(Tr("%1: no rule matched: %2"), layer.Name(),
                            ValueList(MostFrequent(values, 10), unit));
  if (values.size() > 10) text += Format(Tr(", and %1 more values"), values.size() - 10);
  if (layer.rules && !layer.rules->IsRanges()) {
    std::vector<std::string> texts, keys;
    for (const ValueEntry& v : values) texts.push_back(v.value);
    for (const ReclassCode& code : layer.rules->Codes()) keys.push_back(code.code);
    std::string misses;
    for (const NearMiss& miss : FindNearMisses(texts, keys))
      misses += (misses.empty() ? "" : ", ") + NearMissText(miss);
    if (!misses.empty()) text += Format(Tr("; near misses (rule \u2248 value): %1"), misses);
  }
  return text;
}

std::vector<MapClass> MapClassesOf(std::span<const ModelClass> classes) {
  std::vector<MapClass> map;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const Colour colour = classes[c].colour;
    map.push_back({static_cast<std::uint8_t>(c + 1), classes[c].name, RedOf(colour),
                   GreenOf(colour), BlueOf(colour)});
  }
  return map;
}

std::vector<MapClass> FragilityMapClasses() { return MapClassesOf(FragilityClasses()); }

std::string LargestIndexText(const std::optional<double>& largestIndex, char decimalSeparator) {
  return largestIndex ? FormatRunMaximum(*largestIndex, decimalSeparator) : "none";
}

void ClassMapFileOutput::Begin(const ClassMapLayout& layout) {
  writer_ = outputs_ ? std::make_unique<ClassMapWriter>(*outputs_, target_, layout)
                     : std::make_unique<ClassMapWriter>(target_, layout);
}

void ClassMapFileOutput::WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                                   const std::uint8_t* classes) {
  writer_->WriteRows(firstRow, rowCount, classes);
}

void ClassMapFileOutput::Finish(
    const std::vector<std::pair<std::string, std::string>>& lateMetadata) {
  for (const auto& [key, value] : lateMetadata) writer_->AddMetadata(key, value);
  if (outputs_) {
    writer_->Finish();
    return;
  }
  writer_->Commit();
  writer_.reset();
}

const std::string& ClassMapFileOutput::FinishedPath() const {
  if (!writer_) throw TavError(Format(Tr("The map \"%1\" is not finished"), target_), target_);
  return writer_->FinishedPath();
}

void ClassMapFileOutput::Close() { writer_.reset(); }
