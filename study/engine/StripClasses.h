#pragma once

// The classing step of a study run: each window's grades made into class rows of
// the strip it belongs to, with the pixels of excluded codes and those outside the
// clip taken out first, and the strip's pixels counted per row and class.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ClassMapLayout.h"
#include "Exclusions.h"
#include "Pipeline.h"

class CellArea;
class PixelClassifier;
class SensitivityPass;
class StudyLayerReader;
struct StudyPlan;

// The class rows of one strip, made window by window and counted per row and
// class, until the strip is whole. A pixel outside the clip is 0 and counted
// apart; one of an excluded code takes its class; the model classes the rest.
class StripClasses {
 public:
  // `keepOutside`: the strip keeps a mask of its pixels outside the clip (OutsideMask).
  StripClasses(PixelClassifier& classifier, const WindowPlan& plan, std::size_t layerCount,
               std::size_t classValues, const Exclusions& exclusions, bool keepOutside = false);

  // Every row classed is tallied by `pass` too, its layers' rows in the order `rowOf`
  // gives, with the ground area of a pixel of each row.
  void AlsoTally(SensitivityPass& pass, const std::vector<std::size_t>& rowOf,
                 const CellArea& cellArea);

  // Classes the window into the strip's rows (its grades of excluded codes are
  // made no grade); the strip is whole after its last window.
  void Take(const WindowGrades& w);

  const std::uint8_t* Rows() const { return rows_.data(); }
  // With keepOutside: the strip's rows of 1 outside the clip, 0 inside.
  const std::uint8_t* OutsideMask() const {
    return outsideMask_.empty() ? nullptr : outsideMask_.data();
  }
  // The pixels of row `r` of the strip per class value, and outside the clip.
  const std::uint64_t* CountsOfRow(std::int32_t r) const {
    return counts_.data() + static_cast<std::size_t>(r) * rowCounts_.size();
  }
  std::uint64_t OutsideOfRow(std::int32_t r) const { return outside_[static_cast<std::size_t>(r)]; }
  // Per layer, over the whole run: pixels that held neither a grade nor no data.
  const std::vector<std::uint64_t>& NotGrades() const { return notGrades_; }

 private:
  bool TakeExcluded(std::size_t columns);
  void TallyVariants(std::int32_t row, std::size_t columns, const std::uint8_t* inside);

  PixelClassifier& classifier_;
  const Exclusions& exclusions_;
  std::size_t width_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t*> layerRows_;
  std::vector<const std::uint8_t*> constRows_;
  std::vector<std::uint64_t> rowCounts_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> outside_;
  std::vector<std::uint8_t> excluded_;
  std::vector<std::uint8_t> outsideMask_;
  std::vector<std::uint64_t> notGrades_;
  SensitivityPass* pass_ = nullptr;
  std::vector<std::size_t> rowOf_;
  std::vector<const std::uint8_t*> passRows_;
  std::vector<std::uint8_t> passScratch_;  // the pass's rows masked by the clip
  const CellArea* cellArea_ = nullptr;
};
