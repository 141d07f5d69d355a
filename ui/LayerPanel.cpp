/*
 * Builds the form for one study layer and passes each edit to StudyEditModel under key_, showing
 * the model's reason for a refusal under the field it concerns. Show binds the panel to a model
 * and a key, clears old reasons and reads the file's lists; Refill then copies the model's fields
 * into the widgets with filling_ set, so the signals those setters raise do not write back. Edits
 * reach the model through Typed, SourceChosen, ChooseFile or FileTyped, which emit Changed; those
 * that can change the source, file or vector layer also list the file's contents again. ReadValues
 * turns a layer's distinct values into rules.
 */
#include "LayerPanel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "Controls.h"
#include "EditorControls.h"
#include "ExcludedTable.h"
#include "LayerValues.h"
#include "RulesTable.h"
#include "TavError.h"

namespace {

// The default dialog, replaceable through SetFileDialog; getOpenFileName returns an empty string
// when the user cancels, which ChooseFile treats as no choice.
QString RunFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                      const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

// A row of its own: a field and the reason under it.
QWidget* FieldRow(QWidget* parent, QWidget* field, QLabel* reason) {
  // Zero margins keep the row's field aligned with the form's other fields; a null reason adds
  // only the field, as for the band row.
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(field);
  if (reason) layout->addWidget(reason);
  return row;
}

}  // namespace

// The panel starts with the real file dialog, so it works even if SetFileDialog is never called.
LayerPanel::LayerPanel(QWidget* parent) : QWidget(parent), fileDialog_(&RunFileDialog) {
  auto* layout = new QVBoxLayout(this);
  form_ = new QFormLayout;
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  layout->addLayout(form_);

  BuildSourceRows();
  BuildValueRows();

  auto* rules = new QGroupBox(tr("Regras: valores da camada em notas"), this);
  auto* rulesLayout = new QVBoxLayout(rules);
  Regras = new RulesTable(rules);
  rulesLayout->addWidget(Regras);
  // Stretch factor 1 gives the rules table the panel's spare height.
  layout->addWidget(rules, 1);
  Excluidos = new ExcludedTable(this);
  layout->addWidget(Excluidos);
  LbProblemaCamada = ReasonLabel(this, "LbProblemaCamada");
  layout->addWidget(LbProblemaCamada);
  // Connected last, once every widget the lambdas use exists.
  ConnectFields();
}

