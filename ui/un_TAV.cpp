/*
 * Builds and drives the program's main window. The constructor lays out a fixed 1170 x 695 client
 * area at absolute positions, copies the four tab pages' controls into the window's own members,
 * and connects buttons and menu entries to handlers that receive their sender. Commands load
 * built-in basins, save pictures, zoom the map view and quit, and the study session is asked first
 * whenever an unsaved study would be replaced or left. Errors thrown inside a command are caught
 * by Guarded and shown through errorBox_, which tests can replace. ShowStatus rebuilds the status
 * line from sourceName_, the shown model, a note and the text under the cursor.
 */
#include "un_TAV.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>
#include <filesystem>

#include "BasinCatalog.h"
#include "BasinsPage.h"
#include "ButtonPictures.h"
#include "Controls.h"
#include "FileLayer.h"
#include "LayerGradesRun.h"
#include "MapExports.h"
#include "MapViewer.h"
#include "ModelCatalog.h"
#include "Models.h"
#include "ModelsPage.h"
#include "ParametersPage.h"
#include "ResultPage.h"
#include "SavePictureDialog.h"
#include "SensitivityDialog.h"
#include "ShownMap.h"
#include "StudyRunner.h"
#include "StudySession.h"

// The open dialog returns this in place of a path when "Novo estudo…" is chosen, and its result is
// compared against it.
const QString TForm1::kNewStudy = QStringLiteral("\x01novo-estudo");

namespace {

// The default error box: a critical message box titled with the application's name.
void ShowErrorBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
}

// The default export dialog: a standard save dialog; the filter the user picked is written through
// chosenFilter.
QString RunExportDialog(QWidget* parent, const QString& caption, const QString& filter,
                        QString* chosenFilter) {
  return QFileDialog::getSaveFileName(parent, caption, QString(), filter, chosenFilter);
}

}  // namespace

QString ErrorBoxText(const std::string& message) {
  std::string text = message;
  // "arquivo ausente" ends in 'e', which sorts after '.', so it becomes "arquivo ausente."; a text
  // ending in '.' or ')' stays as it is, and an empty text stays empty.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return QString::fromStdString(text);
}

QString ErrorBoxText(const std::string& message, const std::string& path) {
  QString text = ErrorBoxText(message);
  // An empty path adds nothing; otherwise the path follows on a line of its own.
  if (!path.empty()) text += QLatin1Char('\n') + PathText(path);
  return text;
}

// Each dialog starts as its real one and can be replaced through its setter.
TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      errorBox_(&ShowErrorBox),
      openDialog_(DefaultOpenDialog()),
      exportDialog_(&RunExportDialog),
      newStudyAsk_(&NewStudyDialog::Ask),
      shown_(std::make_unique<ShownMap>()) {
  UsePortugueseInTheWindow();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Vizaz: Quelmira - TAV"));
  // Tool window: small title bar with a close box only.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(WindowFont(11, false));

  runner_ = new StudyRunner(this);
  // The hook reads studyProgressHookForTests at every call, so a test may set it after the window
  // is built.
  runner_->progressHook = [this] {
    if (studyProgressHookForTests) studyProgressHookForTests();
  };
  // The session's errors go through errorBox_ as it is at the time of the error, so a box set
  // later with SetErrorBox is used too.
  session_ = new StudySession(
      this, [this](QWidget* owner, const QString& text) { errorBox_(owner, text); });
  // The order matters: ConnectCommands needs the menu actions, the controls and the page controls
  // that BuildPages copies out.
  BuildMenu();
  BuildControls();
  ConnectCommands();

  // The window takes the size of its menu bar and client area and keeps it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Before the first show this places only the client area; setVisible later moves the frame
  // corner to the same point.
  move(54, 4);

  // The outlets wrap ProgressBar1 and Label4, so they can only be made after BuildControls.
  progress_ = std::make_unique<ProgressBarOutlet>(ProgressBar1);
  label_ = std::make_unique<LabelTextOutlet>(Label4);
  // Each cursor move restarts this single-shot timer, so the pixel text is worked out only after
  // the cursor has rested for 120 ms.
  pixelTimer_.setSingleShot(true);
  pixelTimer_.setInterval(120);

  // These run last, once every control exists.
  FormCreate(this);
  ShowStatus();
  UpdateRecentMenu();
  UpdateActions();
}

TForm1::~TForm1() {
  // A run still working is stopped before the window goes; its map is not written.
  delete runner_;
}

