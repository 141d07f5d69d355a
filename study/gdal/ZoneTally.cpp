#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Areas.h"
#include "ByteCounts.h"
#include "TavError.h"
#include "ZoneShapes.h"

namespace {

constexpr double kSquareMetresPerHectare = 10000.0;

}  // namespace

struct ZoneTally::Impl {
  PreparedZones zones;
  ClassMapLayout layout;
  ZoneTallyOptions options;
  CellArea cellArea;

  // Pixels are counted by category: 0 no data, 1..N the classes in the layout's
  // order, then excluded and outside.
  std::size_t classCount = 0;
  std::size_t excludedCategory = 0, outsideCategory = 0, categories = 0;
  std::array<std::uint8_t, 256> categoryOf{};
  std::vector<std::uint64_t> pixels;      // zone * categories + category
  std::vector<long double> squareMetres;  // the same

  // A shape that meets the current row, with its edges.
  struct ActiveShape {
    std::uint32_t zone;
    std::int32_t endRow;
    std::vector<Edge> edges;              // by first row
    std::size_t next = 0;                 // edges[next..] lie below the current row
    std::vector<std::uint32_t> crossing;  // the edges that cross the current row
  };
  std::vector<ActiveShape> active;
  std::size_t nextShape = 0;
  std::size_t edgeBytes = 0, peakEdgeBytes = 0;
  std::int32_t nextRow = 0;
  bool finished = false;

  // Scratch of one row.
  struct Span {
    std::uint32_t zone;
    std::int32_t begin, end;
  };
  std::vector<Span> spans;
  std::vector<std::int32_t> xs;
  std::vector<std::uint32_t> spanCounts;  // four histograms of the categories
  // The pixel values that have a category, and theirs, when few enough to compare.
  std::vector<std::uint8_t> countedValues, countedCategories;
  std::vector<std::uint64_t> valueCounts;
  CountValuesFn countValues = nullptr;
  // In a geographic CRS each row's cells have their own area, added span by span;
  // in a projected one all cells have one, and areas are pixels times it at the end.
  bool areaByRow = false;
  // Active shapes per zone, and how many zones have more than one: only then may
  // spans of one zone overlap.
  std::vector<std::uint32_t> activeShapesOfZone;
  std::size_t zonesWithSeveralShapes = 0;

  Impl(PreparedZones zones_, const ClassMapLayout& layout_, ZoneTallyOptions options_)
      : zones(std::move(zones_)),
        layout(layout_),
        options(std::move(options_)),
        cellArea(layout_.geoTransform, layout_.crsWkt) {}

  void AddRow(std::int32_t row, const std::uint8_t* classes, const std::uint8_t* outside);
  void CountSpan(const Span& span, const std::uint8_t* classes, const std::uint8_t* outside,
                 long double cell);
};

ZoneTally::ZoneTally(PreparedZones zones, const ClassMapLayout& layout, ZoneTallyOptions options)
    : impl_(std::make_unique<Impl>(std::move(zones), layout, std::move(options))) {
  Impl& t = *impl_;
  if (!t.zones.impl_) throw TavError("The zones were already counted");
  if (t.zones.impl_->width != layout.width || t.zones.impl_->height != layout.height)
    throw TavError("The zones were laid onto another grid than the map's");
  t.classCount = layout.classes.size();
  t.excludedCategory = t.classCount + 1;
  t.outsideCategory = t.classCount + 2;
  t.categories = t.classCount + 3;
  for (std::size_t c = 0; c < layout.classes.size(); ++c)
    t.categoryOf[layout.classes[c].value] = static_cast<std::uint8_t>(c + 1);
  for (std::uint8_t value : t.options.excluded)
    t.categoryOf[value] = static_cast<std::uint8_t>(t.excludedCategory);
  t.categoryOf[0] = 0;
  const std::size_t cells = t.zones.ZoneCount() * t.categories;
  t.pixels.assign(cells, 0);
  t.squareMetres.assign(cells, 0);
  t.spanCounts.assign(4 * t.categories, 0);
  for (int value = 1; value < 256; ++value) {
    if (t.categoryOf[static_cast<std::size_t>(value)] == 0) continue;
    t.countedValues.push_back(static_cast<std::uint8_t>(value));
    t.countedCategories.push_back(t.categoryOf[static_cast<std::size_t>(value)]);
  }
  t.valueCounts.assign(t.countedValues.size(), 0);
  t.countValues = CountValuesFor(t.countedValues.size());
  t.activeShapesOfZone.assign(t.zones.ZoneCount(), 0);
  if (t.cellArea.Known()) {
    OGRSpatialReference srs;
    t.areaByRow =
        srs.importFromWkt(layout.crsWkt.c_str()) != OGRERR_NONE || srs.IsGeographic() != 0;
  }
}