void LayerPanel::BuildSourceRows() {
  auto* sources = new QWidget(this);
  auto* sourceRow = new QHBoxLayout(sources);
  sourceRow->setContentsMargins(0, 0, 0, 0);
  RbArquivo = Named<QRadioButton>(sources, "RbArquivo");
  RbArquivo->setText(tr("Raster"));
  RbMde = Named<QRadioButton>(sources, "RbMde");
  RbMde->setText(tr("MDE (declividade em %)"));
  RbPoligonos = Named<QRadioButton>(sources, "RbPoligonos");
  RbPoligonos->setText(tr("Tema de polígonos"));
  // A QButtonGroup is exclusive by default, so only one source can be checked at a time.
  auto* group = new QButtonGroup(this);
  for (QRadioButton* button : {RbArquivo, RbMde, RbPoligonos}) {
    group->addButton(button);
    sourceRow->addWidget(button);
  }
  sourceRow->addStretch();
  form_->addRow(tr("Fonte:"), sources);

  auto* fileLine = new QWidget(this);
  auto* fileRow = new QHBoxLayout(fileLine);
  fileRow->setContentsMargins(0, 0, 0, 0);
  EdArquivo = Named<QLineEdit>(fileLine, "EdArquivo");
  EdArquivo->setPlaceholderText(tr("relativo à pasta do estudo, ou completo"));
  BtnEscolherArquivo = NamedButton(fileLine, "BtnEscolherArquivo", tr("Escolher…"));
  fileRow->addWidget(EdArquivo, 1);
  fileRow->addWidget(BtnEscolherArquivo);
  LbMotivoArquivo = ReasonLabel(this, "LbMotivoArquivo");
  form_->addRow(tr("Arquivo:"), FieldRow(this, fileLine, LbMotivoArquivo));

  SpBanda = Named<QSpinBox>(this, "SpBanda");
  // Bands count from 1; 65535 is only a ceiling until ListFileContents lowers the maximum to the
  // file's band count.
  SpBanda->setRange(1, 65535);
  // The rows kept in members are the ones Refill shows or hides by source.
  bandRow_ = FieldRow(this, SpBanda, nullptr);
  form_->addRow(tr("Banda:"), bandRow_);

  EdEscala = Named<QLineEdit>(this, "EdEscala");
  EdEscala->setPlaceholderText(tr("só para um MDE em graus: metros por grau, ex. 111120"));
  LbMotivoEscala = ReasonLabel(this, "LbMotivoEscala");
  scaleRow_ = FieldRow(this, EdEscala, LbMotivoEscala);
  form_->addRow(tr("Escala:"), scaleRow_);

  auto* vectorLine = new QWidget(this);
  auto* vectorRow = new QHBoxLayout(vectorLine);
  vectorRow->setContentsMargins(0, 0, 0, 0);
  CbCamadaVetor = Named<QComboBox>(vectorLine, "CbCamadaVetor");
  CbCampo = Named<QComboBox>(vectorLine, "CbCampo");
  // Editable so a field can be typed as well as picked; both paths below reach SetAttribute.
  CbCampo->setEditable(true);
  CbCampo->setMinimumContentsLength(12);
  vectorRow->addWidget(new QLabel(tr("Camada:"), vectorLine));
  vectorRow->addWidget(CbCamadaVetor, 1);
  vectorRow->addWidget(new QLabel(tr("Campo:"), vectorLine));
  vectorRow->addWidget(CbCampo, 1);
  LbMotivoCampo = ReasonLabel(this, "LbMotivoCampo");
  vectorRow_ = FieldRow(this, vectorLine, LbMotivoCampo);
  form_->addRow(tr("Polígonos:"), vectorRow_);
}

void LayerPanel::BuildValueRows() {
  EdCodificacao = Named<QLineEdit>(this, "EdCodificacao");
  EdCodificacao->setPlaceholderText(tr("dos textos do tema; vazio: UTF-8 (ex. ISO-8859-1)"));
  LbMotivoCodificacao = ReasonLabel(this, "LbMotivoCodificacao");
  encodingRow_ = FieldRow(this, EdCodificacao, LbMotivoCodificacao);
  form_->addRow(tr("Codificação:"), encodingRow_);

  CbReamostragem = Named<QComboBox>(this, "CbReamostragem");
  // The default item carries empty data, so choosing it passes an empty resampling to the model.
  CbReamostragem->addItem(tr("a padrão para o que a camada guarda"), QString());
  // ResamplingNames is one text separated by comma and space; each name is both the item's text
  // and its data.
  for (const QString& name :
       QString::fromUtf8(ResamplingNames().data(), static_cast<qsizetype>(ResamplingNames().size()))
           .split(QStringLiteral(", ")))
    CbReamostragem->addItem(name, name);
  LbMotivoReamostragem = ReasonLabel(this, "LbMotivoReamostragem");
  resampleRow_ = FieldRow(this, CbReamostragem, LbMotivoReamostragem);
  form_->addRow(tr("Reamostragem:"), resampleRow_);

  EdPeso = Named<QLineEdit>(this, "EdPeso");
  EdPeso->setPlaceholderText(tr("vazio: a camada fica fora do modelo"));
  LbMotivoPeso = ReasonLabel(this, "LbMotivoPeso");
  weightRow_ = FieldRow(this, EdPeso, LbMotivoPeso);
  form_->addRow(tr("Peso:"), weightRow_);
}

