// RunStudy: the layers made before the run, then the windows streamed, classed,
// counted and written strip by strip.

#include "StudyEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BuiltInClassifier.h"
#include "ClipBoundary.h"
#include "Exclusions.h"
#include "ExpressionClassifier.h"
#include "FileLayer.h"
#include "GdalSupport.h"
#include "MapMetadata.h"
#include "ModelRun.h"
#include "NearMiss.h"
#include "OwnClassifier.h"
#include "Pipeline.h"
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

// The layers made before the run (rasterised polygon themes), in temporary files
// that go with the object, and their readers.
struct PreparedLayers {
  std::vector<std::unique_ptr<TemporaryFile>> files;
  std::vector<std::unique_ptr<StudyLayerReader>> readers;  // per layer; none for a raster
  std::vector<PolygonSummary> polygons;                    // per layer, for polygon themes
  std::vector<std::string> notes;                          // e.g. a polygon theme without a CRS
};

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// A layer that could not be made, as the user is told it: a temporary file's name
// is never shown, and a full temporary folder is said in plain words.
TavError PreparationError(const TavError& error, const StudyLayer& layer,
                          const std::string& temporary) {
  const std::string folder = FolderOf(temporary);
  const std::string base = FolderOf(folder);
  if (DeviceFull(folder)) {
    return TavError(layer.file +
                        ": its rasterised copy could not be written: no space left on the device "
                        "of the temporary "
                        "folder \"" +
                        base +
                        "\"; free some space there, or set TMPDIR to a folder "
                        "with room",
                    layer.path);
  }
  std::string message = error.what();
  std::string reason = error.Reason();
  for (std::string* text : {&message, &reason}) {
    ReplaceAll(*text, temporary, "a temporary file in \"" + base + "\"");
    ReplaceAll(*text, folder, base);
  }
  return TavError(message, error.Path(), reason);
}

PreparedLayers PrepareLayers(const StudyPlan& plan) {
  PreparedLayers prepared;
  prepared.readers.resize(plan.layers.size());
  prepared.polygons.resize(plan.layers.size());
  const bool any = std::any_of(plan.layers.begin(), plan.layers.end(), [](const StudyLayer* l) {
    return l->source == StudyLayer::Source::Vector;
  });
  if (!any) return prepared;
  // GDAL writes them block by block through its cache, held to a part of the budget.
  GdalCacheCap cap(PreparationCacheBytes(plan.memoryBudgetMiB));
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    const StudyLayer& layer = *plan.layers[i];
    if (layer.source != StudyLayer::Source::Vector) continue;
    prepared.files.push_back(std::make_unique<TemporaryFile>("-polygons.tif"));
    const std::string& path = prepared.files.back()->Path();
    try {
      prepared.polygons[i] = RasterisePolygons(layer, plan.grid, path);
    } catch (const TavError& error) {
      throw PreparationError(error, layer, path);
    }
    for (std::string& note : prepared.polygons[i].notes) prepared.notes.push_back(std::move(note));
    prepared.readers[i] = std::make_unique<StudyLayerReader>(layer, PreparedLayerFile{path, true});
    prepared.readers[i]->PlaceOn(plan.grid, LayerPlacement{}, 0, 1);
  }
  return prepared;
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

// Pixels per class value of one row: a pass per class that the compiler turns
// into vector compares, no data being what the classes leave.
void CountClasses(const std::uint8_t* classes, std::size_t count,
                  std::vector<std::uint64_t>& counts) {
  std::uint64_t classed = 0;
  for (std::size_t c = 1; c < counts.size(); ++c) {
    const std::uint8_t value = static_cast<std::uint8_t>(c);
    std::uint32_t n = 0;
    for (std::size_t x = 0; x < count; ++x) n += classes[x] == value ? 1u : 0u;
    counts[c] = n;
    classed += n;
  }
  counts[0] = count - classed;
}

