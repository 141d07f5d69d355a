// The window with the user's own studies and basin folders, driven headless
// (QT_QPA_PLATFORM=offscreen).

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QWheelEvent>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "LayerSet.h"
#include "MapViewer.h"
#include "ModelRun.h"
#include "ResultPage.h"
#include "SampleBasin.h"
#include "SavePictureDialog.h"
#include "SensitivityDialog.h"
#include "StudyFile.h"
#include "StudyWriter.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "un_TAV.h"

namespace fs = std::filesystem;
using namespace window_test;

class WindowStudyTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The list of recent studies goes to the toolkit's test settings, not the user's.
    QStandardPaths::setTestModeEnabled(true);
  }

 private slots:
  void init();
  void cleanup();

  void errorBoxNamesTheFile();
  void gridDifferencesAreShownOnce();
  void statusLineSaysWhatIsShown();
  void novaBaciaOpensABasinFolder();
  void novaBaciaCancelledChangesNothing();
  void studyRunStreamsItsMapLikeTheBatchTool();
  void studyRunCanBeCancelled();
  void resultPageMatchesTheBatchTable();
  void resultPageOfABasinRun();
  void sensitivityIsShownOnRequest();
  void exportsEqualTheBatchTool();
  void exportOfABasinPicture();
  void exportsWaitForAStudyMap();
  void recentStudies();
  void wheelDragAndFitMoveTheView();

 private:
  void ClickOn(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  void Open(const std::string& path) {
    form_->SetOpenDialog([path](QWidget*) { return QString::fromStdString(path); });
    ClickOn(form_->BitBtn4);
  }
  // Runs the model of `button` on the loaded study and waits for the end of the run.
  bool RunStudyModel(QPushButton* button) {
    ClickOn(button);
    return QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000);
  }
  QString Status() const { return form_->StatusBar1->currentMessage(); }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TForm1> form_;
  QStringList errors_;
};

void WindowStudyTest::init() {
  // The program's one set of slots outlives each window: every case starts with them empty.
  for (int k = 0; k < kLayerKindCount; ++k)
    TheLayerSet().Layer(static_cast<LayerKind>(k)) = RasterImage();
  TheLayerSet().ResultMap() = RasterImage();
  dir_ = std::make_unique<TempDir>();
  QVERIFY(::chdir(dir_->path().c_str()) == 0);
  errors_.clear();
  QSettings().remove(QStringLiteral("estudosRecentes"));
  form_ = std::make_unique<TForm1>();
  form_->SetErrorBox([this](QWidget*, const QString& text) { errors_ << text; });
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void WindowStudyTest::cleanup() {
  form_.reset();
  QVERIFY(::chdir("/") == 0);
  dir_.reset();
}

// An error about a file keeps its message on the first line and names the file on the second.
void WindowStudyTest::errorBoxNamesTheFile() {
  const std::string basin = *dir_ / "Bacia";
  fs::create_directories(basin);
  WriteSampleBasin(basin, 40, 30);
  WriteFileBytes(basin + "/Solo.bmp", Bytes(64, 'x'));
  Open(basin);
  QCOMPARE(errors_, QStringList{"Bitmap image is not valid.\n" +
                                QString::fromStdString(basin + "/Solo.bmp")});
  // A run-length compressed layer: the window keeps its own text; the reason is the batch tool's.
  errors_.clear();
  WriteSampleBasin(basin, 40, 30);
  Bytes soil = ReadFileBytes(basin + "/Solo.bmp");
  soil[30] = 1;  // BI_RLE8
  WriteFileBytes(basin + "/Solo.bmp", soil);
  Open(basin);
  QCOMPARE(errors_, QStringList{"Bitmap image is not valid.\n" +
                                QString::fromStdString(basin + "/Solo.bmp")});

  errors_.clear();
  const std::string study = *dir_ / "quebrado.toml";
  std::ofstream(study) << "name = \"x\"\nmodel = \"tav\"\n[layers\n";
  Open(study);
  QCOMPARE(errors_.size(), 1);
  const QStringList lines = errors_.first().split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 2);
  QVERIFY2(lines[0].contains(QStringLiteral("quebrado.toml")), qPrintable(lines[0]));
  QCOMPARE(lines[1], QString::fromStdString(study));
  QVERIFY(form_->LoadedStudy() == nullptr);
}

