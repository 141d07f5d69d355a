#include "LayerGradesRun.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Messages.h"
#include "StudyLayers.h"

StudyRunRequest LayerGradesRequest(const Study& study, const std::string& layerName,
                                   const LayerGrid& grid) {
  const StudyLayer* layer = study.LayerNamed(layerName);
  if (!layer)
    throw TavError(Format(Tr("%1: the study has no layer %2"), study.path, layerName), study.path);
  // The grades its rules give, or 1 to 5.
  const std::vector<double> grades =
      layer->rules ? layer->rules->Grades() : std::vector<double>{1, 2, 3, 4, 5};
  if (grades.size() > kMostOwnClasses) {
    throw TavError(Format(Tr("layer %1: its rules give %2 grades; at most %3 are shown"), layerName,
                          std::to_string(grades.size()), std::to_string(kMostOwnClasses)));
  }
  OwnModel model;
  model.weights = {{layerName, 1}};
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t n = 0; n < grades.size(); ++n) {
    OwnClass c;
    c.from = n == 0 ? -inf : (grades[n - 1] + grades[n]) / 2;
    c.to = n + 1 == grades.size() ? inf : (grades[n] + grades[n + 1]) / 2;
    c.name = ReclassNumber(grades[n]);
    const double t =
        grades.size() > 1 ? static_cast<double>(n) / static_cast<double>(grades.size() - 1) : 0;
    const auto rgb = RampColour(t);
    c.red = rgb[0];
    c.green = rgb[1];
    c.blue = rgb[2];
    model.classes.push_back(c);
  }
  auto copy = std::make_shared<Study>(study);
  copy->model.reset();
  // A polygon theme alone gives no grid: it is placed on the map's.
  if (layer->source == StudyLayer::Source::Vector && !copy->grid) {
    const auto& gt = grid.geoTransform;
    if (!gt || (*gt)[2] != 0 || (*gt)[4] != 0 || (*gt)[1] != -(*gt)[5] || grid.crsWkt.empty()) {
      throw TavError(Format(
          Tr("layer %1: its grades are shown on a grid of square pixels, north up, with a CRS"),
          layerName));
    }
    ExplicitGrid explicitGrid;
    explicitGrid.hasExtent = true;
    explicitGrid.xmin = (*gt)[0];
    explicitGrid.xmax = (*gt)[0] + grid.width * (*gt)[1];
    explicitGrid.ymax = (*gt)[3];
    explicitGrid.ymin = (*gt)[3] + grid.height * (*gt)[5];
    explicitGrid.pixel = (*gt)[1];
    explicitGrid.crs = grid.crsWkt;
    copy->grid = explicitGrid;
  }
  copy->ownModel = std::move(model);
  StudyRunRequest request;
  request.study = std::move(copy);
  // Never written: the rows go to a PreviewOutput.
  request.out = study.path + ".grades.tif";
  return request;
}

void PreviewOutput::Begin(const ClassMapLayout& layout) {
  preview_ = MapPreview{};
  preview_.mapWidth = layout.width;
  preview_.mapHeight = layout.height;
  preview_.geoTransform = layout.geoTransform;
  const std::int32_t side = std::max(maxSide_, 1);
  const double shrink =
      std::max(1.0, static_cast<double>(std::max(layout.width, layout.height)) / side);
  preview_.width =
      std::min(side, std::max(1, static_cast<std::int32_t>(std::lround(layout.width / shrink))));
  preview_.height =
      std::min(side, std::max(1, static_cast<std::int32_t>(std::lround(layout.height / shrink))));
  preview_.classes.assign(
      static_cast<std::size_t>(preview_.width) * static_cast<std::size_t>(preview_.height), 0);
  // Each preview pixel takes the map pixel under its centre.
  const auto sources = [](std::int32_t count, std::int32_t of) {
    std::vector<std::int32_t> source(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      source[static_cast<std::size_t>(i)] =
          std::min(of - 1, static_cast<std::int32_t>((static_cast<double>(i) + 0.5) * of / count));
    }
    return source;
  };
  sourceRow_ = sources(preview_.height, layout.height);
  sourceColumn_ = sources(preview_.width, layout.width);
}

void PreviewOutput::WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                              const std::uint8_t* classes) {
  const auto width = static_cast<std::size_t>(preview_.mapWidth);
  for (std::size_t y = 0; y < sourceRow_.size(); ++y) {
    const std::int32_t row = sourceRow_[y];
    if (row < firstRow || row >= firstRow + rowCount) continue;
    const std::uint8_t* source = classes + static_cast<std::size_t>(row - firstRow) * width;
    std::uint8_t* out = preview_.classes.data() + y * static_cast<std::size_t>(preview_.width);
    for (std::size_t x = 0; x < sourceColumn_.size(); ++x)
      out[x] = source[static_cast<std::size_t>(sourceColumn_[x])];
  }
}
