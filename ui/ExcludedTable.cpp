#include "ExcludedTable.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "EditorControls.h"
#include "HexColour.h"

namespace {

enum Column { cCodigo, cNome, cCor };

QColor RunColourDialog(QWidget* parent, const QColor& current) {
  return QColorDialog::getColor(current, parent, QObject::tr("Cor do código excluído"));
}

}  // namespace

ExcludedTable::ExcludedTable(QWidget* parent) : QWidget(parent), colourDialog_(&RunColourDialog) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel(tr("Códigos fora do índice (área urbana, água): classes próprias "
                                  "no mapa"),
                               this),
                    1);
  BtnMaisExcluido = NamedButton(this, "BtnMaisExcluido", QStringLiteral("+"));
  BtnMaisExcluido->setToolTip(tr("Acrescentar um código excluído"));
  BtnMenosExcluido = NamedButton(this, "BtnMenosExcluido", QString::fromUtf8("−"));
  BtnMenosExcluido->setToolTip(tr("Remover o código escolhido"));
  header->addWidget(BtnMaisExcluido);
  header->addWidget(BtnMenosExcluido);
  layout->addLayout(header);
  TabelaExcluidos = Named<QTableWidget>(this, "TabelaExcluidos");
  TabelaExcluidos->setColumnCount(3);
  TabelaExcluidos->setHorizontalHeaderLabels({tr("Código"), tr("Nome"), tr("Cor")});
  TabelaExcluidos->horizontalHeader()->setSectionResizeMode(cNome, QHeaderView::Stretch);
  TabelaExcluidos->verticalHeader()->setDefaultSectionSize(22);
  TabelaExcluidos->setToolTip(tr("Duplo clique na cor para escolhê-la; sem cor: um cinza"));
  TabelaExcluidos->setMaximumHeight(120);
  layout->addWidget(TabelaExcluidos);
  LbMotivoExcluidos = ReasonLabel(this, "LbMotivoExcluidos");
  layout->addWidget(LbMotivoExcluidos);

  connect(TabelaExcluidos, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (filling_ || !model_) return;
    const int row = item->row();
    const auto cell = [this, row](int column) {
      const QTableWidgetItem* c = TabelaExcluidos->item(row, column);
      return c ? c->text().trimmed().toStdString() : std::string();
    };
    SetRow(row, {cell(cCodigo), cell(cNome), cell(cCor)}, item->text());
  });
  connect(TabelaExcluidos, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    if (column == cCor) ChooseColour(row);
  });
  connect(BtnMaisExcluido, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    model_->AddExcluded(key_);
    Refill();
    TabelaExcluidos->setCurrentCell(TabelaExcluidos->rowCount() - 1, cCodigo);
    emit Changed();
  });
  connect(BtnMenosExcluido, &QPushButton::clicked, this, [this] {
    if (!model_ || TabelaExcluidos->currentRow() < 0) return;
    model_->RemoveExcluded(key_, static_cast<std::size_t>(TabelaExcluidos->currentRow()));
    ShowReason(LbMotivoExcluidos, {});
    Refill();
    emit Changed();
  });
}

void ExcludedTable::Show(StudyEditModel* model, const LayerKey& key) {
  model_ = model;
  key_ = key;
  ShowReason(LbMotivoExcluidos, {});
  Refill();
}

void ExcludedTable::Refill() {
  if (!model_) return;
  filling_ = true;
  const auto& rows = model_->Layer(key_).exclude;
  TabelaExcluidos->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < TabelaExcluidos->rowCount(); ++row) {
    const ExcludedRow& excluded = rows[static_cast<std::size_t>(row)];
    const std::string cells[] = {excluded.code, excluded.name, excluded.colour};
    for (int column = cCodigo; column <= cCor; ++column) {
      QTableWidgetItem* item = TabelaExcluidos->item(row, column);
      if (!item) {
        item = new QTableWidgetItem;
        TabelaExcluidos->setItem(row, column, item);
      }
      item->setText(QString::fromStdString(cells[column]));
    }
    const auto rgb = ParseHexColour(excluded.colour);
    // The colour cell shows its colour, its text legible on it.
    QTableWidgetItem* colour = TabelaExcluidos->item(row, cCor);
    colour->setBackground(rgb ? QBrush(QColor((*rgb)[0], (*rgb)[1], (*rgb)[2])) : QBrush());
    const int luma = rgb ? (299 * (*rgb)[0] + 587 * (*rgb)[1] + 114 * (*rgb)[2]) / 1000 : 255;
    colour->setForeground(luma < 128 ? QBrush(Qt::white) : QBrush());
  }
  filling_ = false;
}

void ExcludedTable::ChooseColour(int row) {
  if (!model_ || row < 0 || row >= static_cast<int>(model_->Layer(key_).exclude.size())) return;
  ExcludedRow excluded = model_->Layer(key_).exclude[static_cast<std::size_t>(row)];
  const auto rgb = ParseHexColour(excluded.colour);
  const QColor chosen =
      colourDialog_(this, rgb ? QColor((*rgb)[0], (*rgb)[1], (*rgb)[2]) : QColor(158, 158, 158));
  if (!chosen.isValid()) return;
  excluded.colour =
      HexColour(static_cast<std::uint8_t>(chosen.red()), static_cast<std::uint8_t>(chosen.green()),
                static_cast<std::uint8_t>(chosen.blue()));
  SetRow(row, excluded, QString::fromStdString(excluded.colour));
}

void ExcludedTable::SetRow(int row, const ExcludedRow& excluded, const QString& typed) {
  const std::string reason = model_->SetExcluded(key_, static_cast<std::size_t>(row), excluded);
  ShowReason(LbMotivoExcluidos, reason.empty() ? QString()
                                               : tr("Código excluído %1: \"%2\" recusado; %3.")
                                                     .arg(row + 1)
                                                     .arg(typed, QString::fromStdString(reason)));
  Refill();
  emit Changed();
}