// Layers on different grids stop a run before it starts: the box says so once,
// with each difference on a line of its own, and no map is written.
void WindowStudyTest::gridDifferencesAreShownOnce() {
  const std::string folder = *dir_ / "grades";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 20, 12, VaryingGrade);
  QVERIFY(!study.empty());
  QVERIFY(WriteLayer(folder + "/clima.tif", 20, 10, 3, VaryingGrade));
  Open(study);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const QStringList before = FilesIn(folder);
  QVERIFY(RunStudyModel(form_->BtoTav));
  QCOMPARE(errors_.size(), 1);
  // The difference, then the [grid] that takes the layers as they are.
  const QStringList lines = errors_.first().split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 5);
  // In Portuguese, as the window speaks.
  QCOMPARE(lines[0], QString::fromUtf8("As camadas não compartilham uma mesma grade:"));
  QVERIFY2(lines[1].startsWith(QString::fromUtf8("  clima.tif: o tamanho 20 x 10 difere de "
                                                 "declividade.tif (20 x 12)")),
           qPrintable(lines[1]));
  QCOMPARE(lines[2], QString::fromUtf8("Escolha a grade do estudo, e as camadas são reprojetadas "
                                       "para ela à medida que são lidas:"));
  QCOMPARE(lines[3], QStringLiteral("  [grid]"));
  QCOMPARE(lines[4], QStringLiteral("  like = \"declividade\""));
  QCOMPARE(FilesIn(folder), before);
  QVERIFY(form_->StudyMapPath().empty());
}

void WindowStudyTest::statusLineSaysWhatIsShown() {
  // The status line is the strip under the progress bar.
  const int gap = form_->StatusBar1->geometry().top() - form_->ProgressBar1->geometry().bottom();
  QVERIFY(gap > 0 && gap < 5);
  QVERIFY(Status().contains(QStringLiteral("Nenhuma")));

  // A model with nothing loaded says so; its automatic file is still written.
  ClickOn(form_->BtoTav);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY2(Status().contains(QStringLiteral("nenhuma bacia carregada")), qPrintable(Status()));
  QVERIFY(fs::exists(*dir_ / "Mapa_TAV.bmp"));
  fs::remove(*dir_ / "Mapa_TAV.bmp");

  const std::string basin = *dir_ / "TAV/BD/Rio_Cotia";
  fs::create_directories(basin);
  WriteSampleBasin(basin, 60, 40);
  ClickOn(form_->BitBtn1);
  QCOMPARE(Status(), QStringLiteral("Bacia do Rio Cotia"));
  ClickOn(form_->BtoRoss);
  QCOMPARE(Status(), QString::fromUtf8("Bacia do Rio Cotia — mapa do modelo ROSS"));
  QVERIFY(errors_.isEmpty());
}

// A basin folder of its own loads through the same code as the built-in ones, and
// runs exactly as they do.
void WindowStudyTest::novaBaciaOpensABasinFolder() {
  const std::string basin = *dir_ / "Minha_Bacia";
  fs::create_directories(basin);
  WriteSampleBasin(basin, 70, 50);
  Open(basin + "/Solo.bmp");  // any file of the folder names the folder
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(TheLayerSet().Layer(lkSolo).Width(), 70);
  QCOMPARE(TheLayerSet().Layer(lkSolo).SourcePath(), basin + "/Solo.bmp");
  QCOMPARE(Status(), QStringLiteral("Minha_Bacia"));

  ClickOn(form_->BtoTav);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(!form_->StudyRunning());
  TempDir out;
  TheLayerSet().ResultMap().SaveBmp(out / "window.bmp");
  const std::string command = std::string(TAV_BATCH_PATH) + " -q --model tav --out '" +
                              out / "batch.bmp" + "' '" + basin + "' >/dev/null";
  QCOMPARE(std::system(command.c_str()), 0);
  QCOMPARE(ReadFileBytes(out / "window.bmp"), ReadFileBytes(out / "batch.bmp"));
  // The automatic file of a basin run, as always.
  QVERIFY(fs::exists(*dir_ / "Mapa_TAV.bmp"));
}