ZoneTally::~ZoneTally() = default;

std::size_t ZoneTally::PeakEdgeBytes() const { return impl_->peakEdgeBytes; }

void ZoneTally::Impl::CountSpan(const Span& span, const std::uint8_t* classes,
                                const std::uint8_t* outside, long double cell) {
  const auto begin = static_cast<std::size_t>(span.begin);
  const auto end = static_cast<std::size_t>(span.end);
  std::uint64_t* zonePixels = pixels.data() + span.zone * categories;
  long double* zoneMetres = squareMetres.data() + span.zone * categories;
  const auto add = [&](std::size_t category, std::uint64_t n) {
    zonePixels[category] += n;
    if (areaByRow) zoneMetres[category] += cell * static_cast<long double>(n);
  };
  if (outside == nullptr && countValues != nullptr) {
    // Few values: each compared with 16 pixels at a time; no data is what they leave.
    std::fill(valueCounts.begin(), valueCounts.end(), 0);
    countValues(classes + begin, end - begin, countedValues.data(), valueCounts.data());
    std::uint64_t counted = 0;
    for (std::size_t k = 0; k < valueCounts.size(); ++k) {
      if (valueCounts[k] == 0) continue;
      add(countedCategories[k], valueCounts[k]);
      counted += valueCounts[k];
    }
    if (end - begin > counted) add(0, end - begin - counted);
    return;
  }
  // Four histograms in turn, so that a run of one class does not wait on one counter.
  std::uint32_t* counts[4];
  for (std::size_t k = 0; k < 4; ++k) counts[k] = spanCounts.data() + k * categories;
  std::size_t x = begin;
  if (outside == nullptr) {
    for (; x + 4 <= end; x += 4) {
      ++counts[0][categoryOf[classes[x]]];
      ++counts[1][categoryOf[classes[x + 1]]];
      ++counts[2][categoryOf[classes[x + 2]]];
      ++counts[3][categoryOf[classes[x + 3]]];
    }
    for (; x < end; ++x) ++counts[0][categoryOf[classes[x]]];
  } else {
    const auto out = static_cast<std::uint8_t>(outsideCategory);
    for (; x < end; ++x) ++counts[x & 3][outside[x] ? out : categoryOf[classes[x]]];
  }
  for (std::size_t c = 0; c < categories; ++c) {
    const std::uint64_t n =
        std::uint64_t{counts[0][c]} + counts[1][c] + counts[2][c] + counts[3][c];
    counts[0][c] = counts[1][c] = counts[2][c] = counts[3][c] = 0;
    if (n > 0) add(c, n);
  }
}

