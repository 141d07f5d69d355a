#pragma once

// Reading the grades of a study layer window by window, on the study's grid.
//
// A layer is any raster GDAL reads, opened read-only and unshared, or a `.bmp`
// file read by the program's own codec with the grade in the red byte, as in a
// basin folder. A pixel holds a grade 1 to 5, or no data: where the band's no-data
// value or mask says so, where it holds 255, and where it holds any other value
// (0, 6, 2.5, ...). Those other values are counted, so that the run can report
// them per layer. A layer on other pixels of the same grid is read with an offset;
// one on another grid or CRS is warped onto the study's grid as it is read
// (WarpedRaster), never copied. Pixels of the grid beyond the layer are no data.
// A DEM gives the slope in percent, taken window by window from heights read with
// a margin of one pixel (Slope.h).
//
// A reader belongs to one thread at a time: GDAL's datasets are not thread-safe.
// Errors are raised as TavError naming the file.

#include <gdal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GridCheck.h"
#include "Resampling.h"
#include "StudyFile.h"
#include "ValueTally.h"
#include "WarpedRaster.h"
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

// A file made for a layer before the run (a rasterised polygon theme), read in
// place of the layer's own file.
struct PreparedLayerFile {
  std::string path;
  bool coded = false;  // holds codes (0 no data, 255 uncovered) rather than values for the rules
};

// How a layer's source lies on the study's grid: on it, on the same pixels
// shifted by whole pixels (read with an offset), or to be warped onto it.
struct LayerPlacement {
  enum class Kind { Same, Offset, Warp };
  Kind kind = Kind::Same;
  // With Offset: the source's pixel at the grid's pixel (0, 0).
  std::int32_t columnOffset = 0;
  std::int32_t rowOffset = 0;
  // With Warp: the method, and whether the layer chose it (resample) or it is
  // the default for what the layer holds.
  Resampling method = Resampling::Nearest;
  bool methodGiven = false;
  // The grid's pixel side over the source's, both in the grid's CRS, and along each
  // axis the grid pixels a source pixel spans (the warper's XSCALE and YSCALE).
  double sideRatio = 1;
  std::optional<double> xScale, yScale;
  // The source's extent and the grid's share no pixel.
  bool outside = false;
};

// Where `source` (a layer's own grid) lies on `grid`. A layer on another grid
// without a georeference, or a BMP layer off the grid, is a TavError naming it.
LayerPlacement PlaceOnGrid(const StudyLayer& layer, const LayerGrid& source, const LayerGrid& grid);

// "EPSG:4326 0.000269° → EPSG:31983 30 m, nearest", as --check says a warp.
std::string PlacementText(const LayerPlacement& placement, const LayerGrid& source,
                          const LayerGrid& grid);

// What a reader saw of its layer over a run, inside the study's area (the clip).
struct LayerReadCounts {
  std::uint64_t graded = 0;     // pixels with a grade
  std::uint64_t excluded = 0;   // pixels of an excluded code
  std::uint64_t unmatched = 0;  // values no rule covers, or that are no grades 1 to 5
  std::uint64_t noData = 0;
  NumberTally unmatchedValues;  // which values those were (raster and DEM layers)
};

// A layer's values as GDAL's approximate histogram gives them (overviews where
// present): what --check matches the rules against without reading every pixel.
struct ApproximateValues {
  bool known = false;                 // false for a DEM (its slope is not in the file) and a BMP
  std::uint64_t graded = 0;           // pixels, roughly, a rule grades (or that are grades)
  std::uint64_t excluded = 0;         // pixels of excluded codes
  std::vector<ValueEntry> unmatched;  // the others, by value, most first
};

class StudyLayerReader {
 public:
  // Opens the layer's file (or the file prepared for it) and reads its own grid;
  // reads no pixel. With rules, every value goes through them; values no rule
  // covers are counted like values that are not grades. A DEM's values are its
  // slope in percent, taken window by window.
  explicit StudyLayerReader(const StudyLayer& layer, const PreparedLayerFile& prepared = {});
  ~StudyLayerReader();
  StudyLayerReader(const StudyLayerReader&) = delete;
  StudyLayerReader& operator=(const StudyLayerReader&) = delete;