void WindowStudyTest::novaBaciaCancelledChangesNothing() {
  const QString before = Status();
  int asked = 0;
  form_->SetOpenDialog([&](QWidget*) {
    ++asked;
    return QString();
  });
  ClickOn(form_->BitBtn4);
  QCOMPARE(asked, 1);
  QCOMPARE(Status(), before);
  QVERIFY(errors_.isEmpty());
  QVERIFY(form_->LoadedStudy() == nullptr);
}

// A study opened by "Nova Bacia" runs on its own thread, writes the same map as
// the batch tool beside the study and shows a picture of it.
void WindowStudyTest::studyRunStreamsItsMapLikeTheBatchTool() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 300, 200, VaryingGrade);
  QVERIFY(!study.empty());
  Open(study);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(form_->LoadedStudy() != nullptr);
  QCOMPARE(Status(), QStringLiteral("Estudo de teste"));

  QSignalSpy positions(form_->ProgressBar1, &QProgressBar::valueChanged);
  ClickOn(form_->BtoTav);
  // While the run works, nothing that changes the study or starts a run can be used.
  if (form_->StudyRunning()) {
    QVERIFY(!form_->BtoRoss->isEnabled());
    QVERIFY(!form_->TAV1->isEnabled());
    QVERIFY(!form_->BitBtn4->isEnabled());
    QVERIFY(!form_->BitBtn2->isEnabled());
    QVERIFY(form_->BtnCancelar->isVisible());
  }
  QVERIFY(QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(form_->BtoRoss->isEnabled());
  QVERIFY(form_->TAV1->isEnabled());
  QVERIFY(form_->BtnCancelar->isHidden());
  QCOMPARE(form_->ProgressBar1->value(), form_->ProgressBar1->maximum());
  QVERIFY(!positions.isEmpty());
  QCOMPARE(Status(), QString::fromUtf8("Estudo de teste — mapa do modelo TAV"));
  QCOMPARE(form_->PageControl1->currentWidget(), form_->TabSheet1);

  // The map beside the study, byte for byte the batch tool's.
  const std::string map = folder + "/estudo.tif";
  QCOMPARE(form_->StudyMapPath(), map);
  TempDir out;
  const std::string command = std::string(TAV_BATCH_PATH) + " -q --out '" + out / "batch.tif" +
                              "' '" + study + "' >/dev/null 2>&1";
  QCOMPARE(std::system(command.c_str()), 0);
  QCOMPARE(ReadFileBytes(map), ReadFileBytes(out / "batch.tif"));
  // No automatic picture file for a study.
  QCOMPARE(FilesIn(dir_->path()), QStringList{"estudo"});

  // The view shows the map's classes on the plane of its picture; no-data (the
  // left strip) shows the white background.
  const MapView& view = form_->GLSceneViewer1->View();
  QVERIFY(view.TextureEnabled());
  QCOMPARE(view.PlaneWidth(), 300.0f);
  QCOMPARE(view.PlaneHeight(), 200.0f);
  QCOMPARE(view.TextureImage()->PixelAt(0, 100), kWhite);
  QVERIFY(view.TextureImage()->PixelAt(150, 100) != kWhite);
  const QImage shown = form_->GLSceneViewer1->grab().toImage();
  QVERIFY(ClassColouredPixels(shown) > 3000);

  // "Salvar Mapa" saves the picture of the map shown.
  TempDir saved;
  form_->SavePictureDialog1->SetRunner([&](QWidget*, SavePictureDialog& dialog) {
    dialog.SetFileName(QString::fromStdString(saved / "mapa"));
    return true;
  });
  ClickOn(form_->BitBtn6);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  RasterImage picture;
  picture.LoadBmp(saved / "mapa.bmp");
  QCOMPARE(ColoursOf(picture), ColoursOf(*view.TextureImage()));
}

