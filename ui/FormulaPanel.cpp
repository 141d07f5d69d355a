/*
 * Builds the panel that chooses how the study's own model forms its index: plain weights, an index
 * formula with named terms and constants, or AHP comparisons. The constructor and the two Build
 * methods make the widgets and wire every edit to a StudyEditModel setter. Each setter returns a
 * refusal reason, which Tell shows under the group before emitting Changed. Show attaches the
 * model, and Refill copies the model back into the widgets. Refill keeps filling_ set while it
 * works, so the signals its own writes raise are ignored by the edit handlers.
 */
#include "FormulaPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "EditorControls.h"

namespace {

using Form = StudyEditModel::Form;

// A table of name = text rows with its "+" and "−" buttons above it.
QTableWidget* RowsTable(QWidget* parent, const char* name, const QString& caption,
                        const QString& textHeader, QPushButton*& more, QPushButton*& less,
                        QVBoxLayout* layout, const char* moreName, const char* lessName) {
  // more and less are out-parameters, so the caller's member pointers receive the buttons. The
  // header row is added before the table so the buttons sit above it. The caption's stretch of 1
  // pushes them right.
  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel(caption, parent), 1);
  more = NamedButton(parent, moreName, QStringLiteral("+"));
  less = NamedButton(parent, lessName, QString::fromUtf8("−"));
  header->addWidget(more);
  header->addWidget(less);
  layout->addLayout(header);
  auto* table = Named<QTableWidget>(parent, name);
  table->setColumnCount(2);
  table->setHorizontalHeaderLabels({QObject::tr("Nome"), textHeader});
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  table->verticalHeader()->setDefaultSectionSize(22);
  layout->addWidget(table, 1);
  return table;
}

// Resizes the table to rows.size(), dropping extra rows, and fills the two cells of each row.
// Existing items are reused and only missing ones are created.
void FillRows(QTableWidget* table, const std::vector<NamedText>& rows) {
  table->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < table->rowCount(); ++row) {
    const NamedText& named = rows[static_cast<std::size_t>(row)];
    const std::string cells[] = {named.name, named.text};
    for (int column = 0; column < 2; ++column) {
      QTableWidgetItem* item = table->item(row, column);
      if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
      }
      // Each setText raises itemChanged. Refill sets filling_ first, so RowTyped ignores these
      // writes.
      item->setText(QString::fromStdString(cells[column]));
    }
  }
}

}  // namespace

FormulaPanel::FormulaPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  CbForma = Named<QComboBox>(this, "CbForma");
  // Each entry's data is its Form value, so Refill selects by findData and not by position.
  CbForma->addItem(tr("Pesos (soma ou média ponderada)"), static_cast<int>(Form::Weights));
  CbForma->addItem(tr("Índice próprio (uma fórmula)"), static_cast<int>(Form::Index));
  CbForma->addItem(tr("Pesos por AHP (comparações par a par)"), static_cast<int>(Form::Ahp));
  form->addRow(tr("O índice vem de:"), CbForma);
  layout->addLayout(form);
  LbPesos = Named<QLabel>(this, "LbPesos");
  LbPesos->setText(
      tr("Cada camada tem o seu peso, na aba \"Camadas\"; a combinação e o "
         "deslocamento estão na aba \"Modelo próprio e classes\"."));
  LbPesos->setWordWrap(true);
  layout->addWidget(LbPesos);
  GrupoIndice = BuildIndex();
  GrupoAhp = BuildAhp();
  layout->addWidget(GrupoIndice, 1);
  layout->addWidget(GrupoAhp, 1);
  layout->addStretch();
  LbProblemaModelo = ReasonLabel(this, "LbProblemaModelo");
  layout->addWidget(LbProblemaModelo);

  // Besides switching the form, this seeds an empty AHP layer list.
  connect(CbForma, &QComboBox::activated, this, [this] {
    if (filling_ || !model_) return;
    const auto chosen = static_cast<Form>(CbForma->currentData().toInt());
    model_->SetForm(chosen);
    // Seeds only when no layers are compared yet, so returning to AHP keeps earlier comparisons.
    // Example: weights geologia "2", relevo "", solo "1" give {geologia, solo}.
    if (chosen == Form::Ahp && model_->Ahp().layers.empty()) {
      // The comparisons start from the layers the weights weighed, all equal.
      std::vector<std::string> weighed;
      for (const LayerKey& key : model_->LayerKeys())
        if (!model_->Layer(key).weight.empty()) weighed.push_back(key.Name());
      model_->SetAhpLayers(weighed);
    }
    emit Changed();
  });
}

