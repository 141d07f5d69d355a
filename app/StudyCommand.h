#pragma once

// The study command as a library function: the command line is parsed into
// StudyRunOptions by the program, and this plans and runs the study through the
// study engine's entry (PlanStudyRun, RunStudy), writes the map and prints what
// the user asked for. tav-batch hands study files to the program that calls it.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ModelRules.h"
#include "SheetProgram.h"
#include "TableFormats.h"
#include "ZoneAreas.h"

struct StudyRunOptions {
  std::string studyPath;
  std::optional<FragilityModel> model;  // overrides the study's model
  std::optional<std::string> out;       // default: the study file's name with .tif, beside it
  enum class Stats { None, Stdout, File } stats = Stats::None;
  std::string statsFile;  // .csv, .json or .xlsx, with Stats::File
  CsvStyle csvStyle = CsvStyle::csPlain;
  bool overviews = true;  // a GeoTIFF map gets internal overviews
  // Areas per zone: the zones (none: the study's [zones]) and the table to write.
  std::optional<ZoneSource> zones;
  std::optional<std::string> zoneTableFile;
  std::optional<SheetOrder> report;  // the map sheet, drawn by tav-report
  bool quiet = false;                // no progress bar
  // The sensitivity of the map to its model's weights, each moved by the steps (percent).
  enum class Sensitivity { None, Stdout, File } sensitivity = Sensitivity::None;
  std::string sensitivityFile;  // .csv or .json, with Sensitivity::File
  std::vector<double> sensitivitySteps{10};
  std::size_t memoryBudgetMiB = 256;
  std::string valuesFile;          // --values=FILE.csv; empty: print them
  std::vector<std::string> roles;  // the layers --values shows; all when empty
};

// Runs one study. `out` gets the largest index, then (with Stats::Stdout) the area
// table, then (with Sensitivity::Stdout) the sensitivity table; `err` gets notes,
// the progress bar (unless quiet, and only when `showProgress`) and errors, each
// error on a line of its own. The map, its sidecars, the tables and the sheet are
// each written under a temporary name and replace the files they had together, the
// map last, only once all is written and `out` has taken what was printed. Returns
// the exit code: 0 done, 1 an error (no file replaced).
int RunStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err,
                    bool showProgress = false);

// Checks a study without running it: the study file, every layer's file, band,
// field and rules, the grid, and the zones (--zones or [zones]), reading no pixel
// (a polygon theme's attributes and the zones' outlines are read to check them).
// Prints on `out` what a run would do (layers, grid, CRS, pixel size, model,
// classes, the sensitivity's variants, zones, map) and returns 0, or prints every
// defect found on `err` and returns 1.
int CheckStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err);

// --values: each layer's values within the study's grid and clip (whole values with
// their pixels, a float raster's range in ten bins, a polygon theme's attribute
// values with their features) and the grade each gets, printed on `out` or written
// to options.valuesFile as layer,value,count,hectares,grade. Classes no pixel.
int ValuesStudyCommand(const StudyRunOptions& options, std::ostream& out, std::ostream& err);
