#include "un_TAV.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QWindow>

#include "BasinCatalog.h"
#include "ButtonPictures.h"
#include "Descriptions.h"
#include "FileLayer.h"
#include "LayerSet.h"
#include "MapViewer.h"
#include "Models.h"
#include "SavePictureDialog.h"

namespace {

// The window's font everywhere unless a control has its own: a sans font of
// 11 pixels character height (8 points at 96 dots per inch).
const QString kFontFamily = QStringLiteral("Liberation Sans");

QFont WindowFont(int pixelSize, bool bold) {
  QFont font(kFontFamily);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

template <typename Widget>
Widget* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top,
                  int width, int height) {
  auto* label = Make<QLabel>(parent, name, left, top, width, height);
  label->setTextFormat(Qt::PlainText);
  label->setText(Text(caption));
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const QIcon& icon,
                        int left, int top, int width, int height) {
  auto* button = Make<QPushButton>(parent, name, left, top, width, height);
  button->setText(Text(caption));
  button->setIcon(icon);
  button->setIconSize(QSize(kGlyphSize, kGlyphSize));
  button->setAutoDefault(false);
  return button;
}

QPlainTextEdit* MakeDescription(QWidget* parent, const char* name, const QString& text, int top,
                                bool scrollBars) {
  auto* box = Make<QPlainTextEdit>(parent, name, 8, top, 321, 393);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Tab stops every half inch.
  box->setTabStopDistance(48);
  const Qt::ScrollBarPolicy policy = scrollBars ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  box->setHorizontalScrollBarPolicy(policy);
  box->setVerticalScrollBarPolicy(policy);
  box->setPlainText(text);
  return box;
}

void ShowErrorBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
}

}  // namespace

QString ErrorBoxText(const std::string& message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return QString::fromStdString(text);
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), errorBox_(&ShowErrorBox) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Vizaz: Quelmira - TAV"));
  // Tool window: small title bar with a close box only.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(WindowFont(11, false));

  BuildMenu();
  BuildControls();
  ConnectCommands();

  // The window takes the size of its menu bar and client area and keeps it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  move(54, 4);

  progress_ = std::make_unique<ProgressBarOutlet>(ProgressBar1);
  label_ = std::make_unique<LabelTextOutlet>(Label4);

  FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::BuildMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  setMenuBar(MainMenu1);

  Arquivos1 = MainMenu1->addMenu(QStringLiteral("Arquivos"));
  Arquivos1->setObjectName(QStringLiteral("Arquivos1"));
  Arquivos1->menuAction()->setVisible(false);

  Modelos1 = MainMenu1->addMenu(QStringLiteral("Modelos"));
  Modelos1->setObjectName(QStringLiteral("Modelos1"));
  TAV1 = Modelos1->addAction(QStringLiteral("TAV"));
  TAV1->setObjectName(QStringLiteral("TAV1"));
  Cropane1 = Modelos1->addAction(QStringLiteral("CREPANI"));
  Cropane1->setObjectName(QStringLiteral("Cropane1"));
  ROSS1 = Modelos1->addAction(QStringLiteral("ROSS"));
  ROSS1->setObjectName(QStringLiteral("ROSS1"));
  // A drop-down menu is a window of its own and would not take the window's font by itself.
  Modelos1->setFont(font());

  Segmentacao1 = MainMenu1->addMenu(Text("Segmentação"));
  Segmentacao1->setObjectName(QStringLiteral("Segmentacao1"));
  Segmentacao1->menuAction()->setVisible(false);
}