  const StudyLayer& Layer() const { return layer_; }
  // The layer's own grid (the file's).
  const LayerGrid& Grid() const { return grid_; }
  // Puts the layer on the study's grid, as PlaceOnGrid found; before this the
  // study's grid is the layer's own. `warp` sets up a warp's working memory and threads.
  void PlaceOn(const LayerGrid& grid, const LayerPlacement& placement, std::size_t warpMemoryBytes,
               int warpThreads);
  const LayerPlacement& Placement() const { return placement_; }
  // A warped layer that may be warped together with others on its own grid: a
  // raster's band whose no data is its no-data value. The band it would add.
  std::optional<StackedBand> StackableBand() const;
  // Reads band `band` (0-based) of a warp shared with other layers in place of its own.
  void ShareWarp(std::shared_ptr<WarpedRaster> warped, std::size_t band);
  // The warp the layer is read through; none on the grid or with an offset.
  const WarpedRaster* Warp() const;
  // Rows of one block of what is read: strips that start on a multiple of it read
  // every block once.
  std::int32_t BlockHeight() const { return blockHeight_; }
  std::int32_t BlockWidth() const { return blockWidth_; }
  // Scratch bytes per pixel of a strip this reader needs beyond the grades.
  std::size_t ScratchBytesPerPixel() const;
  // How many codes the layer's grades take (LayerGradeValues without [0]); codes
  // above them are its excluded codes, in the order of `exclude`.
  std::size_t GradeCodes() const { return gradeValues_.size() - 1; }

  // The window's pixels (of the study's grid) as grades, window.columnCount bytes a
  // row, top row first. Returns how many of them held a value that is neither no
  // data nor a grade. `inside`, when given, says which pixels lie inside the study's
  // area: only they are counted in Counts().
  std::uint64_t ReadGrades(const Window& window, std::uint8_t* grades,
                           const std::uint8_t* inside = nullptr);
  // Whole rows.
  std::uint64_t ReadGrades(std::int32_t firstRow, std::int32_t rowCount, std::uint8_t* grades) {
    return ReadGrades(Window{0, studyGrid_.width, firstRow, rowCount}, grades);
  }
  const LayerReadCounts& Counts() const { return counts_; }
  // The window's values as the rules see them (a DEM's slope in percent), NaN where
  // there is no data; for --values. Not for a BMP layer.
  void ReadRawValues(const Window& window, double* values);
  // Whether the values are whole numbers (an integer band), rather than measures.
  bool WholeValues() const;
  // The file's band as an approximate histogram sees it, through the rules.
  ApproximateValues Approximate() const;

 private:
  struct Gdal;
  void OpenBmp();
  void OpenGdal();
  std::uint64_t ReadBmpGrades(const Window& window, std::uint8_t* grades) const;
  // Whether the window lies where the layer's file has no tile (VrtMosaic.h) and so
  // holds no data.
  bool NoTileUnder(const Window& window) const;
  std::uint64_t ReadValueGrades(const Window& window, std::uint8_t* grades,
                                const std::uint8_t* inside);
  void ReadValues(const Window& window);
  void ReadSlope(const Window& window);
  // Reads columns and rows of the band in the study grid's pixels, those beyond the
  // band left alone and marked invalid in `valid` (when given).
  void ReadArea(std::int32_t column, std::int32_t row, std::int32_t columns, std::int32_t rows,
                GDALDataType type, void* into, std::uint8_t* valid);
  void CountInside(const Window& window, const std::uint8_t* grades, const std::uint8_t* inside,
                   std::uint64_t unmatched);
  [[noreturn]] void FailRead(const Window& window) const;

  StudyLayer layer_;
  LayerGrid grid_;       // the source's own
  LayerGrid studyGrid_;  // the grid read onto
  LayerPlacement placement_;
  std::int32_t blockHeight_ = 1;
  std::int32_t blockWidth_ = 1;
  std::unique_ptr<Gdal> gdal_;        // a GDAL raster, or
  std::unique_ptr<RasterImage> bmp_;  // a BMP read by the program's codec
  bool coded_ = false;
  std::vector<double> gradeValues_;
  std::vector<std::uint8_t> codeOfRule_;  // with rules: the code of each rule's grade
  LayerReadCounts counts_;
};

// Whether a layer is read by the program's BMP codec rather than by GDAL.
bool IsBmpLayer(const std::string& path);
