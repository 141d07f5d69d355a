#pragma once

#include <cstdint>

#include "LayerSet.h"

class ModelRun;

// The ROSS index of one pixel: 125 (C1 - 1) + 25 (C2 - 1) + 5 (C3 - 1) + (C4 - 1)
// with C1 slope, C2 soil, C3 vegetation and C4 climate. Grades 0 to 254 keep it
// between -156 and 39468, so it is exact in 32 bits.
std::int32_t RossIndex(Grade slope, Grade soil, Grade vegetation, Grade climate);

// The two ROSS passes over a run set up by BeginRun: the index pass fills an
// index grid row by row, then the painting pass paints every pixel column by
// column from it. Errors from row access end the run before anything is painted.
void RossPasses(ModelRun& run);
