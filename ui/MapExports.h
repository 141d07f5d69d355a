#pragma once

// The exports of "Arquivos" that are written by the window itself: the area table
// and the map sheet of a study map, and the picture of a basin run. (A study map's GeoTIFF and PNG
// are written by a study run, as the batch tool writes them.) Each file is written
// under a temporary name and renamed at the end; a file the map was made from is
// never replaced. Errors are TavErrors naming the file.

#include <string>
#include <vector>

#include "TableFormats.h"

struct StudyRunReport;
class RasterImage;

// The area table as CSV (plain or `style` br), JSON or an Excel workbook, by the
// name's extension, with `about` in the workbook's second sheet.
void ExportAreaTable(const std::string& path, const StudyRunReport& report, CsvStyle style,
                     const TableAbout& about, const std::vector<std::string>& inputs);
// The map sheet (PDF or PNG, by the name's extension) of the class map at `mapPath`.
void ExportMapSheet(const std::string& path, const std::string& mapPath,
                    const std::vector<std::string>& inputs);
void ExportPicturePng(const std::string& path, const RasterImage& map,
                      const std::vector<std::string>& inputs);
