#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FormOutlets.h"
#include "LayerSet.h"
#include "ModelRules.h"
#include "Outlets.h"
#include "RasterImage.h"
#include "Reclass.h"
#include "StudyEngine.h"

class MapViewer;
class QAction;
class QGroupBox;
class QHeaderView;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QLineEdit;
class QComboBox;
struct Study;
struct AreaRow;
struct OwnClass;
class SavePictureDialog;

// The text an error box shows for an error message: the message with a full
// stop added when its last character sorts after "." (compared byte by byte).
QString ErrorBoxText(const std::string& message);
// The same for an error about a file: the message, then the file's path on a line of its own.
QString ErrorBoxText(const std::string& message, const std::string& path);

// The program's one window. Every command is a click handler below; a handler
// takes the control that raised it, ignores it and returns nothing. An error
// raised inside a handler ends that handler and is shown in an error box; what
// the handler did before stays done.
//
// The raster slots the commands work on are the module-level TheLayerSet().
class TForm1 final : public QMainWindow {
  Q_OBJECT

 public:
  // Shows an error text; tests put their own in place of the message box.
  using ErrorBox = std::function<void(QWidget* parent, const QString& text)>;

  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }
  // Asks for a study file (.toml) or a basin folder; an empty text when the user
  // cancels. Tests put their own in place of the file dialog.
  using OpenDialog = std::function<QString(QWidget* parent)>;
  void SetOpenDialog(OpenDialog dialog) { openDialog_ = std::move(dialog); }
  // Asks where an export goes: a caption and file filters (";;" between them) in,
  // a path out (empty when the user cancels), and in `chosenFilter`, when given,
  // the filter the user chose. Tests put their own in place of the file dialog.
  using ExportDialog = std::function<QString(QWidget* parent, const QString& caption,
                                             const QString& filter, QString* chosenFilter)>;
  void SetExportDialog(ExportDialog dialog) { exportDialog_ = std::move(dialog); }
  // True while a study run works on its own thread.
  bool StudyRunning() const { return running_; }
  // True once "Cancelar" has been pressed for the run under way.
  bool StudyCancelRequested() const { return cancel_; }
  // For tests: called on the run's thread after each progress report; the run
  // waits while it works, so a test can act at a known point of a run.
  std::function<void()> studyProgressHookForTests;
  // The study loaded by "     Nova Bacia", if any.
  const Study* LoadedStudy() const { return study_.get(); }
  // The map file of the last study run shown, empty if none.
  const std::string& StudyMapPath() const { return studyMapPath_; }
  // What the hidden picture box Image1 holds.
  const RasterImage& Image1Picture() const { return picture_.Picture(); }
  // The outlets a model run reaches the window through.
  RunOutlets Outlets();

  // Commands.
  void FormCreate(QObject* Sender);
  void FormActivate(QObject* Sender);
  void BitBtn2Click(QObject* Sender);
  void BitBtn1Click(QObject* Sender);
  void BitBtn7Click(QObject* Sender);
  void TAV1Click(QObject* Sender);
  void Cropane1Click(QObject* Sender);
  void ROSS1Click(QObject* Sender);
  void BitBtn6Click(QObject* Sender);
  void BitBtn3Click(QObject* Sender);
  void BitBtn8Click(QObject* Sender);
  void RDTAVClick(QObject* Sender);
  void RDRossClick(QObject* Sender);
  void RDCrepaniClick(QObject* Sender);
  void BitBtn9Click(QObject* Sender);
  void BitBtn4Click(QObject* Sender);
  void BtnCancelarClick(QObject* Sender);
  void BtnAjustarClick(QObject* Sender);
  void AbrirEstudo1Click(QObject* Sender);
  void BtnExecutarClick(QObject* Sender);
  void BtnSalvarEstudoClick(QObject* Sender);
  void ExportarMapa1Click(QObject* Sender);
  void ExportarTabela1Click(QObject* Sender);
  void ExportarImagem1Click(QObject* Sender);
  void ExportarRelatorio1Click(QObject* Sender);
  void BtnMaisClasseClick(QObject* Sender);
  void BtnMenosClasseClick(QObject* Sender);

  // Controls. The menu bar is not part of the 1170 x 695 client area.
  QMenuBar* MainMenu1;
  QMenu* Arquivos1;
  QMenu* Modelos1;
  QMenu* Segmentacao1;
  QAction* TAV1;
  QAction* Cropane1;
  QAction* ROSS1;
  QAction* AbrirEstudo1;
  QMenu* Recentes1;  // the studies opened last, newest first
  QAction* ExportarMapa1;
  QAction* ExportarTabela1;
  QAction* ExportarImagem1;
  QAction* ExportarRelatorio1;  // the map sheet, PDF or PNG

  QWidget* ClientArea;
  QLabel* Panel1;
  QPushButton* BitBtn3;
  QPushButton* BitBtn8;
  QPushButton* BtnAjustar;  // the whole map in the view
  QHeaderView* HeaderControl1;
  QGroupBox* GroupBox1;
  MapViewer* GLSceneViewer1;
  QTabWidget* PageControl1;
  QProgressBar* ProgressBar1;
  QLabel* LbCor;
  QLabel* Label4;
  QLabel* Image1;
  QPushButton* BitBtn9;
  QStatusBar* StatusBar1;

  // Page "Bácias".
  QWidget* TabSheet1;
  QLabel* Label1;
  QPushButton* BitBtn2;
  QPushButton* BitBtn1;
  QPushButton* BitBtn7;
  QPushButton* BitBtn4;
  QLabel* Label2;
  QPushButton* BtoTav;
  QPushButton* BtoCrepani;
  QPushButton* BtoRoss;
  QPushButton* BitBtn6;
  QPushButton* BtnCancelar;  // shown only while a study run works

  // Page "Modelos".
  QWidget* TabSheet2;
  QGroupBox* GroupBox2;
  QRadioButton* RDTAV;
  QRadioButton* RDRoss;
  QRadioButton* RDCrepani;
  QLabel* Label3;
  QPlainTextEdit* DescricaoTAV;
  QPlainTextEdit* DescricaoROSS;
  QPlainTextEdit* DescricaoCrepani;
  QPushButton* BitBtn5;  // hidden, never shown

  // Page "Definir Parâmetros".
  QWidget* TabSheet3;
  QGroupBox* GroupBox3;  // hidden, never shown

  // The study loaded, editable; empty and disabled without one.
  QWidget* PainelEstudo;
  QLineEdit* EdNome;
  QComboBox* CbModelo;
  QTableWidget* TabelaCamadas;  // role, file, band, weight, rules: one row per role
  QTableWidget* TabelaClasses;  // the [model] table's classes: from, to, name, colour
  QPushButton* BtnMaisClasse;   // splits the chosen class in two
  QPushButton* BtnMenosClasse;  // removes the chosen class
  QLabel* LbMotivo;             // why the last value typed was refused
  QLabel* LbComentarios;
  QPushButton* BtnExecutar;
  QPushButton* BtnSalvarEstudo;

  // Page "Resultado": the legend and the areas of the map shown.
  QWidget* TabSheet4;
  QTableWidget* TabelaResultado;
  QLabel* LbIndice;

  SavePictureDialog* SavePictureDialog1;

  void setVisible(bool visible) override;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The files of the study map shown, the study and its layers: what no export may replace.
  std::vector<std::string> StudyFiles() const;
  void BuildMenu();
  void BuildControls();
  void BuildBasinPage();
  void BuildModelsPage();
  void BuildParametersPage();
  void ConnectCommands();
  // Runs one command's work; an error it raises goes to the error box.
  void Guarded(const std::function<void()>& work);
  void BuildResultPage();
  // The parameters page shows the study loaded, or nothing.
  void FillParameters();
  // The study as the page holds it, checked as a study file is; a TavError when it is not one.
  Study StudyFromPage() const;
  // A row of the class table, its colour cell painted.
  void SetClassRow(int row, const OwnClass& c);
  void CheckLayerCell(QTableWidgetItem* item);
  // Rules typed in a layer's row; the reason they are refused, empty when they are taken.
  QString CheckRulesCell(QTableWidgetItem* item);
  // A class bound is a number not below the class before it; a colour is "#rrggbb".
  void CheckClassCell(QTableWidgetItem* item);
  // A model button or menu entry: the study's run, or the basin run as it always was.
  void ModelCommand(FragilityModel model);
  // Runs `model` on the study on its own thread; the map goes to `target`
  // (default: beside the study) and is shown unless it is an export.
  void StartStudyRun(StudyRunModel model, const std::string& target = {}, bool show = true);
  void OpenPath(const QString& chosen);
  void RememberStudy(const QString& path);
  void UpdateRecentMenu();
  void UpdateExports();
  void StudyRunProgress(std::int64_t done, std::int64_t total);
  void StudyRunEnded(StudyRunModel model, const std::string& target, bool show,
                     std::shared_ptr<const StudyRunReport> report, const QString& error);
  void SetRunning(bool running);
  void ShowStatus();
  void ShowBasinResult(const std::vector<std::uint64_t>& counts, const std::string& largestIndex);
  void ShowStudyResult(const StudyRunReport& report, const std::string& largestIndex);
  // Whether this window has loaded a basin or study.
  bool BasinLoaded() const;
  void ForgetStudy(const QString& basinName);

  ErrorBox errorBox_;
  bool activated_ = false;
  bool placed_ = false;
  std::unique_ptr<ProgressBarOutlet> progress_;
  std::unique_ptr<LabelTextOutlet> label_;
  PictureBoxOutlet picture_;

  OpenDialog openDialog_;
  ExportDialog exportDialog_;
  std::shared_ptr<const StudyRunReport> studyReport_;  // of the study map shown
  std::optional<StudyRunModel> studyModel_;            // of the study map shown
  QString sourceName_;                                 // the basin or study on hand
  QString shownModel_;                                 // the model of the map shown, empty if none
  QString mapSource_;                                  // the basin or study of the map shown
  QString statusNote_;  // said after the names, e.g. that nothing is loaded
  QString cursorNote_;  // the coordinates under the cursor on a georeferenced map
  std::optional<std::array<double, 6>>
      shownGeoTransform_;  // of the study map shown, per picture pixel
  std::unique_ptr<Study> study_;
  std::string studyMapPath_;
  RasterImage studyPicture_;  // the reduced picture of the study map shown
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  bool running_ = false;
  bool fillingParameters_ = false;
  // Each layer row's rules as last accepted; none: the values are grades as they stand.
  std::array<std::optional<Reclass>, kLayerKindCount> pageRules_;
  std::int32_t shownPosition_ = -1;
};
