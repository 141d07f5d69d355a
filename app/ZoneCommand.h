#pragma once

// The zone table of a map TAV wrote, without running a model:
//
//   tav-study --zones FILE [--zone-field NAME] [--zone-layer L] [--zone-where SQL]
//             --zone-stats=TABLE.csv|.json|.xlsx [--csv-style=br] [-q] [--mem MB] MAP.tif
//
// The map is recognised by its metadata (TavClassMap); the zones are checked before
// any pixel is read; the table replaces its file only when it is whole.

#include <cstddef>
#include <ostream>
#include <string>

#include "TableFormats.h"
#include "ZoneAreas.h"

struct ZoneStatsOptions {
  std::string mapPath;
  ZoneSource zones;
  std::string tableFile;  // .csv, .json or .xlsx
  CsvStyle csvStyle = CsvStyle::csPlain;
  bool quiet = false;  // no progress bar
  std::size_t memoryBudgetMiB = 256;
};

// What the workbook's second sheet says about a map's zone table: the study, its
// model, the date of its inputs (from the map's metadata), the map and the zones.
TableAbout ZoneTableAbout(const TavClassMap& map, const ZoneSource& zones);

// Writes the zone table. `err` gets notes ("note: ..."), the progress bar (unless
// quiet, and only when `showProgress`) and errors. Returns 0 done, 1 an error
// (the table's file untouched).
int RunZoneStatsCommand(const ZoneStatsOptions& options, std::ostream& out, std::ostream& err,
                        bool showProgress = false);