void TForm1::BuildControls() {
  ClientArea = new QWidget(this);
  ClientArea->setObjectName(QStringLiteral("ClientArea"));
  ClientArea->setFixedSize(1170, 695);
  setCentralWidget(ClientArea);

  Panel1 = MakeLabel(ClientArea, "Panel1", "TAV - Índice de  Fragilidade Ambiental", 0, 0, 1170, 41);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFont(WindowFont(32, true));
  QPalette teal = Panel1->palette();
  teal.setColor(QPalette::WindowText, QColor(0, 128, 128));
  Panel1->setPalette(teal);

  BitBtn3 = MakeButton(Panel1, "BitBtn3", "", ButtonIcon(ButtonPicture(bmZoomIn)), 24, 3, 41, 33);
  BitBtn8 = MakeButton(Panel1, "BitBtn8", "", ButtonIcon(ButtonPicture(bmZoomOut)), 64, 3, 41, 33);
  // The title's font is the panel's own; its buttons keep the window's.
  BitBtn3->setFont(font());
  BitBtn8->setFont(font());

  HeaderControl1 = new QHeaderView(Qt::Horizontal, ClientArea);
  HeaderControl1->setObjectName(QStringLiteral("HeaderControl1"));
  HeaderControl1->setGeometry(0, 41, 1170, 8);

  GroupBox1 = Make<QGroupBox>(ClientArea, "GroupBox1", 8, 48, 809, 601);
  GroupBox1->setTitle(QStringLiteral("Mapa:"));
  GLSceneViewer1 = Make<MapViewer>(GroupBox1, "GLSceneViewer1", 8, 16, 793, 569);

  PageControl1 = Make<QTabWidget>(ClientArea, "PageControl1", 824, 56, 345, 553);
  BuildBasinPage();
  BuildModelsPage();
  BuildParametersPage();
  PageControl1->setCurrentWidget(TabSheet1);

  ProgressBar1 = Make<QProgressBar>(ClientArea, "ProgressBar1", 8, 656, 809, 17);
  ProgressBar1->setOrientation(Qt::Horizontal);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 1);
  ProgressBar1->setValue(0);

  // LbCor comes before BitBtn9, which lies over it and covers it.
  LbCor = MakeLabel(ClientArea, "LbCor", "LbCor", 1096, 632, 28, 13);
  Label4 = MakeLabel(ClientArea, "Label4", "Label4", 1072, 632, 32, 13);
  Label4->hide();
  Image1 = Make<QLabel>(ClientArea, "Image1", 1008, 544, 105, 105);
  Image1->hide();
  BitBtn9 = MakeButton(ClientArea, "BitBtn9", "Fechar Programa", ButtonIcon(ButtonPicture(bmDoor)),
                       832, 616, 329, 49);

  StatusBar1 = Make<QStatusBar>(ClientArea, "StatusBar1", 0, 676, 1170, 19);
  StatusBar1->setSizeGripEnabled(false);

  SavePictureDialog1 = new SavePictureDialog(this);
  SavePictureDialog1->setObjectName(QStringLiteral("SavePictureDialog1"));
}

void TForm1::BuildBasinPage() {
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  PageControl1->addTab(TabSheet1, Text("Bácias"));

  const QFont heading = WindowFont(16, true);
  QPalette grey = TabSheet1->palette();
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));

  Label1 = MakeLabel(TabSheet1, "Label1", "Bacias:", 8, 16, 60, 20);
  Label1->setFont(heading);
  Label1->setPalette(grey);

  const QIcon folder = ButtonIcon(ButtonPicture(bmFolder));
  BitBtn2 = MakeButton(TabSheet1, "BitBtn2", "Bacia do Rio Belém", folder, 8, 40, 313, 41);
  BitBtn1 = MakeButton(TabSheet1, "BitBtn1", "Bacia do Rio Cotia", folder, 8, 80, 313, 41);
  BitBtn7 = MakeButton(TabSheet1, "BitBtn7", "Bacia do Rio Iraí", folder, 8, 120, 313, 41);
  BitBtn4 = MakeButton(TabSheet1, "BitBtn4", "     Nova Bacia", folder, 8, 160, 313, 41);

  Label2 = MakeLabel(TabSheet1, "Label2", "Modelos:", 8, 224, 73, 20);
  Label2->setFont(heading);
  Label2->setPalette(grey);

  const QIcon tick = ButtonIcon(ButtonPicture(bmTick));
  BtoTav = MakeButton(TabSheet1, "BtoTav", "           TAV", tick, 8, 248, 313, 41);
  BtoCrepani = MakeButton(TabSheet1, "BtoCrepani", "  CREPANI", tick, 8, 288, 313, 41);
  BtoRoss = MakeButton(TabSheet1, "BtoRoss", "     ROSS", tick, 8, 328, 313, 41);

  BitBtn6 = MakeButton(TabSheet1, "BitBtn6", "Salvar Mapa", ButtonIcon(ButtonPicture(bmFloppy)),
                       8, 408, 313, 41);

  QWidget::setTabOrder(BitBtn1, BitBtn2);
  QWidget::setTabOrder(BitBtn2, BtoTav);
  QWidget::setTabOrder(BtoTav, BitBtn4);
  QWidget::setTabOrder(BitBtn4, BitBtn6);
  QWidget::setTabOrder(BitBtn6, BitBtn7);
  QWidget::setTabOrder(BitBtn7, BtoCrepani);
  QWidget::setTabOrder(BtoCrepani, BtoRoss);
}

