#pragma once

// Reading the grades of a study layer strip by strip.
//
// A layer is any raster GDAL reads, opened read-only and unshared, or a `.bmp`
// file read by the program's own codec with the grade in the red byte, as in a
// basin folder. A pixel holds a grade 1 to 5, or no data: where the band's no-data
// value or mask says so, where it holds 255, and where it holds any other value
// (0, 6, 2.5, ...). Those other values are counted, so that the run can report
// them per layer.
//
// A reader belongs to one thread at a time: GDAL's datasets are not thread-safe.
// Errors are raised as TavError naming the file.

#include <gdal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GridCheck.h"
#include "StudyFile.h"
#include "Window.h"

class RasterImage;

// A grade as the study engine holds it: a code 1 to 254, or kNoGrade. Without
// rules, and where the rules give only whole grades 1 to 5, the code is the grade
// itself; otherwise code n is the n-th of the grades the rules give (LayerGradeValues).
inline constexpr std::uint8_t kNoGrade = 0;
// In a prepared layer of codes (a rasterised polygon theme): a polygon whose
// value no rule covers.
inline constexpr std::uint8_t kUncoveredCode = 255;
inline constexpr std::size_t kMostGradesPerLayer = 254;

// The grade of each code of a layer, [0] standing for kNoGrade (NaN). A layer
// whose rules give more than 254 grades is a TavError naming it.
std::vector<double> LayerGradeValues(const StudyLayer& layer);

// The classes of a run of `model` on `layers` (LayersForOwnModel's, in the
// order of its weights): the model's own, or five equal classes over the indices
// the grades the layers' rules give can make (a layer without rules: 1 to 5).
std::vector<OwnClass> OwnModelClassesOf(const OwnModel& model,
                                        const std::vector<const StudyLayer*>& layers);

// A file made for a layer before the run (a DEM's slope, a rasterised polygon
// theme), read in place of the layer's own file.
struct PreparedLayerFile {
  std::string path;
  bool coded = false;  // holds codes (0 no data, 255 uncovered) rather than values for the rules
};

class StudyLayerReader {
 public:
  // Opens the layer's file (or the file prepared for it) and reads its grid;
  // reads no pixel. With rules, every value goes through them; values no rule
  // covers are counted like values that are not grades.
  explicit StudyLayerReader(const StudyLayer& layer, const PreparedLayerFile& prepared = {});
  ~StudyLayerReader();
  StudyLayerReader(const StudyLayerReader&) = delete;
  StudyLayerReader& operator=(const StudyLayerReader&) = delete;

  const StudyLayer& Layer() const { return layer_; }
  const LayerGrid& Grid() const { return grid_; }
  // Rows of one block of the file: strips that start on a multiple of it read
  // every block once.
  std::int32_t BlockHeight() const { return blockHeight_; }
  std::int32_t BlockWidth() const { return blockWidth_; }
  // Scratch bytes per pixel of a strip this reader needs beyond the grades.
  std::size_t ScratchBytesPerPixel() const;

  // The window's pixels as grades, window.columnCount bytes a row, top row first.
  // Returns how many of them held a value that is neither no-data nor a grade 1 to 5.
  std::uint64_t ReadGrades(const Window& window, std::uint8_t* grades);
  // Whole rows.
  std::uint64_t ReadGrades(std::int32_t firstRow, std::int32_t rowCount, std::uint8_t* grades) {
    return ReadGrades(Window{0, grid_.width, firstRow, rowCount}, grades);
  }

 private:
  struct Gdal;
  std::uint64_t ReadBmpGrades(const Window& window, std::uint8_t* grades) const;
  std::uint64_t ReadValueGrades(const Window& window, std::uint8_t* grades);
  void ReadBand(const Window& window, GDALDataType type, void* into);
  void ReadMask(const Window& window);
  [[noreturn]] void FailRead(const Window& window) const;

  StudyLayer layer_;
  LayerGrid grid_;
  std::int32_t blockHeight_ = 1;
  std::int32_t blockWidth_ = 1;
  std::unique_ptr<Gdal> gdal_;        // a GDAL raster, or
  std::unique_ptr<RasterImage> bmp_;  // a BMP read by the program's codec
  bool coded_ = false;
  std::vector<double> gradeValues_;
  std::vector<std::uint8_t> codeOfRule_;  // with rules: the code of each rule's grade
};

// Whether a layer is read by the program's BMP codec rather than by GDAL.
bool IsBmpLayer(const std::string& path);
