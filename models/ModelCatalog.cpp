#include "ModelCatalog.h"

#include <iterator>

#include "CrepaniModel.h"
#include "Messages.h"
#include "ModelRun.h"
#include "RossModel.h"
#include "TavError.h"
#include "TavModel.h"

namespace {

constexpr ModelClass kFragilityClasses[] = {
    {"Muito Fraca", FragilityPalette[1]}, {"Fraca", FragilityPalette[2]},
    {"Média", FragilityPalette[3]},       {"Forte", FragilityPalette[4]},
    {"Muito Forte", FragilityPalette[5]},
};
static_assert(std::size(kFragilityClasses) == kClassCount);

// The layers of each index, in the order its formula takes them.
constexpr LayerKind kTavLayers[] = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha,
                                    lkAntropica,   lkAPP};
constexpr LayerKind kRossLayers[] = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima};
constexpr LayerKind kCrepaniLayers[] = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima,
                                        lkRocha};

double TavIndexOf(const int* g) { return TavIndex(g[0], g[1], g[2], g[3], g[4], g[5], g[6]); }
double RossIndexOf(const int* g) { return RossIndex(g[0], g[1], g[2], g[3]); }
double CrepaniIndexOf(const int* g) { return CrepaniIndex(g[0], g[1], g[2], g[3], g[4]); }

// What the basin passes read, in the order the folder is loaded: ROSS needs data
// in all seven layers although it weighs four.
constexpr LayerKind kSevenLayers[] = {lkCoberturaVegetal, lkAntropica, lkClima, lkRocha, lkAPP,
                                      lkDeclividade,      lkSolo};
constexpr LayerKind kCrepaniBasinLayers[] = {lkCoberturaVegetal, lkClima, lkRocha, lkDeclividade,
                                             lkSolo};

constexpr ModelFacts kTavBasin = {lkCoberturaVegetal, kSevenLayers, "\\Mapa_TAV.bmp",
                                  psAtSetUp,          true,         false,
                                  "\\Mapa_TAV.bmp",   TavIndexPass};
constexpr ModelFacts kRossBasin = {lkSolo, kSevenLayers, "\\Mapa_Ross.bmp", psAtSetUp,
                                   false,  true,         "\\Mapa_Ross.bmp", RossPasses};
constexpr ModelFacts kCrepaniBasin = {
    lkCoberturaVegetal,   kCrepaniBasinLayers, nullptr, psAtPublication, false, false,
    "\\Mapa_Crepani.bmp", CrepaniIndexPass};

// Indexed by FragilityModel.
constexpr BuiltInModel kModels[] = {
    {fmTav, "tav", "TAV", kTavLayers, TavIndexOf, TavStudyClassOf, kFragilityClasses, &kTavBasin},
    {fmRoss, "ross", "ROSS", kRossLayers, RossIndexOf, RossStudyClassOf, kFragilityClasses,
     &kRossBasin},
    {fmCrepani, "crepani", "CREPANI", kCrepaniLayers, CrepaniIndexOf, CrepaniClassOf,
     kFragilityClasses, &kCrepaniBasin},
};

constexpr bool InModelOrder() {
  for (std::size_t n = 0; n < std::size(kModels); ++n) {
    if (static_cast<std::size_t>(kModels[n].model) != n) return false;
  }
  return true;
}
static_assert(InModelOrder(), "kModels is indexed by FragilityModel");

}  // namespace

std::span<const BuiltInModel> BuiltInModels() { return kModels; }

const BuiltInModel& ModelOf(FragilityModel model) {
  return kModels[static_cast<std::size_t>(model)];
}

const BuiltInModel* ModelByKey(std::string_view key) {
  for (const BuiltInModel& model : kModels) {
    if (key == model.key) return &model;
  }
  return nullptr;
}

std::span<const ModelClass> FragilityClasses() { return kFragilityClasses; }

const ModelFacts& FactsOf(FragilityModel model) {
  const BuiltInModel& record = ModelOf(model);
  if (!record.basin) {
    throw TavError(Format(Tr("The %1 model runs on studies only; give it a study file"),
                          std::string(record.caption)));
  }
  return *record.basin;
}

std::string ModelList(const char* BuiltInModel::*name, std::string_view between,
                      std::string_view last, std::string_view quote) {
  std::string list;
  for (std::size_t n = 0; n < std::size(kModels); ++n) {
    if (n > 0) list += n + 1 == std::size(kModels) ? last : between;
    list += quote;
    list += kModels[n].*name;
    list += quote;
  }
  return list;
}

const char* ModelName(FragilityModel model) { return ModelOf(model).key; }

std::optional<FragilityModel> ModelFromName(std::string_view name) {
  const BuiltInModel* model = ModelByKey(name);
  return model ? std::optional<FragilityModel>(model->model) : std::nullopt;
}

FragilityClass StudyClassOf(FragilityModel model, double index) {
  return ModelOf(model).studyClassOf(index);
}
