#pragma once

#include <cstdint>

#include "LayerSet.h"

class ModelRun;

// The ROSS passes over a run set up by BeginRun: every pixel's index, row by
// row, and every pixel painted as a pass column by column would paint it: a
// negative index takes the colour painted just before it in that order. A
// layer too short for the map ends the run before anything is painted.
void RossPasses(ModelRun& run);
