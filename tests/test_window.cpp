// The main window, driven headless (QT_QPA_PLATFORM=offscreen).

#include <unistd.h>

#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "LayerSet.h"
#include "MapViewer.h"
#include "ModelRun.h"
#include "SampleBasin.h"
#include "SavePictureDialog.h"
#include "TestSupport.h"
#include "un_TAV.h"

namespace {

// Basins of different sizes, so that the loaded one can be told by its width.
struct BasinFolder {
  // Object name of the push button that loads this basin; basinButtonLoadsItsFolder looks it up
  // with findChild, so it must match the name used in the window.
  const char* button;
  // Folder created under TAV/BD/ of the temporary data tree in initTestCase; it also names the
  // data row.
  const char* folder;
  // Passed to WriteSampleBasin. The widths differ (254, 120, 90), so the width of any loaded layer
  // tells which folder was read.
  std::int32_t width;
  std::int32_t height;
};
// Shared by initTestCase, which writes the folders, and by basinButtonLoadsItsFolder_data, which
// gives one row per entry.
constexpr BasinFolder kBasins[] = {
    {"BitBtn2", "Rio_Belem", 254, 127},
    {"BitBtn1", "Rio_Cotia", 120, 60},
    {"BitBtn7", "Rio_Irai", 90, 70},
};

// Returns the names of the folder's direct entries, both files and subfolders, without recursing.
// They are sorted so they can be compared with a fixed list whatever order the directory gives.
// Constructing std::filesystem::directory_iterator throws if the folder cannot be opened.
QStringList FilesIn(const std::string& folder) {
  QStringList names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names << QString::fromStdString(entry.path().filename().string());
  }
  names.sort();
  return names;
}

// Compares every pixel exactly with opaque white. An image with zero width or height passes,
// because neither loop runs.
bool AllWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
    }
  }
  return true;
}

// The pixels of `image` that show a class colour.
int ClassColouredPixels(const QImage& image) {
  // The result is how many pixels equal one of palette entries 1 to 5. Entry 0 is never counted.
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      // Alpha is dropped; only the red, green and blue channels take part in the comparison.
      const Colour colour =
          MakeColour(static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                     static_cast<std::uint8_t>(qBlue(c)));
      // The bool comparison adds 0 or 1 for each of the five entries the colour equals.
      for (int k = 1; k <= 5; ++k) count += colour == FragilityPalette[static_cast<std::size_t>(k)];
    }
  }
  return count;
}

}  // namespace

// Every test slot gets a new TForm1 from init, and cleanup destroys it. The temporary basin tree
// and the changed working directory last for the whole run. Error boxes are redirected into
// errors_, so no modal dialog can block the headless run.
class WindowTest : public QObject {
  Q_OBJECT

 public:
  // QTEST_MAIN calls this before the application object is created, which is the only point where
  // the platform choice takes effect. An existing QT_QPA_PLATFORM is left untouched, so a display
  // platform can still be forced from outside.
  static void initMain() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  }

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void startState();
  void controls_data();
  void controls();
  void descriptionTexts_data();
  void descriptionTexts();
  void basinButtonLoadsItsFolder_data();
  void basinButtonLoadsItsFolder();
  void missingBasinShowsErrorAndCarriesOn();
  void tavButtonAndMenuGiveIdenticalMaps();
  void modelButtonMenuAndBatchGiveIdenticalMaps_data();
  void modelButtonMenuAndBatchGiveIdenticalMaps();
  void failedRunKeepsWhatItReached();
  void progressBarIsPaintedDuringTheRun();
  void descriptionSwitching();
  void zoomButtons();
  void saveMap_data();
  void saveMap();
  void saveDialogRemembersNameAndType();
  void saveCancelled();
  void saveToUnwritablePlace_data();
  void saveToUnwritablePlace();
  void saveOntoALayerIsRefused();
  void qtsOwnTextsArePortuguese();
  void errorBoxFullStop_data();
  void errorBoxFullStop();
  void closingEndsTheEventLoop_data();
  void closingEndsTheEventLoop();

 private:
  // QTest::mouseClick delivers press and release at the widget centre synchronously, so the
  // button's click handler has finished when this returns.
  void ClickOn(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  // Path of the temporary tree that holds TAV/BD.
  std::string BasinRoot() const { return data_->path(); }

  // Temporary tree with TAV/BD/<basin> folders. It is the working directory during the tests, and
  // the window reads basins relative to that directory, as missingBasinShowsErrorAndCarriesOn
  // shows by changing it.
  std::unique_ptr<TempDir> data_;
  // Working directory before the run; cleanupTestCase returns to it before the tree is deleted.
  std::string startDirectory_;
  std::unique_ptr<TForm1> form_;
  // Texts the form sent to its error box in the current test. An empty list means the window
  // reported nothing.
  QStringList errors_;
};

// The basins must exist before the chdir, and the chdir must come before any TForm1 is built,
// because loading resolves TAV/BD against the current directory.
void WindowTest::initTestCase() {
  data_ = std::make_unique<TempDir>();
  for (const BasinFolder& basin : kBasins) {
    const std::string folder = *data_ / (std::string("TAV/BD/") + basin.folder);
    std::filesystem::create_directories(folder);
    WriteSampleBasin(folder, basin.width, basin.height);
  }
  startDirectory_ = std::filesystem::current_path().string();
  // chdir returns 0 on success; any other value fails the whole test case.
  QVERIFY(::chdir(data_->path().c_str()) == 0);
}

