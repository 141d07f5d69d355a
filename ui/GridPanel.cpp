/*
 * Builds the panel for the study's own grid and clip boundary and for the zones whose class areas
 * are counted. Each edit rebuilds the whole GridFields or ZoneFields from the widgets and hands it
 * to SetGrid or SetZones. A refusal reason is shown under its group, and Changed is emitted either
 * way. Refill copies the model back under filling_, so the handlers skip its writes. ListVector
 * reads a vector file's layers and fields into the combos, caching by path so a file is not
 * reopened on every refill.
 */
#include "GridPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Controls.h"
#include "EditorControls.h"
#include "LayerValues.h"

namespace {

// Default for fileDialog_: a plain open-file dialog with the caller's caption, starting folder and
// filter.
QString RunFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                      const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

// Qt separates filter entries with ";;".
const QString kVectorFilter = QObject::tr(
    "Temas de polígonos (*.gpkg *.shp *.geojson *.json *.kml *.gml);;Todos os arquivos (*)");

// A line of a file's field and its "Escolher…" button.
QWidget* FileLine(QWidget* parent, QLineEdit*& edit, const char* editName, QPushButton*& button,
                  const char* buttonName) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  edit = Named<QLineEdit>(line, editName);
  edit->setPlaceholderText(QObject::tr("relativo à pasta do estudo, ou completo"));
  button = NamedButton(line, buttonName, QObject::tr("Escolher…"));
  row->addWidget(edit, 1);
  row->addWidget(button);
  return line;
}

// Editable, so a layer or field name that is not listed can still be typed.
QComboBox* EditableCombo(QWidget* parent, const char* name) {
  auto* combo = Named<QComboBox>(parent, name);
  combo->setEditable(true);
  combo->setMinimumContentsLength(12);
  return combo;
}

// Every value goes to the model trimmed.
std::string TextOf(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }
std::string TextOf(const QComboBox* combo) { return combo->currentText().trimmed().toStdString(); }

}  // namespace

GridPanel::GridPanel(QWidget* parent) : QWidget(parent), fileDialog_(&RunFileDialog) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(BuildGrid());
  layout->addWidget(BuildZones());
  LbProblemaGrade = ReasonLabel(this, "LbProblemaGrade");
  layout->addWidget(LbProblemaGrade);
  layout->addStretch();
}

QGroupBox* GridPanel::BuildGrid() {
  auto* group = new QGroupBox(tr("Grade e recorte"), this);
  auto* layout = new QVBoxLayout(group);
  ChkGrade = Named<QCheckBox>(group, "ChkGrade");
  ChkGrade->setText(
      tr("Grade própria do estudo (sem ela, a grade é a que as camadas raster e o MDE têm em "
         "comum; um estudo só de temas de polígonos precisa dela)"));
  layout->addWidget(ChkGrade);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  CbComo = Named<QComboBox>(group, "CbComo");
  form->addRow(tr("Como a camada:"), CbComo);
  // The order xmin, ymin, xmax, ymax, pixel, crs must match the field arrays in Refill and
  // GridTyped, which index EdGrade the same way.
  const char* const names[] = {"EdXmin", "EdYmin", "EdXmax", "EdYmax", "EdPixel", "EdSrc"};
  const QString captions[] = {tr("X mínimo:"), tr("Y mínimo:"), tr("X máximo:"),
                              tr("Y máximo:"), tr("Pixel:"),    tr("SRC (ex. EPSG:31983):")};
  for (int i = 0; i < 6; ++i) {
    EdGrade[i] = Named<QLineEdit>(group, names[i]);
    form->addRow(captions[i], EdGrade[i]);
    connect(EdGrade[i], &QLineEdit::editingFinished, this, [this] { GridTyped(); });
  }
  form->addRow(tr("Recorte:"),
               FileLine(group, EdRecorte, "EdRecorte", BtnEscolherRecorte, "BtnEscolherRecorte"));
  CbCamadaRecorte = EditableCombo(group, "CbCamadaRecorte");
  form->addRow(tr("Camada do recorte:"), CbCamadaRecorte);
  EdFiltroRecorte = Named<QLineEdit>(group, "EdFiltroRecorte");
  EdFiltroRecorte->setPlaceholderText(tr("filtro OGR SQL, ex. NOME = 'Rio Pardo'"));
  form->addRow(tr("Filtro do recorte:"), EdFiltroRecorte);
  layout->addLayout(form);
  LbMotivoGrade = ReasonLabel(group, "LbMotivoGrade");
  layout->addWidget(LbMotivoGrade);

  // toggled also fires on Refill's setChecked; GridTyped drops it through filling_.
  connect(ChkGrade, &QCheckBox::toggled, this, [this] { GridTyped(); });
  connect(CbComo, &QComboBox::activated, this, [this] { GridTyped(); });
  for (QLineEdit* edit : {EdRecorte, EdFiltroRecorte})
    connect(edit, &QLineEdit::editingFinished, this, [this] { GridTyped(); });
  // An editable combo reports typed text through its line edit, and a pick from the list through
  // textActivated; both are wired.
  connect(CbCamadaRecorte->lineEdit(), &QLineEdit::editingFinished, this, [this] { GridTyped(); });
  connect(CbCamadaRecorte, &QComboBox::textActivated, this, [this] { GridTyped(); });
  // GridTyped runs even when the dialog is cancelled; the unchanged grid is then sent again.
  connect(BtnEscolherRecorte, &QPushButton::clicked, this, [this] {
    ChooseVector(EdRecorte, tr("Limite do recorte"));
    GridTyped();
  });
  return group;
}

