#include "StudyEditor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ClassesPanel.h"
#include "Controls.h"
#include "EditorControls.h"
#include "FormulaPanel.h"
#include "GridPanel.h"
#include "LayerPanel.h"
#include "ModelCatalog.h"

namespace {

// The "Modelo" choice of the study's own [model] table; the built-in models are their own numbers.
constexpr int kOwnModel = -1;
const QString kGeometryKey = QStringLiteral("editorEstudo/geometria");

LayerKey KeyOf(const QListWidgetItem* item) {
  return LayerKey(item->data(Qt::UserRole).toString().toStdString());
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
  ChkRede = Named<QCheckBox>(this, "ChkRede");
  ChkRede->setText(tr("Camadas pela rede"));
  ChkRede->setToolTip(tr("network = true: o GDAL pode ler as camadas pela rede (/vsicurl/)"));
  top->addWidget(ChkRede);
  layout->addLayout(top);

  Abas = Named<QTabWidget>(this, "Abas");
  Abas->addTab(BuildLayersTab(), tr("Camadas"));
  classesPanel_ = new ClassesPanel(Abas);
  Abas->addTab(classesPanel_, tr("Modelo próprio e classes"));
  formulaPanel_ = new FormulaPanel(Abas);
  Abas->addTab(formulaPanel_, tr("Índice e AHP"));
  gridPanel_ = new GridPanel(Abas);
  Abas->addTab(gridPanel_, tr("Grade e zonas"));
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
  connect(CbModelo, &QComboBox::currentIndexChanged, this, [this] { ModelChosen(); });
  connect(ChkRede, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_ || !model_) return;
    model_->SetNetwork(on);
    emit Changed();
  });
  connect(layerPanel_, &LayerPanel::Changed, this, [this] { emit Changed(); });
  connect(classesPanel_, &ClassesPanel::Changed, this, [this] { emit Changed(); });
  connect(formulaPanel_, &FormulaPanel::Changed, this, [this] { emit Changed(); });
  connect(gridPanel_, &GridPanel::Changed, this, [this] { emit Changed(); });
  connect(this, &StudyEditor::Changed, this, [this] { Refill(); });
  connect(BtnExecutar, &QPushButton::clicked, this, [this] { emit RunAsked(); });
  connect(BtnSalvar, &QPushButton::clicked, this, [this] { emit SaveAsked(); });
  connect(BtnFechar, &QPushButton::clicked, this, [this] { close(); });
}

QWidget* StudyEditor::BuildLayersTab() {
  auto* tab = new QSplitter(Qt::Horizontal, Abas);
  auto* left = new QWidget(tab);
  auto* list = new QVBoxLayout(left);
  list->setContentsMargins(0, 0, 0, 0);
  ListaCamadas = Named<QListWidget>(left, "ListaCamadas");
  ListaCamadas->setToolTip(tr("Marque as camadas do estudo"));
  for (const LayerRole& role : LayerRoles()) {
    auto* item = new QListWidgetItem(QString::fromLatin1(role.studyKey), ListaCamadas);
    item->setData(Qt::UserRole, QString::fromLatin1(role.studyKey));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  list->addWidget(ListaCamadas, 1);
  // A layer of a name of its own, for a model of the study's own.
  auto* add = new QHBoxLayout;
  EdNovaCamada = Named<QLineEdit>(left, "EdNovaCamada");
  EdNovaCamada->setPlaceholderText(tr("outra camada, ex. amplitude"));
  BtnNovaCamada = NamedButton(left, "BtnNovaCamada", QStringLiteral("+"));
  BtnNovaCamada->setToolTip(tr("Acrescentar uma camada deste nome (modelo próprio)"));
  add->addWidget(EdNovaCamada, 1);
  add->addWidget(BtnNovaCamada);
  list->addLayout(add);
  LbMotivoCamada = ReasonLabel(left, "LbMotivoCamada");
  list->addWidget(LbMotivoCamada);
  layerPanel_ = new LayerPanel(tab);
  tab->addWidget(left);
  tab->addWidget(layerPanel_);
  tab->setStretchFactor(1, 1);
  tab->setSizes({190, 700});

  connect(ListaCamadas, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || !model_) return;
    ShowLayer(KeyOf(ListaCamadas->item(row)));
  });
  connect(ListaCamadas, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_ || !model_) return;
    const LayerKey key = KeyOf(item);
    if (item->checkState() == Qt::Checked)
      model_->AddLayer(key);
    else
      model_->RemoveLayer(key);
    if (key.Role()) {
      ListaCamadas->setCurrentItem(item);
      emit Changed();
    } else {
      // A layer of a name of its own leaves the list, this item with it: once the
      // list has told of the change.
      QMetaObject::invokeMethod(
          this, [this] { emit Changed(); }, Qt::QueuedConnection);
    }
  });
  connect(BtnNovaCamada, &QPushButton::clicked, this, [this] { AddOwnLayer(); });
  connect(EdNovaCamada, &QLineEdit::returnPressed, this, [this] { AddOwnLayer(); });
  return tab;
}