void WindowTest::cleanupTestCase() {
  // The process leaves the tree before it is removed, so it is not left sitting in a deleted
  // directory.
  QVERIFY(::chdir(startDirectory_.c_str()) == 0);
  data_.reset();
}

void WindowTest::init() {
  // Errors from the previous test must not leak into this one.
  errors_.clear();
  form_ = std::make_unique<TForm1>();
  // Set before show, so even errors raised while the window is shown are collected rather than
  // displayed.
  form_->SetErrorBox([this](QWidget*, const QString& text) { errors_ << text; });
  form_->show();
  // Grabs and clicks need a window that has been laid out and exposed; on the offscreen platform
  // this still waits for the expose.
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void WindowTest::cleanup() {
  // The form goes first. Then the map that TAV runs write into the data tree is removed, so tests
  // that list the tree see only TAV. std::filesystem::remove returns false without throwing when
  // the file is absent.
  form_.reset();
  std::filesystem::remove(*data_ / "Mapa_TAV.bmp");
}

// Checks the freshly built window before any click: its fixed size and place, its flags, the
// starting tab and model, the empty progress bar, the blank map, the menus and the tab order.
void WindowTest::startState() {
  TForm1& form = *form_;
  // TheLayerSet is global; its slots must already exist before any basin is loaded.
  QVERIFY(TheLayerSet().SlotsCreated());
  QCOMPARE(form.windowTitle(), QStringLiteral("Vizaz: Quelmira - TAV"));
  QCOMPARE(form.ClientArea->size(), QSize(1170, 695));
  // The client area starts right below the menu bar, so nothing is hidden under it.
  QCOMPARE(form.ClientArea->geometry().top(), form.MainMenu1->height());
  // Equal minimum and maximum sizes mean the window cannot be resized.
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QCOMPARE(form.pos(), QPoint(54, 4));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(flags.testFlag(Qt::Tool));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

  QCOMPARE(form.PageControl1->currentWidget(), form.TabSheet1);
  QVERIFY(form.RDTAV->isChecked());
  QVERIFY(!form.RDRoss->isChecked());
  QVERIFY(!form.RDCrepani->isChecked());
  QVERIFY(!form.DescricaoTAV->isHidden());
  QVERIFY(form.DescricaoROSS->isHidden());
  QVERIFY(form.DescricaoCrepani->isHidden());

  QCOMPARE(form.ProgressBar1->minimum(), 0);
  QCOMPARE(form.ProgressBar1->maximum(), 1);
  QCOMPARE(form.ProgressBar1->value(), 0);

  // With the texture off, the view draws nothing but white.
  QVERIFY(!form.GLSceneViewer1->View().TextureEnabled());
  QVERIFY(AllWhite(form.GLSceneViewer1->grab().toImage()));

  QVERIFY(form.Label4->isHidden());
  QCOMPARE(form.Label4->text(), QStringLiteral("Label4"));
  QVERIFY(form.Image1->isHidden());
  // LbCor is shown but BitBtn9 lies over all of it.
  QVERIFY(!form.LbCor->isHidden());
  QVERIFY(form.BitBtn9->geometry().contains(form.LbCor->geometry()));
  QCOMPARE(form.ClientArea->childAt(form.LbCor->geometry().center()), form.BitBtn9);

  // The menu bar shows "Arquivos" and "Modelos", the latter with its three entries.
  QList<QString> shown;
  // Only visible top-level menu entries count, so hidden menus do not appear in the list.
  for (QAction* action : form.MainMenu1->actions()) {
    if (action->isVisible()) shown << action->text();
  }
  QCOMPARE(shown, (QStringList{QStringLiteral("Arquivos"), QStringLiteral("Modelos")}));
  QCOMPARE(form.Modelos1->actions(), (QList<QAction*>{form.TAV1, form.Cropane1, form.ROSS1}));
  // None of the model entries has a keyboard shortcut.
  for (QAction* action : form.Modelos1->actions()) QVERIFY(action->shortcut().isEmpty());

  // Keyboard focus order on the page "Bácias".
  const QList<QWidget*> order = {form.BitBtn1, form.BitBtn2, form.BtoTav,     form.BitBtn4,
                                 form.BitBtn6, form.BitBtn7, form.BtoCrepani, form.BtoRoss};
  // Follows the focus chain from a widget to the next one that accepts Tab focus and is not
  // explicitly hidden.
  auto nextTabStop = [](QWidget* widget) {
    do widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus) || widget->isHidden());
    return widget;
  };
  // Checks each consecutive pair. The geometry table puts BitBtn2 at y 40 and BitBtn1 at y 80, yet
  // Tab starts at BitBtn1, so the focus order is not the top-to-bottom order on screen.
  for (qsizetype i = 0; i + 1 < order.size(); ++i) QCOMPARE(nextTabStop(order[i]), order[i + 1]);
  QVERIFY(errors_.isEmpty());
}

