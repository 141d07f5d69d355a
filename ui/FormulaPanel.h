#pragma once

#include <QWidget>

#include "StudyEditModel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// How a model of the study's own gives its index, beyond weights: an index of its
// own (the formula, its terms and its constants, each in a table of rows), or
// weights by AHP (the layers compared, and the comparisons row over column, each
// typed above or below the diagonal with its reciprocal set across it). A refused
// value's reason stands under its table; what the model still lacks stands at the bottom.
class FormulaPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit FormulaPanel(QWidget* parent = nullptr);

  void Show(StudyEditModel* model);
  void Refill(const QString& problem);

  QComboBox* CbForma;
  QLabel* LbPesos;
  QGroupBox* GrupoIndice;
  QLineEdit* EdIndice;
  QTableWidget* TabelaTermos;
  QPushButton* BtnMaisTermo;
  QPushButton* BtnMenosTermo;
  QTableWidget* TabelaConstantes;
  QPushButton* BtnMaisConstante;
  QPushButton* BtnMenosConstante;
  QLabel* LbMotivoIndice;
  QGroupBox* GrupoAhp;
  QListWidget* ListaAhp;
  QTableWidget* TabelaComparacoes;
  QCheckBox* ChkAceitarInconsistencia;
  QLabel* LbMotivoAhp;
  QLabel* LbProblemaModelo;

 signals:
  void Changed();

 private:
  QGroupBox* BuildIndex();
  QGroupBox* BuildAhp();
  void RowTyped(QTableWidget* table, QTableWidgetItem* item);
  void AhpLayersChecked();
  void ComparisonTyped(QTableWidgetItem* item);
  // The reason under `label`, after the field's caption and the value typed.
  void Tell(QLabel* label, const QString& caption, const QString& typed, const std::string& reason);

  StudyEditModel* model_ = nullptr;
  bool filling_ = false;
};
