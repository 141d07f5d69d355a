#include "ModelRun.h"

#include <cmath>
#include <cstdio>
#include <locale>

#include "BasinCatalog.h"

void ProgressReporter::ResetProgress() {
  outlet_.SetPosition(0);
  outlet_.SetMaximum(outlet_.BarWidth());
}

void ProgressReporter::ShowRows(std::int32_t rowsDone, std::int32_t totalRows) {
  if (totalRows <= 0) return;
  // Formed in 64 bits: the 32-bit product would wrap for a map of millions of rows.
  const std::int64_t product = std::int64_t{outlet_.BarWidth()} * rowsDone;
  // nearbyint rounds to nearest with halves to even in the default rounding mode.
  const double position = std::nearbyint(static_cast<double>(product) / totalRows);
  outlet_.SetPosition(static_cast<std::int32_t>(position));
}

std::string FormatRunMaximum(double value, char decimalSeparator) {
  if (value == 0) value = 0;  // no "-0"
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  std::string result = text;
  for (char& c : result) {
    if (c == '.') c = decimalSeparator;
  }
  return result;
}

char UserDecimalSeparator() {
  try {
    return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
  } catch (const std::exception&) {
    return '.';  // the environment names a locale this system does not have
  }
}

std::vector<LayerKind> LayersReadBy(FragilityModel model) {
  switch (model) {
    case fmTav:
    case fmRoss:
      return {lkCoberturaVegetal, lkAntropica, lkClima, lkRocha, lkAPP, lkDeclividade, lkSolo};
    case fmCrepani:
      return {lkCoberturaVegetal, lkClima, lkRocha, lkDeclividade, lkSolo};
  }
  return {};
}

const char* AutomaticFileName(FragilityModel model) {
  switch (model) {
    case fmTav: return "\\Mapa_TAV.bmp";
    case fmRoss: return "\\Mapa_Ross.bmp";
    case fmCrepani: return nullptr;
  }
  return nullptr;
}

ModelRun::ModelRun(FragilityModel model, LayerSet& layers, const RunOutlets& outlets)
    : model_(model),
      layers_(layers),
      resultMap_(layers.ResultMap()),
      outlets_(outlets),
      progress_(outlets.progress) {}

LayerKind ModelRun::SizingLayer() const { return model_ == fmRoss ? lkSolo : lkCoberturaVegetal; }

// The passes read 3 bytes per pixel across the sizing layer's width from every
// layer they read; a narrower or differently packed layer would be read past its
// rows, so such a run is refused before anything changes.
void ModelRun::CheckLayers() const {
  const RasterImage& sizing = layers_.Layer(SizingLayer());
  if (sizing.Width() == 0 || sizing.Height() == 0) return;
  for (LayerKind kind : LayersReadBy(model_)) {
    const RasterImage& layer = layers_.Layer(kind);
    const std::string name = layer.SourcePath().empty() ? LayerFileName(kind) : layer.SourcePath();
    if (layer.BitsPerPixel() != 24) {
      throw TavError("The layer \"" + name + "\" is not a 24-bit picture");
    }
    if (layer.Width() < sizing.Width()) {
      throw TavError("The layer \"" + name + "\" is " + std::to_string(layer.Width()) +
                     " pixels wide, narrower than the map's " + std::to_string(sizing.Width()));
    }
  }
}

void ModelRun::BeginRun() {
  CheckLayers();
  runMaximum_ = kRunMaximumStart;
  rowsDone_ = 0;
  currentColour_ = kWhite;
  pick_ = ppNone;
  paintCounts_ = {};
  const RasterImage& sizing = layers_.Layer(SizingLayer());
  resultMap_.SetWidth(sizing.Width());
  resultMap_.SetHeight(sizing.Height());
  if (model_ != fmCrepani) {
    outlets_.view.SetPlaneSize(static_cast<float>(resultMap_.Width()),
                               static_cast<float>(resultMap_.Height()));
  }
  progress_.ResetProgress();
  if (model_ == fmTav) outlets_.view.SetTextureEnabled(false);
}

void ModelRun::EndRow() {
  ++rowsDone_;
  progress_.ShowRows(rowsDone_, resultMap_.Height());
}

std::string ModelRun::RunMaximumText() const {
  return FormatRunMaximum(runMaximum_, UserDecimalSeparator());
}

void ModelRun::PublishRun() {
  if (model_ == fmCrepani) {
    outlets_.view.SetPlaneSize(static_cast<float>(resultMap_.Width()),
                               static_cast<float>(resultMap_.Height()));
  }
  outlets_.picture.SetPicture(resultMap_);
  if (outputPath_) {
    resultMap_.SaveBmp(*outputPath_);
  } else if (const char* name = AutomaticFileName(model_)) {
    // Formed when the map is written: the current directory may have changed since the start.
    resultMap_.SaveBmp(CurrentDirectory() + HostPath(name));
  }
  outlets_.view.SetTextureImage(resultMap_);
  outlets_.label.SetLabelText(RunMaximumText());
  outlets_.view.SetTextureEnabled(true);
  outlets_.view.RefreshView();
}