// One row per widget. The place is geometry relative to the direct parent; the caption is a group
// box title or a label or button text; fontPixels is the font's pixel size.
void WindowTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("place");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("fontPixels");

  // Plain char pointers keep the table constant. Captions are converted from UTF-8 because some
  // carry accented letters.
  struct Row {
    const char* name;
    const char* parent;
    QRect place;
    const char* caption;
    int fontPixels;
  };
  // LbCor and Label4 overlap, and DescricaoCrepani sits 8 pixels higher than the other two
  // description boxes; descriptionSwitching relies on that offset.
  const Row rows[] = {
      {"Panel1", "ClientArea", {0, 0, 1170, 41}, "TAV - Índice de  Fragilidade Ambiental", 32},
      {"BitBtn3", "Panel1", {24, 3, 41, 33}, "", 11},
      {"BitBtn8", "Panel1", {64, 3, 41, 33}, "", 11},
      {"HeaderControl1", "ClientArea", {0, 41, 1170, 8}, "", 11},
      {"GroupBox1", "ClientArea", {8, 48, 809, 601}, "Mapa:", 11},
      {"GLSceneViewer1", "GroupBox1", {8, 16, 793, 569}, "", 11},
      {"PageControl1", "ClientArea", {824, 56, 345, 553}, "", 11},
      {"ProgressBar1", "ClientArea", {8, 656, 809, 17}, "", 11},
      {"BitBtn9", "ClientArea", {832, 616, 329, 49}, "Fechar Programa", 11},
      {"LbCor", "ClientArea", {1096, 632, 28, 13}, "LbCor", 11},
      {"Label4", "ClientArea", {1072, 632, 32, 13}, "Label4", 11},
      {"Image1", "ClientArea", {1008, 544, 105, 105}, "", 11},
      {"StatusBar1", "ClientArea", {0, 676, 1170, 19}, "", 11},
      {"Label1", "TabSheet1", {8, 16, 60, 20}, "Bacias:", 16},
      {"BitBtn2", "TabSheet1", {8, 40, 313, 41}, "Bacia do Rio Belém", 11},
      {"BitBtn1", "TabSheet1", {8, 80, 313, 41}, "Bacia do Rio Cotia", 11},
      {"BitBtn7", "TabSheet1", {8, 120, 313, 41}, "Bacia do Rio Iraí", 11},
      {"BitBtn4", "TabSheet1", {8, 160, 313, 41}, "     Nova Bacia", 11},
      {"Label2", "TabSheet1", {8, 224, 73, 20}, "Modelos:", 16},
      {"BtoTav", "TabSheet1", {8, 248, 313, 41}, "           TAV", 11},
      {"BtoCrepani", "TabSheet1", {8, 288, 313, 41}, "  CREPANI", 11},
      {"BtoRoss", "TabSheet1", {8, 328, 313, 41}, "     ROSS", 11},
      {"BitBtn6", "TabSheet1", {8, 408, 313, 41}, "Salvar Mapa", 11},
      {"GroupBox2", "TabSheet2", {8, 8, 321, 105}, "Modelos", 11},
      {"RDTAV", "GroupBox2", {16, 24, 113, 17}, "Modelo TAV", 11},
      {"RDRoss", "GroupBox2", {16, 48, 113, 17}, "Modelo ROSS", 11},
      {"RDCrepani", "GroupBox2", {16, 72, 113, 17}, "Modelo CREPANI", 11},
      {"Label3", "TabSheet2", {16, 128, 51, 13}, "Descrição:", 11},
      {"DescricaoTAV", "TabSheet2", {8, 144, 321, 393}, "", 11},
      {"DescricaoROSS", "TabSheet2", {8, 144, 321, 393}, "", 11},
      {"DescricaoCrepani", "TabSheet2", {8, 136, 321, 393}, "", 11},
  };
  for (const Row& row : rows) {
    QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromLatin1(row.parent)
                            << row.place << QString::fromUtf8(row.caption) << row.fontPixels;
  }
}

void WindowTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, parent);
  QFETCH(QRect, place);
  QFETCH(QString, caption);
  QFETCH(int, fontPixels);
  // findChild searches all descendants by object name, so a widget nested in a group box or tab
  // page is still found.
  auto* widget = form_->findChild<QWidget*>(name);
  QVERIFY(widget != nullptr);
  // The direct parent is compared, so a widget moved into a different container fails even if its
  // on-screen place stays the same.
  QCOMPARE(widget->parentWidget()->objectName(), parent);
  QCOMPARE(widget->geometry(), place);
  // Stays empty for widgets that are neither group boxes, labels nor buttons, which is why those
  // rows expect an empty caption.
  QString shown;
  if (auto* box = qobject_cast<QGroupBox*>(widget))
    shown = box->title();
  else if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))
    shown = widget->property("text").toString();
  QCOMPARE(shown, caption);
  // QFont::pixelSize returns -1 for a font given in points, so each of these fonts must be set in
  // pixels.
  QCOMPARE(widget->font().pixelSize(), fontPixels);
  // Bold exactly when larger than 11 pixels: the 32-pixel title and the two 16-pixel labels.
  QCOMPARE(widget->font().bold(), fontPixels > 11);
  // Every push button, including the caption-less zoom buttons, must carry a 24 by 24 icon.
  if (qobject_cast<QPushButton*>(widget)) {
    QCOMPARE(qobject_cast<QPushButton*>(widget)->iconSize(), QSize(24, 24));
    QVERIFY(!qobject_cast<QPushButton*>(widget)->icon().isNull());
  }
}