QGroupBox* FormulaPanel::BuildIndex() {
  auto* group = new QGroupBox(tr("Índice: uma expressão sobre as camadas"), this);
  auto* layout = new QVBoxLayout(group);
  EdIndice = Named<QLineEdit>(group, "EdIndice");
  EdIndice->setPlaceholderText(tr("ex. (geologia + relevo + solo) / 3"));
  layout->addWidget(EdIndice);
  TabelaTermos =
      RowsTable(group, "TabelaTermos", tr("Termos (partes do índice com nome):"), tr("Expressão"),
                BtnMaisTermo, BtnMenosTermo, layout, "BtnMaisTermo", "BtnMenosTermo");
  TabelaConstantes = RowsTable(group, "TabelaConstantes", tr("Constantes (números com nome):"),
                               tr("Valor"), BtnMaisConstante, BtnMenosConstante, layout,
                               "BtnMaisConstante", "BtnMenosConstante");
  LbMotivoIndice = ReasonLabel(group, "LbMotivoIndice");
  layout->addWidget(LbMotivoIndice);

  // The text is trimmed, then compared with the model's index text. Leaving the field with "  a+b
  // " when the model holds "a+b" therefore sends nothing and emits nothing.
  connect(EdIndice, &QLineEdit::editingFinished, this, [this] {
    if (filling_ || !model_) return;
    const QString typed = EdIndice->text().trimmed();
    if (typed.toStdString() == model_->IndexText()) return;
    Tell(LbMotivoIndice, tr("índice"), typed, model_->SetIndex(typed.toStdString()));
  });
  // Both tables share RowTyped, which tells them apart by the table pointer.
  for (QTableWidget* table : {TabelaTermos, TabelaConstantes}) {
    connect(table, &QTableWidget::itemChanged, this,
            [this, table](QTableWidgetItem* item) { RowTyped(table, item); });
  }
  // Only the model gains the row; the table shows it when Refill next runs, since FillRows is
  // called only there.
  connect(BtnMaisTermo, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    model_->AddTerm();
    emit Changed();
  });
  connect(BtnMenosTermo, &QPushButton::clicked, this, [this] {
    // currentRow is -1 when no row is current. Without this guard the size_t cast would turn -1
    // into a huge index.
    if (!model_ || TabelaTermos->currentRow() < 0) return;
    model_->RemoveTerm(static_cast<std::size_t>(TabelaTermos->currentRow()));
    emit Changed();
  });
  connect(BtnMaisConstante, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    model_->AddConstant();
    emit Changed();
  });
  connect(BtnMenosConstante, &QPushButton::clicked, this, [this] {
    if (!model_ || TabelaConstantes->currentRow() < 0) return;
    model_->RemoveConstant(static_cast<std::size_t>(TabelaConstantes->currentRow()));
    emit Changed();
  });
  return group;
}