void WindowStudyTest::studyRunCanBeCancelled() {
  const std::string folder = *dir_ / "grande";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 8192, 8192, {});
  QVERIFY(!study.empty());
  Open(study);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const QStringList before = FilesIn(folder);

  // The run waits after its first progress report until Cancelar is pressed, so
  // the cancel always lands in the middle of the run, however fast the machine.
  std::atomic<bool> reached{false};
  form_->studyProgressHookForTests = [&] {
    reached = true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!form_->StudyCancelRequested() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ClickOn(form_->BtoCrepani);
  QVERIFY(form_->StudyRunning());
  QVERIFY(form_->BtnCancelar->isVisible());
  QVERIFY(!form_->BtoCrepani->isEnabled());
  // The window keeps handling events while the run works: the bar moves part way.
  QVERIFY(QTest::qWaitFor([&] { return reached && form_->ProgressBar1->value() > 0; }, 60000));
  QVERIFY(form_->StudyRunning());
  QVERIFY(form_->ProgressBar1->value() < form_->ProgressBar1->maximum());
  ClickOn(form_->BtnCancelar);
  QVERIFY(QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY2(Status().contains(QStringLiteral("cancelada")), qPrintable(Status()));
  // No map, not even part of one.
  QCOMPARE(FilesIn(folder), before);
  QVERIFY(form_->StudyMapPath().empty());
  QVERIFY(form_->BtoCrepani->isEnabled());
  QVERIFY(form_->BtnCancelar->isHidden());
  form_->studyProgressHookForTests = nullptr;
}

// The legend's figures are those of `tav-batch --stats` on the same study.
void WindowStudyTest::resultPageMatchesTheBatchTable() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 250, 180, VaryingGrade);
  Open(study);
  QVERIFY(RunStudyModel(form_->BtoRoss));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(form_->PageControl1->indexOf(form_->TabSheet4) == 3);
  QCOMPARE(form_->PageControl1->tabText(3), QStringLiteral("Resultado"));

  TempDir out;
  const std::string command = std::string(TAV_BATCH_PATH) + " -q --model ross --out '" +
                              out / "m.tif" + "' --stats='" + out / "areas.csv" + "' '" + study +
                              "' > '" + out / "stdout.txt" + "'";
  QCOMPARE(std::system(command.c_str()), 0);
  QStringList csv = QString::fromStdString(ReadText(out / "areas.csv"))
                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (QString& line : csv) line = line.trimmed();
  QCOMPARE(csv.takeFirst(),
           QStringLiteral("class,name,pixels,hectares,percent,percent_of_area,kind"));

  const QTableWidget* table = form_->TabelaResultado;
  QCOMPARE(table->rowCount(), csv.size());
  QVERIFY(!table->isColumnHidden(2));
  for (int row = 0; row < table->rowCount(); ++row) {
    const QStringList fields = CsvFields(csv[row]);
    QCOMPARE(fields.size(), 7);
    if (fields[0] != QStringLiteral("nodata")) QCOMPARE(table->item(row, 0)->text(), fields[1]);
    QCOMPARE(table->item(row, 1)->text(), fields[2]);
    QCOMPARE(table->item(row, 2)->text(), fields[3]);
    QCOMPARE(table->item(row, 3)->text(), fields[4]);
  }
  // The largest index as the batch tool prints it.
  const QString largest =
      QString::fromStdString(ReadText(out / "stdout.txt")).split(QLatin1Char('\n')).first();
  QVERIFY(!largest.isEmpty());
  QVERIFY2(form_->LbIndice->text().endsWith(largest),
           qPrintable(form_->LbIndice->text() + " / " + largest));
  QCOMPARE(form_->Label4->text(), largest);
}