// The class rows of one strip, made window by window and counted per row and
// class, until the strip is whole. A pixel outside the clip is 0 and counted
// apart; one of an excluded code takes its class; the model classes the rest.
class StripClasses {
 public:
  // `keepOutside`: the strip keeps a mask of its pixels outside the clip (OutsideMask).
  StripClasses(PixelClassifier& classifier, const WindowPlan& plan, std::size_t layerCount,
               std::size_t classValues, const Exclusions& exclusions, bool keepOutside = false)
      : classifier_(classifier),
        exclusions_(exclusions),
        width_(static_cast<std::size_t>(plan.width)),
        rows_(width_ * static_cast<std::size_t>(plan.stripRows)),
        layerRows_(layerCount),
        rowCounts_(classValues),
        counts_(static_cast<std::size_t>(plan.stripRows) * classValues),
        outside_(static_cast<std::size_t>(plan.stripRows)),
        excluded_(static_cast<std::size_t>(plan.windowColumns)),
        outsideMask_(keepOutside ? rows_.size() : 0),
        notGrades_(layerCount, 0) {}

  // Every row classed is tallied by `pass` too, its layers' rows in the order `rowOf`
  // gives, with the ground area of a pixel of each row.
  void AlsoTally(SensitivityPass& pass, const std::vector<std::size_t>& rowOf,
                 const CellArea& cellArea) {
    pass_ = &pass;
    rowOf_ = rowOf;
    passRows_.resize(rowOf.size());
    passScratch_.resize(rowOf.size() * excluded_.size());
    cellArea_ = &cellArea;
  }

  void Take(const WindowGrades& w) {
    const std::size_t columns = static_cast<std::size_t>(w.window.columnCount);
    if (w.window.firstColumn == 0) {
      std::fill(counts_.begin(), counts_.end(), 0);
      std::fill(outside_.begin(), outside_.end(), 0);
    }
    for (std::int32_t r = 0; r < w.window.rowCount; ++r) {
      const std::size_t rowStart = static_cast<std::size_t>(r) * columns;
      for (std::size_t i = 0; i < layerRows_.size(); ++i)
        layerRows_[i] = w.grades + i * w.window.Pixels() + rowStart;
      const bool anyExcluded = TakeExcluded(columns);
      std::uint8_t* out = rows_.data() + static_cast<std::size_t>(r) * width_ +
                          static_cast<std::size_t>(w.window.firstColumn);
      classifier_.ClassifyRow(constRows_, columns, out);
      if (anyExcluded) {
        for (std::size_t x = 0; x < columns; ++x) out[x] = excluded_[x] ? excluded_[x] : out[x];
      }
      const std::uint8_t* inside = w.inside ? w.inside + rowStart : nullptr;
      if (pass_) TallyVariants(w.window.firstRow + r, columns, inside);
      std::uint64_t outside = 0;
      if (inside) {
        for (std::size_t x = 0; x < columns; ++x) {
          outside += inside[x] == 0 ? 1u : 0u;
          out[x] = inside[x] != 0 ? out[x] : std::uint8_t{0};
        }
      }
      if (!outsideMask_.empty()) {
        std::uint8_t* mask = outsideMask_.data() + (out - rows_.data());
        if (inside) {
          for (std::size_t x = 0; x < columns; ++x) mask[x] = inside[x] == 0 ? 1 : 0;
        } else {
          std::fill(mask, mask + columns, std::uint8_t{0});
        }
      }
      CountClasses(out, columns, rowCounts_);
      rowCounts_[0] -= outside;
      outside_[static_cast<std::size_t>(r)] += outside;
      std::uint64_t* counts = counts_.data() + static_cast<std::size_t>(r) * rowCounts_.size();
      for (std::size_t c = 0; c < rowCounts_.size(); ++c) counts[c] += rowCounts_[c];
    }
    for (std::size_t i = 0; i < notGrades_.size(); ++i) notGrades_[i] += w.notGrades[i];
  }

  const std::uint8_t* Rows() const { return rows_.data(); }
  // With keepOutside: the strip's rows of 1 outside the clip, 0 inside.
  const std::uint8_t* OutsideMask() const {
    return outsideMask_.empty() ? nullptr : outsideMask_.data();
  }
  // The pixels of row `r` of the strip per class value, and outside the clip.
  const std::uint64_t* CountsOfRow(std::int32_t r) const {
    return counts_.data() + static_cast<std::size_t>(r) * rowCounts_.size();
  }
  std::uint64_t OutsideOfRow(std::int32_t r) const { return outside_[static_cast<std::size_t>(r)]; }
  // Per layer, over the whole run: pixels that held neither a grade nor no data.
  const std::vector<std::uint64_t>& NotGrades() const { return notGrades_; }

