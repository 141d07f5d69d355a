/*
 * Writes the exports the window makes itself, each after RefuseOutputThatIsAnInput has checked the
 * output path against the files that were read. ExportMapSheet adds the class map to that list,
 * since the sheet is rendered from it. ExportPicturePng copies the map into a QImage, encodes it
 * as PNG in memory, then writes the bytes through a ReplacementFile and commits it.
 */
#include "MapExports.h"

#include <QBuffer>
#include <QImage>
#include <sstream>

#include "Areas.h"
#include "FileLayer.h"
#include "MapSheet.h"
#include "RasterImage.h"
#include "StudyEngine.h"

void ExportAreaTable(const std::string& path, const StudyRunReport& report, CsvStyle style,
                     const TableAbout& about, const std::vector<std::string>& inputs) {
  RefuseOutputThatIsAnInput(path, inputs);
  WriteTableFile(path, AreaTableOf(report.areas), style, about);
}

void ExportMapSheet(const std::string& path, const std::string& mapPath,
                    const std::vector<std::string>& inputs) {
  std::vector<std::string> read = inputs;
  read.push_back(mapPath);
  RefuseOutputThatIsAnInput(path, read);
  MapSheetRequest request;
  request.classMap = mapPath;
  request.output = path;
  RenderMapSheet(request);
}

void ExportPicturePng(const std::string& path, const RasterImage& map,
                      const std::vector<std::string>& inputs) {
  RefuseOutputThatIsAnInput(path, inputs);
  QImage image(map.Width(), map.Height(), QImage::Format_RGB888);
  for (std::int32_t y = 0; y < map.Height(); ++y) {
    const std::uint8_t* row = map.ScanRow(y);  // blue, green, red
    std::uint8_t* out = image.scanLine(y);
    for (std::int32_t x = 0; x < map.Width(); ++x) {
      // Swaps bytes 0 and 2 of each pixel, because the map stores blue, green, red and
      // Format_RGB888 holds red, green, blue: stored 10, 20, 30 becomes 30, 20, 10.
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoding in memory first means a failed save throws before the output file is touched.
  if (!image.save(&buffer, "PNG")) throw TavError(std::string(kStreamWriteError), path);
  ReplacementFile file(path);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
              static_cast<std::size_t>(bytes.size())});
  file.Commit();
}