// "Sensibilidade aos pesos" on the page "Resultado" shows the batch tool's
// sensitivity table of the study map shown, and leaves the map as it was.
void WindowStudyTest::sensitivityIsShownOnRequest() {
  QVERIFY(!form_->BtnSensibilidade->isEnabled());
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 60, 40, VaryingGrade);
  Open(study);
  QVERIFY(RunStudyModel(form_->BtoTav));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(form_->BtnSensibilidade->isEnabled());
  const Bytes map = ReadFileBytes(form_->StudyMapPath());

  ClickOn(form_->BtnSensibilidade);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  auto* dialog = form_->findChild<SensitivityDialog*>(QStringLiteral("SensibilidadeAosPesos"));
  QVERIFY(dialog != nullptr);
  QVERIFY(dialog->isVisible());
  QCOMPARE(ReadFileBytes(form_->StudyMapPath()), map);

  TempDir out;
  const std::string command = std::string(TAV_BATCH_PATH) + " -q --model tav --out '" +
                              out / "m.tif" + "' --sensitivity='" + out / "s.csv" + "' '" + study +
                              "' >/dev/null";
  QCOMPARE(std::system(command.c_str()), 0);
  QStringList csv =
      QString::fromStdString(ReadText(out / "s.csv")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  csv.removeFirst();
  const QTableWidget* table = dialog->Table();
  QCOMPARE(table->rowCount(), 14);
  QCOMPARE(table->rowCount(), csv.size());
  bool anyChange = false;
  for (int row = 0; row < table->rowCount(); ++row) {
    const QStringList fields = CsvFields(csv[row]);
    QCOMPARE(table->item(row, 0)->text(), fields[0]);  // the variant
    QCOMPARE(table->item(row, 1)->text(), fields[3]);  // pixels changed
    QCOMPARE(table->item(row, 2)->text(), fields[4]);  // their share
    QCOMPARE(table->item(row, 3)->text(), fields[5]);  // their hectares
    for (int c = 0; c < 5; ++c) QCOMPARE(table->item(row, 4 + c)->text(), fields[6 + c]);
    anyChange = anyChange || fields[3] != QStringLiteral("0");
  }
  QVERIFY(anyChange);
  dialog->close();
}

// A basin run's legend also counts its white, black and unpainted pixels.
void WindowStudyTest::resultPageOfABasinRun() {
  const std::string basin = *dir_ / "TAV/BD/Rio_Belem";
  fs::create_directories(basin);
  WriteSampleBasin(basin, 80, 60);
  ClickOn(form_->BitBtn2);
  ClickOn(form_->BtoTav);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const QTableWidget* table = form_->TabelaResultado;
  QCOMPARE(table->rowCount(), 8);
  QCOMPARE(table->item(5, 0)->text(), QStringLiteral("Branco"));
  QCOMPARE(table->item(6, 0)->text(), QStringLiteral("Preto"));
  QCOMPARE(table->item(7, 0)->text(), QStringLiteral("Sem pintura"));
  QVERIFY(table->isColumnHidden(2));  // no hectares without a georeference
  // Every pixel of the map is in one row, and the percents add up to 100.
  std::uint64_t pixels = 0;
  double percent = 0;
  for (int row = 0; row < table->rowCount(); ++row) {
    pixels += table->item(row, 1)->text().toULongLong();
    percent += table->item(row, 3)->text().toDouble();
  }
  QCOMPARE(pixels, std::uint64_t{80 * 60});
  QVERIFY(std::abs(percent - 100) < 0.05);
  // Each class row counts exactly the pixels of the map in that class's colour.
  const RasterImage& map = TheLayerSet().ResultMap();
  for (int k = 1; k <= 5; ++k) {
    std::uint64_t coloured = 0;
    for (int y = 0; y < map.Height(); ++y)
      for (int x = 0; x < map.Width(); ++x)
        coloured += map.PixelAt(x, y) == FragilityPalette[static_cast<std::size_t>(k)];
    QCOMPARE(table->item(k - 1, 1)->text().toULongLong(), coloured);
  }
  QVERIFY(form_->LbIndice->text().endsWith(form_->Label4->text()));
  QCOMPARE(form_->PageControl1->currentWidget(), form_->TabSheet1);
}

