// RunStudy: the layers made before the run, then the windows streamed, classed,
// counted and written strip by strip.

#include "StudyEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BuiltInClassifier.h"
#include "FileLayer.h"
#include "GdalSupport.h"
#include "MapMetadata.h"
#include "ModelRun.h"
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

// The layers made before the run (a DEM's slope, rasterised polygon themes), in
// temporary files that go with the object, and their readers.
struct PreparedLayers {
  std::vector<std::unique_ptr<TemporaryFile>> files;
  std::vector<std::unique_ptr<StudyLayerReader>> readers;  // per layer; none for a raster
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
    return TavError(layer.file + ": its " +
                        (layer.source == StudyLayer::Source::Dem ? "slope" : "rasterised copy") +
                        " could not be written: no space left on the device of the temporary "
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
  const bool any = std::any_of(plan.layers.begin(), plan.layers.end(), [](const StudyLayer* l) {
    return l->source != StudyLayer::Source::Raster;
  });
  if (!any) return prepared;
  // GDAL writes them block by block through its cache, held to a part of the budget.
  GdalCacheCap cap(PreparationCacheBytes(plan.memoryBudgetMiB));
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    const StudyLayer& layer = *plan.layers[i];
    if (layer.source == StudyLayer::Source::Raster) continue;
    const bool dem = layer.source == StudyLayer::Source::Dem;
    prepared.files.push_back(std::make_unique<TemporaryFile>(dem ? "-slope.tif" : "-polygons.tif"));
    const std::string& path = prepared.files.back()->Path();
    try {
      if (dem)
        MakeSlope(layer, path);
      else
        for (std::string& note : RasterisePolygons(layer, plan.grid, path))
          prepared.notes.push_back(std::move(note));
    } catch (const TavError& error) {
      throw PreparationError(error, layer, path);
    }
    prepared.readers[i] = std::make_unique<StudyLayerReader>(layer, PreparedLayerFile{path, !dem});
  }
  return prepared;
}

WindowPlan PlanRunWindows(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                          std::size_t classValues) {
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
  in.budgetMiB = plan.memoryBudgetMiB;
  in.residentBytes = ResidentBytes();
  in.classValues = classValues;
  if (!plan.ownModel) {
    in.fixedBytes = BuiltInClassifier::FixedBytes(*plan.model.builtIn);
    in.classifierBytesPerColumn = BuiltInClassifier::kBytesPerColumn;
  }
  in.writerRows = static_cast<std::size_t>(ClassMapWriterRows(plan.overviews));
  in.stripRows = plan.stripRows;
  in.windowColumns = plan.windowColumns;
  return PlanWindows(in);
}

