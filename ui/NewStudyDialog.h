#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "StudyPresets.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "Novo estudo…": the folder the study goes in and the method it starts from. The
// method's comment, which cites where its tables come from, is shown as it will
// stand at the top of the study file.
class NewStudyDialog final : public QDialog {
  Q_OBJECT

 public:
  struct Choice {
    QString folder;
    StudyPresetKind preset = spCrepani5;
  };

  explicit NewStudyDialog(QWidget* parent = nullptr);
  Choice Chosen() const;

  // Shows the dialog; none when the user cancels.
  static std::optional<Choice> Ask(QWidget* parent);

  QLineEdit* EdPasta;
  QPushButton* BtnEscolherPasta;
  QComboBox* CbMetodo;
  QPlainTextEdit* TxCitacao;
};

// The method's name as the window gives it.
QString PresetCaption(StudyPresetKind kind);
