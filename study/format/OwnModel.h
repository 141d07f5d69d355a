#pragma once

// A model of one's own, written as a [model] table in the study file:
//
//   [model]
//   combination = "weighted sum"          # or "weighted mean"
//   offset = 0                            # optional, added to the index
//   weights = { declividade = 125, solo = 25, cobertura_vegetal = 5, clima = 1 }
//   classes = [                           # optional: five equal classes by default
//     { from = -inf, to = 70, name = "Muito Fraca", colour = "#38a800" },
//     ...
//     { from = 301, to = inf, name = "Muito Forte", colour = "#e60000" },
//   ]
//
// The index of a pixel is offset + sum(w g) (weighted sum) or offset +
// sum(w g) / sum(w) (weighted mean), over the grades g of the layers it weighs.
// The index is taken to nine decimal places before it meets the class bounds, so
// that a mean that is 1.3 on paper is class [1.3, 1.4) here too. Classes are
// half-open, [from, to), ascending and without overlap; an index no class covers
// is no data in the map. Up to 250 classes; class n is the value n in the map. A
// class without a name is named by its bounds, one without a colour takes its
// place on the green-to-red ramp of the built-in classes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ClassMapLayout.h"
#include "LayerSet.h"

inline constexpr std::size_t kMostOwnClasses = 250;

struct OwnClass {
  double from = 0;
  double to = 0;
  std::string name;
  std::uint8_t red = 0, green = 0, blue = 0;
};

struct OwnModel {
  enum class Combination { WeightedSum, WeightedMean };
  Combination combination = Combination::WeightedSum;
  double offset = 0;
  std::vector<std::pair<LayerKind, double>> weights;  // in the roles' order
  std::vector<OwnClass> classes;                      // empty: five equal classes (OwnModelClasses)
};

// "weighted sum" / "weighted mean".
const char* CombinationName(OwnModel::Combination combination);

// The index of grades given in the order of `model.weights`, taken to nine decimals.
double OwnModelIndex(const OwnModel& model, const std::vector<double>& grades);

// The classes of the map: the model's own, or, where it gives none, five equal
// classes from the lowest to the highest index the layers' grades can give, each
// weight with its sign (the first class open below, the last open above; the
// bounds held to nine decimals as the index is), with the built-in names and
// colours. `gradesOfLayer[i]` are the grades layer i can hold, in the order of
// `model.weights`.
std::vector<OwnClass> OwnModelClasses(const OwnModel& model,
                                      const std::vector<std::vector<double>>& gradesOfLayer);

// A colour on the ramp of the built-in classes' colours, t from 0 (Muito Fraca)
// to 1 (Muito Forte): the colour of a class the study gives none.
std::array<std::uint8_t, 3> RampColour(double t);

// The class (1..N) of an index; 0 where no class covers it.
std::uint8_t OwnClassOf(const std::vector<OwnClass>& classes, double index);

// The classes as the map writer takes them.
std::vector<MapClass> OwnMapClasses(const std::vector<OwnClass>& classes);

// Checks the classes: from < to, ascending, no overlap, 1 to 250 of them. A
// defect is a TavError naming the class ("class 3 [2.4, 2.0)": ...).
void CheckOwnClasses(const std::vector<OwnClass>& classes);

// Metadata items of the map: weights, offset, combination and class bounds.
std::vector<std::pair<std::string, std::string>> OwnModelMetadata(
    const OwnModel& model, const std::vector<OwnClass>& classes);
