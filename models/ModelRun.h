#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LayerSet.h"
#include "ModelRules.h"
#include "Outlets.h"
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

// One model run: set-up, the bookkeeping shared by the models, publication.
// Errors (row access, file writing) are raised as TavError and end the run
// where they happen; nothing is rolled back.
class ModelRun {
 public:
  ModelRun(FragilityModel model, LayerSet& layers, const RunOutlets& outlets);

  FragilityModel Model() const { return model_; }
  LayerKind SizingLayer() const;

  // Where PublishRun writes the map; without it TAV and ROSS write their
  // automatic file in the current directory and CREPANI writes none.
  void SetOutputPath(std::string path) { outputPath_ = std::move(path); }

  void BeginRun();
  void NoteIndex(double value) {
    if (value > runMaximum_) runMaximum_ = value;
  }
  void EndRow();
  void ResetProgress() { progress_.ResetProgress(); }
  void PublishRun();

  // The pick replaces CurrentColour; painting writes CurrentColour.
  void PickClass(FragilityClass fragilityClass) {
    currentColour_ = FragilityPalette[static_cast<std::size_t>(fragilityClass)];
    pick_ = static_cast<PaintPick>(fragilityClass);
  }
  void PickWhite() {
    currentColour_ = kWhite;
    pick_ = ppWhite;
  }
  void PickBlack() {
    currentColour_ = kBlack;
    pick_ = ppBlack;
  }
  void PaintPixel(std::int32_t x, std::int32_t y) {
    resultMap_.SetPixel(x, y, currentColour_);
    ++paintCounts_[pick_];
  }

  Colour CurrentColour() const { return currentColour_; }
  double RunMaximum() const { return runMaximum_; }
  std::string RunMaximumText() const;
  const PaintCounts& Counts() const { return paintCounts_; }

  LayerSet& Layers() { return layers_; }
  const RasterImage& Layer(LayerKind kind) { return layers_.Layer(kind); }
  RasterImage& ResultMap() { return resultMap_; }

 private:
  void CheckLayers() const;

  FragilityModel model_;
  LayerSet& layers_;
  RasterImage& resultMap_;
  RunOutlets outlets_;
  ProgressReporter progress_;
  std::optional<std::string> outputPath_;
  double runMaximum_ = kRunMaximumStart;
  std::int32_t rowsDone_ = 0;
  // Before the first pick of a run a pixel that falls in no class is painted white.
  Colour currentColour_ = kWhite;
  PaintPick pick_ = ppNone;
  PaintCounts paintCounts_{};
};

// The layers a model reads.
std::vector<LayerKind> LayersReadBy(FragilityModel model);
// The automatic result file of a model, a backslash-separated name ("\Mapa_TAV.bmp"),
// or nullptr for a model that writes none.
const char* AutomaticFileName(FragilityModel model);