// lines is the expected block count of the box; lineNumber counts from 1.
void WindowTest::descriptionTexts_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<int>("lines");
  QTest::addColumn<int>("lineNumber");
  QTest::addColumn<QString>("line");
  // The title line is 46 spaces followed by the model name.
  QTest::newRow("TAV title") << "DescricaoTAV" << 26 << 1 << QString(46, u' ') + "Modelo TAV";
  QTest::newRow("TAV tab") << "DescricaoTAV" << 26 << 3
                           << QString::fromUtf8(
                                  "\tModelos linear de determinação de fragilidade ambiental  ");
  QTest::newRow("TAV formula") << "DescricaoTAV" << 26 << 9
                               << QString(10, u' ') + "GFTAV= 7.C1 +C2 +6.C3 +C4 +C5 +5.C6 +6.C7 ";
  // A null QString compares equal to an empty one, so this row expects an empty block.
  QTest::newRow("TAV blank") << "DescricaoTAV" << 26 << 22 << QString();
  QTest::newRow("ROSS title") << "DescricaoROSS" << 31 << 1 << QString(43, u' ') + "Modelo ROSS";
  QTest::newRow("ROSS tab") << "DescricaoROSS" << 31 << 3
                            << QString::fromUtf8("\t Em 1991, Ross adaptou o modelo proposto por ");
  QTest::newRow("ROSS last") << "DescricaoROSS" << 31 << 31
                             << QString::fromUtf8(
                                    "C4 = Grau de fragilidade relativo aos dados climatológicos;");
  QTest::newRow("CREPANI title") << "DescricaoCrepani" << 30 << 1
                                 << QStringLiteral("Modelo CREPANI");
  QTest::newRow("CREPANI formula")
      << "DescricaoCrepani" << 30 << 21
      << QStringLiteral("GFCrepani= 0,2.C1 +0,2.C2 +0,2.C3 +0,2.C4 +0,2C5  ");
}

void WindowTest::descriptionTexts() {
  QFETCH(QString, box);
  QFETCH(int, lines);
  QFETCH(int, lineNumber);
  QFETCH(QString, line);
  auto* edit = form_->findChild<QPlainTextEdit*>(box);
  QVERIFY(edit != nullptr);
  QCOMPARE(edit->document()->blockCount(), lines);
  // findBlockByNumber counts from 0, hence the minus one.
  QCOMPARE(edit->document()->findBlockByNumber(lineNumber - 1).text(), line);
  QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // The boxes stay editable; descriptionSwitching relies on typed text staying in them.
  QVERIFY(!edit->isReadOnly());
  // Only the TAV box has both scroll bars switched off; the others show them as needed.
  const Qt::ScrollBarPolicy expected =
      box == "DescricaoTAV" ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  QCOMPARE(edit->verticalScrollBarPolicy(), expected);
  QCOMPARE(edit->horizontalScrollBarPolicy(), expected);
}

void WindowTest::basinButtonLoadsItsFolder_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  for (const BasinFolder& basin : kBasins) {
    QTest::newRow(basin.folder) << QString::fromLatin1(basin.button) << basin.width << basin.height;
  }
}

void WindowTest::basinButtonLoadsItsFolder() {
  QFETCH(QString, button);
  QFETCH(int, width);
  QFETCH(int, height);
  // The view's revision is taken before the click to prove that loading a basin does not redraw
  // the map.
  const std::uint64_t viewRevision = form_->GLSceneViewer1->View().Revision();
  ClickOn(form_->findChild<QPushButton*>(button));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  // Every layer kind, from 0 to kLayerKindCount - 1, must take the basin's size.
  for (int k = 0; k < kLayerKindCount; ++k) {
    QCOMPARE(TheLayerSet().Layer(static_cast<LayerKind>(k)).Width(), width);
    QCOMPARE(TheLayerSet().Layer(static_cast<LayerKind>(k)).Height(), height);
  }
  // The base map is in the result slot; the view is not touched.
  const RasterImage& result = TheLayerSet().ResultMap();
  QCOMPARE(result.Width(), width);
  // The corner pixel and the centre pixel are checked. Integer division gives the centre, e.g.
  // (127, 63) for Belém at 254 by 127.
  QCOMPARE(result.PixelAt(0, 0), MakeColour(200, 220, 240));
  QCOMPARE(result.PixelAt(width / 2, height / 2), kWhite);
  QCOMPARE(form_->GLSceneViewer1->View().Revision(), viewRevision);
}

// Cotia is loaded first so there is a known state to fall back to. Then the working directory is
// moved to an empty temporary folder, so loading Belém finds no files.
void WindowTest::missingBasinShowsErrorAndCarriesOn() {
  ClickOn(form_->BitBtn1);  // Cotia, 120 pixels wide
  TempDir elsewhere;
  QVERIFY(::chdir(elsewhere.path().c_str()) == 0);
  ClickOn(form_->BitBtn2);
  // Returning before the checks makes the later click on Iraí read from the real tree.
  QVERIFY(::chdir(data_->path().c_str()) == 0);
  const std::string file = elsewhere.path() + "/TAV/BD/Rio_Belem/cobertura_vegetal.bmp";
  // The message, then the file's path on a line of its own.
  const std::string expected =
      "Cannot open file \"" + file + "\". No such file or directory.\n" + file;
  // One load failure yields exactly one error text, naming the coverage layer file.
  QCOMPARE(errors_, QStringList{QString::fromStdString(expected)});
  // The window carries on with what it had.
  QCOMPARE(TheLayerSet().Layer(lkCoberturaVegetal).Width(), 120);
  // A failed load does not stop later loads; Iraí loads at 90 wide and adds no error.
  ClickOn(form_->BitBtn7);
  QCOMPARE(TheLayerSet().Layer(lkCoberturaVegetal).Width(), 90);
  QCOMPARE(errors_.size(), 1);
}

