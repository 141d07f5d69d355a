#pragma once

// The reader/classer pipeline of a study run: a thread of its own reads and
// decodes the next window of every layer while the calling thread classes the one
// before, two windows in flight.

#include <cstdint>
#include <functional>
#include <vector>

#include "GridCheck.h"
#include "WindowPlan.h"

class ClipBoundary;
class StudyLayerReader;

// The grades of one window of every layer, as the reading thread hands them over.
// The taker may change the grades: the reading thread does not touch them again
// until it has taken the window.
struct WindowGrades {
  Window window;
  std::uint8_t* grades;            // layer by layer, window.Pixels() bytes each, top row first
  const std::uint64_t* notGrades;  // per layer: pixels that held neither a grade nor no data
  const std::uint8_t* inside;      // with a clip: 1 for the pixels inside it; else null
};

// Reads the plan's windows from `readers`, one per layer, and calls `take` with each
// on the calling thread, in reading order, then `taken` with the window once the
// reading thread may use its grades' place again. With `clip`, each window's pixels
// inside it (of `grid`) are found first and the readers count only those. An error
// of the reading thread is raised here; an exception the callbacks raise stops the
// reading thread and goes on to the caller.
void StreamWindows(const WindowPlan& plan, const std::vector<StudyLayerReader*>& readers,
                   const ClipBoundary* clip, const LayerGrid& grid,
                   const std::function<void(const WindowGrades&)>& take,
                   const std::function<void(const Window&)>& taken);