 private:
  // The excluded codes of the row's layers into excluded_ (the first layer in the
  // roles' order wins), each taken out of its layer's grades; false when none.
  bool TakeExcluded(std::size_t columns) {
    constRows_.assign(layerRows_.begin(), layerRows_.end());
    if (exclusions_.order.empty()) return false;
    std::fill(excluded_.begin(), excluded_.begin() + static_cast<std::ptrdiff_t>(columns), 0);
    bool any = false;
    for (std::size_t i : exclusions_.order) {
      std::uint8_t* row = layerRows_[i];
      const std::uint8_t grades = exclusions_.gradeCodes[i];
      const int first = exclusions_.firstValue[i];
      for (std::size_t x = 0; x < columns; ++x) {
        const std::uint8_t code = row[x];
        if (code <= grades) continue;
        if (excluded_[x] == 0) excluded_[x] = static_cast<std::uint8_t>(first + code - grades - 1);
        row[x] = kNoGrade;
        any = true;
      }
    }
    return any;
  }

  // The row's grades to the sensitivity pass: an excluded code is no data already,
  // and a pixel outside the clip (`inside` 0) is made so, as the map has none there.
  void TallyVariants(std::int32_t row, std::size_t columns, const std::uint8_t* inside) {
    for (std::size_t i = 0; i < rowOf_.size(); ++i) {
      const std::uint8_t* grades = constRows_[rowOf_[i]];
      if (inside) {
        std::uint8_t* masked = passScratch_.data() + i * excluded_.size();
        for (std::size_t x = 0; x < columns; ++x) masked[x] = inside[x] != 0 ? grades[x] : kNoGrade;
        grades = masked;
      }
      passRows_[i] = grades;
    }
    pass_->AddRow(passRows_, columns, cellArea_->Known() ? cellArea_->SquareMetresInRow(row) : 0.0);
  }

  PixelClassifier& classifier_;
  const Exclusions& exclusions_;
  std::size_t width_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t*> layerRows_;
  std::vector<const std::uint8_t*> constRows_;
  std::vector<std::uint64_t> rowCounts_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> outside_;
  std::vector<std::uint8_t> excluded_;
  std::vector<std::uint8_t> outsideMask_;
  std::vector<std::uint64_t> notGrades_;
  SensitivityPass* pass_ = nullptr;
  std::vector<std::size_t> rowOf_;
  std::vector<const std::uint8_t*> passRows_;
  std::vector<std::uint8_t> passScratch_;  // the pass's rows masked by the clip
  const CellArea* cellArea_ = nullptr;
};

// "solo: 1204 pixels hold values that are not grades 1–5", for each layer that has
// such inside the study's area, with the five most frequent of them.
void AddNotGradeNotes(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                      const PreparedLayers& prepared, std::vector<std::string>& notes) {
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const LayerReadCounts& counts = readers[i]->Counts();
    if (counts.unmatched == 0) continue;
    const bool one = counts.unmatched == 1;
    const std::string what =
        plan.layers[i]->rules
            ? (one ? " pixel holds a value no rule covers" : " pixels hold values no rule covers")
            : (one ? " pixel holds a value that is not a grade 1–5"
                   : " pixels hold values that are not grades 1–5");
    const bool polygons = plan.layers[i]->source == StudyLayer::Source::Vector;
    const std::string values =
        polygons ? ValueList(MostFrequent(prepared.polygons[i].unmatched, 5), "feature")
                 : ValueList(MostFrequent(counts.unmatchedValues.Entries(), 5), "pixel");
    notes.push_back(plan.layers[i]->Name() + ": " + std::to_string(counts.unmatched) + what +
                    (values.empty() ? "" : ": " + values));
  }
}

