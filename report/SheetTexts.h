#pragma once

// What a map sheet says about the model and the layers that made the map, in
// Portuguese, from the metadata TAV writes into every class map: the model
// (TAV_MODEL, and for a model of one's own TAV_MODEL_COMBINATION, _WEIGHTS,
// _OFFSET and _CLASSES), each layer's source (TAV_INPUT_<ROLE>) and rules
// (TAV_RULES_<ROLE>). Pure functions; an item that cannot be read is shown as
// it stands rather than refused.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ClassMapWriter.h"
#include "LayerSet.h"
#include "ModelRules.h"

using MapMetadata = std::map<std::string, std::string>;

struct ModelSummary {
  std::string title;    // "Modelo TAV (embutido)", "Modelo próprio"
  std::string formula;  // "GFTAV = 7 declividade + solo + …", "Índice = (declividade + solo) / 2"
  std::string classes;  // "Muito Fraca: 0 a 34; Fraca: 34,1 a 41; …"
};

// `classes` are the map's, whose names the class list takes.
ModelSummary SummariseModel(const MapMetadata& metadata, const std::vector<MapClass>& classes);

struct SheetLayer {
  std::string role;    // "declividade"
  std::string source;  // "dados/dem.tif", "dados/solo.tif, banda 2"
  std::string rules;   // "[0; 6) → 1; [6; 12) → 2; …", empty: grades as they stand
};

// The classes of a model of one's own as TAV_MODEL_CLASSES lists them:
// "1 Muito Fraca [1, 1.5) #267300; 2 Fraca [1.5, 2.5) #70a800; …" (a name may hold
// "; "); none when the text is not of that form.
struct OwnClassText {
  int value = 0;
  std::string name;
  double from = 0, to = 0;
};
std::optional<std::vector<OwnClassText>> ParseOwnClasses(const std::string& text);

// The layers of the map in the order of the roles (declividade, solo,
// cobertura_vegetal, clima, rocha, antropica, app).
std::vector<SheetLayer> SheetLayers(const MapMetadata& metadata);

// The latest modification date of the map's inputs, "2026-12-15T09:00:00Z",
// from TAV_INPUT_<ROLE>; none when no input gives one.
std::optional<std::string> LatestInputDate(const MapMetadata& metadata);

// "15/12/2026" of "2026-12-15T09:00:00Z".
std::string BrazilianDate(const std::string& isoUtc);

// The built-in models as a sheet prints them: the terms of the index and the
// index range of each class, in the order of the classes. The same facts as
// ModelRules.h, written for reading (tests hold the two together).
struct BuiltInTerm {
  LayerKind role;
  double weight;
};
struct BuiltInClassRange {
  double low;
  double high;  // infinity: open above
};
struct BuiltInModelText {
  const char* indexName;  // "GFTAV"
  bool gradeMinusOne;     // terms are weight (grade − 1)
  std::vector<BuiltInTerm> terms;
  std::vector<BuiltInClassRange> classes;
};
const BuiltInModelText& BuiltInModelTextOf(FragilityModel model);
