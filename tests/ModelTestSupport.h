#pragma once

// Helpers for the model tests: outlets that log every call, and small basins.

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BasinCatalog.h"
#include "LayerSet.h"
#include "Outlets.h"
#include "RasterImage.h"
#include "TestSupport.h"

// Outlets that write every call into one log, in the order the run makes them.
class RecordingOutlets final : public ProgressOutlet, public LabelOutlet, public PictureOutlet,
                               public ViewOutlet {
 public:
  explicit RecordingOutlets(std::int32_t barWidth = 809) : barWidth_(barWidth) {}
  std::int32_t BarWidth() const override { return barWidth_; }
  void SetMaximum(std::int32_t maximum) override { log.push_back("maximum " + std::to_string(maximum)); }
  void SetPosition(std::int32_t position) override {
    lastPosition = position;
    log.push_back("position " + std::to_string(position));
  }
  void SetLabelText(const std::string& text) override {
    label = text;
    log.push_back("label " + text);
  }
  void SetPicture(const RasterImage&) override { log.push_back("picture"); }
  void SetPlaneSize(float width, float height) override {
    log.push_back("plane " + std::to_string(static_cast<int>(width)) + "x" +
                  std::to_string(static_cast<int>(height)));
  }
  void SetTextureEnabled(bool on) override { log.push_back(on ? "texture on" : "texture off"); }
  void SetTextureImage(const RasterImage&) override { log.push_back("texture image"); }
  void RefreshView() override { log.push_back("refresh"); }
  RunOutlets Outlets() { return RunOutlets{*this, *this, *this, *this}; }

  std::vector<std::string> log;
  std::string label;
  std::int32_t lastPosition = -1;

 private:
  std::int32_t barWidth_;
};

// The grades of one pixel in every layer.
struct PixelGrades {
  int slope = 1;
  int soil = 1;
  int vegetation = 1;
  int climate = 1;
  int geology = 1;
  int occupation = 1;
  int app = 1;

  int Of(LayerKind kind) const {
    switch (kind) {
      case lkCoberturaVegetal: return vegetation;
      case lkAntropica: return occupation;
      case lkClima: return climate;
      case lkRocha: return geology;
      case lkAPP: return app;
      case lkDeclividade: return slope;
      case lkSolo: return soil;
    }
    return 0;
  }
};

// The same grades with no data in one layer.
inline PixelGrades WithNoData(PixelGrades p, LayerKind kind) {
  switch (kind) {
    case lkCoberturaVegetal: p.vegetation = 255; break;
    case lkAntropica: p.occupation = 255; break;
    case lkClima: p.climate = 255; break;
    case lkRocha: p.geology = 255; break;
    case lkAPP: p.app = 255; break;
    case lkDeclividade: p.slope = 255; break;
    case lkSolo: p.soil = 255; break;
  }
  return p;
}

// A basin written as a grid of pixels, rows top to bottom.
using PixelGrid = std::vector<std::vector<PixelGrades>>;

// The seven layer grids of a pixel grid, indexed by LayerKind.
inline std::vector<GradeGrid> LayerGrids(const PixelGrid& pixels) {
  std::vector<GradeGrid> layers(kLayerKindCount);
  for (int k = 0; k < kLayerKindCount; ++k) {
    for (const auto& row : pixels) {
      std::vector<int> grades;
      for (const PixelGrades& p : row) grades.push_back(p.Of(static_cast<LayerKind>(k)));
      layers[static_cast<std::size_t>(k)].push_back(grades);
    }
  }
  return layers;
}

// Writes the basin into `dir`/basin and loads it into `layers`, whose slots are
// created here if need be.
inline void LoadPixelBasin(LayerSet& layers, const TempDir& dir, const PixelGrid& pixels,
                           Colour baseColour = MakeColour(10, 20, 30)) {
  const std::string folder = dir / "basin";
  WriteBasin(folder, LayerGrids(pixels), baseColour);
  layers.CreateSlots();
  LoadBasinFolder(layers, folder + "/");
}

// Runs tav-batch with `arguments` in the folder `workDir`; returns its exit status.
#ifdef TAV_BATCH_PATH
inline int RunTavBatch(const std::string& workDir, const std::string& arguments) {
  const std::string command =
      "cd '" + workDir + "' && '" TAV_BATCH_PATH "' " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