// Runs TAV on Belém from the button and records the written file, the result colours, the label
// and a grab of the view. It then runs again from the menu from the same start and requires all
// four to match.
void WindowTest::tavButtonAndMenuGiveIdenticalMaps() {
  TForm1& form = *form_;
  // The working directory is the data tree, so the run writes its map here.
  const std::string mapFile = *data_ / "Mapa_TAV.bmp";

  ClickOn(form.BitBtn2);
  ClickOn(form.BtoTav);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const Bytes byButton = ReadFileBytes(mapFile);
  const auto coloursByButton = ColoursOf(TheLayerSet().ResultMap());
  const QString labelByButton = form.Label4->text();
  const QImage viewByButton = form.GLSceneViewer1->grab().toImage();

  // The run published everything.
  QCOMPARE(ColoursOf(form.Image1Picture()), coloursByButton);
  QVERIFY(labelByButton != QStringLiteral("Label4"));
  QVERIFY(form.Label4->isHidden());
  // The maximum of 809 equals the bar's width in the controls table, and the bar ends full.
  QCOMPARE(form.ProgressBar1->maximum(), 809);
  QCOMPARE(form.ProgressBar1->value(), 809);
  QVERIFY(form.GLSceneViewer1->View().TextureEnabled());
  // The map plane is as wide as the map, 254 units.
  QCOMPARE(form.GLSceneViewer1->View().PlaneWidth(), 254.0f);
  // 254 x 127 map pixels at zoom 1: 80 x 40 screen pixels in the middle of the view.
  QVERIFY(ClassColouredPixels(viewByButton) > 1000);
  // The corner stays white because the map sits in the middle of the view.
  QCOMPARE(viewByButton.pixel(0, 0), qRgb(255, 255, 255));

  // The same run from the menu, from the same start.
  std::filesystem::remove(mapFile);
  // Reloading Belém puts the base map back in the result slot, so both runs start from the same
  // state.
  ClickOn(form.BitBtn2);
  form.TAV1->trigger();
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(ReadFileBytes(mapFile), byButton);
  QCOMPARE(ColoursOf(TheLayerSet().ResultMap()), coloursByButton);
  QCOMPARE(form.Label4->text(), labelByButton);
  QCOMPARE(form.GLSceneViewer1->grab().toImage(), viewByButton);
  // The runs leave nothing in the tree but the map and the TAV folder.
  QCOMPARE(FilesIn(data_->path()), (QStringList{"Mapa_TAV.bmp", "TAV"}));
}

// automaticFile is the map the window writes on its own after a run. It is empty for CREPANI,
// which must write nothing into the data tree.
void WindowTest::modelButtonMenuAndBatchGiveIdenticalMaps_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("entry");
  QTest::addColumn<QString>("model");
  QTest::addColumn<QString>("automaticFile");
  QTest::newRow("TAV") << "BtoTav"
                       << "TAV1"
                       << "tav"
                       << "Mapa_TAV.bmp";
  QTest::newRow("CREPANI") << "BtoCrepani"
                           << "Cropane1"
                           << "crepani"
                           << "";
  QTest::newRow("ROSS") << "BtoRoss"
                        << "ROSS1"
                        << "ross"
                        << "Mapa_Ross.bmp";
}

// Each model gives the same map from its button, its menu entry and the batch tool.
void WindowTest::modelButtonMenuAndBatchGiveIdenticalMaps() {
  QFETCH(QString, button);
  QFETCH(QString, entry);
  QFETCH(QString, model);
  QFETCH(QString, automaticFile);
  TForm1& form = *form_;
  TempDir out;

  // Belém, then the model through `start`; the map as written by the map writer.
  auto run = [&](const std::function<void()>& start, const std::string& name) {
    ClickOn(form.BitBtn2);
    start();
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    TheLayerSet().ResultMap().SaveBmp(out / name);
  };
  run([&] { ClickOn(form.findChild<QPushButton*>(button)); }, "button.bmp");
  run([&] { form.findChild<QAction*>(entry)->trigger(); }, "entry.bmp");
  const Bytes byButton = ReadFileBytes(out / "button.bmp");
  QCOMPARE(ReadFileBytes(out / "entry.bmp"), byButton);
  // When the model writes its own map, that file must match byte for byte; it is then removed so
  // the following listing sees only TAV.
  if (!automaticFile.isEmpty()) {
    QCOMPARE(ReadFileBytes(*data_ / automaticFile.toStdString()), byButton);
    std::filesystem::remove(*data_ / automaticFile.toStdString());
  }
  // For CREPANI this also proves the run wrote nothing into the data tree.
  QCOMPARE(FilesIn(data_->path()), QStringList{"TAV"});

  // Paths are wrapped in single quotes for the shell, and standard output is discarded. The batch
  // tool must reach the same bytes from the basin folder alone.
  const std::string command = std::string(TAV_BATCH_PATH) + " --model " + model.toStdString() +
                              " --out '" + out / "batch.bmp" + "' '" + *data_ / "TAV/BD/Rio_Belem" +
                              "' >/dev/null";
  // A zero return means the command ran and exited with status 0.
  QCOMPARE(std::system(command.c_str()), 0);
  QCOMPARE(ReadFileBytes(out / "batch.bmp"), byButton);
}

