#pragma once

#include <cstdint>
#include <span>
#include <string>

// Takes the bytes of a file through what the program does with a basin file and
// checks every step, all in memory:
//
// - the reader either refuses the bytes with "Stream read error" or "Bitmap image
//   is not valid", leaving the raster it was loading into exactly as it was, or it
//   accepts an uncompressed picture of a depth it reads and gives the colours the
//   file stores (through the colour table, or channel by channel), row 0 at the
//   top whatever the row order of the file;
// - the view over the bytes refuses them alike or reads as the same raster, and
//   painting it leaves the bytes alone;
// - the same bytes cut short anywhere before the end of the pixels are refused
//   with "Stream read error";
// - every row can be scanned across the whole width, and rows outside the raster
//   raise "Scan line index out of range";
// - Snapshot gives an independent copy;
// - the writer makes a file of the expected length with zero padding that the
//   reader gives back as the same raster with the same header values;
// - resizing the view, as a model run does with the base map, keeps the old
//   pixels top-left and makes the new ones white, and the painted result survives
//   writing and reading too;
// - a model run over a basin whose sizing layer and base map are views of the
//   bytes either ends with the program's own error (its layers differ in size) or
//   paints a map of the file's size that survives writing and reading.
//
// The result is empty when everything holds, otherwise it says what went wrong.
std::string CheckBmpBytes(std::span<const std::uint8_t> file);