void TForm1::BuildModelsPage() {
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Modelos"));

  GroupBox2 = Make<QGroupBox>(TabSheet2, "GroupBox2", 8, 8, 321, 105);
  GroupBox2->setTitle(QStringLiteral("Modelos"));
  RDTAV = Make<QRadioButton>(GroupBox2, "RDTAV", 16, 24, 113, 17);
  RDTAV->setText(QStringLiteral("Modelo TAV"));
  RDTAV->setChecked(true);
  RDRoss = Make<QRadioButton>(GroupBox2, "RDRoss", 16, 48, 113, 17);
  RDRoss->setText(QStringLiteral("Modelo ROSS"));
  RDCrepani = Make<QRadioButton>(GroupBox2, "RDCrepani", 16, 72, 113, 17);
  RDCrepani->setText(QStringLiteral("Modelo CREPANI"));

  Label3 = MakeLabel(TabSheet2, "Label3", "Descrição:", 16, 128, 51, 13);

  DescricaoTAV = MakeDescription(TabSheet2, "DescricaoTAV", DescriptionTextTav(), 144, false);
  DescricaoROSS = MakeDescription(TabSheet2, "DescricaoROSS", DescriptionTextRoss(), 144, true);
  DescricaoCrepani =
      MakeDescription(TabSheet2, "DescricaoCrepani", DescriptionTextCrepani(), 136, true);

  BitBtn5 = Make<QPushButton>(TabSheet2, "BitBtn5", 8, 120, 75, 25);
  BitBtn5->hide();
}

void TForm1::BuildParametersPage() {
  TabSheet3 = new QWidget;
  TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
  PageControl1->addTab(TabSheet3, Text("Definir Parâmetros"));
  GroupBox3 = Make<QGroupBox>(TabSheet3, "GroupBox3", 8, 8, 321, 513);
  GroupBox3->hide();
}

void TForm1::ConnectCommands() {
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(BitBtn2); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(BitBtn1); });
  connect(BitBtn7, &QPushButton::clicked, this, [this] { BitBtn7Click(BitBtn7); });
  connect(BtoTav, &QPushButton::clicked, this, [this] { TAV1Click(BtoTav); });
  connect(TAV1, &QAction::triggered, this, [this] { TAV1Click(TAV1); });
  connect(BtoCrepani, &QPushButton::clicked, this, [this] { Cropane1Click(BtoCrepani); });
  connect(Cropane1, &QAction::triggered, this, [this] { Cropane1Click(Cropane1); });
  connect(BtoRoss, &QPushButton::clicked, this, [this] { ROSS1Click(BtoRoss); });
  connect(ROSS1, &QAction::triggered, this, [this] { ROSS1Click(ROSS1); });
  connect(BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(BitBtn6); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(BitBtn3); });
  connect(BitBtn8, &QPushButton::clicked, this, [this] { BitBtn8Click(BitBtn8); });
  connect(BitBtn9, &QPushButton::clicked, this, [this] { BitBtn9Click(BitBtn9); });
  // A radio button raises its event only when it becomes selected.
  connect(RDTAV, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RDTAVClick(RDTAV);
  });
  connect(RDRoss, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RDRossClick(RDRoss);
  });
  connect(RDCrepani, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RDCrepaniClick(RDCrepani);
  });
}

