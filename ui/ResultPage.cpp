#include "ResultPage.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <optional>

#include "Controls.h"
#include "LayerSet.h"
#include "ModelRun.h"
#include "StudyEngine.h"

namespace {

struct ResultLine {
  QString name;
  QColor colour;
  std::uint64_t pixels = 0;
  std::optional<double> hectares;
  std::optional<double> percent;
};

// A swatch of the class colour.
QPixmap Swatch(const QColor& colour) {
  QPixmap pixmap(14, 14);
  pixmap.fill(colour);
  QPainter painter(&pixmap);
  painter.setPen(QColor(96, 96, 96));
  painter.drawRect(0, 0, 13, 13);
  return pixmap;
}

// A bar of `share` (0 to 1) of its width.
QPixmap Bar(const QColor& colour, double share) {
  constexpr int kWidth = 60;
  QPixmap pixmap(kWidth, 12);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  const int filled = static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * (kWidth - 2)));
  painter.fillRect(1, 1, filled, 10, colour);
  painter.setPen(QColor(160, 160, 160));
  painter.drawRect(0, 0, kWidth - 1, 11);
  return pixmap;
}

QColor ColourOf(Colour colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

// The table's rows, one a line; the hectares column only where the map has them.
void FillResultTable(QTableWidget* table, const std::vector<ResultLine>& lines, bool withHectares) {
  table->setColumnHidden(2, !withHectares);
  table->clearContents();
  table->setRowCount(static_cast<int>(lines.size()));
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    const ResultLine& line = lines[static_cast<std::size_t>(row)];
    auto* name = new QTableWidgetItem(Swatch(line.colour), line.name);
    name->setToolTip(line.name);
    auto* pixels = new QTableWidgetItem(QString::number(line.pixels));
    auto* hectares =
        new QTableWidgetItem(line.hectares ? QString::number(*line.hectares, 'f', 4) : QString());
    auto* percent =
        new QTableWidgetItem(line.percent ? QString::number(*line.percent, 'f', 2) : QString());
    auto* bar = new QTableWidgetItem;
    if (line.percent) bar->setData(Qt::DecorationRole, Bar(line.colour, *line.percent / 100));
    for (QTableWidgetItem* item : {pixels, hectares, percent}) {
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    int column = 0;
    for (QTableWidgetItem* item : {name, pixels, hectares, percent, bar}) {
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      table->setItem(row, column++, item);
    }
  }
  table->resizeColumnsToContents();
  // A long class name is cut short (whole in its tip), so the figures and the bar
  // stay whole in view.
  int others = 0;
  for (int column = 1; column < table->columnCount(); ++column) {
    if (!table->isColumnHidden(column)) others += table->columnWidth(column);
  }
  const int room = table->width() - 2 * table->frameWidth() -
                   table->verticalScrollBar()->sizeHint().width() - others;
  const int widest = std::min(table->columnWidth(0), 130);
  table->setColumnWidth(0, std::max(std::min(room, widest), std::min(60, widest)));
}

}  // namespace

ResultPage::ResultPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet4"));
  TabelaResultado = Make<QTableWidget>(this, "TabelaResultado", 8, 8, 321, 400);
  TabelaResultado->setColumnCount(5);
  TabelaResultado->setHorizontalHeaderLabels(
      {Text("Classe"), Text("Pixels"), Text("Hectares"), Text("%"), QString()});
  TabelaResultado->verticalHeader()->hide();
  TabelaResultado->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LbIndice = MakeLabel(this, "LbIndice", "", 8, 416, 321, 20);
  LbMostrar = MakeLabel(this, "LbMostrar", "", 8, 447, 50, 20);
  LbMostrar->setText(tr("Mostrar:"));
  CbMostrar = Make<QComboBox>(this, "CbMostrar", 60, 444, 269, 24);
  SetLayers({});
  connect(CbMostrar, &QComboBox::activated, this,
          [this] { emit Chosen(CbMostrar->currentData().toInt()); });
}

void ResultPage::SetLayers(const std::vector<int>& roles) {
  CbMostrar->clear();
  CbMostrar->addItem(tr("o mapa do modelo"), -1);
  for (int role : roles) {
    CbMostrar->addItem(
        tr("as notas de %1").arg(QString::fromLatin1(StudyRoleName(static_cast<LayerKind>(role)))),
        role);
  }
  LbMostrar->setVisible(!roles.empty());
  CbMostrar->setVisible(!roles.empty());
}

void ResultPage::ChooseMap() { CbMostrar->setCurrentIndex(0); }

void ResultPage::ShowLayerGrades(const StudyRunReport& report, const QString& layer) {
  ShowStudyResult(report, {});
  TabelaResultado->horizontalHeaderItem(0)->setText(tr("Nota"));
  LbIndice->setText(tr("Notas de %1, pelas regras do estudo").arg(layer));
}

void ResultPage::ShowBasinResult(const std::vector<std::uint64_t>& counts, std::uint64_t mapPixels,
                                 const std::string& largestIndex) {
  std::uint64_t painted = 0;
  for (std::uint64_t count : counts) painted += count;
  // A pixel painted before any class was picked is white.
  const std::uint64_t white = counts[ppWhite] + counts[ppNone];
  const std::uint64_t unpainted = mapPixels > painted ? mapPixels - painted : 0;
  auto share = [mapPixels](std::uint64_t pixels) -> std::optional<double> {
    if (mapPixels == 0) return std::nullopt;
    return 100.0 * static_cast<double>(pixels) / static_cast<double>(mapPixels);
  };
  std::vector<ResultLine> lines;
  for (const MapClass& c : FragilityMapClasses()) {
    const std::uint64_t pixels = counts[c.value];
    lines.push_back({QString::fromStdString(c.name), QColor(c.red, c.green, c.blue), pixels,
                     std::nullopt, share(pixels)});
  }
  lines.push_back({Text("Branco"), ColourOf(kWhite), white, std::nullopt, share(white)});
  lines.push_back(
      {Text("Preto"), ColourOf(kBlack), counts[ppBlack], std::nullopt, share(counts[ppBlack])});
  // Pixels no rule painted keep the colour of the basin's base map.
  lines.push_back(
      {Text("Sem pintura"), QColor(200, 200, 200), unpainted, std::nullopt, share(unpainted)});
  FillResultTable(TabelaResultado, lines, false);
  TabelaResultado->horizontalHeaderItem(0)->setText(Text("Classe"));
  LbIndice->setText(Text("Maior índice: ") + QString::fromStdString(largestIndex));
}

void ResultPage::ShowStudyResult(const StudyRunReport& report, const std::string& largestIndex) {
  std::vector<ResultLine> lines;
  for (const AreaRow& row : report.areas) {
    ResultLine line{QString::fromStdString(row.name), QColor(Qt::white), row.pixels, row.hectares,
                    row.percent};
    if (row.kind == AreaKind::NoData) {
      line.name = Text("Sem dados");
    } else if (row.kind == AreaKind::Outside) {
      line.name = Text("Fora do limite");
    } else {
      for (const MapClass& c : report.classes) {
        if (std::to_string(c.value) == row.key) line.colour = QColor(c.red, c.green, c.blue);
      }
    }
    lines.push_back(line);
  }
  FillResultTable(TabelaResultado, lines, report.withHectares);
  TabelaResultado->horizontalHeaderItem(0)->setText(Text("Classe"));
  LbIndice->setText(Text("Maior índice: ") + QString::fromStdString(largestIndex));
}

void ResultPage::Clear() {
  TabelaResultado->clearContents();
  TabelaResultado->setRowCount(0);
  LbIndice->clear();
  SetLayers({});
}