// A layer with fewer rows than the map ends the run at its first missing row.
void WindowTest::failedRunKeepsWhatItReached() {
  TForm1& form = *form_;
  // A good Belém run first gives Label4 a value that the failed run must not change.
  ClickOn(form.BitBtn2);
  ClickOn(form.BtoTav);
  const QString label = form.Label4->text();

  TempDir elsewhere;
  // 10 rows of 6 cells, all of grade 2; the view's plane height below takes its 10 from this row
  // count.
  const GradeGrid full(10, std::vector<int>(6, 2));
  std::vector<GradeGrid> layers(kLayerKindCount, full);
  // Only the soil layer is short: 4 rows instead of 10.
  layers[lkSolo] = GradeGrid(4, std::vector<int>(6, 2));
  WriteBasin(elsewhere / "TAV/BD/Rio_Irai", layers, kWhite);
  // The window now loads Iraí from this folder; the working directory is restored right after the
  // run.
  QVERIFY(::chdir(elsewhere.path().c_str()) == 0);
  ClickOn(form.BitBtn7);
  ClickOn(form.BtoTav);
  QVERIFY(::chdir(data_->path().c_str()) == 0);

  // The only error is the scan line failure, so loading the short layer itself raised nothing.
  QCOMPARE(errors_, QStringList{"Scan line index out of range."});
  // The bar shows the 4 rows of 10 done; nothing was published.
  QCOMPARE(form.ProgressBar1->value(), 324);
  QCOMPARE(form.Label4->text(), label);
  // No map was written into the folder the run worked in.
  QVERIFY(!std::filesystem::exists(elsewhere / "Mapa_TAV.bmp"));
  // The view shows the new plane, 6 x 10 map units, with its texture off.
  QVERIFY(!form.GLSceneViewer1->View().TextureEnabled());
  QCOMPARE(form.GLSceneViewer1->View().PlaneHeight(), 10.0f);
}

// The run holds the thread, so the bar must be painted on the spot: at least
// when it is emptied at the start and when it is full at the end.
void WindowTest::progressBarIsPaintedDuringTheRun() {
  // Counts paint events reaching the progress bar. It returns false, so each paint is still
  // delivered.
  class PaintCounter : public QObject {
   public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  ClickOn(form_->BitBtn2);
  // Paints already pending from the load are handled here, before the filter is installed, so only
  // the run's own paints are counted.
  QCoreApplication::processEvents();
  form_->ProgressBar1->installEventFilter(&counter);
  // The handler is called directly with the button as sender. No event loop runs until it returns,
  // so every counted paint was delivered during the run itself.
  form_->TAV1Click(form_->BtoTav);  // no return to the event loop until it is done
  form_->ProgressBar1->removeEventFilter(&counter);
  // On failure the message shows how many paints were seen.
  QVERIFY2(counter.paints >= 2, qPrintable(QString::number(counter.paints)));
  QCOMPARE(form_->ProgressBar1->value(), 809);
}

void WindowTest::descriptionSwitching() {
  TForm1& form = *form_;
  // The descriptions live on the second tab; making it current lets them be visible, not merely
  // not hidden.
  form.PageControl1->setCurrentWidget(form.TabSheet2);
  // Uses isHidden, so the result reflects explicit show and hide calls whichever tab is current.
  auto shown = [&] {
    return QList<bool>{!form.DescricaoTAV->isHidden(), !form.DescricaoROSS->isHidden(),
                       !form.DescricaoCrepani->isHidden()};
  };

  ClickOn(form.RDRoss);
  QCOMPARE(shown(), (QList<bool>{false, true, false}));
  ClickOn(form.RDCrepani);
  QCOMPARE(shown(), (QList<bool>{false, false, true}));
  QVERIFY(form.DescricaoCrepani->isVisible());
  // The Crepani box sits 8 pixels higher than the TAV box, matching 136 against 144 in the
  // controls table.
  QCOMPARE(form.DescricaoCrepani->y(), form.DescricaoTAV->y() - 8);

  // A click on the radio button already selected raises nothing: a box shown
  // by other means stays as it is.
  form.DescricaoCrepani->hide();
  form.DescricaoTAV->show();
  // Clicking an auto-exclusive radio button that is already checked keeps it checked and emits no
  // toggle, so the visibility set by hand remains.
  ClickOn(form.RDCrepani);
  QVERIFY(form.RDCrepani->isChecked());
  QCOMPARE(shown(), (QList<bool>{true, false, false}));

  // Text typed into a box is still there after switching away and back.
  ClickOn(form.RDTAV);
  QCOMPARE(shown(), (QList<bool>{true, false, false}));
  // The cursor goes to the end so the keys append after the box's last text, which ends in
  // "1994.".
  form.DescricaoTAV->moveCursor(QTextCursor::End);
  QTest::keyClicks(form.DescricaoTAV, QStringLiteral("xyz"));
  ClickOn(form.RDRoss);
  ClickOn(form.RDTAV);
  QCOMPARE(shown(), (QList<bool>{true, false, false}));
  QVERIFY(form.DescricaoTAV->toPlainText().endsWith(QStringLiteral("1994.xyz")));

  // A model run does not change which description is shown.
  ClickOn(form.RDCrepani);
  // The run goes through the menu while CREPANI is selected.
  form.TAV1->trigger();
  QCOMPARE(shown(), (QList<bool>{false, false, true}));
}

// The zoom buttons add or subtract 0.1: 1.0 becomes 1.1, then 1.0, then 0.9. QCOMPARE on floats
// uses fuzzy comparison, so rounding in the sums does not matter.
void WindowTest::zoomButtons() {
  const MapView& view = form_->GLSceneViewer1->View();
  ClickOn(form_->BitBtn3);
  QCOMPARE(view.ZoomFactor(), static_cast<float>(1.0 + 0.1));
  ClickOn(form_->BitBtn8);
  QCOMPARE(view.ZoomFactor(), 1.0f);
  ClickOn(form_->BitBtn8);
  QCOMPARE(view.ZoomFactor(), static_cast<float>(1.0 - 0.1));
}

// fileType indexes SavePictureDialog::Filters(). ".bmp" is appended even to a name that already
// ends in ".bmp", and even with the Icons filter at index 2.
void WindowTest::saveMap_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("fileType");
  QTest::addColumn<QString>("written");
  QTest::newRow("mapa") << "mapa" << 0 << "mapa.bmp";
  QTest::newRow("mapa.bmp") << "mapa.bmp" << 0 << "mapa.bmp.bmp";
  QTest::newRow("Icons type, x") << "x" << 2 << "x.bmp";
}