QGroupBox* FormulaPanel::BuildAhp() {
  auto* group = new QGroupBox(tr("AHP: as camadas comparadas duas a duas (escala de Saaty, 1/9 "
                                 "a 9)"),
                              this);
  auto* layout = new QHBoxLayout(group);
  ListaAhp = Named<QListWidget>(group, "ListaAhp");
  ListaAhp->setToolTip(tr("Marque as camadas comparadas"));
  ListaAhp->setMaximumWidth(180);
  layout->addWidget(ListaAhp);
  auto* right = new QVBoxLayout;
  TabelaComparacoes = Named<QTableWidget>(group, "TabelaComparacoes");
  TabelaComparacoes->setToolTip(
      tr("Linha sobre coluna: 3 diz que a linha pesa três vezes a coluna; a recíproca se "
         "preenche sozinha"));
  right->addWidget(TabelaComparacoes, 1);
  ChkAceitarInconsistencia = Named<QCheckBox>(group, "ChkAceitarInconsistencia");
  ChkAceitarInconsistencia->setText(tr("Aceitar uma razão de consistência acima de 0,10"));
  right->addWidget(ChkAceitarInconsistencia);
  LbMotivoAhp = ReasonLabel(group, "LbMotivoAhp");
  right->addWidget(LbMotivoAhp);
  layout->addLayout(right, 1);

  // The list's itemChanged fires for check toggles and for items Refill adds. The latter are
  // dropped by the filling_ check in AhpLayersChecked.
  connect(ListaAhp, &QListWidget::itemChanged, this, [this] { AhpLayersChecked(); });
  connect(TabelaComparacoes, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { ComparisonTyped(item); });
  // toggled also fires on Refill's setChecked, hence the filling_ guard.
  connect(ChkAceitarInconsistencia, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_ || !model_) return;
    model_->SetAcceptInconsistency(on);
    emit Changed();
  });
  return group;
}

// Clears both refusal reasons so one from a previous model does not linger. The widgets are not
// refilled here; Refill does that.
void FormulaPanel::Show(StudyEditModel* model) {
  model_ = model;
  for (QLabel* label : {LbMotivoIndice, LbMotivoAhp}) ShowReason(label, {});
}

// filling_ covers the whole body, because the setCurrentIndex, setText, setCheckState and
// setChecked calls below raise signals wired to this panel's handlers.
void FormulaPanel::Refill(const QString& problem) {
  if (!model_) return;
  filling_ = true;
  const Form form = model_->ModelForm();
  CbForma->setCurrentIndex(CbForma->findData(static_cast<int>(form)));
  LbPesos->setVisible(form == Form::Weights);
  GrupoIndice->setVisible(form == Form::Index);
  GrupoAhp->setVisible(form == Form::Ahp);
  // A focused field keeps what is being typed instead of being reset to the model's text mid-edit.
  if (!EdIndice->hasFocus()) EdIndice->setText(QString::fromStdString(model_->IndexText()));
  FillRows(TabelaTermos, model_->Terms());
  FillRows(TabelaConstantes, model_->Constants());

  // Items are kept where they can be: this runs while a list or table tells of a
  // change to one of them.
  const AhpFields& ahp = model_->Ahp();
  const std::vector<LayerKey> keys = model_->LayerKeys();
  // The list is rebuilt only when its names or their order differ from the layer keys. Example:
  // list {geologia, solo} with keys {geologia, solo} is kept; adding relevo clears it and adds all
  // three items.
  bool sameLayers = ListaAhp->count() == static_cast<int>(keys.size());
  for (int row = 0; sameLayers && row < ListaAhp->count(); ++row)
    sameLayers =
        ListaAhp->item(row)->text().toStdString() == keys[static_cast<std::size_t>(row)].Name();
  if (!sameLayers) {
    ListaAhp->clear();
    for (const LayerKey& key : keys) {
      auto* item = new QListWidgetItem(QString::fromStdString(key.Name()), ListaAhp);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    }
  }
  // Check marks follow ahp.layers by name. A compared name with no list row simply has no check to
  // set.
  for (int row = 0; row < ListaAhp->count(); ++row) {
    const std::string name = ListaAhp->item(row)->text().toStdString();
    const bool compared = std::find(ahp.layers.begin(), ahp.layers.end(), name) != ahp.layers.end();
    ListaAhp->item(row)->setCheckState(compared ? Qt::Checked : Qt::Unchecked);
  }
  QStringList names;
  for (const std::string& name : ahp.layers) names << QString::fromStdString(name);
  // The matrix is names.size() square. Resizing keeps the items of surviving cells, so only new
  // cells reach the creation branch below.
  TabelaComparacoes->setRowCount(static_cast<int>(names.size()));
  TabelaComparacoes->setColumnCount(static_cast<int>(names.size()));
  TabelaComparacoes->setHorizontalHeaderLabels(names);
  TabelaComparacoes->setVerticalHeaderLabels(names);
  for (int row = 0; row < names.size(); ++row) {
    for (int column = 0; column < names.size(); ++column) {
      QTableWidgetItem* item = TabelaComparacoes->item(row, column);
      if (!item) {
        item = new QTableWidgetItem;
        // Diagonal cells are enabled but not editable or selectable, and shaded with the window
        // colour.
        if (row == column) {
          item->setFlags(Qt::ItemIsEnabled);
          item->setBackground(palette().color(QPalette::Window));
        }
        TabelaComparacoes->setItem(row, column, item);
      }
      // Relies on ahp.pairwise having at least names.size() rows, each with at least names.size()
      // entries.
      item->setText(QString::fromStdString(
          ahp.pairwise[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]));
    }
  }
  ChkAceitarInconsistencia->setChecked(ahp.acceptInconsistency);
  ShowReason(LbProblemaModelo, problem);
  filling_ = false;
}

