#include "ClassesPanel.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "EditorControls.h"
#include "HexColour.h"

namespace {

enum Column { cDe, cAte, cNome, cCor };

QColor RunColourDialog(QWidget* parent, const QColor& current) {
  return QColorDialog::getColor(current, parent, QObject::tr("Cor da classe"));
}

QColor ColourOf(const std::string& text) {
  const auto rgb = ParseHexColour(text);
  return rgb ? QColor((*rgb)[0], (*rgb)[1], (*rgb)[2]) : QColor();
}

std::string HexOf(const QColor& colour) {
  return HexColour(static_cast<std::uint8_t>(colour.red()),
                   static_cast<std::uint8_t>(colour.green()),
                   static_cast<std::uint8_t>(colour.blue()));
}

}  // namespace

ClassesPanel::ClassesPanel(QWidget* parent) : QWidget(parent), colourDialog_(&RunColourDialog) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  CbCombinacao = Named<QComboBox>(this, "CbCombinacao");
  CbCombinacao->addItem(tr("Soma ponderada"), static_cast<int>(OwnModel::Combination::WeightedSum));
  CbCombinacao->addItem(tr("Média ponderada"),
                        static_cast<int>(OwnModel::Combination::WeightedMean));
  form->addRow(tr("Combinação das notas:"), CbCombinacao);
  EdDeslocamento = Named<QLineEdit>(this, "EdDeslocamento");
  EdDeslocamento->setPlaceholderText(tr("somado ao índice; vazio: 0"));
  form->addRow(tr("Deslocamento:"), EdDeslocamento);
  LbMotivoDeslocamento = ReasonLabel(this, "LbMotivoDeslocamento");
  form->addRow(QString(), LbMotivoDeslocamento);
  layout->addLayout(form);

  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel(tr("Classes do índice, de baixo para cima (sem classes: cinco "
                                  "classes iguais):"),
                               this),
                    1);
  BtnMaisClasse = NamedButton(this, "BtnMaisClasse", QStringLiteral("+"));
  BtnMaisClasse->setToolTip(tr("Dividir a classe escolhida em duas"));
  BtnMenosClasse = NamedButton(this, "BtnMenosClasse", QString::fromUtf8("−"));
  BtnMenosClasse->setToolTip(tr("Remover a classe escolhida"));
  header->addWidget(BtnMaisClasse);
  header->addWidget(BtnMenosClasse);
  layout->addLayout(header);
  TabelaClasses = Named<QTableWidget>(this, "TabelaClasses");
  TabelaClasses->setColumnCount(4);
  TabelaClasses->setHorizontalHeaderLabels({tr("De"), tr("Até"), tr("Nome"), tr("Cor")});
  TabelaClasses->horizontalHeader()->setSectionResizeMode(cNome, QHeaderView::Stretch);
  TabelaClasses->verticalHeader()->setDefaultSectionSize(22);
  TabelaClasses->setToolTip(tr("Duplo clique na cor para escolhê-la"));
  layout->addWidget(TabelaClasses, 1);
  LbMotivoClasses = ReasonLabel(this, "LbMotivoClasses");
  layout->addWidget(LbMotivoClasses);

  ConnectFields();
}

void ClassesPanel::ConnectFields() {
  connect(CbCombinacao, &QComboBox::currentIndexChanged, this, [this] {
    if (filling_ || !model_) return;
    model_->SetCombination(static_cast<OwnModel::Combination>(CbCombinacao->currentData().toInt()));
    emit Changed();
  });
  connect(EdDeslocamento, &QLineEdit::editingFinished, this, [this] {
    if (filling_ || !model_) return;
    const QString typed = EdDeslocamento->text().trimmed();
    const std::string reason = model_->SetOffset(typed.toStdString());
    ShowReason(
        LbMotivoDeslocamento,
        reason.empty()
            ? QString()
            : tr("deslocamento: \"%1\" recusado; %2.").arg(typed, QString::fromStdString(reason)));
    emit Changed();
  });
  connect(TabelaClasses, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { CellTyped(item); });
  connect(TabelaClasses, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    if (column == cCor) ChooseColour(row);
  });
  connect(BtnMaisClasse, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    std::string reason;
    if (model_->Classes().empty()) {
      if (equalClasses_) model_->SetClasses(equalClasses_());
    } else {
      const int row = TabelaClasses->currentRow();
      reason =
          model_->SplitClass(row < 0 ? model_->Classes().size() : static_cast<std::size_t>(row));
      if (reason.empty())
        TabelaClasses->setCurrentCell(row < 0 ? TabelaClasses->rowCount() : row + 1, 0);
    }
    ShowReason(LbMotivoClasses,
               reason.empty() ? QString()
                              : tr("Classe não dividida; %1.").arg(QString::fromStdString(reason)));
    emit Changed();
  });
  connect(BtnMenosClasse, &QPushButton::clicked, this, [this] {
    if (!model_ || model_->Classes().empty()) return;
    const int row = TabelaClasses->currentRow();
    const std::string reason =
        model_->RemoveClass(row < 0 ? model_->Classes().size() : static_cast<std::size_t>(row));
    ShowReason(LbMotivoClasses,
               reason.empty() ? QString()
                              : tr("Classe não removida; %1.").arg(QString::fromStdString(reason)));
    emit Changed();
  });
}

