#include "StudyEditor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ClassesPanel.h"
#include "Controls.h"
#include "EditorControls.h"
#include "LayerPanel.h"
#include "ModelCatalog.h"

namespace {

// The "Modelo" choice of the study's own [model] table; the built-in models are their own numbers.
constexpr int kOwnModel = -1;
const QString kGeometryKey = QStringLiteral("editorEstudo/geometria");

// A layer's problem names the layer itself ("layer solo: ...").
QString ProblemText(const StudyEditModel::Problem& problem) {
  return QString::fromStdString(problem.message);
}

}  // namespace

StudyEditor::StudyEditor(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("EditorEstudo"));
  setFont(WindowFont(12, false));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(tr("Nome:"), this));
  EdNome = Named<QLineEdit>(this, "EdNome");
  top->addWidget(EdNome, 2);
  top->addWidget(new QLabel(tr("Modelo:"), this));
  CbModelo = Named<QComboBox>(this, "CbModelo");
  for (const BuiltInModel& model : BuiltInModels())
    CbModelo->addItem(QString::fromUtf8(model.caption), static_cast<int>(model.model));
  CbModelo->addItem(tr("Próprio do estudo ([model])"), kOwnModel);
  top->addWidget(CbModelo, 1);
  layout->addLayout(top);

  Abas = Named<QTabWidget>(this, "Abas");
  auto* layersTab = new QSplitter(Qt::Horizontal, Abas);
  ListaCamadas = Named<QListWidget>(layersTab, "ListaCamadas");
  ListaCamadas->setToolTip(tr("Marque as camadas do estudo"));
  for (const LayerRole& role : LayerRoles()) {
    auto* item = new QListWidgetItem(QString::fromLatin1(role.studyKey), ListaCamadas);
    item->setData(Qt::UserRole, static_cast<int>(role.kind));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  layerPanel_ = new LayerPanel(layersTab);
  layersTab->addWidget(ListaCamadas);
  layersTab->addWidget(layerPanel_);
  layersTab->setStretchFactor(1, 1);
  layersTab->setSizes({170, 700});
  Abas->addTab(layersTab, tr("Camadas"));
  classesPanel_ = new ClassesPanel(Abas);
  classesTab_ = classesPanel_;
  Abas->addTab(classesPanel_, tr("Modelo próprio e classes"));
  Abas->addTab(BuildGridTab(), tr("Grade"));
  layout->addWidget(Abas, 1);

  LbProblemas = ReasonLabel(this, "LbProblemas");
  layout->addWidget(LbProblemas);
  auto* buttons = new QHBoxLayout;
  BtnExecutar = NamedButton(this, "BtnExecutarEditor", tr("Executar"));
  BtnSalvar = NamedButton(this, "BtnSalvar", tr("Salvar"));
  BtnFechar = NamedButton(this, "BtnFechar", tr("Fechar"));
  buttons->addStretch();
  for (QPushButton* button : {BtnExecutar, BtnSalvar, BtnFechar}) buttons->addWidget(button);
  layout->addLayout(buttons);

  resize(960, 680);
  restoreGeometry(QSettings().value(kGeometryKey).toByteArray());

  connect(EdNome, &QLineEdit::editingFinished, this, [this] {
    if (filling_ || !model_) return;
    model_->SetName(EdNome->text().toStdString());
    emit Changed();
  });
  connect(CbModelo, &QComboBox::currentIndexChanged, this, [this] {
    if (filling_ || !model_ || CbModelo->currentIndex() < 0) return;
    const int chosen = CbModelo->currentData().toInt();
    if (chosen == kOwnModel) {
      const bool weighed = std::any_of(LayerRoles().begin(), LayerRoles().end(), [this](auto& r) {
        return model_->HasLayer(r.kind) && !model_->Layer(r.kind).weight.empty();
      });
      model_->SetModel(std::nullopt);
      // A model of one's own starts weighing every layer the same.
      for (const LayerRole& role : LayerRoles()) {
        if (!weighed && model_->HasLayer(role.kind)) model_->SetWeight(role.kind, "1");
      }
    } else {
      model_->SetModel(static_cast<FragilityModel>(chosen));
    }
    emit Changed();
  });
  connect(ListaCamadas, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || !model_) return;
    ShowLayer(static_cast<LayerKind>(ListaCamadas->item(row)->data(Qt::UserRole).toInt()));
  });
  connect(ListaCamadas, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_ || !model_) return;
    const auto role = static_cast<LayerKind>(item->data(Qt::UserRole).toInt());
    if (item->checkState() == Qt::Checked)
      model_->AddLayer(role);
    else
      model_->RemoveLayer(role);
    ListaCamadas->setCurrentItem(item);
    emit Changed();
  });
  connect(layerPanel_, &LayerPanel::Changed, this, [this] { emit Changed(); });
  connect(classesPanel_, &ClassesPanel::Changed, this, [this] { emit Changed(); });
  connect(this, &StudyEditor::Changed, this, [this] { Refill(); });
  connect(BtnExecutar, &QPushButton::clicked, this, [this] { emit RunAsked(); });
  connect(BtnSalvar, &QPushButton::clicked, this, [this] { emit SaveAsked(); });
  connect(BtnFechar, &QPushButton::clicked, this, [this] { close(); });
}

