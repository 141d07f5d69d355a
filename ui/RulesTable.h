#pragma once

#include <QWidget>

#include "StudyEditModel.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;

// A layer's rules as a table, a rule a row: a range [De, Até) or a value, its
// grade, and how many pixels or features hold the value once read. A row without
// a grade is a value no rule covers: it is marked, and its pixels are no data.
// Every cell typed goes to the model; a value it refuses is put back and the
// reason shown under the table.
class RulesTable final : public QWidget {
  Q_OBJECT

 public:
  explicit RulesTable(QWidget* parent = nullptr);

  // Shows the rules of `key`'s layer of `model`, which outlives the table.
  void Show(StudyEditModel* model, const LayerKey& key);
  // Shows the rules again, as the model now holds them.
  void Refill();
  void SetReason(const QString& reason);

  QRadioButton* RbIntervalos;
  QRadioButton* RbValores;
  QTableWidget* TabelaRegras;
  QPushButton* BtnAdicionar;
  QPushButton* BtnRemover;
  QPushButton* BtnOrdenar;
  QPushButton* BtnLerValores;
  QLabel* LbMotivoRegras;

 signals:
  // The model's rules changed.
  void Changed();
  // "Ler valores" was pressed: the editor reads the layer's file.
  void ReadValuesAsked();

 private:
  void CellTyped(QTableWidgetItem* item);
  RuleRow RowAt(int row) const;

  StudyEditModel* model_ = nullptr;
  LayerKey key_ = lkSolo;
  bool filling_ = false;
};
