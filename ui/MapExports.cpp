#include "MapExports.h"

#include <QBuffer>
#include <QImage>
#include <sstream>

#include "FileLayer.h"
#include "RasterImage.h"
#include "StudyEngine.h"

void ExportAreaTable(const std::string& path, const StudyRunReport& report,
                     const std::vector<std::string>& inputs) {
  RefuseOutputThatIsAnInput(path, inputs);
  std::ostringstream text;
  WriteAreaTableCsv(text, report.areas);
  const std::string bytes = text.str();
  ReplacementFile file(path);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  file.Commit();
}

void ExportPicturePng(const std::string& path, const RasterImage& map,
                      const std::vector<std::string>& inputs) {
  RefuseOutputThatIsAnInput(path, inputs);
  QImage image(map.Width(), map.Height(), QImage::Format_RGB888);
  for (std::int32_t y = 0; y < map.Height(); ++y) {
    const std::uint8_t* row = map.ScanRow(y);  // blue, green, red
    std::uint8_t* out = image.scanLine(y);
    for (std::int32_t x = 0; x < map.Width(); ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw TavError(std::string(kStreamWriteError), path);
  ReplacementFile file(path);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
              static_cast<std::size_t>(bytes.size())});
  file.Commit();
}