void LayerPanel::ConnectFields() {
  // Only the button being switched on acts; the toggle that switches the old one off is ignored,
  // so each choice reaches SourceChosen once.
  connect(RbArquivo, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SourceChosen(StudyLayer::Source::Raster);
  });
  connect(RbMde, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SourceChosen(StudyLayer::Source::Dem);
  });
  connect(RbPoligonos, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SourceChosen(StudyLayer::Source::Vector);
  });
  connect(BtnEscolherArquivo, &QPushButton::clicked, this, [this] { ChooseFile(); });
  connect(EdArquivo, &QLineEdit::editingFinished, this, [this] { FileTyped(); });
  // Passing no reason label puts a refused band's reason under the file's label. setMaximum in
  // ListFileContents can also change the value, and filling_ keeps that from reaching the model.
  connect(SpBanda, &QSpinBox::valueChanged, this, [this](int band) {
    Typed(SpBanda, nullptr, tr("banda"), QString::number(band),
          [this](const std::string& t) { return model_->SetBand(key_, t); });
  });
  connect(EdEscala, &QLineEdit::editingFinished, this, [this] {
    Typed(EdEscala, LbMotivoEscala, tr("escala"), EdEscala->text(),
          [this](const std::string& t) { return model_->SetScale(key_, t); });
  });
  connect(CbCamadaVetor, &QComboBox::textActivated, this, [this](const QString& name) {
    Typed(CbCamadaVetor, LbMotivoCampo, tr("camada"), name,
          [this](const std::string& t) { return model_->SetVectorLayer(key_, t); });
    // Listed again so the field combo shows the fields of the layer now held by the model.
    ListFileContents();
  });
  connect(CbCampo->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    Typed(CbCampo, LbMotivoCampo, tr("campo"), CbCampo->currentText(),
          [this](const std::string& t) { return model_->SetAttribute(key_, t); });
  });
  connect(CbCampo, &QComboBox::textActivated, this, [this](const QString& field) {
    Typed(CbCampo, LbMotivoCampo, tr("campo"), field,
          [this](const std::string& t) { return model_->SetAttribute(key_, t); });
  });
  connect(EdCodificacao, &QLineEdit::editingFinished, this, [this] {
    Typed(EdCodificacao, LbMotivoCodificacao, tr("codificação"), EdCodificacao->text(),
          [this](const std::string& t) { return model_->SetEncoding(key_, t); });
  });
  // activated is raised only by the user, so Refill's setCurrentIndex never writes to the model;
  // the item's data, not its text, is passed.
  connect(CbReamostragem, &QComboBox::activated, this, [this] {
    Typed(CbReamostragem, LbMotivoReamostragem, tr("reamostragem"),
          CbReamostragem->currentData().toString(),
          [this](const std::string& t) { return model_->SetResample(key_, t); });
  });
  connect(EdPeso, &QLineEdit::editingFinished, this, [this] {
    Typed(EdPeso, LbMotivoPeso, tr("peso"), EdPeso->text(),
          [this](const std::string& t) { return model_->SetWeight(key_, t); });
  });
  // The tables' own Changed signals are passed on as the panel's.
  connect(Regras, &RulesTable::Changed, this, [this] { emit Changed(); });
  connect(Excluidos, &ExcludedTable::Changed, this, [this] { emit Changed(); });
  connect(Regras, &RulesTable::ReadValuesAsked, this, [this] { ReadValues(); });
}

// Reasons shown for the previous layer are cleared; the fields themselves are filled by Refill,
// not here.
void LayerPanel::Show(StudyEditModel* model, const LayerKey& key) {
  model_ = model;
  key_ = key;
  for (QLabel* label : {LbMotivoArquivo, LbMotivoEscala, LbMotivoCampo, LbMotivoPeso,
                        LbMotivoCodificacao, LbMotivoReamostragem})
    ShowReason(label, {});
  Regras->Show(model, key);
  Excluidos->Show(model, key);
  ListFileContents();
}