// Why a layer gave no classed pixel, as the message of an empty map says it.
std::string WhyNothing(const StudyLayer& layer, const StudyLayerReader& reader,
                       const PolygonSummary& polygons, const LayerGrid& grid) {
  const std::string role = layer.Name();
  const LayerReadCounts& counts = reader.Counts();
  if (counts.graded > 0) return role + ": " + std::to_string(counts.graded) + " pixels with grades";
  const bool vector = layer.source == StudyLayer::Source::Vector;
  if (vector && polygons.features == 0)
    return role + ": no data in any pixel of the grid (" + layer.file + " holds no feature)";
  if ((vector && polygons.meetingGrid == 0) || (!vector && reader.Placement().outside)) {
    return role + ": outside the grid: " + layer.file +
           " and the study's grid share no pixel (check the CRS of both)";
  }
  if (counts.unmatched > 0) {
    return NoRuleMatchedText(
        layer, vector ? polygons.unmatched : MostFrequent(counts.unmatchedValues.Entries(), 1000),
        vector ? "feature" : "pixel");
  }
  std::string why = role + ": no data in any pixel of the grid";
  if (layer.source == StudyLayer::Source::Dem) {
    why += " (a slope needs a pixel's eight neighbours; the grid is " + std::to_string(grid.width) +
           " x " + std::to_string(grid.height) + ")";
  }
  return why;
}