void ZoneTally::Impl::AddRow(std::int32_t row, const std::uint8_t* classes,
                             const std::uint8_t* outside) {
  const PreparedZones::Impl& prepared = *zones.impl_;
  // The shapes that begin in this row join.
  while (nextShape < prepared.shapes.size() && prepared.shapes[nextShape].firstRow <= row) {
    const Shape& shape = prepared.shapes[nextShape++];
    if (shape.endRow <= row) continue;
    ActiveShape joining{shape.zone, shape.endRow, {}, 0, {}};
    prepared.edges->Read(shape.offset, shape.edgeCount, joining.edges);
    edgeBytes += joining.edges.capacity() * sizeof(Edge);
    if (++activeShapesOfZone[shape.zone] == 2) ++zonesWithSeveralShapes;
    active.push_back(std::move(joining));
  }
  peakEdgeBytes = std::max(peakEdgeBytes, edgeBytes);

  const double centre = static_cast<double>(row) + 0.5;
  const std::int32_t width = layout.width;
  spans.clear();
  for (ActiveShape& shape : active) {
    while (shape.next < shape.edges.size() && shape.edges[shape.next].firstRow <= row)
      shape.crossing.push_back(static_cast<std::uint32_t>(shape.next++));
    std::erase_if(shape.crossing, [&](std::uint32_t e) { return shape.edges[e].endRow <= row; });
    xs.clear();
    for (std::uint32_t e : shape.crossing) {
      const Edge& edge = shape.edges[e];
      const double x = (centre - edge.y1) * (edge.x2 - edge.x1) / (edge.y2 - edge.y1) + edge.x1;
      const double bounded = std::clamp(x, -1.0, static_cast<double>(width) + 1.0);
      xs.push_back(static_cast<std::int32_t>(std::floor(bounded + 0.5)));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      const std::int32_t begin = std::clamp(xs[i], 0, width);
      const std::int32_t end = std::clamp(xs[i + 1], 0, width);
      if (begin < end) spans.push_back({shape.zone, begin, end});
    }
  }

  // The features of one zone are one zone: where their spans overlap, a pixel
  // counts once. The spans of one shape never overlap.
  const long double cell = areaByRow ? cellArea.SquareMetresInRow(row) : 0.0L;
  if (zonesWithSeveralShapes == 0) {
    for (const Span& span : spans) CountSpan(span, classes, outside, cell);
    spans.clear();
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.zone != b.zone ? a.zone < b.zone : a.begin < b.begin;
  });
  for (std::size_t i = 0; i < spans.size();) {
    Span merged = spans[i++];
    while (i < spans.size() && spans[i].zone == merged.zone && spans[i].begin <= merged.end)
      merged.end = std::max(merged.end, spans[i++].end);
    CountSpan(merged, classes, outside, cell);
  }

  // The shapes that end with this row leave.
  std::erase_if(active, [&](const ActiveShape& shape) {
    if (shape.endRow > row + 1) return false;
    edgeBytes -= shape.edges.capacity() * sizeof(Edge);
    if (activeShapesOfZone[shape.zone]-- == 2) --zonesWithSeveralShapes;
    return true;
  });
}

void ZoneTally::AddRows(std::int32_t firstRow, std::int32_t rowCount, const std::uint8_t* classes,
                        const std::uint8_t* outside) {
  Impl& t = *impl_;
  if (t.finished) throw TavError("The zone table is already made");
  if (firstRow != t.nextRow || rowCount < 0 || rowCount > t.layout.height - firstRow ||
      classes == nullptr) {
    throw TavError("Rows " + std::to_string(firstRow) + " to " +
                   std::to_string(firstRow + rowCount - 1) +
                   " do not follow the rows counted in the zones so far");
  }
  if (t.options.withOutside != (outside != nullptr))
    throw TavError("The zones are counted with a clip's mask exactly when the run has a clip");
  const auto width = static_cast<std::size_t>(t.layout.width);
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const std::size_t at = static_cast<std::size_t>(r) * width;
    t.AddRow(firstRow + r, classes + at, outside ? outside + at : nullptr);
  }
  t.nextRow = firstRow + rowCount;
}

