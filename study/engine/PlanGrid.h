#pragma once

// The grid of a study's plan, and its layers placed on it.

#include <cstddef>
#include <string>
#include <vector>

struct StudyPlan;

// The study's grid: a layer's ([grid] like), a CRS and pixel over an extent or the
// clip's box, or the one the layers share; cut to the clip's box. Layers on
// different grids without a [grid] are a StudyGridError naming the [grid] that
// would take them.
void ResolveGrid(StudyPlan& plan, std::vector<std::string>& notes);

// A raster layer or DEM on the plan's grid: read as it is, with an offset, or
// warped. A DEM on a geographic grid needs a scale.
void PlaceLayer(StudyPlan& plan, std::size_t i);

// Layers warped from one grid with one method are warped together, as the bands of
// one stack: the warper then finds each pixel's place in the source once for all.
void WarpTogether(StudyPlan& plan);
