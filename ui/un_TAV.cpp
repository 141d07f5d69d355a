#include "un_TAV.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "BasinCatalog.h"
#include "ButtonPictures.h"
#include "Descriptions.h"
#include "FileLayer.h"
#include "HexColour.h"
#include "LayerSet.h"
#include "MapMetadata.h"
#include "MapPreview.h"
#include "MapSheet.h"
#include "MapViewer.h"
#include "ModelCatalog.h"
#include "Models.h"
#include "SavePictureDialog.h"
#include "StudyEngine.h"
#include "StudyFile.h"
#include "StudyLayers.h"
#include "StudyWriter.h"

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

QString RunExportDialog(QWidget* parent, const QString& caption, const QString& filter,
                        QString* chosenFilter) {
  return QFileDialog::getSaveFileName(parent, caption, QString(), filter, chosenFilter);
}

// The table's forms, as "Exportar tabela" offers them.
const QString kPlainCsvFilter = QStringLiteral("CSV (*.csv)");
const QString kBrazilianCsvFilter =
    QString::fromUtf8("CSV para planilha em português: ponto e vírgula, vírgula decimal (*.csv)");
const QString kWorkbookFilter = QStringLiteral("Excel (*.xlsx)");

constexpr int kRecentStudies = 6;
const QString kRecentKey = QStringLiteral("estudosRecentes");
// The "Modelo" choice of a study's own [model] table; the built-in models are their own numbers.
constexpr int kOwnModelChoice = -1;