QGroupBox* GridPanel::BuildZones() {
  auto* group = new QGroupBox(tr("Áreas por zona (municípios, sub-bacias)"), this);
  auto* layout = new QVBoxLayout(group);
  ChkZonas = Named<QCheckBox>(group, "ChkZonas");
  ChkZonas->setText(tr("Contar as áreas das classes em cada zona de um arquivo de polígonos"));
  layout->addWidget(ChkZonas);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow(tr("Zonas:"),
               FileLine(group, EdZonas, "EdZonas", BtnEscolherZonas, "BtnEscolherZonas"));
  CbCamadaZonas = EditableCombo(group, "CbCamadaZonas");
  form->addRow(tr("Camada:"), CbCamadaZonas);
  CbCampoZonas = EditableCombo(group, "CbCampoZonas");
  form->addRow(tr("Campo do nome:"), CbCampoZonas);
  EdFiltroZonas = Named<QLineEdit>(group, "EdFiltroZonas");
  EdFiltroZonas->setPlaceholderText(tr("filtro OGR SQL, ex. uf = 'PA'"));
  form->addRow(tr("Filtro:"), EdFiltroZonas);
  layout->addLayout(form);
  LbMotivoZonas = ReasonLabel(group, "LbMotivoZonas");
  layout->addWidget(LbMotivoZonas);

  connect(ChkZonas, &QCheckBox::toggled, this, [this] { ZonesTyped(); });
  for (QLineEdit* edit : {EdZonas, EdFiltroZonas})
    connect(edit, &QLineEdit::editingFinished, this, [this] { ZonesTyped(); });
  for (QComboBox* combo : {CbCamadaZonas, CbCampoZonas}) {
    connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this] { ZonesTyped(); });
    connect(combo, &QComboBox::textActivated, this, [this] { ZonesTyped(); });
  }
  connect(BtnEscolherZonas, &QPushButton::clicked, this, [this] {
    ChooseVector(EdZonas, tr("Arquivo das zonas"));
    ZonesTyped();
  });
  return group;
}

void GridPanel::Show(StudyEditModel* model) {
  model_ = model;
  ShowReason(LbMotivoGrade, {});
  ShowReason(LbMotivoZonas, {});
}

void GridPanel::Refill(const QString& problem) {
  if (!model_) return;
  filling_ = true;
  const auto& grid = model_->Grid();
  ChkGrade->setChecked(grid.has_value());
  // An absent grid shows the empty fields of a default GridFields.
  const GridFields shown = grid.value_or(GridFields{});
  // Like a raster or DEM layer of the study.
  CbComo->clear();
  CbComo->addItem(tr("(nenhuma)"), QString());
  for (const LayerKey& key : model_->LayerKeys()) {
    if (model_->Layer(key).source != StudyLayer::Source::Vector)
      CbComo->addItem(QString::fromStdString(key.Name()), QString::fromStdString(key.Name()));
  }
  // A like naming a layer that is not listed, such as a vector layer, is added so the value is
  // shown and not lost.
  if (!shown.like.empty() && CbComo->findData(QString::fromStdString(shown.like)) < 0)
    CbComo->addItem(QString::fromStdString(shown.like), QString::fromStdString(shown.like));
  // When like matches no entry, the selection falls back to the first entry.
  CbComo->setCurrentIndex(std::max(0, CbComo->findData(QString::fromStdString(shown.like))));
  const std::string* fields[] = {&shown.xmin, &shown.ymin,  &shown.xmax,
                                 &shown.ymax, &shown.pixel, &shown.crs};
  for (int i = 0; i < 6; ++i) {
    if (!EdGrade[i]->hasFocus()) EdGrade[i]->setText(QString::fromStdString(*fields[i]));
  }
  EdRecorte->setText(QString::fromStdString(shown.clip));
  // The clip lists no fields, hence the null fields combo.
  ListVector(EdRecorte, CbCamadaRecorte, nullptr);
  // Set after listing, because ListVector clears the combo and restores only the text it found on
  // entry.
  CbCamadaRecorte->setCurrentText(QString::fromStdString(shown.clipLayer));
  EdFiltroRecorte->setText(QString::fromStdString(shown.clipWhere));

  const auto& zones = model_->Zones();
  ChkZonas->setChecked(zones.has_value());
  const ZoneFields zone = zones.value_or(ZoneFields{});
  EdZonas->setText(QString::fromStdString(zone.file));
  // The layer text must be set before ListVector, which uses it to pick whose fields to list and
  // as part of its cache key.
  CbCamadaZonas->setCurrentText(QString::fromStdString(zone.layer));
  ListVector(EdZonas, CbCamadaZonas, CbCampoZonas);
  CbCampoZonas->setCurrentText(QString::fromStdString(zone.attribute));
  EdFiltroZonas->setText(QString::fromStdString(zone.where));
  // The zone fields are usable only while zones are on; the grid fields are never disabled.
  for (QWidget* field : std::initializer_list<QWidget*>{EdZonas, BtnEscolherZonas, CbCamadaZonas,
                                                        CbCampoZonas, EdFiltroZonas})
    field->setEnabled(zones.has_value());
  ShowReason(LbProblemaGrade, problem);
  filling_ = false;
}

