#pragma once

#include <cstdint>

#include "LayerSet.h"

class ModelRun;

// The CREPANI pass over a run set up by BeginRun: every pixel is computed and
// painted, row by row. A pixel without data in slope, soil, climate or geology
// is painted black; one without vegetation data alone uses the vegetation grade
// of the last pixel at which all five layers held data.
void CrepaniIndexPass(ModelRun& run);