// A study file, or any file of a basin folder (its folder is the basin).
QString RunOpenDialog(QWidget* parent) {
  QFileDialog dialog(parent, Text("Abrir estudo ou bacia"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({Text("Estudos e bacias (*.toml *.bmp)"), Text("Estudos (*.toml)"),
                         Text("Bacias: qualquer camada da pasta (*.bmp)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString ModelCaption(FragilityModel model) { return QString::fromUtf8(ModelOf(model).caption); }

// The model of a study run as the status line names it.
QString RunModelCaption(const StudyRunModel& model) {
  return model.builtIn ? ModelCaption(*model.builtIn) : Text("próprio do estudo");
}

// A class's colour cell: the colour, and its text legible on it.
void PaintColourCell(QTableWidgetItem* item, const QColor& colour) {
  item->setBackground(colour);
  const int luma = (299 * colour.red() + 587 * colour.green() + 114 * colour.blue()) / 1000;
  item->setForeground(luma < 128 ? QColor(Qt::white) : QColor(Qt::black));
}

// A class's colour cell holds "#rrggbb", as the study file writes it.
QString CellText(const QColor& colour) {
  return QString::fromStdString(HexColour(static_cast<std::uint8_t>(colour.red()),
                                          static_cast<std::uint8_t>(colour.green()),
                                          static_cast<std::uint8_t>(colour.blue())));
}
// The colour of a cell's "#rrggbb"; an invalid colour for any other text.
QColor CellColour(const QString& text) {
  const auto rgb = ParseHexColour(text.toStdString());
  return rgb ? QColor((*rgb)[0], (*rgb)[1], (*rgb)[2]) : QColor();
}

QString PathText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// A swatch of the class colour, and a bar of `share` (0 to 1) of its width.
QPixmap Swatch(const QColor& colour) {
  QPixmap pixmap(14, 14);
  pixmap.fill(colour);
  QPainter painter(&pixmap);
  painter.setPen(QColor(96, 96, 96));
  painter.drawRect(0, 0, 13, 13);
  return pixmap;
}

QPixmap Bar(const QColor& colour, double share) {
  constexpr int kWidth = 60;
  QPixmap pixmap(kWidth, 12);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  const int filled = static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * (kWidth - 2)));
  painter.fillRect(1, 1, filled, 10, colour);
  painter.setPen(QColor(160, 160, 160));
  painter.drawRect(0, 0, kWidth - 1, 11);
  return pixmap;
}

QColor ColourOf(Colour colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

}  // namespace

// The legend and area table of the page "Resultado": one row per class.
namespace {

struct ResultLine {
  QString name;
  QColor colour;
  std::uint64_t pixels = 0;
  std::optional<double> hectares;
  std::optional<double> percent;
};

void FillResultTable(QTableWidget* table, const std::vector<ResultLine>& lines) {
  table->clearContents();
  table->setRowCount(static_cast<int>(lines.size()));
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    const ResultLine& line = lines[static_cast<std::size_t>(row)];
    auto* name = new QTableWidgetItem(Swatch(line.colour), line.name);
    name->setToolTip(line.name);
    auto* pixels = new QTableWidgetItem(QString::number(line.pixels));
    auto* hectares =
        new QTableWidgetItem(line.hectares ? QString::number(*line.hectares, 'f', 4) : QString());
    auto* percent =
        new QTableWidgetItem(line.percent ? QString::number(*line.percent, 'f', 2) : QString());
    auto* bar = new QTableWidgetItem;
    if (line.percent) bar->setData(Qt::DecorationRole, Bar(line.colour, *line.percent / 100));
    for (QTableWidgetItem* item : {pixels, hectares, percent}) {
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    int column = 0;
    for (QTableWidgetItem* item : {name, pixels, hectares, percent, bar}) {
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      table->setItem(row, column++, item);
    }
  }
  table->resizeColumnsToContents();
  // A long class name is cut short (whole in its tip), so the figures stay in view.
  table->setColumnWidth(0, std::min(table->columnWidth(0), 130));
}

}  // namespace

QString ErrorBoxText(const std::string& message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return QString::fromStdString(text);
}

QString ErrorBoxText(const std::string& message, const std::string& path) {
  QString text = ErrorBoxText(message);
  if (!path.empty()) text += QLatin1Char('\n') + PathText(path);
  return text;
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      errorBox_(&ShowErrorBox),
      openDialog_(&RunOpenDialog),
      exportDialog_(&RunExportDialog) {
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
  ShowStatus();
  UpdateRecentMenu();
  UpdateExports();
}

TForm1::~TForm1() {
  // A run still working is stopped; its map is not written.
  if (worker_.joinable()) {
    cancel_ = true;
    worker_.join();
  }
}

void TForm1::BuildMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  setMenuBar(MainMenu1);

  Arquivos1 = MainMenu1->addMenu(QStringLiteral("Arquivos"));
  Arquivos1->setObjectName(QStringLiteral("Arquivos1"));
  AbrirEstudo1 = Arquivos1->addAction(Text("Abrir estudo…"));
  AbrirEstudo1->setObjectName(QStringLiteral("AbrirEstudo1"));
  Recentes1 = Arquivos1->addMenu(Text("Estudos recentes"));
  Recentes1->setObjectName(QStringLiteral("Recentes1"));
  Arquivos1->addSeparator();
  ExportarMapa1 = Arquivos1->addAction(Text("Exportar mapa GeoTIFF…"));
  ExportarMapa1->setObjectName(QStringLiteral("ExportarMapa1"));
  ExportarTabela1 = Arquivos1->addAction(Text("Exportar tabela de áreas…"));
  ExportarTabela1->setObjectName(QStringLiteral("ExportarTabela1"));
  ExportarImagem1 = Arquivos1->addAction(Text("Exportar imagem PNG…"));
  ExportarImagem1->setObjectName(QStringLiteral("ExportarImagem1"));
  ExportarRelatorio1 = Arquivos1->addAction(Text("Exportar relatório…"));
  ExportarRelatorio1->setObjectName(QStringLiteral("ExportarRelatorio1"));
  Arquivos1->setFont(font());
  Recentes1->setFont(font());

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

  Panel1 =
      MakeLabel(ClientArea, "Panel1", "TAV - Índice de  Fragilidade Ambiental", 0, 0, 1170, 41);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFont(WindowFont(32, true));
  QPalette teal = Panel1->palette();
  teal.setColor(QPalette::WindowText, QColor(0, 128, 128));
  Panel1->setPalette(teal);

  BitBtn3 = MakeButton(Panel1, "BitBtn3", "", ButtonIcon(ButtonPicture(bmZoomIn)), 24, 3, 41, 33);
  BitBtn8 = MakeButton(Panel1, "BitBtn8", "", ButtonIcon(ButtonPicture(bmZoomOut)), 64, 3, 41, 33);
  BtnAjustar = MakeButton(Panel1, "BtnAjustar", "Ajustar", QIcon(), 104, 3, 61, 33);
  // The title's font is the panel's own; its buttons keep the window's.
  BitBtn3->setFont(font());
  BitBtn8->setFont(font());
  BtnAjustar->setFont(font());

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
  BuildResultPage();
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

  BitBtn6 = MakeButton(TabSheet1, "BitBtn6", "Salvar Mapa", ButtonIcon(ButtonPicture(bmFloppy)), 8,
                       408, 313, 41);
  // In the gap between the model buttons and "Salvar Mapa", only while a study run works.
  BtnCancelar = MakeButton(TabSheet1, "BtnCancelar", "Cancelar", QIcon(), 8, 371, 313, 35);
  BtnCancelar->hide();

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

  PainelEstudo = Make<QWidget>(TabSheet3, "PainelEstudo", 0, 0, 337, 525);
  MakeLabel(PainelEstudo, "LbNome", "Nome:", 8, 12, 50, 16);
  EdNome = Make<QLineEdit>(PainelEstudo, "EdNome", 60, 8, 269, 22);
  MakeLabel(PainelEstudo, "LbModelo", "Modelo:", 8, 40, 50, 16);
  CbModelo = Make<QComboBox>(PainelEstudo, "CbModelo", 60, 36, 269, 22);
  for (const BuiltInModel& model : BuiltInModels()) {
    CbModelo->addItem(ModelCaption(model.model), static_cast<int>(model.model));
  }
  MakeLabel(PainelEstudo, "LbCamadas",
            "Camadas (arquivos relativos ao estudo; vazio: sem a camada):", 8, 68, 321, 16);
  TabelaCamadas = Make<QTableWidget>(PainelEstudo, "TabelaCamadas", 8, 86, 321, 180);
  TabelaCamadas->verticalHeader()->setDefaultSectionSize(20);  // the seven layers in view
  TabelaCamadas->setColumnCount(5);
  TabelaCamadas->setHorizontalHeaderLabels(
      {Text("Camada"), Text("Arquivo"), Text("Banda"), Text("Peso"), Text("Regras")});
  TabelaCamadas->verticalHeader()->hide();
  TabelaCamadas->setRowCount(kLayerKindCount);
  TabelaCamadas->setColumnWidth(0, 105);
  TabelaCamadas->setColumnWidth(1, 110);
  TabelaCamadas->setColumnWidth(2, 40);
  for (int k = 0; k < kLayerKindCount; ++k) {
    auto* role =
        new QTableWidgetItem(QString::fromLatin1(StudyRoleName(static_cast<LayerKind>(k))));
    role->setFlags(Qt::ItemIsEnabled);
    TabelaCamadas->setItem(k, 0, role);
    for (int column = 1; column < 5; ++column)
      TabelaCamadas->setItem(k, column, new QTableWidgetItem);
    TabelaCamadas->item(k, 4)->setToolTip(
        Text("Regras de reclassificação: [de, até) -> nota; ... ou código -> nota; ...\n"
             "Ex.: [0, 6) -> 1; [6, 12) -> 2; [12, inf) -> 3   ou   LVA -> 1; PVA -> 2\n"
             "Vazio: os valores da camada já são as notas."));
  }
  TabelaCamadas->setColumnWidth(3, 45);
  TabelaCamadas->setColumnWidth(4, 220);
  MakeLabel(PainelEstudo, "LbClasses", "Classes do modelo do estudo:", 8, 270, 250, 16);
  BtnMaisClasse = Make<QPushButton>(PainelEstudo, "BtnMaisClasse", 281, 268, 22, 18);
  BtnMaisClasse->setText(QStringLiteral("+"));
  BtnMaisClasse->setToolTip(Text("Dividir a classe escolhida em duas"));
  BtnMenosClasse = Make<QPushButton>(PainelEstudo, "BtnMenosClasse", 307, 268, 22, 18);
  BtnMenosClasse->setText(Text("−"));
  BtnMenosClasse->setToolTip(Text("Remover a classe escolhida"));
  TabelaClasses = Make<QTableWidget>(PainelEstudo, "TabelaClasses", 8, 288, 321, 126);
  TabelaClasses->verticalHeader()->setDefaultSectionSize(20);
  TabelaClasses->setColumnCount(4);
  TabelaClasses->setHorizontalHeaderLabels({Text("De"), Text("Até"), Text("Nome"), Text("Cor")});
  TabelaClasses->verticalHeader()->hide();
  TabelaClasses->setColumnWidth(0, 50);
  TabelaClasses->setColumnWidth(1, 50);
  TabelaClasses->setColumnWidth(2, 130);
  TabelaClasses->setColumnWidth(3, 70);
  LbMotivo = MakeLabel(PainelEstudo, "LbMotivo", "", 8, 416, 321, 30);
  LbMotivo->setWordWrap(true);
  QPalette red = LbMotivo->palette();
  red.setColor(QPalette::WindowText, QColor(176, 0, 0));
  LbMotivo->setPalette(red);
  BtnExecutar = MakeButton(PainelEstudo, "BtnExecutar", "Executar",
                           ButtonIcon(ButtonPicture(bmTick)), 8, 448, 153, 34);
  BtnSalvarEstudo = MakeButton(PainelEstudo, "BtnSalvarEstudo", "Salvar estudo",
                               ButtonIcon(ButtonPicture(bmFloppy)), 168, 448, 161, 34);
  LbComentarios = MakeLabel(
      PainelEstudo, "LbComentarios",
      "\"Salvar estudo\" reescreve o arquivo sem os comentários e na ordem do programa; o "
      "anterior fica como ESTUDO.toml~, a única cópia com os seus comentários.",
      8, 484, 321, 40);
  LbComentarios->setWordWrap(true);
  PainelEstudo->setEnabled(false);
}

void TForm1::FillParameters() {
  fillingParameters_ = true;
  LbMotivo->clear();
  const Study* study = study_.get();
  EdNome->setText(study ? QString::fromStdString(study->name) : QString());
  // The study's own [model] table is a fourth choice, where the study has one.
  const int own = CbModelo->findData(kOwnModelChoice);
  if (own >= 0) CbModelo->removeItem(own);
  if (study && study->ownModel) {
    CbModelo->addItem(Text("Próprio do estudo ([model])"), kOwnModelChoice);
    CbModelo->setCurrentIndex(CbModelo->findData(kOwnModelChoice));
  } else {
    const FragilityModel model = study && study->model ? *study->model : fmTav;
    CbModelo->setCurrentIndex(CbModelo->findData(static_cast<int>(model)));
  }
  for (int k = 0; k < kLayerKindCount; ++k) {
    const StudyLayer* layer = study ? study->Layer(static_cast<LayerKind>(k)) : nullptr;
    const QString file = layer ? PathText(layer->file) : QString();
    const QString band = layer ? QString::number(layer->band) : QString();
    TabelaCamadas->item(k, 1)->setText(file);
    TabelaCamadas->item(k, 1)->setData(Qt::UserRole, file);
    TabelaCamadas->item(k, 2)->setText(band);
    TabelaCamadas->item(k, 2)->setData(Qt::UserRole, band);
    QString weight;
    if (study && study->ownModel) {
      for (const auto& [role, w] : study->ownModel->weights) {
        if (role == static_cast<LayerKind>(k)) weight = QString::fromStdString(ReclassNumber(w));
      }
    }
    const Qt::ItemFlags editable = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    TabelaCamadas->item(k, 3)->setText(weight);
    TabelaCamadas->item(k, 3)->setData(Qt::UserRole, weight);
    // Weights belong to a model of one's own; a layer of the study may be given one or lose it.
    TabelaCamadas->item(k, 3)->setFlags(study && study->ownModel ? editable : Qt::ItemIsEnabled);
    pageRules_[static_cast<std::size_t>(k)] = layer ? layer->rules : std::nullopt;
    const QString rules =
        layer && layer->rules ? QString::fromStdString(layer->rules->Describe()) : QString();
    TabelaCamadas->item(k, 4)->setText(rules);
    TabelaCamadas->item(k, 4)->setData(Qt::UserRole, rules);
  }
  const std::vector<OwnClass> classes =
      study && study->ownModel ? study->ownModel->classes : std::vector<OwnClass>{};
  TabelaClasses->setRowCount(static_cast<int>(classes.size()));
  for (std::size_t n = 0; n < classes.size(); ++n) SetClassRow(static_cast<int>(n), classes[n]);
  if (study) {
    const QString backup = QFileInfo(PathText(StudyBackupPath(study->path))).fileName();
    LbComentarios->setText(
        Text("\"Salvar estudo\" reescreve o arquivo sem os comentários e na ordem do programa; o "
             "anterior fica como ") +
        backup + Text(", a única cópia com os seus comentários."));
  }
  BtnMaisClasse->setEnabled(study && study->ownModel);
  BtnMenosClasse->setEnabled(study && study->ownModel);
  PainelEstudo->setEnabled(study != nullptr && !running_);
  fillingParameters_ = false;
}

// A band is a whole number from 1; anything else typed is refused where it was
// typed, and the reason is shown under the table.
void TForm1::CheckLayerCell(QTableWidgetItem* item) {
  if (fillingParameters_ || !study_) return;
  const QString role = TabelaCamadas->item(item->row(), 0)->text();
  QTableWidgetItem* bandItem = TabelaCamadas->item(item->row(), 2);
  if (item->column() == 1) {
    // A file is one that exists, relative to the study's folder; none leaves the layer out.
    const QString typed = item->text().trimmed();
    fillingParameters_ = true;
    if (typed.isEmpty()) {
      bandItem->setText(QString());
      bandItem->setData(Qt::UserRole, QString());
    } else {
      namespace fs = std::filesystem;
      const fs::path given(QFile::encodeName(typed).toStdString());
      const fs::path path =
          given.is_absolute() ? given : fs::path(study_->path).parent_path() / given;
      std::error_code error;
      if (!fs::is_regular_file(path, error)) {
        item->setText(item->data(Qt::UserRole).toString());
        fillingParameters_ = false;
        LbMotivo->setText(role + Text(", arquivo: \"") + typed +
                          Text("\" recusado; não existe o arquivo ") +
                          PathText(path.lexically_normal().string()) + Text("."));
        return;
      }
      if (bandItem->text().trimmed().isEmpty()) {
        bandItem->setText(QStringLiteral("1"));
        bandItem->setData(Qt::UserRole, QStringLiteral("1"));
      }
    }
    item->setData(Qt::UserRole, typed);
    fillingParameters_ = false;
    LbMotivo->clear();
    return;
  }
  if (item->column() == 3) {
    const QString typed = item->text().trimmed();
    bool number = false;
    const double weight = typed.toDouble(&number);
    QString reason;
    if (typed.isEmpty()) {
      // No weight leaves the layer out of the model, which weighs at least one.
      bool another = false;
      for (int k = 0; k < kLayerKindCount; ++k) {
        another =
            another || (k != item->row() && !TabelaCamadas->item(k, 3)->text().trimmed().isEmpty());
      }
      if (!another) reason = Text("o modelo pesa ao menos uma camada");
    } else if (!number || !std::isfinite(weight)) {
      reason = Text("o peso é um número, como 2 ou 0.5 (vazio: a camada fica fora do modelo)");
    }
    fillingParameters_ = true;
    if (reason.isEmpty()) {
      item->setText(typed);
      item->setData(Qt::UserRole, typed);
      LbMotivo->clear();
    } else {
      item->setText(item->data(Qt::UserRole).toString());
      LbMotivo->setText(role + Text(", peso: \"") + typed + Text("\" recusado; ") + reason +
                        Text("."));
    }
    fillingParameters_ = false;
    return;
  }
  if (item->column() == 4) {
    const QString typed = item->text().trimmed();
    const QString reason = CheckRulesCell(item);
    if (!reason.isEmpty()) {
      LbMotivo->setText(role + Text(", regras: \"") + typed + Text("\" recusado; ") + reason);
    } else {
      LbMotivo->clear();
    }
    return;
  }
  if (item->column() != 2) return;
  const QString typed = item->text().trimmed();
  bool number = false;
  const int band = typed.toInt(&number);
  const bool empty =
      typed.isEmpty() && TabelaCamadas->item(item->row(), 1)->text().trimmed().isEmpty();
  if (empty || (number && band >= 1 && band <= 65535)) {
    item->setData(Qt::UserRole, typed);
    LbMotivo->clear();
    return;
  }
  fillingParameters_ = true;
  item->setText(item->data(Qt::UserRole).toString());
  fillingParameters_ = false;
  LbMotivo->setText(
      role + Text(", banda: \"") + typed +
      Text("\" recusado; a banda é um número inteiro de 1 a 65535 (1 é a primeira)."));
}

namespace {

// A class bound as typed: a number, "inf" or "-inf".
std::optional<double> BoundOf(const QString& typed) {
  if (typed == QStringLiteral("inf")) return std::numeric_limits<double>::infinity();
  if (typed == QStringLiteral("-inf")) return -std::numeric_limits<double>::infinity();
  bool number = false;
  const double value = typed.toDouble(&number);
  if (!number || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString ReclassText(double value) { return QString::fromStdString(ReclassNumber(value)); }

}  // namespace

void TForm1::SetClassRow(int row, const OwnClass& c) {
  const QColor colour(c.red, c.green, c.blue);
  const QString cells[] = {ReclassText(c.from), ReclassText(c.to), QString::fromStdString(c.name),
                           CellText(colour)};
  for (int column = 0; column < 4; ++column) {
    auto* item = new QTableWidgetItem(cells[column]);
    item->setData(Qt::UserRole, cells[column]);
    TabelaClasses->setItem(row, column, item);
  }
  PaintColourCell(TabelaClasses->item(row, 3), colour);
}

QString TForm1::CheckRulesCell(QTableWidgetItem* item) {
  const std::size_t row = static_cast<std::size_t>(item->row());
  const LayerKind kind = static_cast<LayerKind>(item->row());
  const QString typed = item->text().trimmed();
  const std::optional<Reclass> before = pageRules_[row];
  QString reason;
  try {
    if (!typed.isEmpty() && TabelaCamadas->item(item->row(), 1)->text().trimmed().isEmpty()) {
      reason = Text("a camada não tem arquivo; escolha o arquivo antes das regras.");
    } else {
      pageRules_[row] =
          typed.isEmpty()
              ? std::nullopt
              : std::optional<Reclass>(ParseReclassText(StudyRoleName(kind), typed.toStdString()));
      if (pageRules_[row] && !study_->ownModel) {
        for (double grade : pageRules_[row]->Grades()) {
          if (!IsBuiltInGrade(grade)) {
            reason = Text("os modelos ") +
                     QString::fromStdString(ModelList(&BuiltInModel::caption, ", ", " e ")) +
                     Text(" tomam notas inteiras de 1 a 5 (a nota ") + ReclassText(grade) +
                     Text(" não é uma delas); para outras notas, escreva um [model] próprio.");
          }
        }
      }
      // The study file's own checks: a DEM's slope needs ranges, a raster holds numbers only.
      if (reason.isEmpty()) StudyFromPage();
    }
  } catch (const TavError& error) {
    std::string what = error.what();
    const std::string prefix = study_->path + ": ";
    if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
    reason = QString::fromStdString(what);
  } catch (const std::exception& error) {
    reason = QString::fromStdString(error.what());
  }
  fillingParameters_ = true;
  if (reason.isEmpty()) {
    // Shown as the study writes them: sorted, one blank after each comma.
    const QString shown =
        pageRules_[row] ? QString::fromStdString(pageRules_[row]->Describe()) : QString();
    item->setText(shown);
    item->setData(Qt::UserRole, shown);
  } else {
    pageRules_[row] = before;
    item->setText(item->data(Qt::UserRole).toString());
  }
  fillingParameters_ = false;
  return reason;
}

void TForm1::CheckClassCell(QTableWidgetItem* item) {
  if (fillingParameters_ || !study_) return;
  const int row = item->row();
  const QString typed = item->text().trimmed();
  const QString where = Text("classe ") + QString::number(row + 1);
  QString reason;
  if (item->column() == 0 || item->column() == 1) {
    const std::optional<double> bound = BoundOf(typed);
    const auto other = [&](int r, int c) {
      return BoundOf(TabelaClasses->item(r, c)->text().trimmed());
    };
    if (!bound) {
      reason = Text("um limite é um número, inf ou -inf");
    } else if (item->column() == 0) {
      const auto to = other(row, 1);
      const auto previous = row > 0 ? other(row - 1, 1) : std::nullopt;
      if (to && *bound >= *to)
        reason = Text("o início fica abaixo do fim da classe (") + ReclassText(*to) + Text(")");
      else if (previous && *bound < *previous)
        reason = Text("o início não fica abaixo do fim da classe anterior (") +
                 ReclassText(*previous) + Text(")");
    } else {
      const auto from = other(row, 0);
      const auto next = row + 1 < TabelaClasses->rowCount() ? other(row + 1, 0) : std::nullopt;
      if (from && *bound <= *from)
        reason = Text("o fim fica acima do início da classe (") + ReclassText(*from) + Text(")");
      else if (next && *bound > *next)
        reason =
            Text("o fim não passa do início da classe seguinte (") + ReclassText(*next) + Text(")");
    }
  } else if (item->column() == 3) {
    if (!CellColour(typed).isValid()) reason = Text("a cor se escreve #rrggbb, como #38a800");
  }
  fillingParameters_ = true;
  if (reason.isEmpty()) {
    item->setData(Qt::UserRole, typed);
    if (item->column() == 3) PaintColourCell(item, CellColour(typed));
    LbMotivo->clear();
  } else {
    item->setText(item->data(Qt::UserRole).toString());
    const char* const columns[] = {"de", "até", "nome", "cor"};
    LbMotivo->setText(where + Text(", ") + Text(columns[item->column()]) + Text(": \"") + typed +
                      Text("\" recusado; ") + reason + Text("."));
  }
  fillingParameters_ = false;
}

Study TForm1::StudyFromPage() const {
  // What the page does not show (sources, rules, the grid) stays as loaded.
  Study study = *study_;
  study.name = EdNome->text().trimmed().toStdString();
  // A study with a [model] table keeps it: "Modelo" then only chooses what "Executar" runs.
  if (!study.ownModel) study.model = static_cast<FragilityModel>(CbModelo->currentData().toInt());
  for (int k = 0; k < kLayerKindCount; ++k) {
    auto& slot = study.layers[static_cast<std::size_t>(k)];
    const QString file = TabelaCamadas->item(k, 1)->text().trimmed();
    if (file.isEmpty()) {
      slot.reset();
      continue;
    }
    StudyLayer layer = slot ? *slot : StudyLayer{};
    layer.role = static_cast<LayerKind>(k);
    layer.file = QFile::encodeName(file).toStdString();
    const QString band = TabelaCamadas->item(k, 2)->text().trimmed();
    layer.band = band.isEmpty() ? 1 : band.toInt();
    layer.rules = pageRules_[static_cast<std::size_t>(k)];
    study.layers[static_cast<std::size_t>(k)] = layer;
  }
  if (study.ownModel) {
    study.ownModel->weights.clear();
    for (int k = 0; k < kLayerKindCount; ++k) {
      const QString weight = TabelaCamadas->item(k, 3)->text().trimmed();
      if (!weight.isEmpty())
        study.ownModel->weights.emplace_back(static_cast<LayerKind>(k), weight.toDouble());
    }
    study.ownModel->classes.resize(static_cast<std::size_t>(TabelaClasses->rowCount()));
    for (std::size_t n = 0; n < study.ownModel->classes.size(); ++n) {
      OwnClass& c = study.ownModel->classes[n];
      const int row = static_cast<int>(n);
      c.from = BoundOf(TabelaClasses->item(row, 0)->text().trimmed()).value_or(c.from);
      c.to = BoundOf(TabelaClasses->item(row, 1)->text().trimmed()).value_or(c.to);
      c.name = TabelaClasses->item(row, 2)->text().trimmed().toStdString();
      const QColor colour = CellColour(TabelaClasses->item(row, 3)->text().trimmed());
      c.red = static_cast<std::uint8_t>(colour.red());
      c.green = static_cast<std::uint8_t>(colour.green());
      c.blue = static_cast<std::uint8_t>(colour.blue());
    }
  }
  // Through the study file's own reader: the same checks, paths resolved the same way.
  const std::string text = StudyFileText(study);
  // Unchanged, it is the study as its file has it, text and all: its map is the batch tool's.
  if (text == StudyFileText(*study_)) return *study_;
  return ParseStudy(text, study_->path);
}

void TForm1::BtnExecutarClick(QObject*) {
  if (running_ || !study_) return;
  std::optional<StudyRunModel> model;
  Guarded([&] {
    auto study = std::make_unique<Study>(StudyFromPage());
    // The model chosen under "Modelo": a built-in one, or the study's own.
    const int chosen = CbModelo->currentData().toInt();
    model = StudyRunModel{chosen == kOwnModelChoice
                              ? std::nullopt
                              : std::optional<FragilityModel>(static_cast<FragilityModel>(chosen))};
    sourceName_ = QString::fromStdString(study->name);
    study_ = std::move(study);
  });
  if (model) StartStudyRun(*model);
}

namespace {

// The colour halfway between two.
QColor Between(const QColor& a, const QColor& b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// Where a class [from, to) is split in two: halfway, or one unit from its one finite end.
double SplitPoint(double from, double to) {
  if (std::isfinite(from) && std::isfinite(to)) return from + (to - from) / 2;
  if (std::isfinite(from)) return from + 1;
  if (std::isfinite(to)) return to - 1;
  return 0;
}

}  // namespace

// "+" splits the chosen class (the last when none is chosen) in two at its
// middle; the new upper half takes a colour between its neighbours'. A study whose
// [model] gives no classes gets the five equal classes it has been using.
void TForm1::BtnMaisClasseClick(QObject*) {
  if (running_ || !study_ || !study_->ownModel) return;
  Guarded([&] {
    fillingParameters_ = true;
    LbMotivo->clear();
    const int rows = TabelaClasses->rowCount();
    if (rows == 0) {
      // The classes a run of the page's study would use, its layers checked as a run checks them.
      const Study study = StudyFromPage();
      std::vector<std::string> notes;
      const std::vector<OwnClass> classes =
          OwnModelClassesOf(*study.ownModel, LayersForOwnModel(study, *study.ownModel, notes));
      TabelaClasses->setRowCount(static_cast<int>(classes.size()));
      for (std::size_t n = 0; n < classes.size(); ++n) SetClassRow(static_cast<int>(n), classes[n]);
    } else if (static_cast<std::size_t>(rows) >= kMostOwnClasses) {
      LbMotivo->setText(Text("Classe não acrescentada; um modelo tem no máximo ") +
                        QString::number(kMostOwnClasses) + Text(" classes."));
    } else {
      const int row = TabelaClasses->currentRow() >= 0 ? TabelaClasses->currentRow() : rows - 1;
      const auto bound = [this, row](int column) {
        return *BoundOf(TabelaClasses->item(row, column)->text().trimmed());
      };
      const double from = bound(0), to = bound(1), middle = SplitPoint(from, to);
      if (!(from < middle && middle < to)) {
        LbMotivo->setText(Text("Classe ") + QString::number(row + 1) +
                          Text(" não dividida; é estreita demais."));
      } else {
        const QColor colour = CellColour(TabelaClasses->item(row, 3)->text());
        const QColor next = row + 1 < rows ? CellColour(TabelaClasses->item(row + 1, 3)->text())
                                           : colour.darker(150);
        OwnClass upper;
        upper.from = middle;
        upper.to = to;
        // Named by its bounds, as the study file names a class without a name.
        upper.name =
            QStringLiteral("[%1, %2)").arg(ReclassText(middle), ReclassText(to)).toStdString();
        const QColor upperColour = Between(colour, next);
        upper.red = static_cast<std::uint8_t>(upperColour.red());
        upper.green = static_cast<std::uint8_t>(upperColour.green());
        upper.blue = static_cast<std::uint8_t>(upperColour.blue());
        TabelaClasses->item(row, 1)->setText(ReclassText(middle));
        TabelaClasses->item(row, 1)->setData(Qt::UserRole, ReclassText(middle));
        TabelaClasses->insertRow(row + 1);
        SetClassRow(row + 1, upper);
        TabelaClasses->setCurrentCell(row + 1, 0);
      }
    }
  });
  fillingParameters_ = false;
}

// "−" removes the chosen class (the last when none is chosen); the values it
// covered are then no data, unless the bounds of its neighbours are moved over them.
void TForm1::BtnMenosClasseClick(QObject*) {
  if (running_ || !study_ || !study_->ownModel) return;
  const int rows = TabelaClasses->rowCount();
  if (rows == 0) return;
  if (rows == 1) {
    LbMotivo->setText(Text("Classe não removida; o modelo precisa de ao menos uma classe."));
    return;
  }
  const int row = TabelaClasses->currentRow() >= 0 ? TabelaClasses->currentRow() : rows - 1;
  TabelaClasses->removeRow(row);
  LbMotivo->clear();
}

void TForm1::BtnSalvarEstudoClick(QObject*) {
  if (running_ || !study_) return;
  Guarded([&] {
    auto study = std::make_unique<Study>(StudyFromPage());
    SaveStudyFile(study->path, study->text);
    sourceName_ = QString::fromStdString(study->name);
    study_ = std::move(study);
    statusNote_ =
        Text("estudo salvo; o anterior ficou em ") + PathText(StudyBackupPath(study_->path));
  });
  ShowStatus();
}

void TForm1::BuildResultPage() {
  TabSheet4 = new QWidget;
  TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
  PageControl1->addTab(TabSheet4, QStringLiteral("Resultado"));
  TabelaResultado = Make<QTableWidget>(TabSheet4, "TabelaResultado", 8, 8, 321, 400);
  TabelaResultado->setColumnCount(5);
  TabelaResultado->setHorizontalHeaderLabels(
      {Text("Classe"), Text("Pixels"), Text("Hectares"), Text("%"), QString()});
  TabelaResultado->verticalHeader()->hide();
  TabelaResultado->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LbIndice = MakeLabel(TabSheet4, "LbIndice", "", 8, 416, 321, 20);
}

void TForm1::ConnectCommands() {
  connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(BitBtn4); });
  connect(BtnExecutar, &QPushButton::clicked, this, [this] { BtnExecutarClick(BtnExecutar); });
  connect(BtnSalvarEstudo, &QPushButton::clicked, this,
          [this] { BtnSalvarEstudoClick(BtnSalvarEstudo); });
  connect(BtnMaisClasse, &QPushButton::clicked, this,
          [this] { BtnMaisClasseClick(BtnMaisClasse); });
  connect(BtnMenosClasse, &QPushButton::clicked, this,
          [this] { BtnMenosClasseClick(BtnMenosClasse); });
  connect(TabelaCamadas, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { CheckLayerCell(item); });
  connect(TabelaClasses, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { CheckClassCell(item); });
  connect(BtnAjustar, &QPushButton::clicked, this, [this] { BtnAjustarClick(BtnAjustar); });
  GLSceneViewer1->SetCursorListener([this](std::optional<MapView::TexturePoint> point) {
    QString note;
    if (point && shownGeoTransform_) {
      const std::array<double, 6>& gt = *shownGeoTransform_;
      const double x = gt[0] + point->column * gt[1] + point->row * gt[2];
      const double y = gt[3] + point->column * gt[4] + point->row * gt[5];
      note = Text("X ") + QString::number(x, 'f', 2) + Text("  Y ") + QString::number(y, 'f', 2);
    }
    if (note == cursorNote_) return;
    cursorNote_ = note;
    ShowStatus();
  });
  connect(AbrirEstudo1, &QAction::triggered, this, [this] { AbrirEstudo1Click(AbrirEstudo1); });
  connect(ExportarMapa1, &QAction::triggered, this, [this] { ExportarMapa1Click(ExportarMapa1); });
  connect(ExportarTabela1, &QAction::triggered, this,
          [this] { ExportarTabela1Click(ExportarTabela1); });
  connect(ExportarImagem1, &QAction::triggered, this,
          [this] { ExportarImagem1Click(ExportarImagem1); });
  connect(ExportarRelatorio1, &QAction::triggered, this,
          [this] { ExportarRelatorio1Click(ExportarRelatorio1); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { BtnCancelarClick(BtnCancelar); });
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
  if (running_) return;
  Guarded([this] {
    LoadBasin(bnBelem);
    ForgetStudy(Text(BasinCatalog::Entry(bnBelem).caption));
  });
  ShowStatus();
}

void TForm1::BitBtn1Click(QObject*) {
  if (running_) return;
  Guarded([this] {
    LoadBasin(bnCotia);
    ForgetStudy(Text(BasinCatalog::Entry(bnCotia).caption));
  });
  ShowStatus();
}

void TForm1::BitBtn7Click(QObject*) {
  if (running_) return;
  Guarded([this] {
    LoadBasin(bnIrai);
    ForgetStudy(Text(BasinCatalog::Entry(bnIrai).caption));
  });
  ShowStatus();
}

void TForm1::TAV1Click(QObject*) { ModelCommand(fmTav); }

void TForm1::Cropane1Click(QObject*) { ModelCommand(fmCrepani); }

void TForm1::ROSS1Click(QObject*) { ModelCommand(fmRoss); }

std::vector<std::string> TForm1::StudyFiles() const {
  std::vector<std::string> files{studyMapPath_};
  if (study_) {
    files.push_back(study_->path);
    for (const auto& layer : study_->layers) {
      if (layer) files.push_back(layer->path);
    }
  }
  return files;
}

void TForm1::BitBtn6Click(QObject*) {
  Guarded([this] {
    if (!SavePictureDialog1->Execute(this)) return;
    // ".bmp" is appended whatever the name already ends in.
    const QString name = SavePictureDialog1->FileName() + QStringLiteral(".bmp");
    const std::string path = QFile::encodeName(name).toStdString();
    if (!studyMapPath_.empty()) {
      // The picture of the study map shown.
      RefuseOutputThatIsAnInput(path, StudyFiles());
      studyPicture_.SaveBmp(path);
      return;
    }
    RefuseOutputThatIsAnInput(path, LoadedFiles(TheLayerSet()));
    TheLayerSet().ResultMap().SaveBmp(path);
  });
}

void TForm1::BitBtn3Click(QObject*) { GLSceneViewer1->ZoomIn(); }

void TForm1::BtnAjustarClick(QObject*) { GLSceneViewer1->Fit(); }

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

bool TForm1::BasinLoaded() const { return !sourceName_.isEmpty(); }

void TForm1::ForgetStudy(const QString& basinName) {
  study_.reset();
  sourceName_ = basinName;
  statusNote_.clear();
  FillParameters();
}

void TForm1::ShowStatus() {
  QString text = sourceName_.isEmpty() ? Text("Nenhuma bacia ou estudo aberto") : sourceName_;
  if (!shownModel_.isEmpty()) {
    text += Text(" — mapa do modelo ") + shownModel_;
    if (mapSource_ != sourceName_) text += Text(" de ") + mapSource_;
  }
  if (!statusNote_.isEmpty()) text += Text(" — ") + statusNote_;
  if (!cursorNote_.isEmpty()) text += Text("   [") + cursorNote_ + Text("]");
  StatusBar1->showMessage(text);
}

void TForm1::BitBtn4Click(QObject*) {
  if (running_) return;
  const QString chosen = openDialog_(this);
  if (!chosen.isEmpty()) OpenPath(chosen);
}

void TForm1::AbrirEstudo1Click(QObject*) { BitBtn4Click(AbrirEstudo1); }

void TForm1::OpenPath(const QString& chosen) {
  if (running_) return;
  Guarded([&] {
    namespace fs = std::filesystem;
    const std::string path = QFile::encodeName(chosen).toStdString();
    std::error_code error;
    const bool folder = fs::is_directory(path, error);
    if (folder ||
        QFileInfo(chosen).suffix().compare(QStringLiteral("bmp"), Qt::CaseInsensitive) == 0) {
      // A basin folder: its eight files, as the built-in basins load theirs.
      const fs::path basin = folder ? fs::path(path) : fs::path(path).parent_path();
      LoadBasinFolder(TheLayerSet(), (basin / "").string());
      const fs::path named = basin.filename().empty() ? basin.parent_path() : basin;
      ForgetStudy(PathText(named.filename().string()));
      return;
    }
    auto study = std::make_unique<Study>(LoadStudyFile(path));
    sourceName_ = QString::fromStdString(study->name);
    study_ = std::move(study);
    statusNote_.clear();
    RememberStudy(QFileInfo(chosen).absoluteFilePath());
  });
  FillParameters();
  ShowStatus();
  UpdateExports();
}

void TForm1::RememberStudy(const QString& path) {
  QSettings settings;
  QStringList recent = settings.value(kRecentKey).toStringList();
  recent.removeAll(path);
  recent.prepend(path);
  while (recent.size() > kRecentStudies) recent.removeLast();
  settings.setValue(kRecentKey, recent);
  UpdateRecentMenu();
}

void TForm1::UpdateRecentMenu() {
  Recentes1->clear();
  const QStringList recent = QSettings().value(kRecentKey).toStringList();
  for (const QString& path : recent) {
    QAction* entry = Recentes1->addAction(path);
    connect(entry, &QAction::triggered, this, [this, path] { OpenPath(path); });
  }
  Recentes1->setEnabled(!recent.isEmpty() && !running_);
}

// The map and table exports need a study map on screen; a picture needs any map.
void TForm1::UpdateExports() {
  const bool studyMap = !studyMapPath_.empty() && studyReport_ != nullptr && study_ != nullptr &&
                        mapSource_ == sourceName_;
  ExportarMapa1->setEnabled(!running_ && studyMap);
  ExportarTabela1->setEnabled(!running_ && studyMap);
  ExportarRelatorio1->setEnabled(!running_ && studyMap);
  ExportarImagem1->setEnabled(!running_ && (studyMap || !shownModel_.isEmpty()));
  AbrirEstudo1->setEnabled(!running_);
}

void TForm1::ExportarMapa1Click(QObject*) {
  if (running_ || !studyModel_ || !study_) return;
  const QString chosen =
      exportDialog_(this, Text("Exportar mapa GeoTIFF"), Text("GeoTIFF (*.tif *.tiff)"), nullptr);
  if (chosen.isEmpty()) return;
  // The same run writes the chosen file with its sidecars, exactly as the batch tool would.
  StartStudyRun(*studyModel_, QFile::encodeName(chosen).toStdString(), false);
}

// The area table as a CSV (plain, or as a spreadsheet in Portuguese reads it) or
// an Excel workbook, the same bytes as tav-batch --stats=FILE [--csv-style=br].
void TForm1::ExportarTabela1Click(QObject*) {
  if (running_ || !studyReport_ || !study_ || !studyModel_) return;
  QString chosenFilter;
  const QString chosen = exportDialog_(
      this, Text("Exportar tabela de áreas"),
      kPlainCsvFilter + ";;" + kBrazilianCsvFilter + ";;" + kWorkbookFilter, &chosenFilter);
  if (chosen.isEmpty()) return;
  Guarded([&] {
    const std::string path = QFile::encodeName(chosen).toStdString();
    RefuseOutputThatIsAnInput(path, StudyFiles());
    WriteTableFile(path, AreaTableOf(studyReport_->areas),
                   chosenFilter == kBrazilianCsvFilter ? CsvStyle::csBr : CsvStyle::csPlain,
                   StudyTableAbout(*study_, *studyModel_));
    statusNote_ = Text("tabela exportada: ") + chosen;
  });
  ShowStatus();
}

// The map sheet of the study map shown, A4 landscape, as tav-report draws it.
void TForm1::ExportarRelatorio1Click(QObject*) {
  if (running_ || studyMapPath_.empty()) return;
  const QString chosen = exportDialog_(this, Text("Exportar relatório"),
                                       Text("PDF (*.pdf);;PNG, 300 dpi (*.png)"), nullptr);
  if (chosen.isEmpty()) return;
  Guarded([&] {
    const std::string path = QFile::encodeName(chosen).toStdString();
    RefuseOutputThatIsAnInput(path, StudyFiles());
    MapSheetRequest request;
    request.classMap = studyMapPath_;
    request.output = path;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
      RenderMapSheet(request);
    } catch (...) {
      QApplication::restoreOverrideCursor();
      throw;
    }
    QApplication::restoreOverrideCursor();
    statusNote_ = Text("relatório exportado: ") + chosen;
  });
  ShowStatus();
}

void TForm1::ExportarImagem1Click(QObject*) {
  if (running_) return;
  const QString chosen =
      exportDialog_(this, Text("Exportar imagem PNG"), Text("PNG (*.png)"), nullptr);
  if (chosen.isEmpty()) return;
  if (!studyMapPath_.empty() && studyModel_ && study_) {
    // A study's PNG holds the map's classes and a world file, as the batch tool writes it.
    StartStudyRun(*studyModel_, QFile::encodeName(chosen).toStdString(), false);
    return;
  }
  Guarded([&] {
    const std::string path = QFile::encodeName(chosen).toStdString();
    RefuseOutputThatIsAnInput(path, LoadedFiles(TheLayerSet()));
    const RasterImage& map = TheLayerSet().ResultMap();
    QImage image(map.Width(), map.Height(), QImage::Format_RGB888);
    for (std::int32_t y = 0; y < map.Height(); ++y) {
      const std::uint8_t* row = map.ScanRow(y);  // blue, green, red
      std::uint8_t* out = image.scanLine(y);
      for (std::int32_t x = 0; x < map.Width(); ++x) {
        out[3 * x] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x];
      }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw TavError(std::string(kStreamWriteError), path);
    ReplacementFile file(path);
    file.Write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                static_cast<std::size_t>(bytes.size())});
    file.Commit();
    statusNote_ = Text("imagem exportada: ") + chosen;
  });
  ShowStatus();
}

void TForm1::ModelCommand(FragilityModel model) {
  if (running_) return;
  if (study_) {
    StartStudyRun(StudyRunModel{model});
    return;
  }
  const bool loaded = BasinLoaded();
  // Every run shows its map with the map's centre at the view's centre.
  GLSceneViewer1->CentreMap();
  shownGeoTransform_.reset();
  cursorNote_.clear();
  std::optional<RunResult> result;
  Guarded([&] { result = RunModel(model, TheLayerSet(), Outlets()); });
  progress_->Flush();
  if (!loaded) {
    // The run above still wrote its automatic file; the view stays white.
    shownModel_.clear();
    statusNote_ = Text("nenhuma bacia carregada: abra uma bacia antes de escolher o modelo");
  } else if (result) {
    studyMapPath_.clear();
    studyReport_.reset();
    studyModel_.reset();
    shownModel_ = ModelCaption(model);
    mapSource_ = sourceName_;
    statusNote_.clear();
    const PaintCounts& counts = result->counts;
    ShowBasinResult(std::vector<std::uint64_t>(counts.begin(), counts.end()),
                    result->runMaximumText);
  }
  ShowStatus();
  UpdateExports();
}

void TForm1::ShowBasinResult(const std::vector<std::uint64_t>& counts,
                             const std::string& largestIndex) {
  const std::vector<MapClass> classes = FragilityMapClasses();
  const RasterImage& map = TheLayerSet().ResultMap();
  const std::uint64_t total =
      static_cast<std::uint64_t>(map.Width()) * static_cast<std::uint64_t>(map.Height());
  std::uint64_t painted = 0;
  for (std::uint64_t count : counts) painted += count;
  // A pixel painted before any class was picked is white.
  const std::uint64_t white = counts[ppWhite] + counts[ppNone];
  const std::uint64_t unpainted = total > painted ? total - painted : 0;
  auto share = [total](std::uint64_t pixels) -> std::optional<double> {
    if (total == 0) return std::nullopt;
    return 100.0 * static_cast<double>(pixels) / static_cast<double>(total);
  };
  std::vector<ResultLine> lines;
  for (const MapClass& c : classes) {
    const std::uint64_t pixels = counts[c.value];
    lines.push_back({QString::fromStdString(c.name), QColor(c.red, c.green, c.blue), pixels,
                     std::nullopt, share(pixels)});
  }
  lines.push_back({Text("Branco"), ColourOf(kWhite), white, std::nullopt, share(white)});
  lines.push_back(
      {Text("Preto"), ColourOf(kBlack), counts[ppBlack], std::nullopt, share(counts[ppBlack])});
  // Pixels no rule painted keep the colour of the basin's base map.
  lines.push_back(
      {Text("Sem pintura"), QColor(200, 200, 200), unpainted, std::nullopt, share(unpainted)});
  FillResultTable(TabelaResultado, lines);
  TabelaResultado->setColumnHidden(2, true);
  LbIndice->setText(Text("Maior índice: ") + QString::fromStdString(largestIndex));
}

void TForm1::ShowStudyResult(const StudyRunReport& report, const std::string& largestIndex) {
  const std::vector<MapClass>& classes = report.classes;
  std::vector<ResultLine> lines;
  for (const AreaRow& row : report.areas) {
    ResultLine line{QString::fromStdString(row.name), QColor(Qt::white), row.pixels, row.hectares,
                    row.percent};
    if (row.key == "nodata") {
      line.name = Text("Sem dados");
    } else {
      for (const MapClass& c : classes) {
        if (std::to_string(c.value) == row.key) line.colour = QColor(c.red, c.green, c.blue);
      }
    }
    lines.push_back(line);
  }
  FillResultTable(TabelaResultado, lines);
  TabelaResultado->setColumnHidden(2, !report.withHectares);
  LbIndice->setText(Text("Maior índice: ") + QString::fromStdString(largestIndex));
}

void TForm1::SetRunning(bool running) {
  running_ = running;
  for (QWidget* control : std::initializer_list<QWidget*>{BitBtn1, BitBtn2, BitBtn7, BitBtn4,
                                                          BtoTav, BtoCrepani, BtoRoss, BitBtn6}) {
    control->setEnabled(!running);
  }
  for (QAction* action : {TAV1, Cropane1, ROSS1}) action->setEnabled(!running);
  BtnCancelar->setVisible(running);
  BtnCancelar->setEnabled(running);
  PainelEstudo->setEnabled(!running && study_ != nullptr);
  UpdateRecentMenu();
  UpdateExports();
}

void TForm1::StartStudyRun(StudyRunModel model, const std::string& chosenTarget, bool show) {
  Guarded([&] {
    StudyRunRequest request;
    request.study = std::make_shared<const Study>(*study_);
    request.model = model;
    // Without a chosen file the map goes beside the study, under the study's name, as
    // the batch tool writes it.
    if (!chosenTarget.empty()) request.out = chosenTarget;
    StudyPlanResult planned = PlanStudyRun(request);
    if (!planned.plan) {
      const StudyProblem& problem = planned.problems.front();
      errorBox_(this, ErrorBoxText(problem.message, problem.path));
      return;
    }
    std::shared_ptr<StudyPlan> plan = std::move(planned.plan);
    const std::string target = plan->target;

    cancel_ = false;
    shownPosition_ = -1;
    ProgressBar1->setRange(0, std::max(1, ProgressBar1->width()));
    ProgressBar1->setValue(0);
    statusNote_ = (show ? Text("executando o modelo ") : Text("exportando o modelo ")) +
                  RunModelCaption(model) + Text("…");
    ShowStatus();
    SetRunning(true);
    worker_ = std::thread([this, plan, model, target, show] {
      std::shared_ptr<const StudyRunReport> report;
      QString error;
      try {
        ClassMapFileOutput output(target);
        const StudyProgressFn progress = [this](std::int64_t done, std::int64_t total) {
          QMetaObject::invokeMethod(
              this, [this, done, total] { StudyRunProgress(done, total); }, Qt::QueuedConnection);
          if (studyProgressHookForTests) studyProgressHookForTests();
          return !cancel_;
        };
        report = std::make_shared<const StudyRunReport>(RunStudy(*plan, output, progress));
      } catch (const StudyCancelled&) {
        // No map: the output was never finished.
      } catch (const TavError& failure) {
        error = ErrorBoxText(failure.what(), failure.Path());
      } catch (const std::exception& failure) {
        error = ErrorBoxText(failure.what());
      }
      QMetaObject::invokeMethod(
          this,
          [this, model, target, show, report, error] {
            StudyRunEnded(model, target, show, report, error);
          },
          Qt::QueuedConnection);
    });
  });
}

void TForm1::StudyRunProgress(std::int64_t done, std::int64_t total) {
  if (!running_ || total <= 0) return;
  const std::int32_t position =
      static_cast<std::int32_t>(static_cast<std::int64_t>(ProgressBar1->maximum()) *
                                std::clamp<std::int64_t>(done, 0, total) / total);
  if (position == shownPosition_) return;
  shownPosition_ = position;
  ProgressBar1->setValue(position);
}

void TForm1::StudyRunEnded(StudyRunModel model, const std::string& target, bool show,
                           std::shared_ptr<const StudyRunReport> report, const QString& error) {
  if (worker_.joinable()) worker_.join();
  SetRunning(false);
  if (!report) {
    ProgressBar1->setValue(0);
    statusNote_ = error.isEmpty() ? Text("execução cancelada; nenhum mapa gravado") : QString();
    ShowStatus();
    if (!error.isEmpty()) errorBox_(this, error);
    return;
  }
  statusNote_.clear();
  if (!show) {
    ProgressBar1->setValue(ProgressBar1->maximum());
    statusNote_ = Text("mapa exportado: ") + PathText(target);
    ShowStatus();
    return;
  }
  Guarded([&] {
    const MapPreview preview = ReadMapPreview(target);
    RasterImage picture;
    picture.SetSize(preview.width, preview.height);  // white: no data shows the view's background
    std::array<Colour, 256> colours{};
    colours.fill(kWhite);
    for (const MapClass& c : report->classes) colours[c.value] = MakeColour(c.red, c.green, c.blue);
    for (std::int32_t y = 0; y < preview.height; ++y) {
      const std::uint8_t* row =
          preview.classes.data() +
          static_cast<std::size_t>(y) * static_cast<std::size_t>(preview.width);
      for (std::int32_t x = 0; x < preview.width; ++x) {
        if (row[x] != 0) picture.SetPixel(x, y, colours[row[x]]);
      }
    }
    GLSceneViewer1->CentreMap();
    GLSceneViewer1->SetPlaneSize(static_cast<float>(preview.width),
                                 static_cast<float>(preview.height));
    // Coordinates of the picture's pixels: the map's geotransform scaled to the picture.
    shownGeoTransform_.reset();
    cursorNote_.clear();
    if (preview.geoTransform) {
      std::array<double, 6> gt = *preview.geoTransform;
      const double sx = static_cast<double>(preview.mapWidth) / preview.width;
      const double sy = static_cast<double>(preview.mapHeight) / preview.height;
      gt[1] *= sx;
      gt[4] *= sx;
      gt[2] *= sy;
      gt[5] *= sy;
      shownGeoTransform_ = gt;
    }
    GLSceneViewer1->SetTextureEnabled(true);
    GLSceneViewer1->SetKeyedTextureImage(picture, kWhite);
    picture_.SetPicture(picture);
    studyPicture_ = std::move(picture);
    studyMapPath_ = target;
    studyReport_ = report;
    studyModel_ = model;
    shownModel_ = RunModelCaption(model);
    mapSource_ = sourceName_;
    const std::string largest = LargestIndexText(report->largestIndex, UserDecimalSeparator());
    Label4->setText(QString::fromStdString(largest));
    ShowStudyResult(*report, largest);
    ProgressBar1->setValue(ProgressBar1->maximum());
  });
  ShowStatus();
  UpdateExports();
}

void TForm1::BtnCancelarClick(QObject*) {
  if (!running_) return;
  cancel_ = true;
  statusNote_ = Text("cancelando…");
  ShowStatus();
}