// The exports of a study map are the files the batch tool writes for the same
// study, byte for byte: the GeoTIFF with its style, the area table, the PNG with its world file.
void WindowStudyTest::exportsEqualTheBatchTool() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 260, 190, VaryingGrade);
  Open(study);
  QVERIFY(RunStudyModel(form_->BtoCrepani));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const std::string shownMap = form_->StudyMapPath();

  TempDir mine;
  TempDir batch;
  QStringList captions;
  // The table's form the dialog chooses, by the filter's place in the list: CSV,
  // Brazilian CSV, workbook; and the file it is given.
  int tableForm = 0;
  std::string tableName = "areas.csv";
  form_->SetExportDialog(
      [&](QWidget*, const QString& caption, const QString& filter, QString* chosenFilter) {
        captions << caption;
        if (filter.contains(QStringLiteral("*.tif")))
          return QString::fromStdString(mine / "mapa.tif");
        if (filter.contains(QStringLiteral("*.csv"))) {
          const QStringList filters = filter.split(QStringLiteral(";;"));
          if (filters.size() != 3 || !chosenFilter) return QString();
          *chosenFilter = filters.at(tableForm);
          return QString::fromStdString(mine / tableName);
        }
        if (filter.contains(QStringLiteral("*.pdf")))
          return QString::fromStdString(mine / "folha.pdf");
        return QString::fromStdString(mine / "mapa.png");
      });
  form_->ExportarMapa1->trigger();
  QVERIFY(QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000));
  form_->ExportarTabela1->trigger();
  tableForm = 1;
  tableName = "areas-br.csv";
  form_->ExportarTabela1->trigger();
  tableForm = 2;
  tableName = "areas.xlsx";
  form_->ExportarTabela1->trigger();
  form_->ExportarImagem1->trigger();
  QVERIFY(QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000));
  QVERIFY(form_->ExportarRelatorio1->isEnabled());
  form_->ExportarRelatorio1->trigger();
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(captions.size(), 6);
  // The map shown stays the one beside the study.
  QCOMPARE(form_->StudyMapPath(), shownMap);

  auto tavBatch = [&](const std::string& arguments) {
    const std::string command = std::string(TAV_BATCH_PATH) + " -q --model crepani " + arguments +
                                " '" + study + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  QCOMPARE(tavBatch("--out '" + batch / "mapa.tif" + "' --stats='" + batch / "areas.csv" + "'"), 0);
  QCOMPARE(tavBatch("--out '" + batch / "mapa.tif" + "' --stats='" + batch / "areas-br.csv" +
                    "' --csv-style=br"),
           0);
  QCOMPARE(tavBatch("--out '" + batch / "mapa.tif" + "' --stats='" + batch / "areas.xlsx" + "'"),
           0);
  QCOMPARE(tavBatch("--out '" + batch / "mapa.png" + "'"), 0);
  // The sheet is the one tav-report draws of the map shown.
  const std::string report = std::string(TAV_REPORT_PATH) + " '" + shownMap + "' '" +
                             batch / "folha.pdf" + "' >/dev/null 2>&1";
  QCOMPARE(std::system(report.c_str()), 0);
  const QStringList written = FilesIn(batch.path());
  QCOMPARE(FilesIn(mine.path()), written);
  for (const QString& name : written) {
    QVERIFY2(ReadFileBytes(mine / name.toStdString()) == ReadFileBytes(batch / name.toStdString()),
             qPrintable(name));
  }
  for (const char* name : {"mapa.pgw", "mapa.qml", "areas-br.csv", "areas.xlsx", "folha.pdf"})
    QVERIFY2(written.contains(QString::fromLatin1(name)), name);
}

