#pragma once

#include <QWidget>
#include <functional>

#include "StudyEditModel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The study's grid and the areas it counts: its own grid ([grid]: the grid of one of
// its layers, or a CRS and a pixel with an extent), the boundary it is clipped to
// (a vector file, its layer and a filter), and the zones whose areas a run counts
// ([zones]: a vector file, the field naming a zone, its layer and a filter). Files are
// chosen in dialogs, layers and fields listed from the file. A refused value's reason
// stands under its group, what the grid or zones still lack at the bottom.
class GridPanel final : public QWidget {
  Q_OBJECT

 public:
  // Asks for a file, as LayerPanel does: a full path out, empty when cancelled.
  using FileDialog = std::function<QString(QWidget* parent, const QString& caption,
                                           const QString& folder, const QString& filter)>;

  explicit GridPanel(QWidget* parent = nullptr);
  void SetFileDialog(FileDialog dialog) { fileDialog_ = std::move(dialog); }

  void Show(StudyEditModel* model);
  void Refill(const QString& problem);

  QCheckBox* ChkGrade;
  QComboBox* CbComo;
  QLineEdit* EdGrade[6];  // xmin, ymin, xmax, ymax, pixel, crs
  QLineEdit* EdRecorte;
  QPushButton* BtnEscolherRecorte;
  QComboBox* CbCamadaRecorte;
  QLineEdit* EdFiltroRecorte;
  QLabel* LbMotivoGrade;
  QCheckBox* ChkZonas;
  QLineEdit* EdZonas;
  QPushButton* BtnEscolherZonas;
  QComboBox* CbCamadaZonas;
  QComboBox* CbCampoZonas;
  QLineEdit* EdFiltroZonas;
  QLabel* LbMotivoZonas;
  QLabel* LbProblemaGrade;

 signals:
  void Changed();

 private:
  QGroupBox* BuildGrid();
  QGroupBox* BuildZones();
  void GridTyped();
  void ZonesTyped();
  // A vector file chosen in the dialog into `field`, relative to the study's folder
  // when it lies below it.
  void ChooseVector(QLineEdit* field, const QString& caption);
  // The layers (and the fields of the layer named in `layer`) of the vector file in
  // `file`, into the combo boxes, keeping their texts.
  void ListVector(const QLineEdit* file, QComboBox* layer, QComboBox* fields);

  StudyEditModel* model_ = nullptr;
  bool filling_ = false;
  FileDialog fileDialog_;
  // What each file's lists were last read for: the file and the layer chosen.
  QString clipListed_, zonesListed_;
};