void ClassesPanel::Show(StudyEditModel* model) {
  model_ = model;
  ShowReason(LbMotivoClasses, {});
  ShowReason(LbMotivoDeslocamento, {});
}

void ClassesPanel::Refill(const QString& problem) {
  if (!model_) return;
  filling_ = true;
  CbCombinacao->setCurrentIndex(CbCombinacao->findData(static_cast<int>(model_->Combination())));
  EdDeslocamento->setText(QString::fromStdString(model_->Offset()));
  // An index is the whole formula; [model.ahp] gives a weighted mean.
  CbCombinacao->setEnabled(model_->ModelForm() == StudyEditModel::Form::Weights);
  EdDeslocamento->setEnabled(model_->ModelForm() != StudyEditModel::Form::Index);
  const auto& classes = model_->Classes();
  TabelaClasses->setRowCount(static_cast<int>(classes.size()));
  for (int row = 0; row < TabelaClasses->rowCount(); ++row) {
    const ClassFields& c = classes[static_cast<std::size_t>(row)];
    const std::string cells[] = {c.from, c.to, c.name, c.colour};
    for (int column = cDe; column <= cCor; ++column) {
      QTableWidgetItem* item = TabelaClasses->item(row, column);
      if (!item) {
        item = new QTableWidgetItem;
        TabelaClasses->setItem(row, column, item);
      }
      item->setText(QString::fromStdString(cells[column]));
    }
    // The colour cell shows its colour, its text legible on it.
    QTableWidgetItem* colour = TabelaClasses->item(row, cCor);
    const QColor shown = ColourOf(c.colour);
    colour->setBackground(shown);
    const int luma = (299 * shown.red() + 587 * shown.green() + 114 * shown.blue()) / 1000;
    colour->setForeground(luma < 128 ? QColor(Qt::white) : QColor(Qt::black));
  }
  if (!problem.isEmpty()) ShowReason(LbMotivoClasses, problem);
  filling_ = false;
}

void ClassesPanel::ChooseColour(int row) {
  if (!model_ || row < 0 || row >= static_cast<int>(model_->Classes().size())) return;
  ClassFields fields = model_->Classes()[static_cast<std::size_t>(row)];
  const QColor chosen = colourDialog_(this, ColourOf(fields.colour));
  if (!chosen.isValid()) return;
  fields.colour = HexOf(chosen);
  SetClass(row, fields, QString::fromStdString(fields.colour));
}

void ClassesPanel::CellTyped(QTableWidgetItem* item) {
  if (filling_ || !model_) return;
  const int row = item->row();
  ClassFields fields;
  std::string* cells[] = {&fields.from, &fields.to, &fields.name, &fields.colour};
  for (int column = cDe; column <= cCor; ++column) {
    const QTableWidgetItem* cell = TabelaClasses->item(row, column);
    *cells[column] = cell ? cell->text().trimmed().toStdString() : std::string();
  }
  SetClass(row, fields, item->text());
}

void ClassesPanel::SetClass(int row, const ClassFields& fields, const QString& typed) {
  const std::string reason = model_->SetClass(static_cast<std::size_t>(row), fields);
  ShowReason(LbMotivoClasses, reason.empty() ? QString()
                                             : tr("Classe %1: \"%2\" recusado; %3.")
                                                   .arg(row + 1)
                                                   .arg(typed, QString::fromStdString(reason)));
  emit Changed();
}
