#pragma once

#include <cstdint>

#include "LayerSet.h"

class ModelRun;

// GFCrepani of one pixel: 0.2 slope + 0.2 soil + 0.2 vegetation + 0.2 climate
// + 0.2 geology. Each product is rounded once to a double; the five are added in
// this order in the x87 extended format and the sum is rounded to a double.
double CrepaniIndex(std::int32_t slope, std::int32_t soil, std::int32_t vegetation,
                    std::int32_t climate, std::int32_t geology);

// The CREPANI pass over a run set up by BeginRun: every pixel is computed and
// painted, row by row. A pixel without data in slope, soil, climate or geology
// is painted black; one without vegetation data alone uses the vegetation grade
// of the last pixel at which all five layers held data.
void CrepaniIndexPass(ModelRun& run);
