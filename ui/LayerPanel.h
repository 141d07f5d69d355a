#pragma once

#include <QWidget>
#include <functional>

#include "StudyEditModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class ExcludedTable;
class RulesTable;

// One layer of the study being edited: where its values come from (a raster's
// band, a DEM's slope, a polygon theme's field and text encoding, each file chosen
// in a dialog), how it is warped onto the grid, its weight in a model of the
// study's own, its rules and the codes it keeps out of the index. A refused value's reason
// stands under its field; what the layer still lacks stands at the bottom.
class LayerPanel final : public QWidget {
  Q_OBJECT

 public:
  // Asks for a file: a caption, the folder to start in and a filter in, a full
  // path out (empty when the user cancels).
  using FileDialog = std::function<QString(QWidget* parent, const QString& caption,
                                           const QString& folder, const QString& filter)>;

  explicit LayerPanel(QWidget* parent = nullptr);
  void SetFileDialog(FileDialog dialog) { fileDialog_ = std::move(dialog); }

  // Shows `key`'s layer of `model`, which outlives the panel.
  void Show(StudyEditModel* model, const LayerKey& key);
  // Shows the fields again, as the model now holds them, with `problem` at the bottom.
  void Refill(const QString& problem);
  const LayerKey& Key() const { return key_; }

  QRadioButton* RbArquivo;
  QRadioButton* RbMde;
  QRadioButton* RbPoligonos;
  QLineEdit* EdArquivo;
  QPushButton* BtnEscolherArquivo;
  QLabel* LbMotivoArquivo;
  QSpinBox* SpBanda;
  QLineEdit* EdEscala;
  QLabel* LbMotivoEscala;
  QComboBox* CbCamadaVetor;
  QComboBox* CbCampo;
  QLabel* LbMotivoCampo;
  QLineEdit* EdCodificacao;
  QLabel* LbMotivoCodificacao;
  QComboBox* CbReamostragem;
  QLabel* LbMotivoReamostragem;
  QLineEdit* EdPeso;
  QLabel* LbMotivoPeso;
  RulesTable* Regras;
  ExcludedTable* Excluidos;
  QLabel* LbProblemaCamada;

 signals:
  void Changed();

 private:
  // The rows of the source (kind, file, band, scale, polygon layer and field), then
  // those of its values (encoding, resampling, weight), then what each field does.
  void BuildSourceRows();
  void BuildValueRows();
  void ConnectFields();
  void ChooseFile();
  void FileTyped();
  // The bands, layers and fields of the file, where it can be read.
  void ListFileContents();
  void ReadValues();
  void SourceChosen(StudyLayer::Source source);
  // A typed value through `set`: the reason under `reasonLabel`, the field put
  // back when it is refused.
  void Typed(QWidget* field, QLabel* reasonLabel, const QString& caption, const QString& typed,
             const std::function<std::string(const std::string&)>& set);

  StudyEditModel* model_ = nullptr;
  LayerKey key_ = lkSolo;
  bool filling_ = false;
  FileDialog fileDialog_;
  class QFormLayout* form_ = nullptr;
  QWidget* bandRow_ = nullptr;
  QWidget* scaleRow_ = nullptr;
  QWidget* vectorRow_ = nullptr;
  QWidget* weightRow_ = nullptr;
  QWidget* encodingRow_ = nullptr;
  QWidget* resampleRow_ = nullptr;
};
