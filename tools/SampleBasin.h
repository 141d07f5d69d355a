#pragma once

#include <cstdint>
#include <string>

// Writes a small made-up basin (the eight files under their exact names) into
// `folder`, which must exist: an elliptic basin with grades 1 to 5 that vary
// smoothly across it, 255 outside. Raises TavError when a file cannot be written.
void WriteSampleBasin(const std::string& folder, std::int32_t width, std::int32_t height);