void TForm1::BuildMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  setMenuBar(MainMenu1);
  const auto add = [](QMenu* menu, const char* name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };

  Arquivos1 = MainMenu1->addMenu(QStringLiteral("Arquivos"));
  Arquivos1->setObjectName(QStringLiteral("Arquivos1"));
  NovoEstudo1 = add(Arquivos1, "NovoEstudo1", tr("Novo estudo…"));
  AbrirEstudo1 = add(Arquivos1, "AbrirEstudo1", Text("Abrir estudo…"));
  Recentes1 = Arquivos1->addMenu(Text("Estudos recentes"));
  Recentes1->setObjectName(QStringLiteral("Recentes1"));
  Arquivos1->addSeparator();
  ExportarMapa1 = add(Arquivos1, "ExportarMapa1", Text("Exportar mapa GeoTIFF…"));
  ExportarTabela1 = add(Arquivos1, "ExportarTabela1", Text("Exportar tabela de áreas…"));
  ExportarImagem1 = add(Arquivos1, "ExportarImagem1", Text("Exportar imagem PNG…"));
  ExportarRelatorio1 = add(Arquivos1, "ExportarRelatorio1", Text("Exportar relatório…"));
  Arquivos1->setFont(font());
  Recentes1->setFont(font());

  Modelos1 = MainMenu1->addMenu(QStringLiteral("Modelos"));
  Modelos1->setObjectName(QStringLiteral("Modelos1"));
  TAV1 = add(Modelos1, "TAV1", QStringLiteral("TAV"));
  Cropane1 = add(Modelos1, "Cropane1", QStringLiteral("CREPANI"));
  ROSS1 = add(Modelos1, "ROSS1", QStringLiteral("ROSS"));
  // A drop-down menu is a window of its own and would not take the window's font by itself.
  Modelos1->setFont(font());

  Segmentacao1 = MainMenu1->addMenu(Text("Segmentação"));
  Segmentacao1->setObjectName(QStringLiteral("Segmentacao1"));
  // The Segmentação menu is made, but its entry is kept off the menu bar.
  Segmentacao1->menuAction()->setVisible(false);
}

void TForm1::BuildControls() {
  ClientArea = new QWidget(this);
  ClientArea->setObjectName(QStringLiteral("ClientArea"));
  ClientArea->setFixedSize(1170, 695);
  setCentralWidget(ClientArea);

  Panel1 =
      MakeLabel(ClientArea, "Panel1", "TAV - Índice de  Fragilidade Ambiental", 0, 0, 1170, 41);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFont(WindowFont(32, true));
  QPalette teal = Panel1->palette();
  teal.setColor(QPalette::WindowText, QColor(0, 128, 128));
  Panel1->setPalette(teal);

  // These buttons are children of the title panel, and their positions are within it.
  BitBtn3 = MakeButton(Panel1, "BitBtn3", "", ButtonIcon(ButtonPicture(bmZoomIn)), 24, 3, 41, 33);
  BitBtn8 = MakeButton(Panel1, "BitBtn8", "", ButtonIcon(ButtonPicture(bmZoomOut)), 64, 3, 41, 33);
  BtnAjustar = MakeButton(Panel1, "BtnAjustar", "Ajustar", QIcon(), 104, 3, 61, 33);
  // The title's font is the panel's own; its buttons keep the window's.
  for (QPushButton* button : {BitBtn3, BitBtn8, BtnAjustar}) button->setFont(font());

  HeaderControl1 = new QHeaderView(Qt::Horizontal, ClientArea);
  HeaderControl1->setObjectName(QStringLiteral("HeaderControl1"));
  HeaderControl1->setGeometry(0, 41, 1170, 8);

  GroupBox1 = Make<QGroupBox>(ClientArea, "GroupBox1", 8, 48, 809, 601);
  GroupBox1->setTitle(QStringLiteral("Mapa:"));
  GLSceneViewer1 = Make<MapViewer>(GroupBox1, "GLSceneViewer1", 8, 16, 793, 569);

  PageControl1 = Make<QTabWidget>(ClientArea, "PageControl1", 824, 56, 345, 553);
  BuildPages();

  ProgressBar1 = Make<QProgressBar>(ClientArea, "ProgressBar1", 8, 656, 809, 17);
  ProgressBar1->setOrientation(Qt::Horizontal);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 1);
  ProgressBar1->setValue(0);

  // LbCor comes before BitBtn9, which lies over it and covers it.
  LbCor = MakeLabel(ClientArea, "LbCor", "LbCor", 1096, 632, 28, 13);
  // Label4 stays hidden but still receives text through label_.
  Label4 = MakeLabel(ClientArea, "Label4", "Label4", 1072, 632, 32, 13);
  Label4->hide();
  Image1 = Make<QLabel>(ClientArea, "Image1", 1008, 544, 105, 105);
  Image1->hide();
  BitBtn9 = MakeButton(ClientArea, "BitBtn9", "Fechar Programa", ButtonIcon(ButtonPicture(bmDoor)),
                       832, 616, 329, 49);

  // The status bar is a child of the client area, not the window's own: placed at 676 with height
  // 19, it fills the last rows of the 695-pixel area.
  StatusBar1 = Make<QStatusBar>(ClientArea, "StatusBar1", 0, 676, 1170, 19);
  StatusBar1->setSizeGripEnabled(false);

  SavePictureDialog1 = new SavePictureDialog(this);
  SavePictureDialog1->setObjectName(QStringLiteral("SavePictureDialog1"));
}

