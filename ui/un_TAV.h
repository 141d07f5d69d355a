#pragma once

#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BasinCatalog.h"
#include "FormOutlets.h"
#include "LayerSet.h"
#include "MapView.h"
#include "ModelRules.h"
#include "NewStudyDialog.h"
#include "Outlets.h"
#include "RasterImage.h"
#include "StudyEngine.h"

class BasinsPage;
class MapViewer;
class ModelsPage;
class ParametersPage;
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
class ResultPage;
class SavePictureDialog;
class ShownMap;
class StudyRunner;
class StudySession;

// The text an error box shows for an error message: the message with a full
// stop added when its last character sorts after "." (compared byte by byte).
QString ErrorBoxText(const std::string& message);
// The same for an error about a file: the message, then the file's path on a line of its own.
QString ErrorBoxText(const std::string& message, const std::string& path);

// The program's one window. It wires its pages together (BasinsPage, ModelsPage,
// ParametersPage, ResultPage), the map view, the study on hand (StudySession, with
// its editor) and the study runs (StudyRunner). Every command is a click handler
// below; a handler takes the control that raised it, ignores it and returns
// nothing. An error raised inside a handler ends that handler and is shown in an
// error box; what the handler did before stays done.
//
// The raster slots the commands work on are the module-level TheLayerSet().
class TForm1 final : public QMainWindow {
  Q_OBJECT