QWidget* StudyEditor::BuildGridTab() {
  auto* tab = new QWidget(Abas);
  auto* layout = new QVBoxLayout(tab);
  ChkGrade = Named<QCheckBox>(tab, "ChkGrade");
  ChkGrade->setText(
      tr("Grade própria do estudo (para um estudo só de temas de polígonos; sem "
         "ela, a grade é a das camadas raster e do MDE)"));
  layout->addWidget(ChkGrade);
  auto* form = new QFormLayout;
  const char* const names[] = {"EdXmin", "EdYmin", "EdXmax", "EdYmax", "EdPixel", "EdSrc"};
  const QString captions[] = {tr("X mínimo:"), tr("Y mínimo:"), tr("X máximo:"),
                              tr("Y máximo:"), tr("Pixel:"),    tr("SRC (ex. EPSG:31983):")};
  for (int i = 0; i < 6; ++i) {
    EdGrade[i] = Named<QLineEdit>(tab, names[i]);
    form->addRow(captions[i], EdGrade[i]);
    connect(EdGrade[i], &QLineEdit::editingFinished, this, [this] { GridTyped(); });
  }
  layout->addLayout(form);
  LbMotivoGrade = ReasonLabel(tab, "LbMotivoGrade");
  layout->addWidget(LbMotivoGrade);
  layout->addStretch();
  connect(ChkGrade, &QCheckBox::toggled, this, [this] { GridTyped(); });
  return tab;
}

void StudyEditor::GridTyped() {
  if (filling_ || !model_) return;
  std::optional<GridFields> grid;
  if (ChkGrade->isChecked()) {
    grid = GridFields{};
    std::string* fields[] = {&grid->xmin, &grid->ymin,  &grid->xmax,
                             &grid->ymax, &grid->pixel, &grid->crs};
    for (int i = 0; i < 6; ++i) *fields[i] = EdGrade[i]->text().trimmed().toStdString();
  }
  // Until every field is there the grid is not looked at.
  const bool whole = !grid || std::all_of(EdGrade, EdGrade + 6, [](QLineEdit* e) {
    return !e->text().trimmed().isEmpty();
  });
  const std::string reason = whole ? model_->SetGrid(grid) : std::string();
  ShowReason(LbMotivoGrade, reason.empty()
                                ? (whole ? QString() : tr("Preencha todos os campos da grade."))
                                : tr("grade recusada; %1.").arg(QString::fromStdString(reason)));
  emit Changed();
}

void StudyEditor::Show(StudyEditModel* model) {
  model_ = model;
  if (!model_) return;
  classesPanel_->Show(model);
  ShowReason(LbMotivoGrade, {});
  ListaCamadas->setCurrentRow(0);
  ShowLayer(static_cast<LayerKind>(ListaCamadas->item(0)->data(Qt::UserRole).toInt()));
  Refill();
}

void StudyEditor::ShowLayer(LayerKind role) {
  layerPanel_->Show(model_, role);
  for (int row = 0; row < ListaCamadas->count(); ++row) {
    if (ListaCamadas->item(row)->data(Qt::UserRole).toInt() == static_cast<int>(role) &&
        ListaCamadas->currentRow() != row)
      ListaCamadas->setCurrentRow(row);
  }
  Refill();
}

void StudyEditor::Refill() {
  if (!model_) return;
  filling_ = true;
  const QString file = QFileInfo(PathText(model_->Path())).fileName();
  setWindowTitle(tr("Estudo: %1 (%2)[*]").arg(QString::fromStdString(model_->Name()), file));
  setWindowModified(model_->Modified());
  if (!EdNome->hasFocus()) EdNome->setText(QString::fromStdString(model_->Name()));
  const auto& builtIn = model_->BuiltInModel();
  CbModelo->setCurrentIndex(builtIn                 ? CbModelo->findData(static_cast<int>(*builtIn))
                            : model_->HasOwnModel() ? CbModelo->findData(kOwnModel)
                                                    : -1);
  Abas->setTabEnabled(Abas->indexOf(classesTab_), model_->HasOwnModel());

  const std::vector<StudyEditModel::Problem> problems = model_->Problems();
  QString layerProblem, classesProblem;
  QStringList all;
  for (int row = 0; row < ListaCamadas->count(); ++row) {
    QListWidgetItem* item = ListaCamadas->item(row);
    const auto role = static_cast<LayerKind>(item->data(Qt::UserRole).toInt());
    item->setCheckState(model_->HasLayer(role) ? Qt::Checked : Qt::Unchecked);
    QString problem;
    for (const auto& p : problems) {
      if (p.place == StudyEditModel::Place::Layer && p.role == role)
        problem = QString::fromStdString(p.message);
    }
    item->setForeground(problem.isEmpty() ? QBrush() : QBrush(QColor(176, 0, 0)));
    item->setToolTip(problem);
    if (role == layerPanel_->Role()) layerProblem = problem;
  }
  for (const auto& p : problems) {
    all << ProblemText(p);
    if (p.place == StudyEditModel::Place::Classes)
      classesProblem = QString::fromStdString(p.message);
  }
  layerPanel_->setEnabled(model_->HasLayer(layerPanel_->Role()));
  layerPanel_->Refill(layerProblem);
  classesPanel_->Refill(classesProblem);
  const auto& grid = model_->Grid();
  if (!ChkGrade->hasFocus()) ChkGrade->setChecked(grid.has_value());
  if (grid) {
    const std::string* fields[] = {&grid->xmin, &grid->ymin,  &grid->xmax,
                                   &grid->ymax, &grid->pixel, &grid->crs};
    for (int i = 0; i < 6; ++i) {
      if (!EdGrade[i]->hasFocus()) EdGrade[i]->setText(QString::fromStdString(*fields[i]));
    }
  }
  ShowReason(LbProblemas,
             all.isEmpty()
                 ? QString()
                 : tr("Falta para salvar ou executar: %1").arg(all.join(QStringLiteral("; "))));
  filling_ = false;
}

void StudyEditor::closeEvent(QCloseEvent* event) {
  if (closeQuestion_ && !closeQuestion_()) {
    event->ignore();
    return;
  }
  QSettings().setValue(kGeometryKey, saveGeometry());
  event->accept();
}