void GridPanel::GridTyped() {
  if (filling_ || !model_) return;
  std::optional<GridFields> grid;
  // An unchecked box sends nullopt, removing the study's grid.
  if (ChkGrade->isChecked()) {
    grid = GridFields{};
    std::string* fields[] = {&grid->xmin, &grid->ymin,  &grid->xmax,
                             &grid->ymax, &grid->pixel, &grid->crs};
    for (int i = 0; i < 6; ++i) *fields[i] = TextOf(EdGrade[i]);
    grid->like = CbComo->currentData().toString().toStdString();
    grid->clip = TextOf(EdRecorte);
    grid->clipLayer = TextOf(CbCamadaRecorte);
    grid->clipWhere = TextOf(EdFiltroRecorte);
  }
  const std::string reason = model_->SetGrid(grid);
  ShowReason(LbMotivoGrade, reason.empty()
                                ? QString()
                                : tr("grade recusada; %1.").arg(QString::fromStdString(reason)));
  emit Changed();
}

void GridPanel::ZonesTyped() {
  if (filling_ || !model_) return;
  std::optional<ZoneFields> zones;
  if (ChkZonas->isChecked()) {
    // Aggregate order must follow ZoneFields' members: file, then attribute, then layer, then
    // filter.
    zones = ZoneFields{TextOf(EdZonas), TextOf(CbCampoZonas), TextOf(CbCamadaZonas),
                       TextOf(EdFiltroZonas)};
  }
  const std::string reason = model_->SetZones(zones);
  ShowReason(LbMotivoZonas, reason.empty()
                                ? QString()
                                : tr("zonas recusadas; %1.").arg(QString::fromStdString(reason)));
  emit Changed();
}

void GridPanel::ChooseVector(QLineEdit* field, const QString& caption) {
  if (!model_) return;
  const QDir folder = QFileInfo(PathText(model_->Path())).absoluteDir();
  const QString chosen = fileDialog_(this, caption, folder.absolutePath(), kVectorFilter);
  if (chosen.isEmpty()) return;
  const QString relative = folder.relativeFilePath(chosen);
  field->setText(relative.startsWith(QStringLiteral("..")) ? chosen : relative);
}

// Fills layer, and fields when given, from the file typed in file, then restores the texts both
// combos had on entry.
void GridPanel::ListVector(const QLineEdit* file, QComboBox* layer, QComboBox* fields) {
  const QString typed = file->text().trimmed();
  const QString layerText = layer->currentText();
  const QString fieldText = fields ? fields->currentText() : QString();
  // The file is read again only when it, or the layer whose fields are listed, changed.
  QString& listed = file == EdRecorte ? clipListed_ : zonesListed_;
  // The cache key is the path, plus the layer text only when fields are listed. Example:
  // "z.gpkg\nmunicipios" re-reads when another zone layer is picked, while the clip key
  // "lim.shp\n" ignores its layer text.
  const QString now = typed + QLatin1Char('\n') + (fields ? layerText : QString());
  if (listed == now) return;
  listed = now;
  // clear also wipes the combos' text; the texts saved above are put back at the end.
  layer->clear();
  if (fields) fields->clear();
  // The typed path is resolved against the study folder; QDir::filePath keeps an absolute path as
  // it is. An empty path leaves both combos without items.
  if (!typed.isEmpty() && model_) {
    const QString path = QFileInfo(PathText(model_->Path())).absoluteDir().filePath(typed);
    const std::vector<VectorLayerFields> layers = VectorFileLayers(PathBytes(path));
    for (const VectorLayerFields& l : layers) layer->addItem(QString::fromStdString(l.name));
    for (const VectorLayerFields& l : layers) {
      // Fields come from the layer whose name matches the layer text, or from the first layer when
      // none is typed. Example: layers {a, b} with empty text list a's fields.
      const bool chosen =
          layerText.isEmpty() ? &l == &layers.front() : QString::fromStdString(l.name) == layerText;
      if (fields && chosen) {
        for (const std::string& f : l.fields) fields->addItem(QString::fromStdString(f));
      }
    }
  }
  layer->setCurrentText(layerText);
  if (fields) fields->setCurrentText(fieldText);
}