void LayerPanel::Refill(const QString& problem) {
  if (!model_) return;
  // filling_ stops the toggled and valueChanged handlers that the setters below raise from writing
  // back to the model.
  filling_ = true;
  const LayerFields& layer = model_->Layer(key_);
  using Source = StudyLayer::Source;
  RbArquivo->setChecked(layer.source == Source::Raster);
  RbMde->setChecked(layer.source == Source::Dem);
  RbPoligonos->setChecked(layer.source == Source::Vector);
  EdArquivo->setText(QString::fromStdString(layer.file));
  // An empty band shows as 1; text that is not a number gives 0 from toInt, which the spin box
  // clamps to its minimum of 1.
  SpBanda->setValue(layer.band.empty() ? 1 : QString::fromStdString(layer.band).toInt());
  EdEscala->setText(QString::fromStdString(layer.scale));
  CbCamadaVetor->setCurrentText(QString::fromStdString(layer.layer));
  CbCampo->setCurrentText(QString::fromStdString(layer.attribute));
  EdPeso->setText(QString::fromStdString(layer.weight));
  EdCodificacao->setText(QString::fromStdString(layer.encoding));
  // findData gives -1 for a resampling name that is not in the list, and std::max turns that into
  // the default item 0.
  CbReamostragem->setCurrentIndex(
      std::max(0, CbReamostragem->findData(QString::fromStdString(layer.resample))));
  // Each row with its caption: what another source takes is not shown.
  form_->setRowVisible(bandRow_, layer.source != Source::Vector);
  form_->setRowVisible(scaleRow_, layer.source == Source::Dem);
  form_->setRowVisible(vectorRow_, layer.source == Source::Vector);
  form_->setRowVisible(weightRow_, model_->HasOwnModel() && !model_->WeighsByFormula());
  form_->setRowVisible(encodingRow_, layer.source == Source::Vector);
  form_->setRowVisible(resampleRow_, layer.source != Source::Vector);
  // A slope has no codes to keep out.
  Excluidos->setVisible(layer.source != Source::Dem);
  Excluidos->Refill();
  // A DEM's slope is continuous, so its rules are ranges.
  Regras->BtnLerValores->setEnabled(layer.source != Source::Dem);
  Regras->RbValores->setEnabled(layer.source != Source::Dem);
  Regras->Refill();
  // Set last, after the tables' own Refill.
  ShowReason(LbProblemaCamada, problem);
  filling_ = false;
}

// The trimmed text goes to `set`, which returns an empty string when the model accepts it and a
// reason otherwise. For example, typing " x " as a weight sends "x"; a reason r shows as peso: " x
// " recusado; r. with the untyped spaces kept. Changed is emitted either way, so listeners read
// the model again.
void LayerPanel::Typed(QWidget* field, QLabel* reasonLabel, const QString& caption,
                       const QString& typed,
                       const std::function<std::string(const std::string&)>& set) {
  // Nothing is written while the widgets are being filled, or before Show has given a model.
  if (filling_ || !model_) return;
  const std::string reason = set(typed.trimmed().toStdString());
  QLabel* label = reasonLabel ? reasonLabel : LbMotivoArquivo;
  ShowReason(
      label,
      reason.empty()
          ? QString()
          : tr("%1: \"%2\" recusado; %3.").arg(caption, typed, QString::fromStdString(reason)));
  if (!reason.empty()) field->setFocus();
  emit Changed();
}

void LayerPanel::SourceChosen(StudyLayer::Source source) {
  if (filling_ || !model_) return;
  // A new source lists the file again: polygon layers and fields for a vector, the band maximum
  // otherwise.
  model_->SetSource(key_, source);
  ListFileContents();
  emit Changed();
}

void LayerPanel::ChooseFile() {
  if (!model_) return;
  const bool vector = model_->Layer(key_).source == StudyLayer::Source::Vector;
  const QString filter = vector ? tr("Temas de polígonos (*.gpkg *.shp *.geojson *.json *.kml "
                                     "*.gml);;Todos os arquivos (*)")
                                : tr("Rasters (*.tif *.tiff *.img *.jp2 *.vrt *.asc *.bmp);;"
                                     "Todos os arquivos (*)");
  const std::string current = model_->FilePath(key_);
  // The dialog opens in the current file's folder, or in the folder of the model's Path() when no
  // file is set yet.
  const QString folder = current.empty() ? QFileInfo(PathText(model_->Path())).absolutePath()
                                         : QFileInfo(PathText(current)).absolutePath();
  const QString chosen = fileDialog_(
      this, tr("Arquivo da camada %1").arg(QString::fromStdString(key_.Name())), folder, filter);
  // Cancelling leaves the model alone and emits nothing.
  if (chosen.isEmpty()) return;
  const std::string reason = model_->ChooseFile(key_, PathBytes(chosen));
  ShowReason(LbMotivoArquivo,
             reason.empty()
                 ? QString()
                 : tr("arquivo: \"%1\" recusado; %2.").arg(chosen, QString::fromStdString(reason)));
  ListFileContents();
  emit Changed();
}

