#pragma once

#include <QWidget>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class StudyEditModel;

// The page "Definir Parâmetros": a summary of the study on hand (its name, model,
// layers with their sources and rules, classes, grid, and what it still lacks),
// "Editar estudo…", which opens the study editor, and "Executar".
class ParametersPage final : public QWidget {
  Q_OBJECT

 public:
  explicit ParametersPage(QWidget* parent = nullptr);
  // The summary of `model`; nothing without one.
  void ShowSummary(const StudyEditModel* model);

  QGroupBox* GroupBox3;  // hidden, never shown
  QPlainTextEdit* TxResumo;
  QPushButton* BtnEditarEstudo;
  QPushButton* BtnExecutar;
};
