#pragma once

// One pixel of a study's grid looked at by itself, as the window shows it under
// the cursor: each layer's grade, the model's index and the class, from a 1 x 1
// read of each layer through the study's own readers and rules (a DEM's slope from
// its 3 x 3 neighbourhood, a polygon theme rasterised onto that pixel alone). Its
// fate is the map's, in the map's order: outside the clip, of an excluded code (the
// excluded class of the first layer in the roles' order that holds one), no data, a
// class. Nothing of a run is kept for it. A probe belongs to one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Exclusions.h"
#include "StudyEngine.h"

class StudyProbe {
 public:
  struct Result {
    std::vector<std::pair<LayerKind, std::optional<double>>> grades;  // none: no data
    std::optional<double> index;          // none where a layer the model reads has no data
    std::uint8_t mapClass = 0;            // as in the map: 0 for no data and outside the clip
    bool outside = false;                 // the pixel lies outside the clip: nothing is read
    std::optional<std::string> excluded;  // the name of its excluded code's class
  };

  // Plans the study's run of `model`, reading no pixel; a TavError where it cannot run.
  StudyProbe(std::shared_ptr<const Study> study, StudyRunModel model);
  ~StudyProbe();
  StudyProbe(const StudyProbe&) = delete;
  StudyProbe& operator=(const StudyProbe&) = delete;

  const LayerGrid& Grid() const;
  // The grid's CRS counts in degrees.
  bool Geographic() const { return geographic_; }
  // The map's classes: the model's, then the excluded codes'.
  const std::vector<MapClass>& Classes() const { return mapClasses_; }
  // The pixel at (column, row) of the grid; none outside it. Errors are TavErrors.
  std::optional<Result> At(std::int32_t column, std::int32_t row);

 private:
  // The layer's code at the pixel (kNoGrade, a grade's code, or an excluded code's).
  std::uint8_t CodeAt(std::size_t layer, std::int32_t column, std::int32_t row);

  std::unique_ptr<StudyPlan> plan_;
  std::vector<OwnClass> ownClasses_;
  std::vector<MapClass> mapClasses_;
  Exclusions exclusions_;
  bool geographic_ = false;
};