// Each page owns its controls; std::tie assigns their pointers, one by one in order, to the
// window's members so handlers can reach them as fields.
void TForm1::BuildPages() {
  basinsPage_ = new BasinsPage;
  PageControl1->addTab(basinsPage_, Text("Bácias"));
  TabSheet1 = basinsPage_;
  BasinsPage& b = *basinsPage_;
  std::tie(Label1, BitBtn2, BitBtn1, BitBtn7, BitBtn4, Label2) =
      std::tie(b.Label1, b.BitBtn2, b.BitBtn1, b.BitBtn7, b.BitBtn4, b.Label2);
  std::tie(BtoTav, BtoCrepani, BtoRoss, BitBtn6, BtnCancelar) =
      std::tie(b.BtoTav, b.BtoCrepani, b.BtoRoss, b.BitBtn6, b.BtnCancelar);

  modelsPage_ = new ModelsPage;
  PageControl1->addTab(modelsPage_, QStringLiteral("Modelos"));
  TabSheet2 = modelsPage_;
  ModelsPage& m = *modelsPage_;
  std::tie(GroupBox2, RDTAV, RDRoss, RDCrepani, Label3) =
      std::tie(m.GroupBox2, m.RDTAV, m.RDRoss, m.RDCrepani, m.Label3);
  std::tie(DescricaoTAV, DescricaoROSS, DescricaoCrepani, BitBtn5) =
      std::tie(m.DescricaoTAV, m.DescricaoROSS, m.DescricaoCrepani, m.BitBtn5);

  TabSheet3 = new ParametersPage;
  PageControl1->addTab(TabSheet3, Text("Definir Parâmetros"));
  std::tie(GroupBox3, BtnEditarEstudo, BtnExecutar) =
      std::tie(TabSheet3->GroupBox3, TabSheet3->BtnEditarEstudo, TabSheet3->BtnExecutar);

  TabSheet4 = new ResultPage;
  PageControl1->addTab(TabSheet4, QStringLiteral("Resultado"));
  TabelaResultado = TabSheet4->TabelaResultado;
  LbIndice = TabSheet4->LbIndice;
  BtnSensibilidade = TabSheet4->BtnSensibilidade;
  // The window opens on the basins page.
  PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::ConnectCommands() {
  // Each connection binds the handler to its control, which is passed as the sender.
  const auto click = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { (this->*handler)(button); });
  };
  const auto trigger = [this](QAction* action, void (TForm1::*handler)(QObject*)) {
    connect(action, &QAction::triggered, this,
            [this, action, handler] { (this->*handler)(action); });
  };
  click(BitBtn2, &TForm1::BitBtn2Click);
  click(BitBtn1, &TForm1::BitBtn1Click);
  click(BitBtn7, &TForm1::BitBtn7Click);
  click(BitBtn4, &TForm1::BitBtn4Click);
  click(BtoTav, &TForm1::TAV1Click);
  click(BtoCrepani, &TForm1::Cropane1Click);
  click(BtoRoss, &TForm1::ROSS1Click);
  click(BitBtn6, &TForm1::BitBtn6Click);
  click(BitBtn3, &TForm1::BitBtn3Click);
  click(BitBtn8, &TForm1::BitBtn8Click);
  click(BtnAjustar, &TForm1::BtnAjustarClick);
  click(BitBtn9, &TForm1::BitBtn9Click);
  click(BtnCancelar, &TForm1::BtnCancelarClick);
  click(BtnEditarEstudo, &TForm1::BtnEditarEstudoClick);
  click(BtnExecutar, &TForm1::BtnExecutarClick);
  click(BtnSensibilidade, &TForm1::BtnSensibilidadeClick);
  trigger(TAV1, &TForm1::TAV1Click);
  trigger(Cropane1, &TForm1::Cropane1Click);
  trigger(ROSS1, &TForm1::ROSS1Click);
  trigger(NovoEstudo1, &TForm1::NovoEstudo1Click);
  trigger(AbrirEstudo1, &TForm1::AbrirEstudo1Click);
  trigger(ExportarMapa1, &TForm1::ExportarMapa1Click);
  trigger(ExportarTabela1, &TForm1::ExportarTabela1Click);
  trigger(ExportarImagem1, &TForm1::ExportarImagem1Click);
  trigger(ExportarRelatorio1, &TForm1::ExportarRelatorio1Click);
  // A radio button raises its event only when it becomes selected.
  const auto radio = [this](QRadioButton* button, void (TForm1::*handler)(QObject*)) {
    connect(button, &QRadioButton::toggled, this, [this, button, handler](bool on) {
      // A button switching off also raises toggled, which is ignored here.
      if (on) (this->*handler)(button);
    });
  };
  radio(RDTAV, &TForm1::RDTAVClick);
  radio(RDRoss, &TForm1::RDRossClick);
  radio(RDCrepani, &TForm1::RDCrepaniClick);

  GLSceneViewer1->SetCursorListener(
      [this](std::optional<MapView::TexturePoint> point) { CursorMoved(point); });
  connect(&pixelTimer_, &QTimer::timeout, this, [this] {
    // The cursor may have left the map before the timer fires; nothing is done then.
    if (!cursorPoint_) return;
    const QString pixel = shown_->PixelText(*cursorPoint_);
    // The pixel text is appended only when there is one; otherwise the note keeps the coordinates
    // CursorMoved set.
    if (!pixel.isEmpty()) cursorNote_ = shown_->Coordinates(*cursorPoint_) + Text(" — ") + pixel;
    ShowStatus();
  });
  connect(TabSheet4, &ResultPage::Chosen, this, [this](const QString& layer) {
    // An empty name from the result page means the study map itself rather than a layer's grades.
    ShowLayerGrades(layer.isEmpty() ? std::nullopt : std::optional(layer.toStdString()));
  });
  connect(session_, &StudySession::Changed, this, [this] {
    // A new study discarded unsaved leaves nothing on hand.
    StudyEditModel* edit = session_->Edit();
    // With no study, sourceName_ is empty and the status line says nothing is open.
    sourceName_ = edit ? QString::fromStdString(edit->Name()) : QString();
    TabSheet3->ShowSummary(session_->Edit());
    ShowStatus();
  });
  // Running from the editor does the same as pressing Executar.
  connect(session_, &StudySession::RunAsked, this, [this] { BtnExecutarClick(BtnExecutar); });
  connect(session_, &StudySession::Saved, this, [this](const QString& path) {
    RememberStudy(QFileInfo(path).absoluteFilePath());
    // The note says the previous file was kept under the same path with "~" appended, e.g.
    // estudo.toml~.
    statusNote_ = Text("estudo salvo; o anterior ficou em ") + path + QStringLiteral("~");
  });
}

