#include "ShownMap.h"

#include <QObject>
#include <algorithm>
#include <cmath>

#include "GdalSupport.h"
#include "ModelRun.h"
#include "StudyProbe.h"

RasterImage PictureOf(const MapPreview& preview, const std::vector<MapClass>& classes) {
  RasterImage picture;
  picture.SetSize(preview.width, preview.height);  // white: no data shows the view's background
  std::array<Colour, 256> colours{};
  colours.fill(kWhite);
  for (const MapClass& c : classes) colours[c.value] = MakeColour(c.red, c.green, c.blue);
  for (std::int32_t y = 0; y < preview.height; ++y) {
    const std::uint8_t* row = preview.classes.data() +
                              static_cast<std::size_t>(y) * static_cast<std::size_t>(preview.width);
    for (std::int32_t x = 0; x < preview.width; ++x) {
      if (row[x] != 0) picture.SetPixel(x, y, colours[row[x]]);
    }
  }
  return picture;
}

ShownMap::ShownMap() = default;
ShownMap::~ShownMap() = default;

void ShownMap::ShowStudyMap(std::shared_ptr<const Study> study, StudyRunModel model,
                            std::string path, std::shared_ptr<const StudyRunReport> report,
                            const MapPreview& preview) {
  study_ = std::move(study);
  model_ = model;
  path_ = std::move(path);
  report_ = std::move(report);
  gradesOf_.reset();
  preview_ = preview;
  picture_ = PictureOf(preview, report_->classes);
  geographic_ = GeographicCrs(report_->grid.crsWkt);
  probe_.reset();
  probeFailed_ = false;
}

void ShownMap::ShowLayerGrades(const std::string& layer,
                               std::shared_ptr<const StudyRunReport> report,
                               const MapPreview& preview) {
  gradesOf_ = layer;
  preview_ = preview;
  picture_ = PictureOf(preview, report->classes);
  report_ = std::move(report);
}

void ShownMap::Clear() {
  study_.reset();
  model_.reset();
  path_.clear();
  report_.reset();
  gradesOf_.reset();
  preview_ = MapPreview{};
  picture_ = RasterImage();
  probe_.reset();
}

std::array<std::int32_t, 2> ShownMap::MapPixel(const MapView::TexturePoint& point) const {
  const double sx = static_cast<double>(preview_.mapWidth) / preview_.width;
  const double sy = static_cast<double>(preview_.mapHeight) / preview_.height;
  return {static_cast<std::int32_t>(std::floor(point.column * sx)),
          static_cast<std::int32_t>(std::floor(point.row * sy))};
}

QString ShownMap::Coordinates(const MapView::TexturePoint& point) const {
  if (!preview_.geoTransform || preview_.width <= 0 || preview_.height <= 0) return {};
  // The picture's point on the map, then through the map's geotransform.
  const double column = point.column * preview_.mapWidth / preview_.width;
  const double row = point.row * preview_.mapHeight / preview_.height;
  const std::array<double, 6>& gt = *preview_.geoTransform;
  const double x = gt[0] + column * gt[1] + row * gt[2];
  const double y = gt[3] + column * gt[4] + row * gt[5];
  const int decimals = geographic_ ? 6 : 1;
  return QStringLiteral("X %1  Y %2")
      .arg(QString::number(x, 'f', decimals), QString::number(y, 'f', decimals));
}

QString ShownMap::PixelText(const MapView::TexturePoint& point) {
  if (!report_ || preview_.width <= 0) return {};
  const auto classOf = [this](std::uint8_t value) -> QString {
    for (const MapClass& c : report_->classes) {
      if (c.value == value) return QString::fromStdString(c.name);
    }
    return QObject::tr("sem dados");
  };
  if (gradesOf_) {
    const auto x =
        std::clamp<std::int32_t>(static_cast<std::int32_t>(point.column), 0, preview_.width - 1);
    const auto y =
        std::clamp<std::int32_t>(static_cast<std::int32_t>(point.row), 0, preview_.height - 1);
    const std::uint8_t value =
        preview_.classes[static_cast<std::size_t>(y) * static_cast<std::size_t>(preview_.width) +
                         static_cast<std::size_t>(x)];
    return QObject::tr("nota de %1: %2").arg(QString::fromStdString(*gradesOf_), classOf(value));
  }
  if (!study_ || probeFailed_) return {};
  try {
    if (!probe_) probe_ = std::make_unique<StudyProbe>(study_, *model_);
    const auto [column, row] = MapPixel(point);
    const auto pixel = probe_->At(column, row);
    if (!pixel) return {};
    // As the map has it: outside the clip, a code kept out of the index, no data.
    if (pixel->outside) return QObject::tr("fora do recorte");
    if (pixel->excluded)
      return QObject::tr("código excluído: %1").arg(QString::fromStdString(*pixel->excluded));
    if (!pixel->index) return QObject::tr("sem dados");
    QString text = QObject::tr("classe %1, índice %2")
                       .arg(classOf(pixel->mapClass),
                            QString::fromStdString(FormatRunMaximum(*pixel->index, '.')));
    return text;
  } catch (const std::exception&) {
    // Files changed since the run: the pixel is not told rather than told wrong.
    probeFailed_ = true;
    probe_.reset();
    return {};
  }
}
