#pragma once

// The methods a new study can start from: the layers each method reads, their
// weights and classes, and the rules whose values the method itself fixes
// (slope classes in percent, rainfall and rainfall intensity classes, the soil
// and rock tables), with the comment block that cites where each table comes
// from. The four published methods are the example studies of examples/proprio,
// held in the program as they are written; the user's own data decide the rest
// (which files, and the land-use legend, which differs from one source to another).

#include <span>
#include <string>

#include "StudyEditModel.h"

enum StudyPresetKind {
  spRossPotencial,  // Ross (1994), potential fragility
  spRossEmergente,  // Ross (1994), emergent fragility
  spCrepani5,       // Crepani et al. (2001), 5 classes
  spCrepani21,      // Crepani et al. (2001), 21 classes
  spTav,            // the built-in TAV model
  spOwn,            // a model of one's own
};

struct StudyPreset {
  StudyPresetKind kind;
  const char* key;  // "ross_potencial", ...
};

std::span<const StudyPreset> StudyPresets();

// The study file the preset starts from, as written (its files still in it).
std::string StudyPresetText(StudyPresetKind kind);

// A new study at `path`, named `name`, as the preset gives it: no layer has a file yet.
StudyEditModel NewStudyFromPreset(StudyPresetKind kind, const std::string& path,
                                  const std::string& name);
