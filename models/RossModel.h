#pragma once

#include <cstdint>

#include "LayerSet.h"

class ModelRun;

// The two ROSS passes over a run set up by BeginRun: the index pass fills an
// index grid row by row, then the painting pass paints every pixel column by
// column from it. Errors from row access end the run before anything is painted.
void RossPasses(ModelRun& run);
