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
#include "RasterImage.h"

class ReplacementFile;

// The class colours, indexed by FragilityClass (entry 0 is unused).
inline constexpr std::array<Colour, 6> FragilityPalette = {
    0,
    MakeColour(255, 255, 128),
    MakeColour(250, 209, 85),
    MakeColour(242, 167, 46),
    MakeColour(173, 83, 19),
    MakeColour(107, 0, 0),
};
inline constexpr Colour kBlack = MakeColour(0, 0, 0);

// What a painted pixel was given: no pick yet, a class, or a model's extra colour.
enum PaintPick : std::uint8_t { ppNone = 0, ppClass1 = 1, ppClass5 = 5, ppWhite = 6, ppBlack = 7 };
using PaintCounts = std::array<std::uint64_t, 8>;  // painted pixels per PaintPick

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

// The start value of RunMaximum.
inline constexpr double kRunMaximumStart = -9e9;

// The text of a run maximum: general form, at most 15 significant digits,
// `decimalSeparator` where the value has a fraction.
std::string FormatRunMaximum(double value, char decimalSeparator);
// The decimal separator of the user's locale.
char UserDecimalSeparator();

// The colour a pick paints. Before the first pick of a run a pixel that falls
// in no class is painted white.
inline constexpr std::array<Colour, 8> kPickColours = {
    kWhite,
    FragilityPalette[1],
    FragilityPalette[2],
    FragilityPalette[3],
    FragilityPalette[4],
    FragilityPalette[5],
    kWhite,
    kBlack,
};

// A pick not made yet: the colour in force comes from the pixels before.
inline constexpr std::uint8_t kNoPickYet = 0xFF;

// What a pass gives each pixel of a row, besides a pick (ppClass1 to ppBlack,
// which replaces the colour in force and paints the pixel with it).
inline constexpr std::uint8_t kLeavePixel = 0xF0;  // not painted: it keeps what the map held
inline constexpr std::uint8_t kKeepColour = 0xF1;  // painted with the colour in force

// A pass's loop over the pixels of a row, made a vector loop by the compiler.
// On x86-64 it is also built for processors with 256-bit vectors and their
// byte shuffles, and the version the processor runs is chosen when the program
// starts: reading every third byte of a row takes shuffles that the base
// instruction set lacks. (Not under AddressSanitizer, which checks one version.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TAV_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define TAV_ROW_LOOP
#endif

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

// One band of rows of an index pass, worked on by one thread at a time.
//
// A pass works out what each pixel of a row gets, one code per pixel, and
// hands the row to PaintRow, which carries the colour in force from pixel to
// pixel and writes the map's row whole (in the map, or in the band's buffer):
// the pixels left unpainted take what the map held before the run. Rows are
// painted in order, top to bottom.
//
// A band keeps for its own rows what the run keeps for the whole map: the
// largest index, the paint counts and the colour last picked. The run joins the
// bands in row order, each once it and every band above it are done. Until its
// first pick a band does not know the colour in force: the pixels it paints
// before then are listed, and painted at the join with the colour the rows
// before the band ended with.
class PassBand {
 public:
  struct Pixel {
    std::int32_t x;
    std::int32_t y;
  };

  // `before` reads the map as it was before the run; null when the map itself still holds it.
  PassBand(RasterImage& map, const RasterImage* before, std::int32_t index, std::int32_t firstRow,
           std::int32_t endRow, std::int32_t previousFirstRow)
      : map_(&map),
        before_(before),
        index_(index),
        firstRow_(firstRow),
        endRow_(endRow),
        previousFirstRow_(previousFirstRow) {}

  std::int32_t Index() const { return index_; }  // 0 for the top band
  std::int32_t FirstRow() const { return firstRow_; }
  std::int32_t RowsEnd() const { return endRow_; }  // one past the band's last row
  // The first row of the band above this one; 0 for the top band.
  std::int32_t PreviousFirstRow() const { return previousFirstRow_; }

  // Paints into `rows` instead of the map: the band's rows, bottom row first,
  // each the map's stride long with zero padding.
  void PaintInto(std::uint8_t* rows) { rows_ = rows; }
  const std::uint8_t* PaintedRows() const { return rows_; }

  void NoteIndex(double value) {
    if (value > maximum_) maximum_ = value;
  }
  // Paints row y, the band's next row, from `codes`: one per pixel, a pick,
  // kKeepColour or kLeavePixel.
  void PaintRow(std::int32_t y, const std::uint8_t* codes);
  // The rows painted whole so far, from the first.
  std::int32_t RowsPainted() const { return rowsPainted_; }
  // Paints one pixel with `pick` (at the join).
  void PaintPixel(std::int32_t x, std::int32_t y, PaintPick pick);
  // Says that the pass paints some of the band's pixels after the join
  // (ModelRun::PaintPixelWith), so that its rows are kept until then.
  void ExpectLatePixels() { latePixels_ = true; }
  bool LatePixels() const { return latePixels_; }

  double Maximum() const { return maximum_; }
  const PaintCounts& Counts() const { return counts_; }
  std::uint8_t LastPick() const { return pick_; }  // kNoPickYet if none
  const std::vector<Pixel>& Leading() const { return leading_; }

 private:
  std::uint8_t* RowBytes(std::int32_t y) {
    return rows_ != nullptr ? rows_ + static_cast<std::size_t>(endRow_ - 1 - y) * map_->Stride()
                            : map_->WritableRow(y);
  }

  RasterImage* map_;
  const RasterImage* before_;
  std::int32_t index_;
  std::int32_t firstRow_;
  std::int32_t endRow_;
  std::int32_t previousFirstRow_;
  std::uint8_t* rows_ = nullptr;
  bool latePixels_ = false;
  std::int32_t rowsPainted_ = 0;
  double maximum_ = kRunMaximumStart;
  std::uint8_t pick_ = kNoPickYet;
  PaintCounts counts_{};
  std::vector<Pixel> leading_;
};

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