 public:
  // Shows an error text; tests put their own in place of the message box.
  using ErrorBox = std::function<void(QWidget* parent, const QString& text)>;
  // Asks for a study file (.toml) or a basin folder: its path, kNewStudy for
  // "Novo estudo…", or an empty text when the user cancels.
  using OpenDialog = std::function<QString(QWidget* parent)>;
  static const QString kNewStudy;
  // Asks where an export goes: a caption and file filters (";;" between them) in,
  // a path out (empty when the user cancels), and in `chosenFilter`, when given,
  // the filter the user chose.
  using ExportDialog = std::function<QString(QWidget* parent, const QString& caption,
                                             const QString& filter, QString* chosenFilter)>;
  // Asks for the folder and method of a new study; none when the user cancels.
  using NewStudyAsk = std::function<std::optional<NewStudyDialog::Choice>(QWidget* parent)>;

  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Tests put their own in place of the dialogs.
  void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }
  void SetOpenDialog(OpenDialog dialog) { openDialog_ = std::move(dialog); }
  void SetExportDialog(ExportDialog dialog) { exportDialog_ = std::move(dialog); }
  void SetNewStudyDialog(NewStudyAsk ask) { newStudyAsk_ = std::move(ask); }

  // True while a study run works on its own thread.
  bool StudyRunning() const;
  // True once "Cancelar" has been pressed for the run under way.
  bool StudyCancelRequested() const;
  // For tests: called on the run's thread after each progress report; the run
  // waits while it works, so a test can act at a known point of a run.
  std::function<void()> studyProgressHookForTests;
  // The study on hand, with its editor.
  StudySession* Session() const { return session_; }
  // The study on hand as its editor holds it, read back; null without one or while
  // it is not a study yet.
  std::unique_ptr<Study> LoadedStudy() const;
  // The map file of the study map shown, empty if none.
  const std::string& StudyMapPath() const;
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
  void NovoEstudo1Click(QObject* Sender);
  void BtnEditarEstudoClick(QObject* Sender);
  void BtnExecutarClick(QObject* Sender);
  void ExportarMapa1Click(QObject* Sender);
  void ExportarTabela1Click(QObject* Sender);
  void ExportarImagem1Click(QObject* Sender);
  void ExportarRelatorio1Click(QObject* Sender);

  // Controls. The menu bar is not part of the 1170 x 695 client area.
  QMenuBar* MainMenu1;
  QMenu* Arquivos1;
  QMenu* Modelos1;
  QMenu* Segmentacao1;
  QAction* TAV1;
  QAction* Cropane1;
  QAction* ROSS1;
  QAction* NovoEstudo1;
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

  // Page "Definir Parâmetros": the summary of the study on hand.
  ParametersPage* TabSheet3;
  QGroupBox* GroupBox3;  // hidden, never shown
  QPushButton* BtnEditarEstudo;
  QPushButton* BtnExecutar;

  // Page "Resultado": the legend and the areas of the map shown.
  ResultPage* TabSheet4;
  QTableWidget* TabelaResultado;
  QLabel* LbIndice;
  QPushButton* BtnSensibilidade;  // the sensitivity of the study map shown to its weights

  SavePictureDialog* SavePictureDialog1;

  void setVisible(bool visible) override;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The file dialog of "Nova Bacia" and "Abrir estudo…", with "Novo estudo…" in it.
  static OpenDialog DefaultOpenDialog();
  void BuildMenu();
  void BuildControls();
  void BuildPages();
  void ConnectCommands();
  // "Sensibilidade aos pesos": the study map shown, its weights moved, in a window of its own.
  void BtnSensibilidadeClick(QObject* sender);
  // Runs one command's work; an error it raises goes to the error box.
  void Guarded(const std::function<void()>& work);
  // The files of the study map shown, the study and its layers: what no export may replace.
  std::vector<std::string> StudyFiles() const;
  void LoadBuiltInBasin(BasinId basin);
  // A model button or menu entry: the study's run, or the basin run as it always was.
  void ModelCommand(FragilityModel model);
  // Runs `model` on the study on hand on its own thread; the map goes to `target`
  // (default: beside the study) and is shown unless it is an export.
  void StartStudyRun(StudyRunModel model, const std::string& target = {}, bool show = true);
  void StudyRunProgress(std::int64_t done, std::int64_t total);
  void StudyRunEnded(std::shared_ptr<const Study> study, StudyRunModel model,
                     const std::string& target, bool show,
                     std::shared_ptr<const StudyRunReport> report, const QString& error);
  // The grades of one layer of the study map shown, as a map of their own; none: the map itself.
  void ShowLayerGrades(std::optional<std::string> layer);
  // Shows a map: its picture on a plane of its size, fitted to the view when its
  // size differs from the map shown before.
  void ShowPicture(const RasterImage& picture);
  void OpenPath(const QString& chosen);
  // Nothing of what was shown before stays: the view, "Resultado", the status line.
  void ClearShown();
  void RememberStudy(const QString& path);
  void UpdateRecentMenu();
  void UpdateActions();
  void SetRunning(bool running);
  void ShowStatus();
  void CursorMoved(std::optional<MapView::TexturePoint> point);
  // Whether this window has loaded a basin or study.
  bool BasinLoaded() const;
  void ForgetStudy(const QString& basinName);

  ErrorBox errorBox_;
  OpenDialog openDialog_;
  ExportDialog exportDialog_;
  NewStudyAsk newStudyAsk_;
  bool activated_ = false;
  bool placed_ = false;
  std::unique_ptr<ProgressBarOutlet> progress_;
  std::unique_ptr<LabelTextOutlet> label_;
  PictureBoxOutlet picture_;

  BasinsPage* basinsPage_ = nullptr;
  ModelsPage* modelsPage_ = nullptr;
  StudyRunner* runner_ = nullptr;
  StudySession* session_ = nullptr;
  std::unique_ptr<ShownMap> shown_;
  QString sourceName_;  // the basin or study on hand
  QString shownModel_;  // the model of the map shown, empty if none
  QString mapSource_;   // the basin or study of the map shown
  QString statusNote_;  // said after the names, e.g. that nothing is loaded
  QString cursorNote_;  // what lies under the cursor on a georeferenced map
  QTimer pixelTimer_;   // the pixel under a cursor at rest is worked out
  std::optional<MapView::TexturePoint> cursorPoint_;
  std::int32_t shownPosition_ = -1;
};