void LayerPanel::FileTyped() {
  if (filling_ || !model_) return;
  const QString typed = EdArquivo->text().trimmed();
  // Text equal to the stored file does nothing, so leaving the field without an edit neither lists
  // the file again nor emits Changed.
  if (typed.toStdString() == model_->Layer(key_).file) return;
  const std::string reason = model_->SetFile(key_, PathBytes(typed));
  ShowReason(LbMotivoArquivo,
             reason.empty()
                 ? QString()
                 : tr("arquivo: \"%1\" recusado; %2.").arg(typed, QString::fromStdString(reason)));
  ListFileContents();
  emit Changed();
}

// filling_ is set because clear, addItem, setCurrentText and setMaximum raise the signals the
// handlers listen to; it is cleared at the end on every path.
void LayerPanel::ListFileContents() {
  if (!model_) return;
  const std::string path = model_->FilePath(key_);
  const LayerFields& layer = model_->Layer(key_);
  filling_ = true;
  if (layer.source == StudyLayer::Source::Vector) {
    CbCamadaVetor->clear();
    CbCampo->clear();
    const std::vector<VectorLayerFields> layers =
        path.empty() ? std::vector<VectorLayerFields>{} : VectorFileLayers(path);
    for (const VectorLayerFields& l : layers)
      CbCamadaVetor->addItem(QString::fromStdString(l.name));
    for (const VectorLayerFields& l : layers) {
      // With no layer named, only the first layer's fields are listed; with one named, the fields
      // of each layer of that name. An empty list skips the loop, so front() is not reached.
      if (layer.layer.empty() ? &l == &layers.front() : l.name == layer.layer) {
        for (const std::string& field : l.fields) CbCampo->addItem(QString::fromStdString(field));
      }
    }
    // The model's texts are put back after the lists are rebuilt, so a layer or field shows even
    // when the file does not list it.
    CbCamadaVetor->setCurrentText(QString::fromStdString(layer.layer));
    CbCampo->setCurrentText(QString::fromStdString(layer.attribute));
  } else {
    // A count of zero or less, as with no path, leaves the maximum at 65535.
    const int bands = path.empty() ? 0 : RasterBandCount(path);
    SpBanda->setMaximum(bands > 0 ? bands : 65535);
  }
  filling_ = false;
}

void LayerPanel::ReadValues() {
  if (!model_) return;
  const LayerFields& fields = model_->Layer(key_);
  StudyLayer layer;
  // The layer is named by its role when the key has one, otherwise by its name.
  if (key_.Role())
    layer.role = *key_.Role();
  else
    layer.name = key_.Name();
  layer.source = fields.source;
  layer.file = fields.file;
  layer.path = model_->FilePath(key_);
  // As in Refill, but never below 1: an empty band, "0" and "x" all give 1.
  layer.band = fields.band.empty() ? 1 : std::max(1, QString::fromStdString(fields.band).toInt());
  layer.attribute = fields.attribute;
  layer.vectorLayer = fields.layer;
  // Without a path there is nothing to read: the reason goes to the rules table, and neither
  // Refill nor Changed follows.
  if (layer.path.empty()) {
    Regras->SetReason(tr("Escolha o arquivo da camada antes de ler os valores."));
    return;
  }
  // The wait cursor is restored on both ways out of the try, the normal one and a TavError.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    const LayerValues values = ListLayerValues(layer);
    QApplication::restoreOverrideCursor();
    // An incomplete list fills no rules, so the current rules stay and the message asks for ranges
    // instead.
    if (!values.complete) {
      Regras->SetReason(tr("O arquivo tem mais de %1 valores diferentes: dê as regras como "
                           "intervalos.")
                            .arg(512));
      return;
    }
    model_->FillRulesWithValues(key_, values.values);
    Regras->SetReason(values.values.empty() ? tr("Nenhum valor encontrado.") : QString());
  } catch (const TavError& error) {
    QApplication::restoreOverrideCursor();
    Regras->SetReason(QString::fromStdString(error.what()));
  }
  // Reached after a fill or a TavError, not after the two early returns.
  Regras->Refill();
  emit Changed();
}
