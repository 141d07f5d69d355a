#pragma once

#include <QWidget>
#include <functional>

#include "StudyEditModel.h"

class ClassesPanel;
class LayerPanel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

// The study editor: a window of its own, resizable, that remembers its size. It
// shows the study the main window holds (name, model, each layer with its source,
// weight and rules, the model's classes, the grid) and edits it through its
// StudyEditModel; each refused value's reason stands next to its field and what
// the study still lacks next to its place. "Executar" runs the study as it stands,
// "Salvar" writes it, "Fechar" closes the window; the main window does each and
// asks about unsaved changes.
class StudyEditor final : public QWidget {
  Q_OBJECT

 public:
  explicit StudyEditor(QWidget* parent = nullptr);

  // Shows `model`, which outlives the editor or the next Show.
  void Show(StudyEditModel* model);
  // Shows everything again, as the model now holds it.
  void Refill();
  // Asked before the window closes: false keeps it open (unsaved changes kept).
  void SetCloseQuestion(std::function<bool()> question) { closeQuestion_ = std::move(question); }

  LayerPanel* Layer() const { return layerPanel_; }
  ClassesPanel* Classes() const { return classesPanel_; }
  // Shows role `role`'s layer.
  void ShowLayer(LayerKind role);

  QLineEdit* EdNome;
  QComboBox* CbModelo;
  QTabWidget* Abas;
  QListWidget* ListaCamadas;  // each role, checked when the study has it
  QLineEdit* EdGrade[6];      // xmin, ymin, xmax, ymax, pixel, crs
  QCheckBox* ChkGrade;
  QLabel* LbMotivoGrade;
  QLabel* LbProblemas;
  QPushButton* BtnExecutar;
  QPushButton* BtnSalvar;
  QPushButton* BtnFechar;

 signals:
  void Changed();
  void RunAsked();
  void SaveAsked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildGridTab();
  void GridTyped();

  StudyEditModel* model_ = nullptr;
  LayerPanel* layerPanel_ = nullptr;
  ClassesPanel* classesPanel_ = nullptr;
  QWidget* classesTab_ = nullptr;
  bool filling_ = false;
  std::function<bool()> closeQuestion_;
};
