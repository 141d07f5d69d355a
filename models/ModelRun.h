#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LayerSet.h"
#include "ModelRules.h"
#include "Outlets.h"
#include "PassBand.h"
#include "RasterImage.h"

class ReplacementFile;

// The progress bar arithmetic of a run.
class ProgressReporter {
 public:
  explicit ProgressReporter(ProgressOutlet& outlet) : outlet_(outlet) {}
  // Position 0, then the maximum to the bar's current width.
  void ResetProgress();
  // Position := bar width * rowsDone / totalRows, to the nearest integer, halves to even.
  void ShowRows(std::int32_t rowsDone, std::int32_t totalRows);

 private:
  ProgressOutlet& outlet_;
};

// The text of a run maximum: general form, at most 15 significant digits,
// `decimalSeparator` where the value has a fraction.
std::string FormatRunMaximum(double value, char decimalSeparator);
// The decimal separator of the user's locale.
char UserDecimalSeparator();

// How an index pass is split: `bands` bands of whole rows, run on up to
// `threads` threads, the calling one included. 0 leaves the choice to the run:
// one band for a small map, otherwise bands of about a quarter of a megabyte
// of the map, and at least a few per core.
struct PassSplit {
  std::int32_t bands = 0;
  std::int32_t threads = 0;
};

// Whether a run keeps the map it paints in the ResultMap. A run that writes its
// map to a file and shows it nowhere (the batch tool) need not: each band of
// rows is then painted into a small buffer, written to the file as soon as its
// rows are final, and the buffer used again; the ResultMap keeps what it held.
enum class MapKeeping : std::uint8_t { Kept, FileOnly };

// One model run: set-up, the bookkeeping shared by the models, publication.
// Errors (row access, file writing) are raised as TavError and end the run
// where they happen; nothing is rolled back.
//
// The index pass is split into bands of rows worked on by the machine's cores;
// the run joins them so that the map, the maximum, the paint counts and the
// progress positions are exactly those of one pass from the top row down. The
// outlets are called from the calling thread only; bands are joined and written
// on whichever thread finished them.
class ModelRun {
 public:
  ModelRun(FragilityModel model, LayerSet& layers, const RunOutlets& outlets);
  ~ModelRun();
  ModelRun(const ModelRun&) = delete;
  ModelRun& operator=(const ModelRun&) = delete;

  FragilityModel Model() const { return model_; }
  LayerKind SizingLayer() const;

  // Where PublishRun writes the map; without it TAV and ROSS write their
  // automatic file in the current directory and CREPANI writes none. Given a
  // path, the run writes each band of the map to a temporary file beside it as
  // soon as the band's rows are final, and PublishRun only puts the file in place.
  void SetOutputPath(std::string path) { outputPath_ = std::move(path); }
  // The map goes into `file` (for the output path) instead, and PublishRun leaves
  // putting it in place to the caller, who commits it with the run's other outputs.
  void SetMapFile(ReplacementFile& file) { givenMapFile_ = &file; }
  void SetPassSplit(PassSplit split) { split_ = split; }
  // FileOnly takes effect where the map goes to an output path set here; the
  // outlets are then given the ResultMap as it was before the run.
  void SetMapKeeping(MapKeeping keeping) { keeping_ = keeping; }

  void BeginRun();
  // The number of bands RunIndexPass splits the map into (0 for a map without rows).
  std::int32_t IndexPassBands() const;
  // Runs `rows` on every band of rows of the map, each band on one thread,
  // then joins the bands in row order and moves the progress bar once per row,
  // as each row is done. A layer the model reads that has fewer rows than the
  // map ends the pass with "Scan line index out of range" after the rows before
  // it; `rows` never meets a row it cannot read.
  void RunIndexPass(const std::function<void(PassBand&)>& rows);
  void ResetProgress() { progress_.ResetProgress(); }
  void PublishRun();

  // For passes that paint after the bands are joined, from the calling thread,
  // in bands that said they would (PassBand::ExpectLatePixels).
  void PaintPixelWith(std::int32_t x, std::int32_t y, PaintPick pick);
  void SetCurrentPick(PaintPick pick) { pick_ = pick; }

  Colour CurrentColour() const { return kPickColours[pick_]; }
  double RunMaximum() const { return runMaximum_; }
  std::string RunMaximumText() const;
  const PaintCounts& Counts() const { return paintCounts_; }

  LayerSet& Layers() { return layers_; }
  const RasterImage& Layer(LayerKind kind) { return layers_.Layer(kind); }
  RasterImage& ResultMap() { return resultMap_; }

 private:
  void CheckLayers() const;
  // The rows every layer the model reads holds, at most the map's height.
  std::int32_t ReadableRows() const;
  void EndRow();
  // Chooses where the bands paint (the map, or buffers written to the map file)
  // and gives the map's rows as they were before the run: in the map itself, in
  // `borrowed`, or nowhere (null) for a map without pixels.
  const RasterImage* PrepareMapForPass(std::int32_t readable, bool shortLayer,
                                       RasterImage& borrowed);
  // The bands of rows [0, readable), top to bottom.
  std::vector<PassBand> MakeBands(std::int32_t readable, const RasterImage* before);
  // The threads that work on `bandCount` bands, the calling one included.
  std::int32_t PassThreads(std::int32_t bandCount) const;
  void JoinBand(PassBand& band);
  // Writes rows [first, end) of the map as `before` holds them; nothing when it is null.
  void RestoreRows(const RasterImage* before, std::int32_t first, std::int32_t end);
  // The map file written while the pass runs: started before the pass where
  // the output path is known, then rows [first, end) as they become final. A
  // file that cannot be started here is left to PublishRun, which raises any
  // error at its own time; one that fails later is dropped, and PublishRun
  // writes the kept map whole instead, or raises that failure where the map is
  // not kept. `fromBands`: the rows will come from the bands' buffers.
  bool StartMapFile(bool fromBands);
  // Rows [first, end) from `stored` (bottom row first), or from the map where it is null.
  void WriteRowsToMapFile(std::int32_t first, std::int32_t end,
                          const std::uint8_t* stored = nullptr);
  // A buffer for a band's rows, and its return.
  PixelBytes TakeBandRows();
  void ReturnBandRows(PixelBytes rows);

  FragilityModel model_;
  LayerSet& layers_;
  RasterImage& resultMap_;
  RunOutlets outlets_;
  ProgressReporter progress_;
  std::optional<std::string> outputPath_;
  PassSplit split_;
  double runMaximum_ = kRunMaximumStart;
  std::int32_t rowsDone_ = 0;
  PaintPick pick_ = ppNone;
  PaintCounts paintCounts_{};
  MapKeeping keeping_ = MapKeeping::Kept;
  std::unique_ptr<ReplacementFile> ownMapFile_;
  ReplacementFile* givenMapFile_ = nullptr;
  ReplacementFile* mapFile_ = nullptr;  // the file the rows go to while the pass runs
  // Rows changed after they were written to the map file (the map kept).
  std::int32_t rowsToRewriteFirst_ = INT32_MAX;
  std::int32_t rowsToRewriteEnd_ = 0;
  // The map not kept: the bands' buffers, the bands waiting for late pixels
  // (in row order), and why the map file could not be written.
  bool paintingBands_ = false;
  std::size_t bandBytes_ = 0;
  std::mutex spareRowsMutex_;
  std::vector<PixelBytes> spareRows_;
  struct HeldBand {
    std::int32_t first;
    std::int32_t end;
    PixelBytes rows;
  };
  std::vector<HeldBand> heldBands_;
  std::exception_ptr mapFileError_;
};