// A map without a classed pixel is no map: the run stops before writing it,
// saying why per layer.
void RefuseEmptyMap(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                    const PreparedLayers& prepared, const AreaTally& tally,
                    std::size_t modelClasses) {
  std::uint64_t classed = 0;
  for (std::size_t value = 1; value <= modelClasses && value < tally.pixels.size(); ++value)
    classed += tally.pixels[value];
  if (classed > 0) return;
  std::string text = "The map would hold no classed pixel, so it was not written:";
  for (std::size_t i = 0; i < readers.size(); ++i)
    text += "\n  " + WhyNothing(*plan.layers[i], *readers[i], prepared.polygons[i], plan.grid);
  throw TavError(text, plan.study->path);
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

  const std::vector<OwnClass> ownClasses =
      plan.ownModel ? OwnModelClassesOf(*plan.ownModel, plan.layers) : std::vector<OwnClass>{};
  report.classes = plan.ownModel ? OwnMapClasses(ownClasses)
                                 : MapClassesOf(ModelOf(*plan.model.builtIn).classes);
  const std::size_t modelClasses = report.classes.size();
  const Exclusions exclusions = ExclusionsOf(plan, modelClasses);
  report.classes.insert(report.classes.end(), exclusions.classes.begin(), exclusions.classes.end());
  // The model's tables and the sensitivity pass are made before the windows are
  // planned, and the budget counts them.
  // A window's run counts only what it holds itself; a study command, the whole process.
  const std::size_t resident = plan.budgetIsWholeProcess ? ResidentBytes() : 0;
  std::size_t held = 0;
  std::unique_ptr<PixelClassifier> classifier;
  if (plan.ownModel) classifier = MakeOwnClassifier(plan, ownClasses, held);
  std::unique_ptr<SensitivityPass> sensitivity;
  if (plan.sensitivity) {
    sensitivity = MakeSensitivityPass(plan, ownClasses, modelClasses);
    held += sensitivity->HeldBytes();
  }
  const WindowPlan windows =
      PlanRunWindows(plan, readers, resident + held, report.classes.size() + 1);
  if (windows.leastBudgetMiB > plan.memoryBudgetMiB) {
    // What the process holds before the run varies a little from one run to the next.
    const std::string least = std::to_string(windows.leastBudgetMiB + 2);
    throw TavError("A memory budget of " + std::to_string(plan.memoryBudgetMiB) +
                   " MiB cannot hold this run: it needs at least " + least +
                   " MiB, the program itself included; give --mem " + least + " or more");
  }
  if (!classifier) {
    classifier = std::make_unique<BuiltInClassifier>(
        *plan.model.builtIn, static_cast<std::size_t>(windows.windowColumns));
  }
  GdalCacheCap cacheCap(windows.cacheBytes);
  const ClassMapLayout layout = MapLayoutOf(plan, report.classes, ownClasses);
  {
    // The map's tiles are compressed by GDAL on both cores while the next windows
    // are read: compressing the map is the largest single part of a run.
    ThreadConfig threads("GDAL_NUM_THREADS", "2");
    output.Begin(layout);
  }
  // The zones count the class rows as they are written; the plan's are used up.
  // Excluded classes are counted in each zone's `excluded` row, and with a clip the
  // pixels outside it in its `outside` row.
  std::optional<ZoneTally> zoneTally;
  if (plan.zones) {
    ZoneTallyOptions zoneOptions;
    for (const MapClass& excluded : exclusions.classes)
      zoneOptions.excluded.push_back(excluded.value);
    zoneOptions.withOutside = plan.clip != nullptr;
    zoneTally.emplace(std::move(*plan.zones), layout, std::move(zoneOptions));
    plan.zones.reset();
  }

  report.tally = MakeAreaTally(report.classes.size());
  StripClasses strip(*classifier, windows, readers.size(), report.classes.size() + 1, exclusions,
                     zoneTally && plan.clip);
  if (sensitivity) strip.AlsoTally(*sensitivity, plan.sensitivity->rowOf, cellArea);
  const std::int64_t height = plan.grid.height;
  StreamWindows(
      windows, readers, plan.clip.get(), plan.grid, [&](const WindowGrades& w) { strip.Take(w); },
      [&](const Window& w) {
        if (w.firstColumn + w.columnCount != windows.width) return;
        for (std::int32_t r = 0; r < w.rowCount; ++r) {
          report.tally.AddRow(cellArea, w.firstRow + r, strip.CountsOfRow(r),
                              strip.OutsideOfRow(r));
        }
        output.WriteRows(w.firstRow, w.rowCount, strip.Rows());
        if (zoneTally)
          zoneTally->AddRows(w.firstRow, w.rowCount, strip.Rows(), strip.OutsideMask());
        if (progress && !progress(w.firstRow + w.rowCount, height)) throw StudyCancelled();
      });

  if (zoneTally) report.zones = zoneTally->Finish();
  report.largestIndex = classifier->LargestIndex();
  RefuseEmptyMap(plan, readers, prepared, report.tally, modelClasses);
  // The variants are evaluated before the map is kept: a run that fails keeps nothing.
  std::optional<SensitivityResult> variants;
  if (sensitivity) variants = sensitivity->Finish();
  output.Finish({{"TAV_LARGEST_INDEX", LargestIndexText(report.largestIndex)}});

  report.notes = prepared.notes;
  AddNotGradeNotes(plan, readers, prepared, report.notes);
  for (std::string& note : classifier->Notes()) report.notes.push_back(std::move(note));
  if (!report.withHectares) {
    report.notes.push_back(
        "the layers have no CRS or no geotransform: areas are given in pixels only");
  }
  report.areas = MakeAreaTable(report.tally, report.classes, report.withHectares, modelClasses,
                               plan.clip != nullptr);
  if (sensitivity) {
    SensitivityReport& s = report.sensitivity.emplace();
    s.description = SensitivityDescription(plan, *plan.sensitivity);
    s.kind = plan.sensitivity->form.weights.kind;
    s.variants = plan.sensitivity->variants;
    s.weightLabels = plan.sensitivity->form.weights.labels;
    s.result = std::move(*variants);
    s.classes.assign(report.classes.begin(),
                     report.classes.begin() + static_cast<std::ptrdiff_t>(modelClasses));
    s.withHectares = report.withHectares;
  }
  return report;
}

std::string NoRuleMatchedText(const StudyLayer& layer, const std::vector<ValueEntry>& values,
                              const char* unit) {
  std::string text =
      layer.Name() + ": no rule matched: " + ValueList(MostFrequent(values, 10), unit);
  if (values.size() > 10) text += ", and " + std::to_string(values.size() - 10) + " more values";
  if (layer.rules && !layer.rules->IsRanges()) {
    std::vector<std::string> texts, keys;
    for (const ValueEntry& v : values) texts.push_back(v.value);
    for (const ReclassCode& code : layer.rules->Codes()) keys.push_back(code.code);
    std::string misses;
    for (const NearMiss& miss : FindNearMisses(texts, keys))
      misses += (misses.empty() ? "" : ", ") + NearMissText(miss);
    if (!misses.empty()) text += "; near misses (rule \u2248 value): " + misses;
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
  if (!writer_) throw TavError("The map \"" + target_ + "\" is not finished", target_);
  return writer_->FinishedPath();
}

void ClassMapFileOutput::Close() { writer_.reset(); }
