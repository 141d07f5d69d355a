#pragma once

// The three built-in basin data sets. We have no survey data for these basins,
// so they are made up: a terrain first, its drainage and the basin as the
// catchment above an outlet, then the seven graded layers derived from that
// landscape the way a hydrologist would derive them, so that they agree with
// each other. Same seeds, same bytes, on every machine.

#include <array>
#include <cstdint>
#include <string>

#include "BasinCatalog.h"
#include "Landscape.h"
#include "LayerSet.h"

// One generated basin in memory, on its terrain cells: each cell stands for a
// square of cellPixels x cellPixels pixels of the written maps. Every layer
// holds a grade from 1 (least fragile) to 5 (most fragile) inside the basin
// and NoDataGrade outside it.
struct BasinGrades {
  std::int32_t width = 0;  // in cells
  std::int32_t height = 0;
  std::int32_t cellPixels = 1;
  std::array<Grid<Grade>, kLayerKindCount> layers;  // indexed by LayerKind
  Mask inside;                                      // the basin
  Mask mainRivers;                                  // the rivers drawn on the base map
};

BasinGrades MakeBasin(BasinId id);

// The folder of a built-in basin below a data root, ending in a separator:
// DATA_ROOT/TAV/BD/Rio_Belem/ and so on.
std::string BasinFolderBelow(const std::string& dataRoot, BasinId id);

// Writes the eight files of one basin below `dataRoot`, creating the folders
// that are missing and replacing files that are there. Raises TavError when a
// folder or a file cannot be created.
void WriteBasinDataSet(const std::string& dataRoot, BasinId id);

// How many of a basin's eight files its folder below `dataRoot` holds.
enum BasinFolderState {
  bsMissing,   // none: the basin can be made
  bsComplete,  // all eight: a basin is there, made earlier or put there by the user
  bsPartial,   // some: neither made nor usable as it stands
};
BasinFolderState StateOfBasinFolder(const std::string& dataRoot, BasinId id);

// The colour of a layer pixel: the grade in the red byte, and in green and
// blue a shade that lets a person tell the grades apart in a picture viewer.
Colour LayerColour(LayerKind kind, Grade grade);

// The base map's colours.
inline constexpr Colour kOutsideColour = MakeColour(214, 222, 230);
inline constexpr Colour kOutlineColour = MakeColour(60, 60, 60);
inline constexpr Colour kRiverColour = MakeColour(40, 110, 200);
