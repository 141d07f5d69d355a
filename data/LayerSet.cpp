#include "LayerSet.h"

#include <cassert>

const char* LayerFileName(LayerKind kind) {
  switch (kind) {
    case lkCoberturaVegetal: return "cobertura_vegetal.bmp";
    case lkAntropica: return "Antropica.bmp";
    case lkClima: return "Clima.bmp";
    case lkRocha: return "Rocha.bmp";
    case lkAPP: return "APP.bmp";
    case lkDeclividade: return "Declividade.bmp";
    case lkSolo: return "Solo.bmp";
  }
  return "";
}

void LayerSet::CreateSlots() {
  if (SlotsCreated()) return;
  layers_[lkCoberturaVegetal] = std::make_unique<RasterImage>();
  layers_[lkSolo] = std::make_unique<RasterImage>();
  layers_[lkClima] = std::make_unique<RasterImage>();
  layers_[lkAPP] = std::make_unique<RasterImage>();
  layers_[lkDeclividade] = std::make_unique<RasterImage>();
  result_ = std::make_unique<RasterImage>();
  layers_[lkAntropica] = std::make_unique<RasterImage>();
  layers_[lkRocha] = std::make_unique<RasterImage>();
}

RasterImage& LayerSet::Layer(LayerKind kind) {
  assert(SlotsCreated());
  return *layers_[kind];
}

RasterImage& LayerSet::ResultMap() {
  assert(SlotsCreated());
  return *result_;
}

LayerSet& TheLayerSet() {
  static LayerSet* const layers = new LayerSet;  // lives until the process ends
  return *layers;
}
