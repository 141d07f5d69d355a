#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
struct StudyRunReport;

// The page "Resultado": the legend of the map shown, with its pixels, hectares
// and share per class, and the largest index; for a study map, a chooser shows
// instead the grades of any one of its layers (to see what a rule did).
class ResultPage final : public QWidget {
  Q_OBJECT

 public:
  explicit ResultPage(QWidget* parent = nullptr);

  // A basin run's classes, then its white, black and unpainted pixels, out of the
  // map's `mapPixels`.
  void ShowBasinResult(const std::vector<std::uint64_t>& counts, std::uint64_t mapPixels,
                       const std::string& largestIndex);
  void ShowStudyResult(const StudyRunReport& report, const std::string& largestIndex);
  // A layer's grades: the grades, their pixels and shares.
  void ShowLayerGrades(const StudyRunReport& report, const QString& layer);
  // Nothing shown.
  void Clear();
  // The layers the chooser offers besides the map, by name; none: no chooser.
  void SetLayers(const std::vector<std::string>& names);
  // Back to "the map" in the chooser, telling no one.
  void ChooseMap();

  QTableWidget* TabelaResultado;
  QLabel* LbIndice;
  QLabel* LbMostrar;
  QComboBox* CbMostrar;
  // "Sensibilidade aos pesos…": how much the study map shown owes to its weights.
  QPushButton* BtnSensibilidade;

 signals:
  // A layer (its name) or the map (an empty name) was chosen.
  void Chosen(const QString& layer);
};
