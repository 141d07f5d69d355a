#pragma once

// The map sheet of a study run (--report), drawn by tav-report, which lies beside
// the study program, as tav-batch finds the study program beside itself. The
// study program links no Qt: the sheet's painting stays in tav-report, started for
// the finished map before the map and its sheet are put in place together.

#include <string>

class ReplacementFile;

struct SheetOrder {
  std::string sheet;  // SHEET.pdf or SHEET.png, the file the user asked for
  bool a3 = false;    // A3 paper; A4 otherwise
  bool portrait = false;
};

// The program that draws sheets: tav-report beside the running program.
std::string SheetProgramPath();

// What can be checked before the run: the sheet's name asks for PDF or PNG, and the
// program that draws it is there to start. Anything else is a TavError naming the file.
void CheckSheetOrder(const SheetOrder& order);

// Draws the sheet of the finished map at `mapPath`, which the sheet names as
// `mapName` (the map's own name, where `mapPath` is its temporary file), and
// writes its bytes into `into`. `boundary`, when given, is a vector file whose
// outline the sheet draws over the map (a run's clip). tav-report's messages
// reach stderr as it writes them; when it fails, a TavError names the sheet and
// nothing is written.
void DrawSheetInto(const SheetOrder& order, const std::string& mapPath, const std::string& mapName,
                   ReplacementFile& into, const std::string& boundary = {});
