#pragma once

// How a pass paints the rows of a map: the colours of the picks, the codes a
// pass gives the pixels of a row, and the band of rows one thread paints.

#include <array>
#include <cstdint>
#include <vector>

#include "ModelRules.h"
#include "RasterImage.h"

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

// The start value of RunMaximum.
inline constexpr double kRunMaximumStart = -9e9;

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