RunOutlets TForm1::Outlets() { return RunOutlets{*progress_, *label_, picture_, *GLSceneViewer1}; }

void TForm1::Guarded(const std::function<void()>& work) {
  // A TavError is caught first so its path can be shown; any other std::exception shows only its
  // message, and other exceptions are not caught.
  try {
    work();
  } catch (const TavError& error) {
    errorBox_(this, ErrorBoxText(error.what(), error.Path()));
  } catch (const std::exception& error) {
    errorBox_(this, ErrorBoxText(error.what()));
  }
}

void TForm1::setVisible(bool visible) {
  QMainWindow::setVisible(visible);
  // The outer top-left corner, frame included, goes to (54, 4). Before it is
  // first shown the toolkit can only place the window's client area there.
  if (visible && !placed_ && windowHandle() != nullptr) {
    // Done once only, so a window the user has moved keeps its place when it is hidden and shown
    // again.
    placed_ = true;
    windowHandle()->setFramePosition(QPoint(54, 4));
  }
}

bool TForm1::event(QEvent* event) {
  // The first activation creates the raster slots. A bare X server without a
  // window manager may never activate the window, so the first show counts too.
  if (!activated_ && (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show)) {
    // activated_ makes FormActivate run once, whichever of the two events comes first.
    activated_ = true;
    FormActivate(this);
  }
  return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Unsaved changes to the study are asked about; nothing else is.
  if (!session_->MayLeave()) {
    event->ignore();
    return;
  }
  event->accept();
  // Accepting ends the whole application, not just this window.
  QCoreApplication::quit();
}

