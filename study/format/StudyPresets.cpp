#include "StudyPresets.h"

#include <array>

extern const char* const kPresetRossPotencial;
extern const char* const kPresetRossEmergente;
extern const char* const kPresetCrepani5;
extern const char* const kPresetCrepani21;

namespace {

constexpr std::array<StudyPreset, 6> kPresets = {{
    {spRossPotencial, "ross_potencial"},
    {spRossEmergente, "ross_emergente"},
    {spCrepani5, "crepani_5"},
    {spCrepani21, "crepani_21"},
    {spTav, "tav"},
    {spOwn, "proprio"},
}};

// The built-in TAV model over grades 1 to 5, the slope classes of Ross's (the ones
// the Ross examples use) from a DEM.
constexpr const char* kPresetTav =
    R"(# TAV, the program's own model: GFTAV = 7 declividade + solo + 6 cobertura_vegetal
#   + clima + rocha + 5 antropica + 6 app, over grades 1 (least fragile) to 5 (most
#   fragile) per layer; classes 0-34, 35-41, 42-48, 49-55, 56 and above.
#
# Tables from methods.md (the project's collection of the published tables;
# C = confirmed in the source named, U = unconfirmed):
#   slope (%): <=6 -> 1, 6-12 -> 2, 12-20 -> 3, 20-30 -> 4, >30 -> 5 (Ross 1994, [MAG]),
#       C; the inclusivity of the limits is U. Here the ranges are half-open,
#       [from, to): exactly 6 % is grade 2, not 1.
#   The other layers hold grades 1 to 5, or rules of your own turn their values into them.
name = "TAV"
model = "tav"

[layers]
declividade = { dem = "dem.tif", reclass = [[0, 6, 1], [6, 12, 2], [12, 20, 3], [20, 30, 4], [30, inf, 5]] }
solo = "solo.tif"
cobertura_vegetal = "uso.tif"
clima = "clima.tif"
rocha = "rocha.tif"
antropica = "antropica.tif"
app = "app.tif"
)";

// A weighted mean of the four layers Ross's potential and emergent fragility read,
// for the user to weigh, grade and class.
constexpr const char* kPresetOwn =
    R"(# A model of one's own: the index is the weighted mean of the layers' grades;
# weights, rules and classes are the study's own (five equal classes until it gives some).
name = "Modelo próprio"

[model]
combination = "weighted mean"
weights = { declividade = 1, solo = 1, cobertura_vegetal = 1, clima = 1 }

[layers]
declividade = "declividade.tif"
solo = "solo.tif"
cobertura_vegetal = "uso.tif"
clima = "clima.tif"
)";

// An example's comment block stops before its notes on running the example.
std::string WithoutRunNotes(const std::string& text) {
  const std::size_t notes = text.find("\n#\n# In this folder");
  if (notes == std::string::npos) return text;
  const std::size_t body = text.find("\nname = ", notes);
  if (body == std::string::npos) return text;
  return text.substr(0, notes + 1) + text.substr(body + 1);
}

}  // namespace

std::span<const StudyPreset> StudyPresets() { return kPresets; }

std::string StudyPresetText(StudyPresetKind kind) {
  switch (kind) {
    case spRossPotencial:
      return kPresetRossPotencial;
    case spRossEmergente:
      return kPresetRossEmergente;
    case spCrepani5:
      return kPresetCrepani5;
    case spCrepani21:
      return kPresetCrepani21;
    case spTav:
      return kPresetTav;
    case spOwn:
      break;
  }
  return kPresetOwn;
}

StudyEditModel NewStudyFromPreset(StudyPresetKind kind, const std::string& path,
                                  const std::string& name) {
  StudyEditModel model =
      StudyEditModel::FromText(WithoutRunNotes(StudyPresetText(kind)), path, name);
  // Land-use codes are those of the data's own legend: "Ler valores" lists them.
  if (model.HasLayer(lkCoberturaVegetal)) {
    while (!model.Layer(lkCoberturaVegetal).rules.empty()) model.RemoveRule(lkCoberturaVegetal, 0);
  }
  return model;
}
