#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "StudyEditModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// The model of the study's own: how the layers' grades combine (a weighted sum or
// mean, and an offset) and the classes of the index, each with its bounds, name
// and colour, the colour chosen with a colour picker. "+" splits the chosen class
// in two, "−" removes it.
class ClassesPanel final : public QWidget {
  Q_OBJECT

 public:
  // Asks for a colour, starting from `current`; an invalid colour when the user cancels.
  using ColourDialog = std::function<QColor(QWidget* parent, const QColor& current)>;
  // The five equal classes a run of the study would give its index, for a model that gives none.
  using EqualClasses = std::function<std::vector<ClassFields>()>;

  explicit ClassesPanel(QWidget* parent = nullptr);
  void SetColourDialog(ColourDialog dialog) { colourDialog_ = std::move(dialog); }
  void SetEqualClasses(EqualClasses classes) { equalClasses_ = std::move(classes); }

  void Show(StudyEditModel* model);
  void Refill(const QString& problem);
  // Picks the colour of class `row` with the colour dialog.
  void ChooseColour(int row);

  QComboBox* CbCombinacao;
  QLineEdit* EdDeslocamento;
  QLabel* LbMotivoDeslocamento;
  QTableWidget* TabelaClasses;
  QPushButton* BtnMaisClasse;
  QPushButton* BtnMenosClasse;
  QLabel* LbMotivoClasses;

 signals:
  void Changed();

 private:
  void ConnectFields();
  void CellTyped(QTableWidgetItem* item);
  void SetClass(int row, const ClassFields& fields, const QString& typed);

  StudyEditModel* model_ = nullptr;
  bool filling_ = false;
  ColourDialog colourDialog_;
  EqualClasses equalClasses_;
};