void TForm1::FormCreate(QObject*) {
  // Description 0 is TAV's, the radio button selected at start.
  modelsPage_->ShowDescription(0);
  GLSceneViewer1->SetTextureEnabled(false);
}

void TForm1::FormActivate(QObject*) {
  // A failure to create the slots is shown in an error box rather than thrown out of event().
  Guarded([] { TheLayerSet().CreateSlots(); });
}

void TForm1::LoadBuiltInBasin(BasinId basin) {
  // Refused while a run works, or when the user cancels the save question.
  if (runner_->Running() || !session_->MayLeave()) return;
  // The basin is loaded before the study is forgotten: if LoadBasin throws, the study stays on
  // hand and the error is shown.
  Guarded([this, basin] {
    LoadBasin(basin);
    ForgetStudy(Text(BasinCatalog::Entry(basin).caption));
  });
  // The status line is refreshed even after an error.
  ShowStatus();
}

void TForm1::BitBtn2Click(QObject*) { LoadBuiltInBasin(bnBelem); }

void TForm1::BitBtn1Click(QObject*) { LoadBuiltInBasin(bnCotia); }

void TForm1::BitBtn7Click(QObject*) { LoadBuiltInBasin(bnIrai); }

void TForm1::TAV1Click(QObject*) { ModelCommand(fmTav); }

void TForm1::Cropane1Click(QObject*) { ModelCommand(fmCrepani); }

void TForm1::ROSS1Click(QObject*) { ModelCommand(fmRoss); }

std::vector<std::string> TForm1::StudyFiles() const {
  // The map file comes first; with a study, its file and each layer that has one follow.
  std::vector<std::string> files{shown_->Path()};
  if (const auto& study = shown_->StudyOfMap()) {
    files.push_back(study->path);
    for (const auto& layer : study->layers) {
      if (layer) files.push_back(layer->path);
    }
  }
  return files;
}

void TForm1::BitBtn6Click(QObject*) {
  Guarded([this] {
    // Cancelling the dialog ends the command with nothing written.
    if (!SavePictureDialog1->Execute(this)) return;
    // ".bmp" is appended whatever the name already ends in.
    const QString name = SavePictureDialog1->FileName() + QStringLiteral(".bmp");
    const std::string path = PathBytes(name);
    if (shown_->HasStudyMap()) {
      // The picture of the study map shown.
      RefuseOutputThatIsAnInput(path, StudyFiles());
      shown_->Picture().SaveBmp(path);
      return;
    }
    // Without a study map, the basin's result map is saved, checked against the files the layer
    // set loaded.
    RefuseOutputThatIsAnInput(path, LoadedFiles(TheLayerSet()));
    TheLayerSet().ResultMap().SaveBmp(path);
  });
}

void TForm1::BitBtn3Click(QObject*) { GLSceneViewer1->ZoomIn(); }

void TForm1::BtnAjustarClick(QObject*) { GLSceneViewer1->Fit(); }

void TForm1::BitBtn8Click(QObject*) { GLSceneViewer1->ZoomOut(); }

void TForm1::RDTAVClick(QObject*) {
  // The description index follows the radio button: TAV 0, ROSS 1, CREPANI 2.
  if (RDTAV->isChecked()) modelsPage_->ShowDescription(0);
}

void TForm1::RDRossClick(QObject*) {
  if (RDRoss->isChecked()) modelsPage_->ShowDescription(1);
}

void TForm1::RDCrepaniClick(QObject*) {
  if (RDCrepani->isChecked()) modelsPage_->ShowDescription(2);
}

void TForm1::BitBtn9Click(QObject*) {
  // The program quits only when there are no unsaved changes to lose, or the user has saved or
  // discarded them.
  if (session_->MayLeave()) QCoreApplication::quit();
}

// sourceName_ is set for a loaded basin and for a study on hand alike.
bool TForm1::BasinLoaded() const { return !sourceName_.isEmpty(); }