RunOutlets TForm1::Outlets() { return RunOutlets{*progress_, *label_, picture_, *GLSceneViewer1}; }

void TForm1::Guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    errorBox_(this, ErrorBoxText(error.what()));
  }
}

void TForm1::setVisible(bool visible) {
  QMainWindow::setVisible(visible);
  // The outer top-left corner, frame included, goes to (54, 4). Before it is
  // first shown the toolkit can only place the window's client area there.
  if (visible && !placed_ && windowHandle() != nullptr) {
    placed_ = true;
    windowHandle()->setFramePosition(QPoint(54, 4));
  }
}

bool TForm1::event(QEvent* event) {
  // The first activation creates the raster slots. A bare X server without a
  // window manager may never activate the window, so the first show counts too.
  if (!activated_ && (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show)) {
    activated_ = true;
    FormActivate(this);
  }
  return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  event->accept();
  QCoreApplication::quit();
}

void TForm1::FormCreate(QObject*) {
  DescricaoTAV->setVisible(true);
  DescricaoROSS->setVisible(false);
  DescricaoCrepani->setVisible(false);
  GLSceneViewer1->SetTextureEnabled(false);
}

void TForm1::FormActivate(QObject*) {
  Guarded([] { TheLayerSet().CreateSlots(); });
}

void TForm1::BitBtn2Click(QObject*) {
  Guarded([] { LoadBasin(bnBelem); });
}

void TForm1::BitBtn1Click(QObject*) {
  Guarded([] { LoadBasin(bnCotia); });
}

void TForm1::BitBtn7Click(QObject*) {
  Guarded([] { LoadBasin(bnIrai); });
}

void TForm1::TAV1Click(QObject*) {
  Guarded([this] { RunModel(fmTav, TheLayerSet(), Outlets()); });
  progress_->Flush();
}

void TForm1::Cropane1Click(QObject*) {
  Guarded([this] { RunModel(fmCrepani, TheLayerSet(), Outlets()); });
  progress_->Flush();
}

void TForm1::ROSS1Click(QObject*) {
  Guarded([this] { RunModel(fmRoss, TheLayerSet(), Outlets()); });
  progress_->Flush();
}

void TForm1::BitBtn6Click(QObject*) {
  Guarded([this] {
    if (!SavePictureDialog1->Execute(this)) return;
    // ".bmp" is appended whatever the name already ends in.
    const QString name = SavePictureDialog1->FileName() + QStringLiteral(".bmp");
    const std::string path = QFile::encodeName(name).toStdString();
    RefuseOutputThatIsAnInput(path, LoadedFiles(TheLayerSet()));
    TheLayerSet().ResultMap().SaveBmp(path);
  });
}

void TForm1::BitBtn3Click(QObject*) { GLSceneViewer1->ZoomIn(); }

void TForm1::BitBtn8Click(QObject*) { GLSceneViewer1->ZoomOut(); }

void TForm1::RDTAVClick(QObject*) {
  if (!RDTAV->isChecked()) return;
  DescricaoTAV->setVisible(true);
  DescricaoROSS->setVisible(false);
  DescricaoCrepani->setVisible(false);
}

void TForm1::RDRossClick(QObject*) {
  if (!RDRoss->isChecked()) return;
  DescricaoTAV->setVisible(false);
  DescricaoROSS->setVisible(true);
  DescricaoCrepani->setVisible(false);
}

void TForm1::RDCrepaniClick(QObject*) {
  if (!RDCrepani->isChecked()) return;
  DescricaoTAV->setVisible(false);
  DescricaoROSS->setVisible(false);
  DescricaoCrepani->setVisible(true);
}

void TForm1::BitBtn9Click(QObject*) { QCoreApplication::quit(); }
