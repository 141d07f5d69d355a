#pragma once

// The classes a study's map gives the codes its layers keep out of the index
// (`exclude`): after the model's classes, layer by layer in the roles' order, each
// layer's codes in the order of its exclude table, with their names and colours
// (greys of the map's own for those without one). A layer's reader gives an
// excluded code as a code above its grades' (StudyLayerReader::GradeCodes).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ClassMapLayout.h"

struct StudyPlan;

struct Exclusions {
  // Per layer of the plan: the map value of its first excluded code (0: none), and
  // how many codes its grades take (codes above them are excluded ones).
  std::vector<std::uint8_t> firstValue;
  std::vector<std::uint8_t> gradeCodes;
  std::vector<std::size_t> order;  // the layers with excluded codes, in the roles' order
  std::vector<MapClass> classes;
};

// The excluded classes of `plan`'s layers, after `modelClasses` classes of the model.
// More classes than a map holds is a TavError naming the study.
Exclusions ExclusionsOf(const StudyPlan& plan, std::size_t modelClasses);