void WindowTest::saveMap() {
  QFETCH(QString, typed);
  QFETCH(int, fileType);
  QFETCH(QString, written);
  ClickOn(form_->BitBtn2);
  ClickOn(form_->BtoTav);
  // The map the TAV run wrote by itself is the reference for the saved bytes.
  const Bytes map = ReadFileBytes(*data_ / "Mapa_TAV.bmp");

  TempDir target;
  const QString folder = QString::fromStdString(target.path());
  // The runner stands in for showing the dialog. It fills in the name and filter and returns true
  // as if the user had accepted.
  form_->SavePictureDialog1->SetRunner([&](QWidget*, SavePictureDialog& dialog) {
    dialog.SetFileName(folder + '/' + typed);
    dialog.SetSelectedFilter(SavePictureDialog::Filters().at(fileType));
    return true;
  });
  // BitBtn6 is the "Salvar Mapa" button.
  ClickOn(form_->BitBtn6);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(FilesIn(target.path()), QStringList{written});
  QCOMPARE(ReadFileBytes(target / written.toStdString()), map);

  // Saving again onto the same name replaces the file without a question.
  ClickOn(form_->BitBtn2);  // the result slot now holds the base map
  // Still a single file under the same name, now holding the base map's colours.
  ClickOn(form_->BitBtn6);
  QCOMPARE(FilesIn(target.path()), QStringList{written});
  RasterImage saved;
  saved.LoadBmp(target / written.toStdString());
  QCOMPARE(ColoursOf(saved), ColoursOf(TheLayerSet().ResultMap()));
}

void WindowTest::saveDialogRemembersNameAndType() {
  // Filter order matters, because saveMap picks filters by index.
  QCOMPARE(SavePictureDialog::Filters(),
           (QStringList{"All (*.bmp *.ico *.emf *.wmf)", "Bitmaps (*.bmp)", "Icons (*.ico)",
                        "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)"}));
  TempDir target;
  const QString chosen = QString::fromStdString(target / "mapa");
  QStringList seenNames;
  QStringList seenTypes;
  form_->SavePictureDialog1->SetRunner([&](QWidget*, SavePictureDialog& dialog) {
    seenNames << dialog.FileName();
    seenTypes << dialog.SelectedFilter();
    dialog.SetFileName(chosen);
    dialog.SetSelectedFilter(QStringLiteral("Icons (*.ico)"));
    return true;
  });
  ClickOn(form_->BitBtn6);
  ClickOn(form_->BitBtn6);
  // The first opening shows no name and the first filter; the second opening shows the name and
  // filter chosen the time before.
  QCOMPARE(seenNames, (QStringList{QString(), chosen}));
  QCOMPARE(seenTypes, (QStringList{"All (*.bmp *.ico *.emf *.wmf)", "Icons (*.ico)"}));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  // The Icons filter still yields a .bmp file, and the repeated save leaves a single file.
  QCOMPARE(FilesIn(target.path()), QStringList{"mapa.bmp"});
}

void WindowTest::saveCancelled() {
  ClickOn(form_->BitBtn2);
  const auto before = ColoursOf(TheLayerSet().ResultMap());
  TempDir target;
  int shown = 0;
  // The name is filled in, but false means cancel, so it must not be used.
  form_->SavePictureDialog1->SetRunner([&](QWidget*, SavePictureDialog& dialog) {
    ++shown;
    dialog.SetFileName(QString::fromStdString(target / "mapa"));
    return false;
  });
  ClickOn(form_->BitBtn6);
  QCOMPARE(shown, 1);
  QVERIFY(errors_.isEmpty());
  QVERIFY(FilesIn(target.path()).isEmpty());
  // Cancelling writes nothing into the data tree either.
  QVERIFY(FilesIn(data_->path()) == QStringList{"TAV"});
  QCOMPARE(ColoursOf(TheLayerSet().ResultMap()), before);
}

void WindowTest::saveToUnwritablePlace_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("reason");
  // The reasons are the system's texts for a missing folder and for a path that runs through a
  // plain file.
  QTest::newRow("folder that does not exist") << "missing/mapa"
                                              << "No such file or directory";
  QTest::newRow("below a plain file") << "plain.txt/mapa"
                                      << "Not a directory";
}

