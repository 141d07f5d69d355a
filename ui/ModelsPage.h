#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The page "Modelos": three radio buttons and the description of the model
// chosen. Exactly one description box is visible at a time; the window's radio
// handlers choose it.
class ModelsPage final : public QWidget {
  Q_OBJECT

 public:
  explicit ModelsPage(QWidget* parent = nullptr);

  // Shows one description box and hides the other two: 0 TAV, 1 ROSS, 2 CREPANI.
  void ShowDescription(int shown);

  QGroupBox* GroupBox2;
  QRadioButton* RDTAV;
  QRadioButton* RDRoss;
  QRadioButton* RDCrepani;
  QLabel* Label3;
  QPlainTextEdit* DescricaoTAV;
  QPlainTextEdit* DescricaoROSS;
  QPlainTextEdit* DescricaoCrepani;
  QPushButton* BitBtn5;  // hidden, never shown
};