std::unique_ptr<PixelClassifier> MakeClassifier(const StudyPlan& plan,
                                                const std::vector<OwnClass>& ownClasses,
                                                std::size_t maxColumns) {
  if (!plan.ownModel) return std::make_unique<BuiltInClassifier>(*plan.model.builtIn, maxColumns);
  std::vector<std::vector<double>> gradeValues;
  for (const StudyLayer* layer : plan.layers) gradeValues.push_back(LayerGradeValues(*layer));
  return std::make_unique<OwnClassifier>(*plan.ownModel, std::move(gradeValues), ownClasses);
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
// class, until the strip is whole.
class StripClasses {
 public:
  StripClasses(PixelClassifier& classifier, const WindowPlan& plan, std::size_t layerCount,
               std::size_t classValues)
      : classifier_(classifier),
        width_(static_cast<std::size_t>(plan.width)),
        rows_(width_ * static_cast<std::size_t>(plan.stripRows)),
        layerRows_(layerCount),
        rowCounts_(classValues),
        counts_(static_cast<std::size_t>(plan.stripRows) * classValues),
        notGrades_(layerCount, 0) {}

  void Take(const WindowGrades& w) {
    const std::size_t columns = static_cast<std::size_t>(w.window.columnCount);
    if (w.window.firstColumn == 0) std::fill(counts_.begin(), counts_.end(), 0);
    for (std::int32_t r = 0; r < w.window.rowCount; ++r) {
      const std::size_t rowStart = static_cast<std::size_t>(r) * columns;
      for (std::size_t i = 0; i < layerRows_.size(); ++i)
        layerRows_[i] = w.grades + i * w.window.Pixels() + rowStart;
      std::uint8_t* out = rows_.data() + static_cast<std::size_t>(r) * width_ +
                          static_cast<std::size_t>(w.window.firstColumn);
      classifier_.ClassifyRow(layerRows_, columns, out);
      CountClasses(out, columns, rowCounts_);
      std::uint64_t* counts = counts_.data() + static_cast<std::size_t>(r) * rowCounts_.size();
      for (std::size_t c = 0; c < rowCounts_.size(); ++c) counts[c] += rowCounts_[c];
    }
    for (std::size_t i = 0; i < notGrades_.size(); ++i) notGrades_[i] += w.notGrades[i];
  }

  const std::uint8_t* Rows() const { return rows_.data(); }
  // The pixels of row `r` of the strip per class value.
  const std::uint64_t* CountsOfRow(std::int32_t r) const {
    return counts_.data() + static_cast<std::size_t>(r) * rowCounts_.size();
  }
  // Per layer, over the whole run: pixels that held neither a grade nor no data.
  const std::vector<std::uint64_t>& NotGrades() const { return notGrades_; }

 private:
  PixelClassifier& classifier_;
  std::size_t width_;
  std::vector<std::uint8_t> rows_;
  std::vector<const std::uint8_t*> layerRows_;
  std::vector<std::uint64_t> rowCounts_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> notGrades_;
};

// "solo: 1204 pixels hold values that are not grades 1–5", for each layer that has such.
void AddNotGradeNotes(const StudyPlan& plan, const std::vector<std::uint64_t>& notGrades,
                      std::vector<std::string>& notes) {
  for (std::size_t i = 0; i < notGrades.size(); ++i) {
    if (notGrades[i] == 0) continue;
    const bool one = notGrades[i] == 1;
    const std::string what =
        plan.layers[i]->rules
            ? (one ? " pixel holds a value no rule covers" : " pixels hold values no rule covers")
            : (one ? " pixel holds a value that is not a grade 1–5"
                   : " pixels hold values that are not grades 1–5");
    notes.push_back(std::string(StudyRoleName(plan.layers[i]->role)) + ": " +
                    std::to_string(notGrades[i]) + what);
  }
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
  const WindowPlan windows = PlanRunWindows(plan, readers, report.classes.size() + 1);
  if (windows.leastBudgetMiB > plan.memoryBudgetMiB) {
    // What the process holds before the run varies a little from one run to the next.
    const std::string least = std::to_string(windows.leastBudgetMiB + 2);
    throw TavError("A memory budget of " + std::to_string(plan.memoryBudgetMiB) +
                   " MiB cannot hold this run: it needs at least " + least +
                   " MiB, the program itself included; give --mem " + least + " or more");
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
  std::optional<ZoneTally> zoneTally;
  if (plan.zones) {
    zoneTally.emplace(std::move(*plan.zones), layout);
    plan.zones.reset();
  }

  const auto classifier =
      MakeClassifier(plan, ownClasses, static_cast<std::size_t>(windows.windowColumns));
  report.tally = MakeAreaTally(report.classes.size());
  StripClasses strip(*classifier, windows, readers.size(), report.classes.size() + 1);
  const std::int64_t height = plan.grid.height;
  StreamWindows(
      windows, readers, [&](const WindowGrades& w) { strip.Take(w); },
      [&](const Window& w) {
        if (w.firstColumn + w.columnCount != windows.width) return;
        for (std::int32_t r = 0; r < w.rowCount; ++r)
          report.tally.AddRow(cellArea, w.firstRow + r, strip.CountsOfRow(r));
        output.WriteRows(w.firstRow, w.rowCount, strip.Rows());
        if (zoneTally) zoneTally->AddRows(w.firstRow, w.rowCount, strip.Rows());
        if (progress && !progress(w.firstRow + w.rowCount, height)) throw StudyCancelled();
      });

  if (zoneTally) report.zones = zoneTally->Finish();
  report.largestIndex = classifier->LargestIndex();
  output.Finish({{"TAV_LARGEST_INDEX", LargestIndexText(report.largestIndex)}});

  report.notes = prepared.notes;
  AddNotGradeNotes(plan, strip.NotGrades(), report.notes);
  for (std::string& note : classifier->Notes()) report.notes.push_back(std::move(note));
  if (!report.withHectares) {
    report.notes.push_back(
        "the layers have no CRS or no geotransform: areas are given in pixels only");
  }
  report.areas = MakeAreaTable(report.tally, report.classes, report.withHectares);
  return report;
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