void WindowTest::saveToUnwritablePlace() {
  QFETCH(QString, typed);
  QFETCH(QString, reason);
  ClickOn(form_->BitBtn2);
  TempDir target;
  // A regular file, so that a path below it fails with "Not a directory".
  WriteFileBytes(target / "plain.txt", Bytes{'x'});
  const QString name = QString::fromStdString(target.path()) + '/' + typed;
  form_->SavePictureDialog1->SetRunner([&](QWidget*, SavePictureDialog& dialog) {
    dialog.SetFileName(name);
    return true;
  });
  ClickOn(form_->BitBtn6);
  // Same format as the load error: message with the quoted path including the added ".bmp", the
  // reason, a full stop, then the path on its own line.
  QCOMPARE(errors_, QStringList{"Cannot create file \"" + name + ".bmp\". " + reason + ".\n" +
                                name + ".bmp"});
  // Nothing was created beside the plain file.
  QCOMPARE(FilesIn(target.path()), QStringList{"plain.txt"});
}

// The map never replaces a file of the loaded basin, whatever name reaches it.
void WindowTest::saveOntoALayerIsRefused() {
  ClickOn(form_->BitBtn2);
  ClickOn(form_->BtoTav);
  // The soil layer's own file. Cutting its last four characters leaves a name that the appended
  // ".bmp" turns back into exactly this path.
  const std::string soil = TheLayerSet().Layer(lkSolo).SourcePath();
  const Bytes before = ReadFileBytes(soil);
  const QString typed =
      QString::fromStdString(soil.substr(0, soil.size() - 4));  // ".bmp" comes back
  form_->SavePictureDialog1->SetRunner([&](QWidget*, SavePictureDialog& dialog) {
    dialog.SetFileName(typed);
    return true;
  });
  ClickOn(form_->BitBtn6);
  const QString path = QString::fromStdString(soil);
  // The window speaks Portuguese, its messages from the core included.
  QCOMPARE(errors_, QStringList{QString::fromUtf8("A saída \"") + path +
                                QString::fromUtf8("\" é a entrada \"") + path +
                                QString::fromUtf8("\"; escolha outro arquivo de saída.\n") + path});
  // The soil file's bytes are untouched after the refusal.
  QCOMPARE(ReadFileBytes(soil), before);
}

// The file and colour dialogs and a field's menu are Qt's: in Portuguese too, where the
// system has Qt's translations.
void WindowTest::qtsOwnTextsArePortuguese() {
  // Skips when the Portuguese base catalogue is missing from Qt's translations folder.
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                     QStringLiteral("/qtbase_pt_BR.qm")))
    QSKIP("Qt's Portuguese translations (qt6-translations-l10n) are not installed");
  // These lookups go through the translators installed in the running application; the expected
  // strings are the Portuguese ones.
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
  QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"),
           QStringLiteral("&Nome do arquivo:"));
}

void WindowTest::errorBoxFullStop_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  // A full stop is added after a letter, a digit, a slash or an accented letter. Messages ending
  // in a full stop, a quote, a parenthesis, an exclamation mark or a hyphen stay as they are, and
  // so does an empty message.
  QTest::newRow("letter") << "Bitmap image is not valid"
                          << "Bitmap image is not valid.";
  QTest::newRow("full stop") << "Done."
                             << "Done.";
  QTest::newRow("closing quote") << "Cannot open \"x\""
                                 << "Cannot open \"x\"";
  QTest::newRow("closing parenthesis") << "size (3)"
                                       << "size (3)";
  QTest::newRow("exclamation mark") << "Stop!"
                                    << "Stop!";
  QTest::newRow("hyphen") << "a -"
                          << "a -";
  QTest::newRow("slash") << "in /tmp/"
                         << "in /tmp/.";
  QTest::newRow("digit") << "line 3"
                         << "line 3.";
  QTest::newRow("accented letter")
      << QString::fromUtf8("Não existe") << QString::fromUtf8("Não existe.");
  QTest::newRow("ending in accent") << QString::fromUtf8("Iraí") << QString::fromUtf8("Iraí.");
  QTest::newRow("empty") << ""
                         << "";
}

void WindowTest::errorBoxFullStop() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  // ErrorBoxText takes a std::string. toStdString yields UTF-8, so the accented rows exercise
  // multi-byte endings.
  QCOMPARE(ErrorBoxText(message.toStdString()), shown);
}

void WindowTest::closingEndsTheEventLoop_data() {
  QTest::addColumn<bool>("closeBox");
  // The two rows close the window through the "Fechar Programa" button or through the window's
  // close box.
  QTest::newRow("Fechar Programa") << false;
  QTest::newRow("close box") << true;
}

void WindowTest::closingEndsTheEventLoop() {
  QFETCH(bool, closeBox);
  TForm1* form = form_.get();
  // A zero-delay single shot fires only once exec below has started the event loop. With form as
  // context, it is dropped if the form is destroyed first.
  QTimer::singleShot(0, form, [form, closeBox] {
    if (closeBox)
      form->close();
    else
      QTest::mouseClick(form->BitBtn9, Qt::LeftButton);
  });
  // Only reached if the window failed to end the loop.
  QTimer guard;
  guard.setSingleShot(true);
  // If the window fails to end the loop, the guard exits with 99 after 30 seconds, so the
  // comparison fails instead of the test hanging.
  connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(30000);
  // exec returns the code the loop was ended with; ending normally gives 0.
  QCOMPARE(QCoreApplication::exec(), 0);
  QVERIFY(errors_.isEmpty());
}

// Builds the application, calls initMain first, and runs the private slots in their declared
// order, each wrapped by init and cleanup.
QTEST_MAIN(WindowTest)
#include "test_window.moc"
