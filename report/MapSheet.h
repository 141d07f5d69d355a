#pragma once

// The map sheet: one page (PDF, or PNG at 300 dpi) of a class map TAV wrote, with
// the study's name as its title, the map in its class colours inside a frame with
// coordinate ticks, a scale bar, a north arrow, the legend with each class's
// area, and what made the map (CRS, pixel size, model, layers, version, the date
// of the inputs). Everything on it comes from the map file: its metadata and
// pixels. Texts are in Portuguese.
//
// The same map gives the same bytes: the PDF's dates are the inputs' latest
// modification date (as the map's metadata records it), and nothing else on the
// page depends on the time or place of the run.
//
// The page is painted with Qt (QPainter on a QPdfWriter or a QImage), so the
// process needs a QGuiApplication (the window's QApplication will do; tav-report
// makes one on the offscreen platform). The sheet is written under a temporary
// name and replaces `output` only when it is complete. Errors are raised as
// TavError naming the file; a cancelled sheet as MapSheetCancelled.

#include <string>

#include "ClassMapFile.h"

enum class SheetPaper { A4, A3 };

struct MapSheetRequest {
  std::string classMap;  // a class map TAV wrote: tav-batch STUDY.toml --out MAP.tif
  std::string output;    // SHEET.pdf or SHEET.png, by its extension
  SheetPaper paper = SheetPaper::A4;
  bool portrait = false;  // landscape by default
  std::string boundary;   // optional: a vector file whose outline is drawn over the map
  // The map's name as the sheet gives it, where `classMap` is a copy not yet in its
  // place (a run's temporary file): layer files are shown relative to its folder,
  // and a map without a study name takes its stem. Empty: `classMap`.
  std::string shownName;
};

void RenderMapSheet(const MapSheetRequest& request, const MapSheetProgressFn& progress = {});

enum class SheetFormat { Pdf, Png };
// The format a sheet's name asks for: ".pdf" or ".png", in any case; another is a TavError.
SheetFormat SheetFormatOf(const std::string& output);
// The sheet's bytes, drawn as RenderMapSheet draws them, written nowhere (`output`
// names the sheet in messages only).
std::string MapSheetBytes(const MapSheetRequest& request, SheetFormat format,
                          const MapSheetProgressFn& progress = {});

// A rectangle on the page in millimetres from its top-left corner.
struct SheetRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The page's size in millimetres (A4 landscape: 297 x 210).
SheetRect SheetPage(SheetPaper paper, bool portrait);

// Where the map's frame lies on the page, for a map `groundWidth` x `groundHeight`
// in its CRS's units (or pixels). Its corners fall on whole pixels at 300 dpi.
SheetRect MapFrameOnSheet(SheetPaper paper, bool portrait, double groundWidth, double groundHeight);

// The resolution of a PNG sheet and of the map's picture on every sheet.
inline constexpr int kSheetDotsPerInch = 300;
