#include "RulesTable.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "EditorControls.h"

namespace {

enum Column { cDe, cAte, cNota, cContagem };

}  // namespace

RulesTable::RulesTable(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* kinds = new QHBoxLayout;
  RbIntervalos = Named<QRadioButton>(this, "RbIntervalos");
  RbIntervalos->setText(tr("Intervalos [de, até)"));
  RbValores = Named<QRadioButton>(this, "RbValores");
  RbValores->setText(tr("Valores (códigos)"));
  kinds->addWidget(RbIntervalos);
  kinds->addWidget(RbValores);
  kinds->addStretch();
  layout->addLayout(kinds);

  TabelaRegras = Named<QTableWidget>(this, "TabelaRegras");
  TabelaRegras->setColumnCount(4);
  TabelaRegras->verticalHeader()->setDefaultSectionSize(22);
  TabelaRegras->horizontalHeader()->setStretchLastSection(true);
  TabelaRegras->setMinimumHeight(160);
  TabelaRegras->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(TabelaRegras, 1);

  auto* buttons = new QHBoxLayout;
  BtnAdicionar = NamedButton(this, "BtnAdicionar", tr("Adicionar"));
  BtnRemover = NamedButton(this, "BtnRemover", tr("Remover"));
  BtnOrdenar = NamedButton(this, "BtnOrdenar", tr("Ordenar"));
  BtnLerValores = NamedButton(this, "BtnLerValores", tr("Ler valores"));
  BtnLerValores->setToolTip(
      tr("Lista os valores que o arquivo contém, com quantos pixels ou feições têm cada um"));
  for (QPushButton* button : {BtnAdicionar, BtnRemover, BtnOrdenar, BtnLerValores})
    buttons->addWidget(button);
  buttons->addStretch();
  layout->addLayout(buttons);
  LbMotivoRegras = ReasonLabel(this, "LbMotivoRegras");
  layout->addWidget(LbMotivoRegras);

  connect(TabelaRegras, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { CellTyped(item); });
  connect(RbIntervalos, &QRadioButton::toggled, this, [this](bool on) {
    if (filling_ || !model_) return;
    model_->SetRulesAreRanges(key_, on);
    Refill();
    emit Changed();
  });
  connect(BtnAdicionar, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    model_->AddRule(key_);
    Refill();
    TabelaRegras->setCurrentCell(TabelaRegras->rowCount() - 1, cDe);
    TabelaRegras->editItem(TabelaRegras->item(TabelaRegras->rowCount() - 1, cDe));
  });
  connect(BtnRemover, &QPushButton::clicked, this, [this] {
    if (!model_ || TabelaRegras->currentRow() < 0) return;
    model_->RemoveRule(key_, static_cast<std::size_t>(TabelaRegras->currentRow()));
    Refill();
    emit Changed();
  });
  connect(BtnOrdenar, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    model_->SortRules(key_);
    Refill();
    emit Changed();
  });
  connect(BtnLerValores, &QPushButton::clicked, this, [this] { emit ReadValuesAsked(); });
}

void RulesTable::Show(StudyEditModel* model, const LayerKey& key) {
  model_ = model;
  key_ = key;
  LbMotivoRegras->clear();
  LbMotivoRegras->hide();
  Refill();
}

void RulesTable::SetReason(const QString& reason) {
  LbMotivoRegras->setText(reason);
  LbMotivoRegras->setVisible(!reason.isEmpty());
}

void RulesTable::Refill() {
  filling_ = true;
  const LayerFields& layer = model_->Layer(key_);
  RbIntervalos->setChecked(layer.ranges);
  RbValores->setChecked(!layer.ranges);
  TabelaRegras->setHorizontalHeaderLabels(
      {layer.ranges ? tr("De") : tr("Valor"), tr("Até"), tr("Nota"), tr("Contagem")});
  TabelaRegras->setColumnHidden(cAte, !layer.ranges);
  TabelaRegras->setRowCount(static_cast<int>(layer.rules.size()));
  for (int row = 0; row < TabelaRegras->rowCount(); ++row) {
    const RuleRow& rule = layer.rules[static_cast<std::size_t>(row)];
    const QString cells[] = {QString::fromStdString(rule.value), QString::fromStdString(rule.to),
                             QString::fromStdString(rule.grade),
                             rule.count ? QString::number(*rule.count) : QString()};
    // A value no rule covers: no data in the map until it is given a grade.
    const bool ungraded = rule.grade.empty() && !rule.value.empty();
    for (int column = cDe; column <= cContagem; ++column) {
      // Items are kept: this runs while the table tells of a change to one of them.
      QTableWidgetItem* item = TabelaRegras->item(row, column);
      if (!item) {
        item = new QTableWidgetItem;
        if (column == cContagem) {
          item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
          item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        TabelaRegras->setItem(row, column, item);
      }
      item->setText(cells[column]);
      item->setBackground(ungraded ? QBrush(QColor(255, 236, 179)) : QBrush());
      item->setToolTip(ungraded ? tr("Sem nota: sem dados no mapa") : QString());
    }
  }
  TabelaRegras->resizeColumnsToContents();
  for (int column = cDe; column <= cNota; ++column)
    TabelaRegras->setColumnWidth(column, std::max(TabelaRegras->columnWidth(column), 90));
  filling_ = false;
}

RuleRow RulesTable::RowAt(int row) const {
  const auto text = [this, row](int column) {
    const QTableWidgetItem* item = TabelaRegras->item(row, column);
    return item ? item->text().trimmed().toStdString() : std::string();
  };
  RuleRow rule{text(cDe), text(cAte), text(cNota), {}};
  const auto& rules = model_->Layer(key_).rules;
  if (static_cast<std::size_t>(row) < rules.size())
    rule.count = rules[static_cast<std::size_t>(row)].count;
  return rule;
}

void RulesTable::CellTyped(QTableWidgetItem* item) {
  if (filling_ || !model_) return;
  const int row = item->row();
  const std::string reason = model_->SetRule(key_, static_cast<std::size_t>(row), RowAt(row));
  if (reason.empty()) {
    SetReason({});
  } else {
    SetReason(tr("Regra %1: \"%2\" recusado; %3.")
                  .arg(row + 1)
                  .arg(item->text(), QString::fromStdString(reason)));
  }
  Refill();
  emit Changed();
}
