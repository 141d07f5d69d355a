#pragma once

#include <QWidget>
#include <functional>

#include "StudyEditModel.h"

class ClassesPanel;
class FormulaPanel;
class GridPanel;
class LayerPanel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

// The study editor: a window of its own, resizable, that remembers its size. It
// shows the study the main window holds (name, model, whether the layers may be
// read from the network; each layer with its source, weight, rules and excluded
// codes, the roles' and those of names of their own; the model's form, index or
// AHP comparisons and classes; the grid, clip and zones) and edits it through its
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
  FormulaPanel* Formula() const { return formulaPanel_; }
  GridPanel* Grid() const { return gridPanel_; }
  // Shows the layer of `key`.
  void ShowLayer(const LayerKey& key);

  QLineEdit* EdNome;
  QComboBox* CbModelo;
  QCheckBox* ChkRede;
  QTabWidget* Abas;
  QListWidget* ListaCamadas;  // each role, checked when the study has it; then the others
  QLineEdit* EdNovaCamada;
  QPushButton* BtnNovaCamada;
  QLabel* LbMotivoCamada;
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
  QWidget* BuildLayersTab();
  void ModelChosen();
  void AddOwnLayer();
  // The layers of names of their own in the list as the model has them.
  void ListOwnLayers();

  StudyEditModel* model_ = nullptr;
  LayerPanel* layerPanel_ = nullptr;
  ClassesPanel* classesPanel_ = nullptr;
  FormulaPanel* formulaPanel_ = nullptr;
  GridPanel* gridPanel_ = nullptr;
  bool filling_ = false;
  std::function<bool()> closeQuestion_;
};
