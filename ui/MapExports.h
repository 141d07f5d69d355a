#pragma once

// The exports of "Arquivos" that are written by the window itself: the area table
// of a study map and the picture of a basin run. (A study map's GeoTIFF and PNG
// are written by a study run, as the batch tool writes them.) Each file is written
// under a temporary name and renamed at the end; a file the map was made from is
// never replaced. Errors are TavErrors naming the file.

#include <string>
#include <vector>

struct StudyRunReport;
class RasterImage;

void ExportAreaTable(const std::string& path, const StudyRunReport& report,
                     const std::vector<std::string>& inputs);
void ExportPicturePng(const std::string& path, const RasterImage& map,
                      const std::vector<std::string>& inputs);