ZoneAreaTable ZoneTally::Finish() {
  Impl& t = *impl_;
  if (t.finished) throw TavError("The zone table is already made");
  if (t.nextRow != t.layout.height)
    throw TavError("The zones lack the map's rows from " + std::to_string(t.nextRow) + " on");
  t.finished = true;

  ZoneAreaTable table;
  table.withHectares = t.cellArea.Known();
  table.notes = t.zones.Notes();
  const auto& names = t.zones.impl_->names;
  table.rows.reserve(names.size() * (t.classCount + 1 + (t.options.excluded.empty() ? 0 : 1) +
                                     (t.options.withOutside ? 1 : 0)));
  std::vector<std::string> empty;
  if (!t.areaByRow && table.withHectares) {
    const long double cell = t.cellArea.SquareMetresInRow(0);
    for (std::size_t i = 0; i < t.pixels.size(); ++i)
      t.squareMetres[i] = cell * static_cast<long double>(t.pixels[i]);
  }
  for (std::size_t z = 0; z < names.size(); ++z) {
    const std::uint64_t* pixels = t.pixels.data() + z * t.categories;
    const long double* metres = t.squareMetres.data() + z * t.categories;
    long double classedArea = 0, classedPixels = 0, wholeArea = 0, wholePixels = 0;
    for (std::size_t c = 0; c < t.categories; ++c) {
      wholeArea += metres[c];
      wholePixels += static_cast<long double>(pixels[c]);
      if (c >= 1 && c <= t.classCount) {
        classedArea += metres[c];
        classedPixels += static_cast<long double>(pixels[c]);
      }
    }
    if (wholePixels == 0) empty.push_back(names[z]);
    // Shares by area where the map has one, else by pixels, as in the map's table.
    const bool byArea = table.withHectares && wholeArea > 0;
    const long double classed = byArea ? classedArea : classedPixels;
    const long double whole = byArea ? wholeArea : wholePixels;

    const auto row = [&](std::size_t c, std::string key, std::string name, bool classRow) {
      ZoneAreaRow r;
      r.zone = names[z];
      r.key = std::move(key);
      r.name = std::move(name);
      r.pixels = pixels[c];
      if (table.withHectares) r.hectares = static_cast<double>(metres[c] / kSquareMetresPerHectare);
      const long double part = byArea ? metres[c] : static_cast<long double>(pixels[c]);
      if (classRow && classed > 0) r.percent = static_cast<double>(100 * part / classed);
      if (whole > 0) r.percentOfZone = static_cast<double>(100 * part / whole);
      table.rows.push_back(std::move(r));
    };
    for (std::size_t c = 0; c < t.classCount; ++c) {
      const MapClass& mapClass = t.layout.classes[c];
      row(c + 1, std::to_string(mapClass.value), mapClass.name, true);
    }
    if (!t.options.excluded.empty()) row(t.excludedCategory, "excluded", "", false);
    row(0, "nodata", "", false);
    if (t.options.withOutside) row(t.outsideCategory, "outside", "", false);
  }
  if (!empty.empty()) {
    table.notes.push_back(
        empty.size() == 1
            ? "1 zone covers no pixel of the map; its rows are zeros: " + NameList(empty)
            : std::to_string(empty.size()) +
                  " zones cover no pixel of the map; their rows are zeros: " + NameList(empty));
  }
  if (!table.withHectares)
    table.notes.push_back("the map has no CRS: the zones' areas are given in pixels only");
  return table;
}

Table ZoneTableOf(const ZoneAreaTable& zones) {
  Table table;
  table.sheet = "zones";
  table.columns = {{"zone"},
                   {"class"},
                   {"name"},
                   {"pixels"},
                   {"hectares", 4},
                   {"percent", 2},
                   {"percent_of_zone", 2}};
  table.rowCount = zones.rows.size();
  table.cellsOf = [&zones](std::size_t r, std::vector<TableCell>& cells) {
    const ZoneAreaRow& row = zones.rows[r];
    cells[0] = row.zone;
    cells[1] = row.key;
    cells[2] = row.name;
    cells[3] = row.pixels;
    if (row.hectares) cells[4] = *row.hectares;
    if (row.percent) cells[5] = *row.percent;
    if (row.percentOfZone) cells[6] = *row.percentOfZone;
  };
  return table;
}