void TForm1::ForgetStudy(const QString& basinName) {
  // Forget emits Changed, whose handler clears sourceName_; the basin name is set only afterwards,
  // so it survives.
  session_->Forget();
  sourceName_ = basinName;
  statusNote_.clear();
}

std::unique_ptr<Study> TForm1::LoadedStudy() const {
  // Null both without a study and when the fields are not yet a study; that TavError is swallowed.
  if (!session_->Edit()) return nullptr;
  try {
    return std::make_unique<Study>(session_->Edit()->ToStudy());
  } catch (const TavError&) {
    return nullptr;
  }
}

const std::string& TForm1::StudyMapPath() const { return shown_->Path(); }

void TForm1::ShowStatus() {
  // With sourceName_ "Cotia", shownModel_ "TAV" and mapSource_ "Cotia", the text is "Cotia — mapa
  // do modelo TAV"; a different mapSource_ adds " de" and its name.
  QString text = sourceName_.isEmpty() ? Text("Nenhuma bacia ou estudo aberto") : sourceName_;
  if (!shownModel_.isEmpty()) {
    text += Text(" — mapa do modelo ") + shownModel_;
    if (mapSource_ != sourceName_) text += Text(" de ") + mapSource_;
  }
  if (!statusNote_.isEmpty()) text += Text(" — ") + statusNote_;
  if (!cursorNote_.isEmpty()) text += Text("   [") + cursorNote_ + Text("]");
  StatusBar1->showMessage(text);
}

void TForm1::CursorMoved(std::optional<MapView::TexturePoint> point) {
  cursorPoint_ = point;
  // No point, or a map without coordinates, gives an empty note.
  const QString note = point ? shown_->Coordinates(*point) : QString();
  // The class and index wait until the cursor rests: they are worked out from the layers.
  if (point && !note.isEmpty()) pixelTimer_.start();
  // After the timer has added the pixel text the notes differ, so a small move falls back to
  // coordinates alone until the timer fires again.
  if (note == cursorNote_) return;
  cursorNote_ = note;
  ShowStatus();
}

void TForm1::BtnSensibilidadeClick(QObject*) {
  // It needs a study map with its study and model, and no run under way; otherwise the click does
  // nothing.
  if (runner_->Running() || !shown_->HasStudyMap() || !shown_->StudyOfMap() || !shown_->Model())
    return;
  Guarded([&] {
    SensitivityReport report;
    // A false result ends the command without a dialog.
    if (!ComputeWeightSensitivity(this, shown_->StudyOfMap(), *shown_->Model(), shown_->Path(),
                                  report))
      return;
    auto* dialog = new SensitivityDialog(this, report);
    // The dialog is not modal and deletes itself when closed, so nothing has to keep it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
  });
}

void TForm1::UpdateActions() {
  const bool running = runner_->Running();
  // A map showing one layer's grades does not count: these exports and the sensitivity need the
  // study map itself.
  const bool studyMap = shown_->HasStudyMap() && !shown_->GradesOf();
  ExportarMapa1->setEnabled(!running && studyMap);
  ExportarTabela1->setEnabled(!running && studyMap);
  BtnSensibilidade->setEnabled(!running && studyMap);
  ExportarRelatorio1->setEnabled(!running && studyMap);
  // A PNG picture can also be taken of a basin model map, which sets shownModel_.
  ExportarImagem1->setEnabled(!running && (studyMap || !shownModel_.isEmpty()));
  for (QAction* action : {AbrirEstudo1, NovoEstudo1}) action->setEnabled(!running);
  // Editing and running need a study on hand.
  for (QPushButton* button : {BtnEditarEstudo, BtnExecutar})
    button->setEnabled(!running && session_->Edit() != nullptr);
}

void TForm1::SetRunning(bool running) {
  for (QPushButton* control : basinsPage_->Commands()) control->setEnabled(!running);
  for (QAction* action : {TAV1, Cropane1, ROSS1}) action->setEnabled(!running);
  // Cancelar is shown and enabled only while a run works.
  BtnCancelar->setVisible(running);
  BtnCancelar->setEnabled(running);
  TabSheet4->CbMostrar->setEnabled(!running);
  UpdateRecentMenu();
  UpdateActions();
}

bool TForm1::StudyRunning() const { return runner_->Running(); }

bool TForm1::StudyCancelRequested() const { return runner_->CancelRequested(); }
