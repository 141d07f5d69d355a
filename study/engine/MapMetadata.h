#pragma once

// What a study map says about itself: its grid, its classes, and metadata items
// that tell how it was made (the model, the rules, the study, the input files, the
// program's version), so that a map can be traced back to what made it.

#include <vector>

#include "ClassMapLayout.h"
#include "OwnModel.h"
#include "StudyFile.h"
#include "TableFormats.h"

struct StudyPlan;
struct StudyRunModel;

// The map of `plan` with `classes`; `ownClasses` are those of the study's own
// [model] table, when it runs.
ClassMapLayout MapLayoutOf(const StudyPlan& plan, const std::vector<MapClass>& classes,
                           const std::vector<OwnClass>& ownClasses);

// What a workbook's second sheet says about the tables of a study run: the study,
// its model (the built-in model's caption, or "of its own" with its combination),
// the newest modification of its inputs (the study file and the layers the model
// reads), the study file and the program. `model` without a built-in model is the
// study's [model] table.
TableAbout StudyTableAbout(const Study& study, const StudyRunModel& model);