// A basin run's picture as a PNG: the map's own pixels.
void WindowStudyTest::exportOfABasinPicture() {
  const std::string basin = *dir_ / "TAV/BD/Rio_Irai";
  fs::create_directories(basin);
  WriteSampleBasin(basin, 50, 40);
  ClickOn(form_->BitBtn7);
  ClickOn(form_->BtoRoss);
  QVERIFY(!form_->ExportarMapa1->isEnabled());
  QVERIFY(!form_->ExportarTabela1->isEnabled());
  QVERIFY(form_->ExportarImagem1->isEnabled());
  TempDir out;
  WriteFileBytes(out / "mapa.png", Bytes{'o', 'l', 'd'});
  form_->SetExportDialog([&](QWidget*, const QString&, const QString&, QString*) {
    return QString::fromStdString(out / "mapa.png");
  });
  form_->ExportarImagem1->trigger();
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(FilesIn(out.path()), QStringList{"mapa.png"});
  const QImage image(QString::fromStdString(out / "mapa.png"));
  const RasterImage& map = TheLayerSet().ResultMap();
  QCOMPARE(image.size(), QSize(map.Width(), map.Height()));
  for (int y = 0; y < map.Height(); ++y) {
    for (int x = 0; x < map.Width(); ++x) {
      const Colour c = map.PixelAt(x, y);
      QCOMPARE(image.pixel(x, y), qRgb(RedOf(c), GreenOf(c), BlueOf(c)));
    }
  }
}

void WindowStudyTest::exportsWaitForAStudyMap() {
  for (QAction* action : {form_->ExportarMapa1, form_->ExportarTabela1, form_->ExportarImagem1,
                          form_->ExportarRelatorio1}) {
    QVERIFY(!action->isEnabled());
  }
  QVERIFY(form_->AbrirEstudo1->isEnabled());
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  Open(WriteStudy(folder, 40, 30, VaryingGrade));
  QVERIFY(!form_->ExportarMapa1->isEnabled());
  QVERIFY(RunStudyModel(form_->BtoTav));
  for (QAction* action : {form_->ExportarMapa1, form_->ExportarTabela1, form_->ExportarImagem1,
                          form_->ExportarRelatorio1}) {
    QVERIFY(action->isEnabled());
  }
  // An export never replaces a file the study reads.
  const std::string layer = folder + "/solo.tif";
  const Bytes before = ReadFileBytes(layer);
  form_->SetExportDialog([&](QWidget*, const QString&, const QString&, QString*) {
    return QString::fromStdString(layer);
  });
  form_->ExportarTabela1->trigger();
  QCOMPARE(errors_.size(), 1);
  QVERIFY2(errors_.first().endsWith(QString::fromStdString("\n" + layer)),
           qPrintable(errors_.first()));
  QCOMPARE(ReadFileBytes(layer), before);
  form_->ExportarRelatorio1->trigger();
  QCOMPARE(errors_.size(), 2);
  QCOMPARE(ReadFileBytes(layer), before);
}

void WindowStudyTest::recentStudies() {
  QVERIFY(form_->Recentes1->actions().isEmpty());
  std::vector<std::string> studies;
  for (const char* name : {"um", "dois"}) {
    const std::string folder = *dir_ / name;
    fs::create_directories(folder);
    studies.push_back(WriteStudy(folder, 20, 20, VaryingGrade, name));
    form_->SetOpenDialog([&](QWidget*) { return QString::fromStdString(studies.back()); });
    form_->AbrirEstudo1->trigger();
  }
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  auto entries = [this] {
    QStringList texts;
    for (QAction* action : form_->Recentes1->actions()) texts << action->text();
    return texts;
  };
  QCOMPARE(entries(),
           (QStringList{QString::fromStdString(studies[1]), QString::fromStdString(studies[0])}));
  QCOMPARE(Status(), QStringLiteral("dois"));
  form_->Recentes1->actions().at(1)->trigger();
  QCOMPARE(Status(), QStringLiteral("um"));
  QCOMPARE(entries(),
           (QStringList{QString::fromStdString(studies[0]), QString::fromStdString(studies[1])}));
  // A new window finds the list.
  form_ = std::make_unique<TForm1>();
  QCOMPARE(entries(),
           (QStringList{QString::fromStdString(studies[0]), QString::fromStdString(studies[1])}));
}