// Reads both cells of the edited row, because SetTerm and SetConstant take a whole NamedText. A
// cell without an item reads as an empty string. Example: a name "k" typed in a new row gives
// {"k", ""}.
void FormulaPanel::RowTyped(QTableWidget* table, QTableWidgetItem* item) {
  if (filling_ || !model_) return;
  const int row = item->row();
  const auto cell = [table, row](int column) {
    const QTableWidgetItem* c = table->item(row, column);
    return c ? c->text().trimmed().toStdString() : std::string();
  };
  const NamedText typed{cell(0), cell(1)};
  const bool term = table == TabelaTermos;
  const std::string reason = term ? model_->SetTerm(static_cast<std::size_t>(row), typed)
                                  : model_->SetConstant(static_cast<std::size_t>(row), typed);
  // Rows are numbered from 1 in the caption. The typed text shown is the edited cell's untrimmed
  // text.
  Tell(LbMotivoIndice, term ? tr("termo %1").arg(row + 1) : tr("constante %1").arg(row + 1),
       item->text(), reason);
}

// Sends the full set of checked names, in list order, on every toggle rather than the one that
// changed.
void FormulaPanel::AhpLayersChecked() {
  if (filling_ || !model_) return;
  std::vector<std::string> layers;
  for (int row = 0; row < ListaAhp->count(); ++row) {
    if (ListaAhp->item(row)->checkState() == Qt::Checked)
      layers.push_back(ListaAhp->item(row)->text().toStdString());
  }
  Tell(LbMotivoAhp, tr("camadas"), {}, model_->SetAhpLayers(layers));
}

void FormulaPanel::ComparisonTyped(QTableWidgetItem* item) {
  if (filling_ || !model_) return;
  // Row and column index ahp.pairwise the same way Refill fills the table.
  const std::string reason = model_->SetComparison(static_cast<std::size_t>(item->row()),
                                                   static_cast<std::size_t>(item->column()),
                                                   item->text().trimmed().toStdString());
  // The caption is built from the header labels Refill set, reading as "row sobre column".
  Tell(LbMotivoAhp,
       tr("%1 sobre %2")
           .arg(TabelaComparacoes->verticalHeaderItem(item->row())->text(),
                TabelaComparacoes->horizontalHeaderItem(item->column())->text()),
       item->text(), reason);
}

// An empty reason blanks the label. Otherwise it reads, for example, 'termo 2: "x*" recusado; '
// followed by the reason. Changed is emitted whether the value was accepted or refused.
void FormulaPanel::Tell(QLabel* label, const QString& caption, const QString& typed,
                        const std::string& reason) {
  ShowReason(
      label,
      reason.empty()
          ? QString()
          : tr("%1: \"%2\" recusado; %3.").arg(caption, typed, QString::fromStdString(reason)));
  emit Changed();
}
