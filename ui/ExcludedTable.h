#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "StudyEditModel.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// The codes a layer keeps out of the index (urban areas, water), a row each: the
// code, the name its pixels take in the map and, optionally, their colour (picked
// with a colour picker on a double click). A row is written once it has a code and a
// name; a value the model refuses is put back and the reason shown under the table.
class ExcludedTable final : public QWidget {
  Q_OBJECT

 public:
  using ColourDialog = std::function<QColor(QWidget* parent, const QColor& current)>;

  explicit ExcludedTable(QWidget* parent = nullptr);
  void SetColourDialog(ColourDialog dialog) { colourDialog_ = std::move(dialog); }

  // Shows the excluded codes of `key`'s layer of `model`, which outlives the table.
  void Show(StudyEditModel* model, const LayerKey& key);
  void Refill();
  void ChooseColour(int row);

  QTableWidget* TabelaExcluidos;
  QPushButton* BtnMaisExcluido;
  QPushButton* BtnMenosExcluido;
  QLabel* LbMotivoExcluidos;

 signals:
  void Changed();

 private:
  void SetRow(int row, const ExcludedRow& excluded, const QString& typed);

  StudyEditModel* model_ = nullptr;
  LayerKey key_ = lkSolo;
  bool filling_ = false;
  ColourDialog colourDialog_;
};
