#pragma once

// The sample of a layer's band that --check matches the rules against, where the
// band is large and has no overviews: whole blocks spread over it, so that a check
// reads a few of its blocks rather than every one (StudyLayerReader::Approximate).

#include <cstdint>
#include <vector>

#include "Window.h"

// The blocks a sample of about `pixels` pixels of a band reads whole: spread over
// the band on a lattice, as many across and down as the band's blocks are in
// proportion; each at most once, those at the edges cut to the band.
std::vector<Window> SampledBlocks(std::int32_t columns, std::int32_t rows, std::int32_t blockWidth,
                                  std::int32_t blockHeight, double pixels);
