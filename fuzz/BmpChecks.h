#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Takes the bytes of a file through what the program does with a basin file and
// checks every step:
//
// - LoadBmp either refuses the file with "Stream read error" or "Bitmap image is
//   not valid", leaving the raster it was loading into exactly as it was, or it
//   accepts an uncompressed 24-bit picture and gives the pixels the file stores,
//   row 0 at the top whatever the row order of the file;
// - the same file cut short anywhere before the end of its pixels is refused with
//   "Stream read error";
// - every row can be scanned across the whole width, and rows outside the raster
//   raise "Scan line index out of range";
// - Snapshot gives an independent copy;
// - SaveBmp writes a file that LoadBmp reads back to the same raster;
// - resizing the loaded raster, as a model run does with the base map, keeps the
//   old pixels top-left and makes the new ones white, and the painted result
//   survives SaveBmp and LoadBmp too;
// - a TAV model run over a basin whose sizing layer and base map are the file
//   either ends with the program's own error (its layers differ in size) or
//   writes a map of the file's size that reads back as it was painted.
//
// `workDir` is an existing folder for the temporary files. The result is empty
// when everything holds, otherwise it says what went wrong.
std::string CheckBmpFile(const std::uint8_t* data, std::size_t size, const std::string& workDir);
