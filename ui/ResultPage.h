#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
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
  // The layers the chooser offers besides the map; none: no chooser.
  void SetLayers(const std::vector<int>& roles);
  // Back to "the map" in the chooser, telling no one.
  void ChooseMap();

  QTableWidget* TabelaResultado;
  QLabel* LbIndice;
  QLabel* LbMostrar;
  QComboBox* CbMostrar;

 signals:
  // A layer (its LayerKind) or -1, the map, was chosen.
  void Chosen(int role);
};
