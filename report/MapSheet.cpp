/*
 * Lays out and draws the printable sheet of a class map. MapSheetBytes opens the map and derives
 * its georeference and ground extent. It then lays out the page in millimetres, reads the optional
 * boundary, and scans the map at exactly the frame's size in pixels. One SheetPainter then draws
 * onto a QPdfWriter or a QImage. It paints the neat line, the title, the map with its boundary and
 * ticks, and then the panel: scale bar, north arrow, legend and block of facts, trying smaller
 * type until the legend and facts fit. RenderMapSheet checks the output's name, then writes the
 * bytes through a ReplacementFile.
 */
#include "MapSheet.h"

#include <ogr_spatialref.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHashSeed>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <optional>

#include "Boundary.h"
#include "FileLayer.h"
#include "Messages.h"
#include "PdfDates.h"
#include "SheetFigures.h"
#include "SheetTexts.h"
#include "Version.h"

namespace {

namespace fs = std::filesystem;

// Millimetres.
constexpr double kPageMargin = 10;   // from the page's edge to the neat line
constexpr double kNeatInset = 4;     // from the neat line to the content
constexpr double kTitleHeight = 14;  // the title and the line under it
constexpr double kGap = 6;           // between the map and the panel
// Room around the frame for its ticks and their labels.
constexpr double kRoomLeft = 8, kRoomBottom = 7, kRoomTop = 3, kRoomRight = 3;
// Ticks stand this far out from the frame on all four sides; the top labels sit below the bottom
// ticks.
constexpr double kTickLength = 1.5;
// PaintScaleBlock takes this much off the top of the panel, whatever the arrow and bar actually
// fill.
constexpr double kScaleBlockHeight = 24;
// Height of the "Legenda" heading; FitLegend subtracts it from the room before fitting rows.
constexpr double kLegendHeading = 7;

constexpr double kMillimetresPerInch = 25.4;
constexpr const char* kFontFolder = TAV_SHEET_FONT_DIR;

// 25.4 mm becomes kSheetDotsPerInch pixels, so every length on the sheet is set in millimetres and
// drawn in device pixels; Millimetres is the exact inverse.
double Pixels(double millimetres) { return millimetres * kSheetDotsPerInch / kMillimetresPerInch; }
double Millimetres(double pixels) { return pixels * kMillimetresPerInch / kSheetDotsPerInch; }

QRectF ToPixels(const SheetRect& r) {
  return {Pixels(r.x), Pixels(r.y), Pixels(r.width), Pixels(r.height)};
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The parts of the page, in millimetres.
struct PageLayout {
  SheetRect page;
  SheetRect neat;     // the neat line around everything
  SheetRect title;    // the study's name and the model
  SheetRect mapArea;  // the frame and the room for its ticks
  SheetRect frame;
  SheetRect panel;  // scale bar, north arrow, legend (and, in landscape, the block of facts)
  SheetRect facts;  // portrait: the block of facts beside the legend; landscape: empty
};

PageLayout LayOutPage(SheetPaper paper, bool portrait, double groundWidth, double groundHeight) {
  PageLayout layout;
  layout.page = SheetPage(paper, portrait);
  const SheetRect& page = layout.page;
  layout.neat = {kPageMargin, kPageMargin, page.width - 2 * kPageMargin,
                 page.height - 2 * kPageMargin};
  const SheetRect content{layout.neat.x + kNeatInset, layout.neat.y + kNeatInset,
                          layout.neat.width - 2 * kNeatInset, layout.neat.height - 2 * kNeatInset};
  layout.title = {content.x, content.y, content.width, kTitleHeight};
  const double bodyTop = content.y + kTitleHeight + 3;
  const SheetRect body{content.x, bodyTop, content.width, content.y + content.height - bodyTop};
  if (portrait) {
    // In portrait, the map takes 58% of the body's height, and the space below is split into the
    // panel on the left and the facts on the right.
    const double mapHeight = body.height * 0.58;
    layout.mapArea = {body.x, body.y, body.width, mapHeight};
    const double top = body.y + mapHeight + kGap;
    const double half = (body.width - kGap) / 2;
    layout.panel = {body.x, top, half, body.y + body.height - top};
    layout.facts = {body.x + half + kGap, top, half, layout.panel.height};
  } else {
    // In landscape, the panel takes 32% of the content's width, but never less than 82 mm or more
    // than 125 mm.
    const double panelWidth = std::clamp(content.width * 0.32, 82.0, 125.0);
    layout.mapArea = {body.x, body.y, body.width - panelWidth - kGap, body.height};
    layout.panel = {body.x + body.width - panelWidth, body.y, panelWidth, body.height};
  }

  // The largest frame of the map's proportions, centred across its area, at its top,
  // with its corners on whole pixels.
  const SheetRect room{layout.mapArea.x + kRoomLeft, layout.mapArea.y + kRoomTop,
                       layout.mapArea.width - kRoomLeft - kRoomRight,
                       layout.mapArea.height - kRoomTop - kRoomBottom};
  // An extent that is zero, negative or not finite falls back to a square frame rather than
  // dividing by it.
  const double aspect =
      groundWidth > 0 && groundHeight > 0 && std::isfinite(groundWidth / groundHeight)
          ? groundWidth / groundHeight
          : 1.0;
  // The frame first fills the room's width; only if it is then too tall is it set to the room's
  // height and its width taken from the aspect.
  double width = room.width, height = room.width / aspect;
  if (height > room.height) {
    height = room.height;
    width = room.height * aspect;
  }
  // Rounding the left and top up and the right and bottom down keeps the pixel-aligned frame
  // inside the room. The max with +1 keeps it at least one pixel each way. The picture Scan is
  // asked for is this frame's size in pixels, so it lands on the page pixel for pixel.
  const double left = std::ceil(Pixels(room.x + (room.width - width) / 2));
  const double top = std::ceil(Pixels(room.y));
  const double right = std::max(left + 1, std::floor(Pixels(room.x + (room.width + width) / 2)));
  const double bottom = std::max(top + 1, std::floor(Pixels(room.y + height)));
  layout.frame = {Millimetres(left), Millimetres(top), Millimetres(right - left),
                  Millimetres(bottom - top)};
  return layout;
}

// The sheet's font, loaded from its files once per process.
QString SheetFontFamily() {
  // The family is cached in a function-local static, so the font files are read on the first call
  // only.
  static QString family;
  if (!family.isEmpty()) return family;
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
    const std::string path = std::string(kFontFolder) + "/" + file;
    const int id = QFontDatabase::addApplicationFont(Q(path));
    const QStringList families =
        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
      throw TavError(
          Format(
              Tr("Cannot load the map sheet's font \"%1\"; install the package fonts-dejavu-core"),
              path),
          path);
    // The family comes from the first file; the bold file only has to load.
    if (family.isEmpty()) family = families.front();
  }
  return family;
}

// How the map's coordinates fall on the page: a north-up grid in a CRS.
struct Georeference {
  double left = 0, top = 0, right = 0, bottom = 0;  // the map's extent in its CRS's units
  bool geographic = false;
  double metresPerUnitAcross = 0;  // along the map's middle row
  std::string crsName;             // "SIRGAS 2000 / UTM zone 23S (EPSG:31983)"
  std::string unitName;            // "m", "°"
};

// Metres per degree of longitude at `latitude` degrees on an ellipsoid.
double MetresPerDegreeOfLongitude(double latitude, double semiMajor, double inverseFlattening) {
  const double f = inverseFlattening == 0 ? 0 : 1 / inverseFlattening;
  const double e2 = f * (2 - f);
  const double phi = latitude * std::numbers::pi / 180;
  const double s = std::sin(phi);
  const double n = semiMajor / std::sqrt(1 - e2 * s * s);
  return n * std::cos(phi) * std::numbers::pi / 180;
}

// Only a north-up grid with no rotation terms, positive pixel width, negative pixel height and a
// readable CRS is georeferenced; any other grid yields nullopt. The sheet then draws no ticks,
// scale bar or boundary. For example, gt[0] = 500000, gt[1] = 30 and width 1000 give right =
// 530000.
std::optional<Georeference> GeoreferenceOf(const ClassMapFacts& facts) {
  if (!facts.geoTransform || facts.crsWkt.empty()) return std::nullopt;
  const auto& gt = *facts.geoTransform;
  if (gt[2] != 0 || gt[4] != 0 || !(gt[1] > 0) || !(gt[5] < 0)) return std::nullopt;
  OGRSpatialReference srs;
  if (srs.importFromWkt(facts.crsWkt.c_str()) != OGRERR_NONE) return std::nullopt;
  Georeference geo;
  geo.left = gt[0];
  geo.top = gt[3];
  geo.right = gt[0] + facts.width * gt[1];
  geo.bottom = gt[3] + facts.height * gt[5];
  const char* name = srs.GetName();
  geo.crsName = name ? name : "";
  const char* authority = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  // The name becomes "Name (AUTH:CODE)", or just "AUTH:CODE" when the CRS has no name.
  if (authority && code)
    geo.crsName += (geo.crsName.empty() ? "" : " (") + std::string(authority) + ":" + code +
                   (geo.crsName.empty() ? "" : ")");
  if (srs.IsGeographic()) {
    OGRErr err = OGRERR_NONE;
    const double a = srs.GetSemiMajor(&err);
    const double inverseFlattening = srs.GetInvFlattening(&err);
    // GetAngularUnits gives radians per unit, so this is 1 for a CRS in degrees.
    const double degreesPerUnit = srs.GetAngularUnits(nullptr) * 180 / std::numbers::pi;
    if (err != OGRERR_NONE || !(a > 0) || !(degreesPerUnit > 0)) return std::nullopt;
    geo.geographic = true;
    geo.unitName = "°";
    // The scale is taken at the middle latitude, converted from the CRS's units to degrees before
    // MetresPerDegreeOfLongitude is called.
    geo.metresPerUnitAcross =
        degreesPerUnit * MetresPerDegreeOfLongitude((geo.top + geo.bottom) / 2 * degreesPerUnit, a,
                                                    inverseFlattening);
  } else {
    const char* unit = nullptr;
    geo.metresPerUnitAcross = srs.GetLinearUnits(&unit);
    // "m" is shown only when the unit is exactly one metre; otherwise the CRS's own unit name,
    // which may be empty.
    geo.unitName = geo.metresPerUnitAcross == 1 ? "m" : (unit ? unit : "");
    if (!(geo.metresPerUnitAcross > 0)) return std::nullopt;
  }
  return geo;
}

// The date the sheet carries: the latest modification of the map's inputs, else
// the map file's own.
std::string SheetDate(const ClassMapFacts& facts) {
  if (auto date = LatestInputDate(facts.metadata)) return *date;
  struct stat info {};
  std::time_t seconds = 0;
  if (::stat(facts.path.c_str(), &info) == 0) seconds = info.st_mtim.tv_sec;
  std::tm utc{};
  char text[32] = "1970-01-01T00:00:00Z";
  if (::gmtime_r(&seconds, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A layer's file as the sheet shows it: relative to the map's folder when it lies there.
std::string ShownSource(const std::string& source, const std::string& mapPath) {
  const fs::path file(source);
  if (!file.is_absolute()) return source;
  std::error_code error;
  const fs::path folder = fs::absolute(mapPath, error).parent_path();
  if (error) return source;
  const fs::path relative = file.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..") return source;
  return relative.string();
}

// Without a TAV_STUDY_NAME, the file's stem is used, e.g. "map" for ".../map.tif"; facts.path may
// be the request's shownName.
std::string StudyName(const ClassMapFacts& facts) {
  const auto name = facts.metadata.find("TAV_STUDY_NAME");
  if (name != facts.metadata.end() && !name->second.empty()) return name->second;
  return fs::path(facts.path).stem().string();
}

// Draws one sheet on a QPainter in device pixels. It keeps references to the layout, facts, scan,
// boundary and boundary file name, so it must not outlive them; both callers build it as a
// temporary. geo_ is worked out once, here in the constructor.
class SheetPainter {
 public:
  SheetPainter(QPainter& painter, const PageLayout& layout, const ClassMapFacts& facts,
               const ClassMapScan& scan, const std::vector<BoundaryLine>& boundary,
               const std::string& boundaryFile)
      : p_(painter),
        layout_(layout),
        facts_(facts),
        scan_(scan),
        boundary_(boundary),
        boundaryFile_(boundaryFile),
        geo_(GeoreferenceOf(facts)),
        family_(SheetFontFamily()) {}

  void Paint() {
    p_.setRenderHint(QPainter::Antialiasing, true);
    p_.setRenderHint(QPainter::TextAntialiasing, true);
    // With smooth transforms off, the class picture keeps hard edges between classes if it is ever
    // scaled.
    p_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Class colours exactly, never JPEG's approximations (a PDF's images are JPEG otherwise).
    p_.setRenderHint(QPainter::LosslessImageRendering, true);
    p_.setPen(Pen(0.35));
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(ToPixels(layout_.neat));
    PaintTitle();
    PaintMap();
    PaintPanels();
  }

 private:
  // Every font of the sheet is built here from the one loaded family, so all text shares it.
  QFont Font(double points, bool bold = false) const {
    QFont font(family_);
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    // No ligatures: a PDF reader would find "ﬁlito" where the sheet says "filito".
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
  }
  // Metrics are taken on the painter's device, so text is measured at the resolution it is drawn
  // at.
  QFontMetricsF Metrics(const QFont& font) const { return QFontMetricsF(font, p_.device()); }
  // Widths are given in millimetres; mitred joins and flat caps keep frame corners and tick ends
  // square.
  static QPen Pen(double millimetres, const QColor& colour = Qt::black) {
    QPen pen(colour, Pixels(millimetres));
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
  }

  // Lays `text` out in lines `width` pixels wide from (x, y), at most `maxLines`
  // of them, the last cut short with an ellipsis where the text goes on; paints
  // them when `paint`. Returns the height in pixels.
  double Text(const QString& text, const QFont& font, double x, double y, double width,
              int maxLines, bool paint) {
    // The first pass lays the text out and notes where the last allowed line starts if text
    // remains beyond it. The second pass replaces everything from there with that rest, elided to
    // the width less 0.5 mm. The second pass is always returned, even if it is still cut. The
    // final return 0 is reached only if neither pass returns.
    QString shown = text;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (int attempt = 0; attempt < 2; ++attempt) {
      QTextLayout layout(shown, font, p_.device());
      layout.setTextOption(option);
      layout.beginLayout();
      double height = 0;
      int lines = 0;
      int cutAt = -1;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        if (++lines == maxLines) {
          // The cut is made only when the last allowed line ends before the text does.
          if (line.textStart() + line.textLength() < shown.size()) cutAt = line.textStart();
          break;
        }
      }
      layout.endLayout();
      if (cutAt >= 0 && attempt == 0) {
        // The last line takes the rest of the text, shortened to fit.
        const QString rest = shown.mid(cutAt).simplified();
        shown =
            shown.left(cutAt) + Metrics(font).elidedText(rest, Qt::ElideRight, width - Pixels(0.5));
        continue;
      }
      if (paint) {
        p_.setPen(Qt::black);
        p_.setFont(font);
        layout.draw(&p_, QPointF(x, y));
      }
      return height;
    }
    return 0;
  }

  void PaintTitle() {
    const QRectF title = ToPixels(layout_.title);
    // The study's name in 16 points, down to 11 where it is long, cut short only beyond that.
    const QString full = Q(StudyName(facts_));
    QFont big = Font(16, true);
    // Tries 15, 14, 13, 12 and 11 points in turn, stopping at the first size that fits the width.
    // A name still too wide at 11 points is then elided.
    for (double points = 15; points >= 11 && Metrics(big).horizontalAdvance(full) > title.width();
         --points)
      big = Font(points, true);
    const QString name = Metrics(big).elidedText(full, Qt::ElideRight, title.width());
    p_.setFont(big);
    p_.setPen(Qt::black);
    p_.drawText(QRectF(title.left(), title.top(), title.width(), Pixels(8)),
                Qt::AlignLeft | Qt::AlignVCenter, name);
    // The subtitle line sits 8 mm below the title's top, under the name's 8 mm band.
    const ModelSummary model = SummariseModel(facts_.metadata, facts_.classes);
    const QFont small = Font(9);
    p_.setFont(small);
    p_.drawText(QRectF(title.left(), title.top() + Pixels(8), title.width(), Pixels(5)),
                Qt::AlignLeft | Qt::AlignVCenter,
                Metrics(small).elidedText(Q("Fragilidade ambiental · " + model.title),
                                          Qt::ElideRight, title.width()));
    p_.setPen(Pen(0.25));
    p_.drawLine(QPointF(title.left(), title.bottom()), QPointF(title.right(), title.bottom()));
  }

  // The picture of the map in its class colours, no data white.
  QImage MapPicture() const {
    // The class values are used as colour indices. Every one of the 256 entries starts white, so
    // value 0 and any value that is not a class show white. Rows are copied one by one because a
    // QImage's scan lines are padded to four bytes.
    QImage picture(scan_.pictureWidth, scan_.pictureHeight, QImage::Format_Indexed8);
    QList<QRgb> colours(256, qRgb(255, 255, 255));
    for (const MapClass& c : facts_.classes) colours[c.value] = qRgb(c.red, c.green, c.blue);
    picture.setColorTable(colours);
    for (int y = 0; y < scan_.pictureHeight; ++y) {
      std::copy_n(scan_.picture.data() +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(scan_.pictureWidth),
                  scan_.pictureWidth, picture.scanLine(y));
    }
    return picture;
  }

  // A linear map from CRS coordinates to the frame's pixels with y turned over: left maps to
  // frame.left(), and top maps to frame.top(). Call it only when geo_ is set.
  QPointF OnPage(double x, double y) const {
    const QRectF frame = ToPixels(layout_.frame);
    return {frame.left() + (x - geo_->left) / (geo_->right - geo_->left) * frame.width(),
            frame.top() + (geo_->top - y) / (geo_->top - geo_->bottom) * frame.height()};
  }

  void PaintMap() {
    const QRectF frame = ToPixels(layout_.frame);
    p_.drawImage(frame, MapPicture());
    // The boundary is drawn only with a georeference; each line starts a new subpath. The clip
    // keeps parts beyond the map off the ticks and panel, and save/restore removes the clip again.
    if (!boundary_.empty() && geo_) {
      QPainterPath path;
      for (const BoundaryLine& line : boundary_) {
        path.moveTo(OnPage(line.front().first, line.front().second));
        for (std::size_t i = 1; i < line.size(); ++i)
          path.lineTo(OnPage(line[i].first, line[i].second));
      }
      p_.save();
      p_.setClipRect(frame);
      p_.setPen(Pen(0.4));
      p_.setBrush(Qt::NoBrush);
      p_.drawPath(path);
      p_.restore();
    }
    p_.setPen(Pen(0.3));
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(frame);
    // The ticks need a georeference, so a map without one gets only its frame.
    if (geo_) PaintTicks();
  }

  std::string TickLabel(double value, bool vertical, double step) const {
    // In a geographic CRS, seconds are shown only when the step is under one minute.
    if (geo_->geographic) return DegreesMinutesLabel(value, vertical, step < 1.0 / 60 - 1e-12);
    // The decimals follow the step: 0.5 gives ceil(0.301) = 1, 0.01 gives 2, and 250 gives 0. The
    // 1e-9 keeps an exact power of ten from gaining a decimal.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return BrazilianNumber(value, decimals);
  }

  // The ticks of one axis: the densest round step whose labels do not touch.
  std::vector<double> Ticks(double low, double high, double lengthPixels, bool vertical,
                            const QFontMetricsF& metrics, double& step) const {
    // Tries 8 intervals down to 1 and keeps the first step whose ticks are at least the widest
    // label plus 3 mm apart; a single interval is accepted whatever its labels. For example, a
    // 5000 m step over 30000 m on a 600-pixel side puts ticks 100 pixels apart. The step is passed
    // back so the caller labels with the same precision.
    for (int intervals = 8; intervals >= 1; --intervals) {
      step = geo_->geographic ? DegreeStepForSpan(high - low, intervals)
                              : RoundStepForSpan(high - low, intervals);
      const std::vector<double> ticks = TickPositions(low, high, step);
      double widest = 0;
      for (double t : ticks)
        widest = std::max(widest, metrics.horizontalAdvance(Q(TickLabel(t, vertical, step))));
      if (step / (high - low) * lengthPixels >= widest + Pixels(3) || intervals == 1) return ticks;
    }
    return {};
  }

  void PaintTicks() {
    const QRectF frame = ToPixels(layout_.frame);
    const QFont font = Font(6.5);
    const QFontMetricsF metrics = Metrics(font);
    p_.setFont(font);
    const double tick = Pixels(kTickLength);
    double step = 0;
    // Eastings (or longitudes) along the top and bottom, labelled below.
    for (double x : Ticks(geo_->left, geo_->right, frame.width(), false, metrics, step)) {
      const double px = OnPage(x, geo_->top).x();
      p_.setPen(Pen(0.25));
      p_.drawLine(QPointF(px, frame.top()), QPointF(px, frame.top() - tick));
      p_.drawLine(QPointF(px, frame.bottom()), QPointF(px, frame.bottom() + tick));
      const QString label = Q(TickLabel(x, false, step));
      const double w = metrics.horizontalAdvance(label);
      // A label that would hang more than 2 mm past either end of the frame is dropped, but its
      // tick is still drawn.
      if (px - w / 2 < frame.left() - Pixels(2) || px + w / 2 > frame.right() + Pixels(2)) continue;
      p_.setPen(Qt::black);
      p_.drawText(QRectF(px - w / 2 - Pixels(1), frame.bottom() + tick + Pixels(0.5), w + Pixels(2),
                         metrics.height()),
                  Qt::AlignHCenter | Qt::AlignTop, label);
    }
    // Northings (or latitudes) along the left and right, labelled on the left, turned.
    for (double y : Ticks(geo_->bottom, geo_->top, frame.height(), true, metrics, step)) {
      const double py = OnPage(geo_->left, y).y();
      p_.setPen(Pen(0.25));
      p_.drawLine(QPointF(frame.left(), py), QPointF(frame.left() - tick, py));
      p_.drawLine(QPointF(frame.right(), py), QPointF(frame.right() + tick, py));
      const QString label = Q(TickLabel(y, true, step));
      const double w = metrics.horizontalAdvance(label);
      if (py - w / 2 < frame.top() - Pixels(2) || py + w / 2 > frame.bottom() + Pixels(2)) continue;
      p_.save();
      p_.translate(frame.left() - tick - Pixels(0.5), py);
      // After the turn, text reads from bottom to top. The rectangle above the rotated origin,
      // aligned to its bottom, puts the label against the ticks on the left.
      p_.rotate(-90);
      p_.setPen(Qt::black);
      p_.drawText(QRectF(-w / 2 - Pixels(1), -metrics.height(), w + Pixels(2), metrics.height()),
                  Qt::AlignHCenter | Qt::AlignBottom, label);
      p_.restore();
    }
  }

  void PaintNorthArrow(const QRectF& box) {
    const double cx = box.center().x();
    const QFont font = Font(11, true);
    p_.setFont(font);
    p_.setPen(Qt::black);
    p_.drawText(QRectF(box.left(), box.top(), box.width(), Pixels(5)), Qt::AlignCenter,
                QStringLiteral("N"));
    // The arrow runs from under the "N" to the box's bottom; the notch, 3 mm above the bottom,
    // splits it into a black left half and a white right half.
    const double top = box.top() + Pixels(5.5);
    const double bottom = box.bottom();
    const double half = Pixels(3);
    const double notch = bottom - Pixels(3);
    QPainterPath left, right;
    left.moveTo(cx, top);
    left.lineTo(cx - half, bottom);
    left.lineTo(cx, notch);
    left.closeSubpath();
    right.moveTo(cx, top);
    right.lineTo(cx + half, bottom);
    right.lineTo(cx, notch);
    right.closeSubpath();
    p_.setPen(Pen(0.25));
    p_.setBrush(Qt::black);
    p_.drawPath(left);
    p_.setBrush(Qt::white);
    p_.drawPath(right);
    p_.setBrush(Qt::NoBrush);
  }

  void PaintScaleBar(const QRectF& box) {
    const double frameMillimetres = layout_.frame.width;
    // Ground metres per millimetre of paper across the frame; 30000 m over a 150 mm frame gives
    // 200.
    const double metresPerMillimetre =
        (geo_->right - geo_->left) * geo_->metresPerUnitAcross / frameMillimetres;
    // The bar is at most 60 mm and at most the box less 6 mm; RoundLengthAtMost then picks the
    // length it shows.
    const double most = std::min(Millimetres(box.width()) - 6, 60.0) * metresPerMillimetre;
    const double length = RoundLengthAtMost(most);
    if (!(length > 0)) return;
    const double barWidth = Pixels(length / metresPerMillimetre);
    const double decade = std::pow(10.0, std::floor(std::log10(length) + 1e-9));
    // A length of five times a power of ten gets five segments: 5000 m gives decade 1000 and five
    // segments of 1000 m. Any other length gets four: 2000 m gives four of 500 m.
    const int segments = std::lround(length / decade) == 5 ? 5 : 4;
    const double barHeight = Pixels(2);
    const double left = box.left() + Pixels(2);
    const double top = box.top() + Pixels(6);
    p_.setPen(Pen(0.25));
    for (int s = 0; s < segments; ++s) {
      p_.setBrush(s % 2 == 0 ? Qt::black : Qt::white);
      p_.drawRect(QRectF(left + barWidth * s / segments, top, barWidth / segments, barHeight));
    }
    p_.setBrush(Qt::NoBrush);
    const QFont font = Font(7);
    const QFontMetricsF metrics = Metrics(font);
    p_.setFont(font);
    p_.setPen(Qt::black);
    auto label = [&](double x, const QString& text) {
      const double w = metrics.horizontalAdvance(text);
      p_.drawText(QRectF(x - w / 2 - Pixels(1), top - Pixels(0.8) - metrics.height(), w + Pixels(2),
                         metrics.height()),
                  Qt::AlignHCenter | Qt::AlignBottom, text);
    };
    label(left, QStringLiteral("0"));
    if (segments == 4) {
      const double half = length / 2;
      // The middle label is in kilometres once the bar reaches 1000 m, e.g. "1" on a 2000 m bar;
      // it carries no unit, and only the end label, from LengthLabel, does.
      label(left + barWidth / 2, Q(length >= 1000 ? BrazilianShortNumber(half / 1000, 3)
                                                  : BrazilianShortNumber(half, 3)));
    }
    label(left + barWidth, Q(LengthLabel(length)));
    // The scale's denominator is metres per millimetre times 1000, so 200 m per mm prints as
    // 1:200000. In a geographic CRS, that holds only at the middle latitude.
    const QString scale = Q("Escala " + NumericScaleLabel(metresPerMillimetre * 1000) +
                            (geo_->geographic ? " na latitude média" : ""));
    p_.drawText(QRectF(left, top + barHeight + Pixels(1.5), box.right() - left, metrics.height()),
                Qt::AlignLeft | Qt::AlignTop, scale);
  }

  // The amounts the legend shows: each class's area (or pixels), the total and the no-data area.
  std::string AmountText(const AreaRow& area) const {
    // A row with no hectare value shows 0 when the table is in hectares.
    return scan_.withHectares ? BrazilianNumber(area.hectares.value_or(0), 2)
                              : BrazilianNumber(static_cast<double>(area.pixels), 0);
  }
  // The total adds every row except "nodata", in hectares or pixels as the table is.
  std::string TotalText() const {
    double hectares = 0;
    std::uint64_t pixels = 0;
    for (const AreaRow& area : scan_.areas) {
      if (area.key == "nodata") continue;
      hectares += area.hectares.value_or(0);
      pixels += area.pixels;
    }
    return scan_.withHectares ? BrazilianNumber(hectares, 2)
                              : BrazilianNumber(static_cast<double>(pixels), 0);
  }

  // The legend's columns across `box` in type of `points`: swatch, name, area,
  // percent, bar; the area and percent columns as wide as their widest figure.
  struct LegendColumns {
    double swatch, nameLeft, nameWidth, areaRight, areaWidth, percentRight, percentWidth, barLeft,
        barWidth;
  };
  // Columns are set from the right edge leftward: a bar of 16% of the box (at least 8 mm), then
  // the percent and area columns, with the name taking what is left (at least 10 mm). Widths are
  // measured in bold, so the header and the total fit too.
  LegendColumns ColumnsAcross(const QRectF& box, double points) const {
    const QFontMetricsF bold = Metrics(Font(points, true));
    double widestAmount = bold.horizontalAdvance(Q(TotalText()));
    for (const AreaRow& area : scan_.areas)
      widestAmount = std::max(widestAmount, bold.horizontalAdvance(Q(AmountText(area))));
    LegendColumns c{};
    c.swatch = Pixels(5);
    c.areaWidth = std::max(Pixels(17), widestAmount + Pixels(2));
    c.percentWidth =
        std::max(Pixels(12), bold.horizontalAdvance(QStringLiteral("100,00")) + Pixels(3));
    c.barWidth = std::max(Pixels(8), box.width() * 0.16);
    c.nameLeft = box.left() + c.swatch + Pixels(2);
    c.barLeft = box.right() - c.barWidth;
    c.percentRight = c.barLeft - Pixels(2);
    c.areaRight = c.percentRight - c.percentWidth;
    c.nameWidth = std::max(Pixels(10), c.areaRight - c.areaWidth - c.nameLeft);
    return c;
  }

  struct LegendFit {
    double row = 0;                 // pixels, a row of one line
    double points = 8;              // the type's size
    std::vector<double> classRows;  // pixels, each class's row: a long name takes two lines
    std::size_t rowsShown = 0;
  };

  // The legend fitted into `box`: rows of 6 mm down to 3 mm, in type to match; a
  // name too long for its column on two lines. Where even 3 mm rows do not fit,
  // the classes that do, and a line saying how many more there are.
  LegendFit FitLegend(const QRectF& box) {
    // Tries rows of 6 mm to 3 mm in quarter-millimetre steps, with type 1.6 times the row's
    // millimetres, clamped to 6 to 8.5 points: 6 mm gives 8.5, 4 mm gives 6.4, and 3 mm gives 6. A
    // name taking more than 1.5 lines counts as two lines.
    const double room = box.height() - Pixels(kLegendHeading);
    LegendFit fit;
    for (double row = 6.0; row >= 3.0 - 1e-9; row -= 0.25) {
      fit.row = Pixels(row);
      fit.points = std::clamp(row * 1.6, 6.0, 8.5);
      const LegendColumns columns = ColumnsAcross(box, fit.points);
      const QFont font = Font(fit.points);
      const double line = Metrics(font).lineSpacing();
      fit.classRows.clear();
      // The column names, the total and the no-data line.
      double used = 3 * fit.row;
      fit.rowsShown = 0;
      for (const MapClass& c : facts_.classes) {
        const double name = Text(Q(c.name), font, 0, 0, columns.nameWidth - Pixels(1), 2, false);
        const double height = name > 1.5 * line ? std::max(fit.row, name + Pixels(0.8)) : fit.row;
        fit.classRows.push_back(height);
        used += height;
        // used only grows, so rowsShown counts the leading classes that fit before the first that
        // does not.
        if (used <= room) ++fit.rowsShown;
      }
      if (used <= room) return fit;
    }
    // Room for "… e mais N classes".
    if (fit.rowsShown > 0) --fit.rowsShown;
    return fit;
  }

  // Must be given the box FitLegend measured, because classRows and the columns are reused from
  // that fit; PaintPanels passes the same legendBox() to both.
  void PaintLegend(const QRectF& box, const LegendFit& fit) {
    const double row = fit.row;
    const QFont font = Font(fit.points);
    const QFont bold = Font(fit.points, true);
    const LegendColumns col = ColumnsAcross(box, fit.points);
    double y = box.top();

    p_.setPen(Qt::black);
    p_.setFont(Font(10, true));
    p_.drawText(QRectF(box.left(), y, box.width(), Pixels(kLegendHeading)),
                Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Legenda"));
    y += Pixels(kLegendHeading);
    p_.setFont(bold);
    const bool hectares = scan_.withHectares;
    p_.drawText(QRectF(col.nameLeft, y, col.nameWidth, row), Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("Classe"));
    p_.drawText(QRectF(col.areaRight - col.areaWidth, y, col.areaWidth, row),
                Qt::AlignRight | Qt::AlignVCenter,
                hectares ? QStringLiteral("Área (ha)") : QStringLiteral("Pixels"));
    p_.drawText(QRectF(col.percentRight - col.percentWidth, y, col.percentWidth, row),
                Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%"));
    y += row;

    double largest = 0;
    // Bars are scaled to the largest class rather than to 100%: with 40% and 10%, the second bar
    // is a quarter of the column.
    for (const AreaRow& area : scan_.areas)
      if (area.key != "nodata" && area.percent) largest = std::max(largest, *area.percent);
    std::uint64_t totalPixels = 0;
    std::size_t shown = 0;
    const AreaRow* nodata = nullptr;
    for (const AreaRow& area : scan_.areas) {
      // The no-data row is held back here and written at the end, under the total.
      if (area.key == "nodata") {
        nodata = &area;
        continue;
      }
      totalPixels += area.pixels;
      // Classes beyond the fitted rows still add their pixels to the total.
      if (shown >= fit.rowsShown) continue;
      const double height = fit.classRows[shown];
      ++shown;
      const auto c =
          std::find_if(facts_.classes.begin(), facts_.classes.end(),
                       [&](const MapClass& m) { return std::to_string(m.value) == area.key; });
      const QColor colour =
          c == facts_.classes.end() ? QColor(Qt::white) : QColor(c->red, c->green, c->blue);
      const double inner = row * 0.72;
      const double middle = y + height / 2;
      p_.setPen(Pen(0.15));
      p_.setBrush(colour);
      p_.drawRect(QRectF(box.left(), middle - inner / 2, col.swatch, inner));
      p_.setBrush(Qt::NoBrush);
      // The name on one line, or on two centred on the row.
      const double nameHeight = Text(Q(area.name), font, 0, 0, col.nameWidth - Pixels(1), 2, false);
      Text(Q(area.name), font, col.nameLeft, middle - nameHeight / 2, col.nameWidth - Pixels(1), 2,
           true);
      p_.setFont(font);
      const std::string amount = AmountText(area);
      p_.drawText(QRectF(col.areaRight - col.areaWidth, middle - row / 2, col.areaWidth, row),
                  Qt::AlignRight | Qt::AlignVCenter, Q(amount));
      p_.drawText(
          QRectF(col.percentRight - col.percentWidth, middle - row / 2, col.percentWidth, row),
          Qt::AlignRight | Qt::AlignVCenter,
          area.percent ? Q(BrazilianNumber(*area.percent, 2)) : QStringLiteral("–"));
      if (area.percent && largest > 0 && *area.percent > 0) {
        // A non-zero share always draws at least 0.2 mm of bar.
        const double length = std::max(Pixels(0.2), col.barWidth * *area.percent / largest);
        p_.setPen(Pen(0.15));
        p_.setBrush(colour);
        p_.drawRect(QRectF(col.barLeft, middle - row * 0.3, length, row * 0.6));
        p_.setBrush(Qt::NoBrush);
      }
      y += height;
    }
    p_.setPen(Qt::black);
    p_.setFont(font);
    // Shown only when FitLegend cut rows, telling how many classes are missing.
    if (shown < facts_.classes.size()) {
      p_.drawText(QRectF(col.nameLeft, y, box.right() - col.nameLeft, row),
                  Qt::AlignLeft | Qt::AlignVCenter,
                  Q("… e mais " + std::to_string(facts_.classes.size() - shown) +
                    " classes (tabela completa: tav-batch --stats)"));
      y += row;
    }
    p_.setPen(Pen(0.2));
    p_.drawLine(QPointF(col.nameLeft, y + Pixels(0.3)), QPointF(col.percentRight, y + Pixels(0.3)));
    p_.setPen(Qt::black);
    p_.setFont(bold);
    p_.drawText(QRectF(col.nameLeft, y, col.nameWidth, row), Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("Total"));
    p_.drawText(QRectF(col.areaRight - col.areaWidth, y, col.areaWidth, row),
                Qt::AlignRight | Qt::AlignVCenter, Q(TotalText()));
    p_.drawText(QRectF(col.percentRight - col.percentWidth, y, col.percentWidth, row),
                Qt::AlignRight | Qt::AlignVCenter,
                totalPixels > 0 ? QStringLiteral("100,00") : QStringLiteral("–"));
    y += row;
    // The no-data line is written only when some pixels have no data.
    if (nodata && nodata->pixels > 0) {
      p_.setFont(font);
      const std::string amount =
          hectares ? BrazilianNumber(nodata->hectares.value_or(0), 2) + " ha"
                   : BrazilianNumber(static_cast<double>(nodata->pixels), 0) + " pixels";
      p_.drawText(QRectF(col.nameLeft, y, box.right() - col.nameLeft, row),
                  Qt::AlignLeft | Qt::AlignVCenter, Q("Sem dados (em branco): " + amount));
    }
  }

  // The block of what made the map, one paragraph a line; each with the most lines it may take.
  std::vector<std::pair<std::string, int>> FactLines() const {
    std::vector<std::pair<std::string, int>> lines;
    // The last text is shown whenever the map has both a CRS and a geotransform but GeoreferenceOf
    // refused them.
    if (geo_) {
      lines.push_back({"Sistema de coordenadas: " + geo_->crsName, 2});
    } else if (facts_.crsWkt.empty() || !facts_.geoTransform) {
      lines.push_back({"Sem sistema de coordenadas: áreas em pixels", 1});
    } else {
      lines.push_back({"Grade girada ou invertida: o mapa é mostrado sem coordenadas", 2});
    }
    const std::string size =
        std::to_string(facts_.width) + " × " + std::to_string(facts_.height) + " pixels";
    if (geo_ && facts_.geoTransform) {
      const auto& gt = *facts_.geoTransform;
      std::string pixel;
      // A geographic pixel under one minute is shown in arc-seconds: a pixel 1/3600° wide reads
      // 1″.
      if (geo_->geographic && gt[1] < 1.0 / 60) {
        pixel = BrazilianShortNumber(gt[1] * 3600, 3) + "″ × " +
                BrazilianShortNumber(std::fabs(gt[5]) * 3600, 3) + "″";
      } else {
        pixel = BrazilianShortNumber(gt[1], 6) + " × " + BrazilianShortNumber(std::fabs(gt[5]), 6) +
                " " + geo_->unitName;
      }
      lines.push_back({"Pixel: " + pixel + "; " + size, 1});
    } else {
      lines.push_back({"Tamanho: " + size, 1});
    }
    const ModelSummary model = SummariseModel(facts_.metadata, facts_.classes);
    lines.push_back({model.title + (model.formula.empty() ? "" : ": " + model.formula), 3});
    if (!model.classes.empty()) lines.push_back({"Classes: " + model.classes, 4});
    const std::vector<SheetLayer> layers = SheetLayers(facts_.metadata);
    if (!layers.empty()) lines.push_back({"Camadas:", 1});
    for (const SheetLayer& layer : layers) {
      // A layer with no rules is noted as already in degrees 1 to 5.
      lines.push_back({"• " + layer.role + ": " + ShownSource(layer.source, facts_.path) +
                           (layer.rules.empty() ? " (graus de 1 a 5)" : "; " + layer.rules),
                       2});
    }
    if (!boundaryFile_.empty())
      lines.push_back({"Contorno: " + fs::path(boundaryFile_).filename().string(), 1});
    std::string made =
        "Dados de entrada de " + BrazilianDate(SheetDate(facts_)) + " · TAV " + kTavVersion;
    const auto version = facts_.metadata.find("TAV_VERSION");
    // When the map was made by another version of TAV, both versions are shown.
    if (version != facts_.metadata.end() && version->second != kTavVersion)
      made += " (mapa feito pelo TAV " + version->second + ")";
    lines.push_back({made, 2});
    return lines;
  }

  // Paints the block (or only measures it), returning its height in pixels.
  double Facts(const QRectF& box, double points, int linesLess, bool paint) {
    double y = box.top();
    const QFont heading = Font(points + 2, true);
    if (paint) {
      p_.setFont(heading);
      p_.setPen(Qt::black);
      p_.drawText(QRectF(box.left(), y, box.width(), Metrics(heading).height()),
                  Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Sobre o mapa"));
    }
    y += Metrics(heading).height() + Pixels(0.8);
    const QFont font = Font(points);
    for (const auto& [text, most] : FactLines()) {
      y += Text(Q(text), font, box.left(), y, box.width(), std::max(1, most - linesLess), paint);
      y += Pixels(0.6);
    }
    return y - box.top();
  }

  // The scale bar and north arrow on top of `panel`; the rest of its height.
  QRectF PaintScaleBlock(const QRectF& panel) {
    // Without a georeference, neither arrow nor bar is drawn, and the legend gets the whole panel.
    if (!geo_) return panel;
    const double arrowWidth = Pixels(12);
    PaintNorthArrow(QRectF(panel.left(), panel.top(), arrowWidth, Pixels(18)));
    PaintScaleBar(QRectF(panel.left() + arrowWidth + Pixels(3), panel.top() + Pixels(3),
                         panel.width() - arrowWidth - Pixels(3), Pixels(16)));
    const double used = Pixels(kScaleBlockHeight);
    return QRectF(panel.left(), panel.top() + used, panel.width(), panel.height() - used);
  }

  // Measures the facts at 7 points and fits the legend. While a class is cut or the facts overflow
  // their box, it tries 6 points, then 5.5 points with one line fewer per paragraph. The last try
  // is kept even if something still does not fit.
  void PaintPanels() {
    const QRectF rest = PaintScaleBlock(ToPixels(layout_.panel));
    const bool sideBySide = layout_.facts.width > 0;
    const QRectF factsBox = sideBySide ? ToPixels(layout_.facts) : rest;
    // The facts take what they need, in smaller type where the legend would not fit;
    // in landscape they sit at the bottom of the panel, under the legend.
    double points = 7;
    int linesLess = 0;
    double factsHeight = Facts(factsBox, points, linesLess, false);
    auto legendBox = [&] {
      // In landscape, the legend gets the panel less the facts and a 4 mm gap; in portrait, the
      // facts have their own box and the legend keeps the whole height.
      const double height = rest.height() - (sideBySide ? 0 : factsHeight + Pixels(4));
      return QRectF(rest.left(), rest.top(), rest.width(), std::max(0.0, height));
    };
    LegendFit fit = FitLegend(legendBox());
    for (const auto& [smaller, fewer] : {std::pair{6.0, 0}, std::pair{5.5, 1}}) {
      if (fit.rowsShown == facts_.classes.size() && factsHeight <= factsBox.height()) break;
      points = smaller;
      linesLess = fewer;
      factsHeight = Facts(factsBox, points, linesLess, false);
      fit = FitLegend(legendBox());
    }
    PaintLegend(legendBox(), fit);
    // In landscape, the facts sit at the bottom of the panel, with the height they were measured
    // at.
    const QRectF box =
        sideBySide ? factsBox
                   : QRectF(rest.left(), rest.bottom() - factsHeight, rest.width(), factsHeight);
    p_.save();
    // The clip cuts off anything of the facts past their box, with 0.5 mm to spare for the last
    // line's descenders.
    p_.setClipRect(box.adjusted(0, 0, 0, Pixels(0.5)));
    Facts(box, points, linesLess, true);
    p_.restore();
  }

  QPainter& p_;
  const PageLayout& layout_;
  const ClassMapFacts& facts_;
  const ClassMapScan& scan_;
  const std::vector<BoundaryLine>& boundary_;
  const std::string& boundaryFile_;
  std::optional<Georeference> geo_;
  QString family_;
};

// Qt's PDF writer keeps its fonts in a hash and writes them in the hash's order,
// which a random seed per process would change from run to run. The seed is fixed
// while a sheet is written, and random again after (unless QT_HASH_SEED sets it).
class FixedHashSeed {
 public:
  FixedHashSeed() : chosen_(qEnvironmentVariableIsSet("QT_HASH_SEED")) {
    if (!chosen_) QHashSeed::setDeterministicGlobalSeed();
  }
  ~FixedHashSeed() {
    if (!chosen_) QHashSeed::resetRandomGlobalSeed();
  }
  FixedHashSeed(const FixedHashSeed&) = delete;
  FixedHashSeed& operator=(const FixedHashSeed&) = delete;

 private:
  // True when the environment fixes the seed, in which case the seed is left alone both ways.
  bool chosen_;
};

// The writer and painter live in an inner scope, so the PDF is finished before the buffer is read.
// The fixed hash seed covers the whole of the writer's life. Zero margins make the painter's
// coordinates the page's own. The PDF's dates are then set from SheetDate rather than the time of
// writing.
std::string PdfBytes(const MapSheetRequest& request, const PageLayout& layout,
                     const ClassMapFacts& facts, const ClassMapScan& scan,
                     const std::vector<BoundaryLine>& boundary) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    const FixedHashSeed fixedSeed;
    QPdfWriter writer(&buffer);
    writer.setResolution(kSheetDotsPerInch);
    writer.setPageLayout(
        QPageLayout(QPageSize(request.paper == SheetPaper::A3 ? QPageSize::A3 : QPageSize::A4),
                    request.portrait ? QPageLayout::Portrait : QPageLayout::Landscape,
                    QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    writer.setTitle(Q(StudyName(facts)));
    writer.setCreator(QStringLiteral("TAV ") + QString::fromLatin1(kTavVersion));
    QPainter painter;
    if (!painter.begin(&writer))
      throw TavError(Format(Tr("Cannot draw the map sheet \"%1\""), request.output),
                     request.output);
    SheetPainter(painter, layout, facts, scan, boundary, request.boundary).Paint();
    // The painter is ended before the writer is destroyed at the scope's end.
    painter.end();
  }
  std::string pdf = buffer.data().toStdString();
  SetPdfDates(pdf, SheetDate(facts));
  return pdf;
}

std::string PngBytes(const MapSheetRequest& request, const PageLayout& layout,
                     const ClassMapFacts& facts, const ClassMapScan& scan,
                     const std::vector<BoundaryLine>& boundary) {
  // The page's size in pixels comes from its size in millimetres; an allocation that fails leaves
  // a null image, refused below.
  QImage page(static_cast<int>(std::lround(Pixels(layout.page.width))),
              static_cast<int>(std::lround(Pixels(layout.page.height))), QImage::Format_RGB32);
  if (page.isNull())
    throw TavError(
        Format(Tr("There is not enough memory for the map sheet \"%1\""), request.output),
        request.output);
  // Dots per metre are stored in the PNG, so the page keeps its millimetre size when printed.
  const int dotsPerMetre = static_cast<int>(std::lround(kSheetDotsPerInch / 0.0254));
  page.setDotsPerMeterX(dotsPerMetre);
  page.setDotsPerMeterY(dotsPerMetre);
  page.fill(Qt::white);
  {
    // The painter's scope closes before the save, so all drawing is finished in the image.
    QPainter painter(&page);
    SheetPainter(painter, layout, facts, scan, boundary, request.boundary).Paint();
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!page.save(&buffer, "PNG"))
    throw TavError(Format(Tr("Cannot encode the map sheet \"%1\" as PNG"), request.output),
                   request.output);
  return buffer.data().toStdString();
}

}  // namespace

// Sizes in millimetres of ISO 216 A4 (210 × 297) and A3 (297 × 420), turned for landscape.
SheetRect SheetPage(SheetPaper paper, bool portrait) {
  const double shortSide = paper == SheetPaper::A3 ? 297 : 210;
  const double longSide = paper == SheetPaper::A3 ? 420 : 297;
  return portrait ? SheetRect{0, 0, shortSide, longSide} : SheetRect{0, 0, longSide, shortSide};
}

// Gives callers the map frame the sheet would draw, with the same pixel rounding, without drawing
// anything.
SheetRect MapFrameOnSheet(SheetPaper paper, bool portrait, double groundWidth,
                          double groundHeight) {
  return LayOutPage(paper, portrait, groundWidth, groundHeight).frame;
}

SheetFormat SheetFormatOf(const std::string& output) {
  std::string ext = fs::path(output).extension().string();
  // The extension is compared in lower case, so "Sheet.PDF" is a PDF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".pdf") return SheetFormat::Pdf;
  if (ext == ".png") return SheetFormat::Png;
  throw TavError(Format(Tr("The map sheet \"%1\" must end in .pdf or .png"), output), output);
}

void RenderMapSheet(const MapSheetRequest& request, const MapSheetProgressFn& progress) {
  // The format is checked first, so a wrong extension fails before the map is read.
  const SheetFormat format = SheetFormatOf(request.output);
  // The map's .aux.xml counts as an input too, so the sheet cannot be written over it.
  std::vector<std::string> inputs = {request.classMap, request.classMap + ".aux.xml"};
  if (!request.boundary.empty()) inputs.push_back(request.boundary);
  RefuseOutputThatIsAnInput(request.output, inputs);
  // The whole sheet is built in memory before ReplacementFile touches the output.
  const std::string bytes = MapSheetBytes(request, format, progress);
  ReplacementFile file(request.output);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  file.Commit();
}

std::string MapSheetBytes(const MapSheetRequest& request, SheetFormat format,
                          const MapSheetProgressFn& progress) {
  // Both painting paths need fonts, so a QGuiApplication is required before anything is read.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw TavError(Tr("The map sheet is drawn with Qt and needs a QGuiApplication"));
  // The font is loaded before the map is opened, so a missing font fails before the long scan.
  SheetFontFamily();

  const ClassMapFile map(request.classMap);
  ClassMapFacts facts = map.Facts();
  // From here on, the title's fallback and the layer paths use the shown name instead of the file
  // that was read.
  if (!request.shownName.empty()) facts.path = request.shownName;
  const std::optional<Georeference> geo = GeoreferenceOf(facts);
  // Without a georeference, the ground size is the grid's pixel count, so the frame keeps the
  // grid's proportions.
  const double groundWidth = geo ? geo->right - geo->left : facts.width;
  const double groundHeight = geo ? geo->top - geo->bottom : facts.height;
  const PageLayout layout = LayOutPage(request.paper, request.portrait, groundWidth, groundHeight);
  std::vector<BoundaryLine> boundary;
  // The boundary is read before the scan, so a bad boundary file fails before the long pass over
  // the map.
  if (!request.boundary.empty()) boundary = ReadBoundary(request.boundary, facts.crsWkt);

  const ClassMapScan scan =
      map.Scan(static_cast<std::int32_t>(std::lround(Pixels(layout.frame.width))),
               static_cast<std::int32_t>(std::lround(Pixels(layout.frame.height))), progress);
  return format == SheetFormat::Pdf ? PdfBytes(request, layout, facts, scan, boundary)
                                    : PngBytes(request, layout, facts, scan, boundary);
}