// The wheel zooms about the cursor, a drag moves the map, "Ajustar" shows it all;
// a model run brings the centre back. The coordinates under the cursor go to the
// status line.
void WindowStudyTest::wheelDragAndFitMoveTheView() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  Open(WriteStudy(folder, 300, 200, VaryingGrade));
  QVERIFY(RunStudyModel(form_->BtoTav));
  MapViewer* viewer = form_->GLSceneViewer1;
  const MapView& view = viewer->View();
  QCOMPARE(form_->BtnAjustar->parentWidget(), form_->Panel1);
  QCOMPARE(form_->BtnAjustar->text(), QStringLiteral("Ajustar"));
  // The first map is shown whole: the 300 x 200 map fills the 793 pixels of the view's width.
  const float fitted = view.ZoomFactor();
  QVERIFY2(std::abs(300 * static_cast<double>(fitted) * MapView::kScreenPixelsPerMapUnit -
                    viewer->width()) < 1,
           qPrintable(QString::number(fitted)));

  // One notch of the wheel at a point off the centre.
  const QPointF at(420, 300);
  const auto before = view.TextureAt(at.x(), at.y(), viewer->width(), viewer->height());
  QVERIFY(before.has_value());
  QWheelEvent wheel(at, viewer->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(viewer, &wheel);
  QCOMPARE(view.ZoomFactor(), static_cast<float>(fitted * MapViewer::kWheelStep));
  const auto after = view.TextureAt(at.x(), at.y(), viewer->width(), viewer->height());
  QVERIFY(after.has_value());
  QVERIFY(std::abs(after->column - before->column) < 1e-3 &&
          std::abs(after->row - before->row) < 1e-3);

  // A drag of (-40, 25) pixels.
  const double panX = view.PanX();
  const double panY = view.PanY();
  auto mouse = [viewer](QEvent::Type type, QPointF point, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
    QMouseEvent event(type, point, viewer->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer, &event);
  };
  mouse(QEvent::MouseButtonPress, QPointF(300, 300), Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPointF(280, 310), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPointF(260, 325), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPointF(260, 325), Qt::LeftButton, Qt::NoButton);
  QCOMPARE(view.PanX(), panX - 40);
  QCOMPARE(view.PanY(), panY + 25);
  // Moving without a button only reports the coordinates: X and Y of the georeference, to
  // a tenth of a metre in a projected CRS.
  mouse(QEvent::MouseMove, QPointF(330, 300), Qt::NoButton, Qt::NoButton);
  QCOMPARE(view.PanX(), panX - 40);
  const auto point = view.TextureAt(330, 300, viewer->width(), viewer->height());
  QVERIFY(point.has_value());
  const QString expectedX = QString::number(600000 + point->column * 30, 'f', 1);
  const QString expectedY = QString::number(7200000 - point->row * 30, 'f', 1);
  QVERIFY2(Status().contains(QStringLiteral("X ") + expectedX + QStringLiteral("  Y ") + expectedY),
           qPrintable(Status()));

  // A run brings the centre back and keeps the zoom.
  const float zoom = view.ZoomFactor();
  QVERIFY(RunStudyModel(form_->BtoRoss));
  QCOMPARE(view.PanX(), 0.0);
  QCOMPARE(view.PanY(), 0.0);
  QCOMPARE(view.ZoomFactor(), zoom);

  // "Ajustar": the 300 x 200 map fills the 793 pixels of the view's width.
  mouse(QEvent::MouseButtonPress, QPointF(300, 300), Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPointF(310, 300), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPointF(310, 300), Qt::LeftButton, Qt::NoButton);
  ClickOn(form_->BtnAjustar);
  QCOMPARE(view.PanX(), 0.0);
  const double shown =
      300 * static_cast<double>(view.ZoomFactor()) * MapView::kScreenPixelsPerMapUnit;
  QVERIFY2(std::abs(shown - viewer->width()) < 1, qPrintable(QString::number(shown)));
  QVERIFY(view.TextureAt(2, viewer->height() / 2.0, viewer->width(), viewer->height()).has_value());
  QVERIFY(errors_.isEmpty());
}

QTEST_MAIN(WindowStudyTest)
#include "test_window_study.moc"