void StudyEditor::ModelChosen() {
  if (filling_ || !model_ || CbModelo->currentIndex() < 0) return;
  const int chosen = CbModelo->currentData().toInt();
  if (chosen == kOwnModel) {
    const std::vector<LayerKey> keys = model_->LayerKeys();
    const bool weighed = std::any_of(keys.begin(), keys.end(), [this](const LayerKey& key) {
      return !model_->Layer(key).weight.empty();
    });
    model_->SetModel(std::nullopt);
    // A model of one's own starts weighing every layer the same.
    for (const LayerKey& key : keys) {
      if (!weighed) model_->SetWeight(key, "1");
    }
  } else {
    model_->SetModel(static_cast<FragilityModel>(chosen));
  }
  emit Changed();
}

void StudyEditor::AddOwnLayer() {
  if (!model_) return;
  const QString name = EdNovaCamada->text().trimmed();
  if (name.isEmpty()) return;
  const std::string reason = model_->AddLayer(name.toStdString());
  ShowReason(LbMotivoCamada,
             reason.empty()
                 ? QString()
                 : tr("camada: \"%1\" recusado; %2.").arg(name, QString::fromStdString(reason)));
  if (!reason.empty()) return;
  EdNovaCamada->clear();
  ListOwnLayers();
  ShowLayer(name.toStdString());
  emit Changed();
}

void StudyEditor::ListOwnLayers() {
  const std::vector<std::string> names = model_->OwnLayerNames();
  const int roles = static_cast<int>(LayerRoles().size());
  bool same = ListaCamadas->count() == roles + static_cast<int>(names.size());
  for (int row = roles; same && row < ListaCamadas->count(); ++row)
    same = KeyOf(ListaCamadas->item(row)).Name() == names[static_cast<std::size_t>(row - roles)];
  if (same) return;
  // Quietly: a current row taken away would show another layer while the list changes.
  const QSignalBlocker quiet(ListaCamadas);
  const bool wasFilling = filling_;
  filling_ = true;
  while (ListaCamadas->count() > roles) delete ListaCamadas->takeItem(roles);
  for (const std::string& name : names) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), ListaCamadas);
    item->setData(Qt::UserRole, QString::fromStdString(name));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  filling_ = wasFilling;
}

void StudyEditor::Show(StudyEditModel* model) {
  model_ = model;
  if (!model_) return;
  classesPanel_->Show(model);
  formulaPanel_->Show(model);
  gridPanel_->Show(model);
  ShowReason(LbMotivoCamada, {});
  ListOwnLayers();
  ListaCamadas->setCurrentRow(0);
  ShowLayer(KeyOf(ListaCamadas->item(0)));
  Refill();
}

void StudyEditor::ShowLayer(const LayerKey& key) {
  layerPanel_->Show(model_, key);
  for (int row = 0; row < ListaCamadas->count(); ++row) {
    if (KeyOf(ListaCamadas->item(row)) == key && ListaCamadas->currentRow() != row)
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
  ChkRede->setChecked(model_->Network());
  Abas->setTabEnabled(Abas->indexOf(classesPanel_), model_->HasOwnModel());
  Abas->setTabEnabled(Abas->indexOf(formulaPanel_), model_->HasOwnModel());
  ListOwnLayers();
  // A layer of a name of its own that went (unchecked) leaves the list: show another.
  if (!model_->HasLayer(layerPanel_->Key()) && !layerPanel_->Key().Role()) {
    const QSignalBlocker quiet(ListaCamadas);
    ListaCamadas->setCurrentRow(0);
    layerPanel_->Show(model_, KeyOf(ListaCamadas->item(0)));
  }

  const std::vector<StudyEditModel::Problem> problems = model_->Problems();
  QString layerProblem, classesProblem, modelProblem, gridProblem;
  QStringList all;
  for (int row = 0; row < ListaCamadas->count(); ++row) {
    QListWidgetItem* item = ListaCamadas->item(row);
    const LayerKey key = KeyOf(item);
    item->setCheckState(model_->HasLayer(key) ? Qt::Checked : Qt::Unchecked);
    QString problem;
    for (const auto& p : problems) {
      if (p.place == StudyEditModel::Place::Layer && p.layer == key.Name())
        problem = QString::fromStdString(p.message);
    }
    item->setForeground(problem.isEmpty() ? QBrush() : QBrush(QColor(176, 0, 0)));
    item->setToolTip(problem);
    if (key == layerPanel_->Key()) layerProblem = problem;
  }
  for (const auto& p : problems) {
    const QString message = QString::fromStdString(p.message);
    all << message;
    using Place = StudyEditModel::Place;
    if (p.place == Place::Classes) classesProblem = message;
    if (p.place == Place::Model && model_->WeighsByFormula()) modelProblem = message;
    if (p.place == Place::Grid || p.place == Place::Zones) gridProblem = message;
  }
  layerPanel_->setEnabled(model_->HasLayer(layerPanel_->Key()));
  layerPanel_->Refill(layerProblem);
  classesPanel_->Refill(classesProblem);
  formulaPanel_->Refill(modelProblem);
  gridPanel_->Refill(gridProblem);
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
