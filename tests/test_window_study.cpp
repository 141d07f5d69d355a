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
#include "SampleBasin.h"
#include "SavePictureDialog.h"
#include "StudyFile.h"
#include "StudyWriter.h"
#include "TestSupport.h"
#include "un_TAV.h"

namespace {

namespace fs = std::filesystem;

const char* const kRoles[] = {"declividade", "solo", "cobertura_vegetal", "clima", "rocha",
                              "antropica",   "app"};

// A one-band Byte GeoTIFF on a 30 m grid in SIRGAS 2000 / UTM 23S, tiled 256 x 256,
// 255 as no-data; `grade(x, y, role)` gives each pixel. Without `grade` the file is
// sparse: every tile reads as 0, which is no grade.
bool WriteLayer(const std::string& path, int width, int height, int role,
                const std::function<int(int, int, int)>& grade) {
  GDALAllRegister();
  CPLStringList options;
  options.AddString("TILED=YES");
  options.AddString("COMPRESS=DEFLATE");
  if (!grade) options.AddString("SPARSE_OK=TRUE");
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDatasetUniquePtr dataset(
      driver->Create(path.c_str(), width, height, 1, GDT_Byte, options.List()));
  if (!dataset) return false;
  double gt[6] = {600000, 30, 0, 7200000, 0, -30};
  dataset->SetGeoTransform(gt);
  OGRSpatialReference srs;
  srs.importFromEPSG(31983);
  dataset->SetSpatialRef(&srs);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  band->SetNoDataValue(255);
  if (!grade) return true;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(grade(x, y, role));
    if (band->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Byte, 0, 0, nullptr) !=
        CE_None) {
      return false;
    }
  }
  return true;
}

// Grades that vary across the map, with a strip of no-data on the left.
int VaryingGrade(int x, int y, int role) {
  if (x < 7) return 255;
  return 1 + (x * 7 + y * 3 + role * 5 + (x / 9) * (y / 5)) % 5;
}

// A study of the seven roles in `folder`, named estudo.toml.
std::string WriteStudy(const std::string& folder, int width, int height,
                       const std::function<int(int, int, int)>& grade,
                       const std::string& name = "Estudo de teste") {
  std::string text = "name = \"" + name + "\"\nmodel = \"tav\"\n[layers]\n";
  for (int role = 0; role < 7; ++role) {
    const std::string file = std::string(kRoles[role]) + ".tif";
    if (!WriteLayer(folder + "/" + file, width, height, role, grade)) return {};
    text += std::string(kRoles[role]) + " = \"" + file + "\"\n";
  }
  const std::string path = folder + "/estudo.toml";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Beside a study of WriteStudy: regras.toml, with rules on two layers and a
// [model] of its own that weighs them.
std::string WriteOwnModelStudy(const std::string& folder) {
  const std::string study = folder + "/regras.toml";
  std::ofstream(study, std::ios::binary)
      << "name = \"Com regras\"\n"
         "[layers]\n"
         "declividade = { file = \"declividade.tif\", reclass = [[0, 3, 1], [3, inf, 2.5]] }\n"
         "solo = { file = \"solo.tif\", band = 1, values = { 2 = 1, 1 = 3, 5 = 4 } }\n"
         "clima = \"clima.tif\"\n"
         "[model]\n"
         "weights = { declividade = 3, solo = 1.5 }\n"
         "classes = [\n"
         "  { from = -inf, to = 4, name = \"Baixa\", colour = \"#38a800\" },\n"
         "  { from = 4, to = 7.25, name = \"Média\", colour = \"#ffff00\" },\n"
         "  { from = 7.25, to = inf, name = \"Alta\", colour = \"#e60000\" },\n"
         "]\n";
  return study;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// CSV fields split on commas; the names of the built-in classes hold none.
QStringList CsvFields(const QString& line) { return line.split(QLatin1Char(',')); }

int ClassColouredPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      const Colour colour =
          MakeColour(static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                     static_cast<std::uint8_t>(qBlue(c)));
      for (int k = 1; k <= 5; ++k) count += colour == FragilityPalette[static_cast<std::size_t>(k)];
    }
  }
  return count;
}

QStringList FilesIn(const std::string& folder) {
  QStringList names;
  for (const auto& entry : fs::directory_iterator(folder))
    names << QString::fromStdString(entry.path().filename().string());
  names.sort();
  return names;
}

}  // namespace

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
  void exportsEqualTheBatchTool();
  void exportOfABasinPicture();
  void exportsWaitForAStudyMap();
  void recentStudies();
  void wheelDragAndFitMoveTheView();
  void parametersPageEditRunAndSave();
  void parametersPageRefusesABadBand();
  void parametersPageShowsRulesWeightsAndClasses();
  void ownModelRunsFromThePage();
  void classesAreAddedAndRemoved();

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
  const QStringList lines = errors_.first().split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 2);
  QCOMPARE(lines[0], QStringLiteral("The layers do not share one grid:"));
  QVERIFY2(lines[1].startsWith(QStringLiteral("  clima.tif: size 20 x 10 differs from "
                                              "declividade.tif (20 x 12)")),
           qPrintable(lines[1]));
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
  QCOMPARE(csv.takeFirst(), QStringLiteral("class,name,pixels,hectares,percent"));

  const QTableWidget* table = form_->TabelaResultado;
  QCOMPARE(table->rowCount(), csv.size());
  QVERIFY(!table->isColumnHidden(2));
  for (int row = 0; row < table->rowCount(); ++row) {
    const QStringList fields = CsvFields(csv[row]);
    QCOMPARE(fields.size(), 5);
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

  // One notch of the wheel at a point off the centre.
  const QPointF at(420, 300);
  const auto before = view.TextureAt(at.x(), at.y(), viewer->width(), viewer->height());
  QVERIFY(before.has_value());
  QWheelEvent wheel(at, viewer->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(viewer, &wheel);
  QCOMPARE(view.ZoomFactor(), static_cast<float>(MapViewer::kWheelStep));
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
  // Moving without a button only reports the coordinates: X and Y of the georeference.
  mouse(QEvent::MouseMove, QPointF(330, 300), Qt::NoButton, Qt::NoButton);
  QCOMPARE(view.PanX(), panX - 40);
  const auto point = view.TextureAt(330, 300, viewer->width(), viewer->height());
  QVERIFY(point.has_value());
  const QString expectedX = QString::number(600000 + point->column * 30, 'f', 2);
  const QString expectedY = QString::number(7200000 - point->row * 30, 'f', 2);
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

// The page shows the study, takes edits, runs them and writes them back, keeping
// the file as it was beside it.
void WindowStudyTest::parametersPageEditRunAndSave() {
  QVERIFY(!form_->PainelEstudo->isEnabled());
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 120, 80, VaryingGrade);
  // A comment and a band written out, which the page must keep as values.
  std::string original = "# meu comentário\n" + ReadText(study);
  const std::string soloLine = "solo = \"solo.tif\"";
  original.replace(original.find(soloLine), soloLine.size(),
                   "solo = { file = \"solo.tif\", band = 1 }");
  std::ofstream(study, std::ios::binary | std::ios::trunc) << original;
  fs::copy_file(folder + "/clima.tif", folder + "/outro_clima.tif");
  Open(study);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));

  QVERIFY(form_->PainelEstudo->isEnabled());
  QCOMPARE(form_->EdNome->text(), QStringLiteral("Estudo de teste"));
  QCOMPARE(form_->CbModelo->currentText(), QStringLiteral("TAV"));
  QTableWidget* table = form_->TabelaCamadas;
  QCOMPARE(table->rowCount(), kLayerKindCount);
  for (int k = 0; k < kLayerKindCount; ++k) {
    const std::string role = StudyRoleName(static_cast<LayerKind>(k));
    QCOMPARE(table->item(k, 0)->text().toStdString(), role);
    QCOMPARE(table->item(k, 1)->text().toStdString(), role + ".tif");
    QCOMPARE(table->item(k, 2)->text(), QStringLiteral("1"));
  }
  QVERIFY(form_->LbComentarios->text().contains(QStringLiteral("estudo.toml~")));

  // Edits: another model, another file for the climate, a new name.
  form_->CbModelo->setCurrentIndex(form_->CbModelo->findText(QStringLiteral("ROSS")));
  table->item(lkClima, 1)->setText(QStringLiteral("outro_clima.tif"));
  form_->EdNome->setText(QStringLiteral("Estudo editado"));
  ClickOn(form_->BtnExecutar);
  QVERIFY(QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(Status(), QString::fromUtf8("Estudo editado — mapa do modelo ROSS"));
  QCOMPARE(form_->LoadedStudy()->Layer(lkClima)->path, folder + "/outro_clima.tif");
  QCOMPARE(ReadText(study), original);  // running does not save
  const Bytes runMap = ReadFileBytes(folder + "/estudo.tif");

  ClickOn(form_->BtnSalvarEstudo);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(ReadText(study + "~"), original);
  const Study saved = LoadStudyFile(study);
  QCOMPARE(saved.name, std::string("Estudo editado"));
  QVERIFY(saved.model == fmRoss);
  QCOMPARE(saved.Layer(lkClima)->file, std::string("outro_clima.tif"));
  QCOMPARE(saved.Layer(lkSolo)->file, std::string("solo.tif"));
  QVERIFY(ReadText(study).find("meu comentário") == std::string::npos);

  // The saved study gives the batch tool the very map the page's run gave.
  TempDir out;
  const std::string command = std::string(TAV_BATCH_PATH) + " -q --out '" + out / "estudo.tif" +
                              "' '" + study + "' >/dev/null 2>&1";
  QCOMPARE(std::system(command.c_str()), 0);
  QCOMPARE(ReadFileBytes(out / "estudo.tif"), runMap);

  // Saving again keeps the previous save as the copy.
  const std::string firstSave = ReadText(study);
  ClickOn(form_->BtnSalvarEstudo);
  QCOMPARE(ReadText(study + "~"), firstSave);
  QCOMPARE(ReadText(study), firstSave);
}

void WindowStudyTest::parametersPageRefusesABadBand() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 30, 20, VaryingGrade);
  Open(study);
  QTableWidget* table = form_->TabelaCamadas;
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {{"x", "1"},     {"0", "1"}, {"-2", "1"}, {"1.5", "1"},
               {"70000", "1"}, {"", "1"},  {"2", "2"},  {"abc", "2"}};
  for (const auto& c : cases) {
    table->item(lkSolo, 2)->setText(QString::fromLatin1(c.typed));
    QCOMPARE(table->item(lkSolo, 2)->text(), QString::fromLatin1(c.kept));
    const bool refused = QString::fromLatin1(c.typed) != QString::fromLatin1(c.kept);
    QCOMPARE(form_->LbMotivo->text().isEmpty(), !refused);
    if (refused) {
      QVERIFY2(form_->LbMotivo->text().startsWith(QStringLiteral("solo, banda")),
               qPrintable(form_->LbMotivo->text()));
      QVERIFY(form_->LbMotivo->text().contains(QStringLiteral("1 a 65535")));
    }
  }
  // A file that is not there is refused too.
  table->item(lkSolo, 1)->setText(QStringLiteral("nao_existe.tif"));
  QCOMPARE(table->item(lkSolo, 1)->text(), QStringLiteral("solo.tif"));
  QVERIFY2(form_->LbMotivo->text().contains(QString::fromStdString(folder + "/nao_existe.tif")),
           qPrintable(form_->LbMotivo->text()));
  // No file leaves the layer out; a layer the model needs is then refused when the
  // study is run, naming the role.
  table->item(lkSolo, 1)->setText(QString());
  QVERIFY(form_->LbMotivo->text().isEmpty());
  QCOMPARE(table->item(lkSolo, 2)->text(), QString());
  ClickOn(form_->BtnExecutar);
  QVERIFY(!form_->StudyRunning());
  QCOMPARE(errors_.size(), 1);
  QVERIFY2(errors_.first().contains(QStringLiteral("solo")), qPrintable(errors_.first()));
  QVERIFY(!fs::exists(folder + "/estudo.tif"));
}

// Each layer's rules, the [model] table's weights and its classes, as the study
// file gives them.
void WindowStudyTest::parametersPageShowsRulesWeightsAndClasses() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string plain = WriteStudy(folder, 30, 20, VaryingGrade);
  QVERIFY(!plain.empty());
  const std::string study = WriteOwnModelStudy(folder);
  Open(study);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(form_->EdNome->text(), QStringLiteral("Com regras"));
  QCOMPARE(form_->CbModelo->currentText(), QStringLiteral("Próprio do estudo ([model])"));

  QTableWidget* layers = form_->TabelaCamadas;
  QCOMPARE(layers->horizontalHeaderItem(3)->text(), QStringLiteral("Peso"));
  QCOMPARE(layers->horizontalHeaderItem(4)->text(), QStringLiteral("Regras"));
  const struct {
    LayerKind role;
    const char* weight;
    const char* rules;
  } rows[] = {
      {lkDeclividade, "3", "[0, 3) -> 1; [3, inf) -> 2.5"},
      {lkSolo, "1.5", "1 -> 3; 2 -> 1; 5 -> 4"},
      {lkClima, "", ""},
      {lkRocha, "", ""},
  };
  for (const auto& row : rows) {
    const char* role = StudyRoleName(row.role);
    QVERIFY2(layers->item(row.role, 3)->text() == QString::fromUtf8(row.weight), role);
    QVERIFY2(layers->item(row.role, 4)->text() == QString::fromUtf8(row.rules),
             qPrintable(layers->item(row.role, 4)->text()));
    QVERIFY(layers->item(row.role, 4)->flags() & Qt::ItemIsEditable);
  }

  QTableWidget* classes = form_->TabelaClasses;
  QCOMPARE(classes->rowCount(), 3);
  const char* const expected[3][4] = {{"-inf", "4", "Baixa", "#38a800"},
                                      {"4", "7.25", "Média", "#ffff00"},
                                      {"7.25", "inf", "Alta", "#e60000"}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c)
      QCOMPARE(classes->item(r, c)->text(), QString::fromUtf8(expected[r][c]));
  }
  QCOMPARE(classes->item(1, 3)->background().color(), QColor(255, 255, 0));

  // Saving from the page keeps the rules, the weights and the classes.
  const Study loaded = LoadStudyFile(study);
  ClickOn(form_->BtnSalvarEstudo);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(fs::exists(study + "~"));
  const Study saved = LoadStudyFile(study);
  for (LayerKind role : {lkDeclividade, lkSolo}) {
    QVERIFY(saved.Layer(role) && saved.Layer(role)->rules);
    QCOMPARE(saved.Layer(role)->rules->Describe(), loaded.Layer(role)->rules->Describe());
  }
  QVERIFY(!saved.Layer(lkClima)->rules);
  QVERIFY(saved.ownModel && !saved.model);
  QVERIFY(saved.ownModel->weights == loaded.ownModel->weights);
  QVERIFY(OwnModelMetadata(*saved.ownModel, saved.ownModel->classes) ==
          OwnModelMetadata(*loaded.ownModel, loaded.ownModel->classes));

  // Weights, rules and classes are edited at the field; what makes no sense is
  // refused there, the old value kept and the reason shown. Rules taken are shown
  // as the study file writes them.
  const struct {
    QTableWidget* table;
    int row, column;
    const char* typed;
    const char* kept;
    const char* why;
  } edits[] = {
      {layers, lkDeclividade, 3, "x", "3", "declividade, peso"},
      {layers, lkClima, 3, "2", "2", nullptr},  // a layer given a weight joins the model
      {layers, lkClima, 3, "", "", nullptr},    // and leaves it without one
      {layers, lkDeclividade, 3, "", "", nullptr},
      {layers, lkSolo, 3, "", "1.5", "solo, peso"},  // the model weighs at least one layer
      {layers, lkDeclividade, 3, "3", "3", nullptr},
      {layers, lkSolo, 3, "0.75", "0.75", nullptr},
      {layers, lkDeclividade, 4, "[2,inf) -> 3.5; [0, 2)→ 1", "[0, 2) -> 1; [2, inf) -> 3.5",
       nullptr},
      {layers, lkDeclividade, 4, "[2, 0) -> 1", "[0, 2) -> 1; [2, inf) -> 3.5",
       "declividade, regras"},
      {layers, lkDeclividade, 4, "[0, 2) 1", "[0, 2) -> 1; [2, inf) -> 3.5", "declividade, regras"},
      {layers, lkClima, 4, "3 -> 5; 1 -> 2; 2 -> 1", "1 -> 2; 2 -> 1; 3 -> 5", nullptr},
      {layers, lkClima, 4, "LVA -> 1", "1 -> 2; 2 -> 1; 3 -> 5",
       "clima, regras"},                                         // a raster holds numbers
      {layers, lkRocha, 4, "[0, 9) -> 1", "", "rocha, regras"},  // no file, no rules
      {classes, 1, 0, "3", "4", "classe 2, de"},                 // below the end of class 1
      {classes, 1, 0, "abc", "4", "classe 2, de"},
      {classes, 0, 1, "-inf", "4", "classe 1, até"},  // not above its own start
      {classes, 1, 1, "9", "7.25", "classe 2, até"},  // past the start of class 3
      {classes, 2, 0, "8", "8", nullptr},
      {classes, 1, 1, "8", "8", nullptr},
      {classes, 2, 3, "vermelho", "#e60000", "classe 3, cor"},
      {classes, 2, 3, "#c00000", "#c00000", nullptr},
      {classes, 2, 2, "Muito alta", "Muito alta", nullptr},
  };
  for (const auto& e : edits) {
    e.table->item(e.row, e.column)->setText(QString::fromUtf8(e.typed));
    QVERIFY2(e.table->item(e.row, e.column)->text() == QString::fromUtf8(e.kept), e.typed);
    const QString reason = form_->LbMotivo->text();
    if (e.why)
      QVERIFY2(reason.startsWith(QString::fromUtf8(e.why)) &&
                   reason.contains(QStringLiteral("recusado")),
               qPrintable(reason));
    else
      QVERIFY2(reason.isEmpty(), qPrintable(reason));
  }
  ClickOn(form_->BtnSalvarEstudo);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const Study edited = LoadStudyFile(study);
  QVERIFY(edited.ownModel);
  QVERIFY((edited.ownModel->weights ==
           std::vector<std::pair<LayerKind, double>>{{lkDeclividade, 3}, {lkSolo, 0.75}}));
  QCOMPARE(edited.ownModel->classes.size(), std::size_t{3});
  QCOMPARE(edited.ownModel->classes[1].to, 8.0);
  QCOMPARE(edited.ownModel->classes[2].from, 8.0);
  QCOMPARE(edited.ownModel->classes[2].name, std::string("Muito alta"));
  QCOMPARE(int{edited.ownModel->classes[2].red}, 0xc0);
  QCOMPARE(edited.Layer(lkDeclividade)->rules->Describe(),
           std::string("[0, 2) -> 1; [2, inf) -> 3.5"));
  QCOMPARE(edited.Layer(lkClima)->rules->Describe(), std::string("1 -> 2; 2 -> 1; 3 -> 5"));
  QCOMPARE(edited.Layer(lkSolo)->rules->Describe(), loaded.Layer(lkSolo)->rules->Describe());
  // Rules emptied: the values are grades as they stand.
  layers->item(lkClima, 4)->setText(QString());
  QVERIFY(form_->LbMotivo->text().isEmpty());
  ClickOn(form_->BtnSalvarEstudo);
  QVERIFY(!LoadStudyFile(study).Layer(lkClima)->rules);

  // A study without rules or [model] leaves both empty.
  Open(plain);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  for (int k = 0; k < kLayerKindCount; ++k) {
    QCOMPARE(layers->item(k, 3)->text(), QString());
    QCOMPARE(layers->item(k, 4)->text(), QString());
  }
  QCOMPARE(classes->rowCount(), 0);
  QVERIFY(form_->CbModelo->findText(QStringLiteral("Próprio do estudo ([model])")) < 0);
  // The built-in models take whole grades 1 to 5 only.
  layers->item(lkSolo, 4)->setText(QStringLiteral("1 -> 2.5"));
  QCOMPARE(layers->item(lkSolo, 4)->text(), QString());
  QVERIFY2(form_->LbMotivo->text().startsWith(QStringLiteral("solo, regras")) &&
               form_->LbMotivo->text().contains(QStringLiteral("1 a 5")),
           qPrintable(form_->LbMotivo->text()));
  layers->item(lkSolo, 4)->setText(QStringLiteral("[0, 3) -> 1; [3, inf) -> 5"));
  QCOMPARE(layers->item(lkSolo, 4)->text(), QStringLiteral("[0, 3) -> 1; [3, inf) -> 5"));
  QVERIFY(form_->LbMotivo->text().isEmpty());
}

// A study's own [model] runs from the page as the batch tool runs it: the same
// map, and a legend with the study's classes, names and colours.
void WindowStudyTest::ownModelRunsFromThePage() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  QVERIFY(!WriteStudy(folder, 200, 150, VaryingGrade).empty());
  const std::string study = WriteOwnModelStudy(folder);
  Open(study);
  QCOMPARE(form_->CbModelo->currentText(), QStringLiteral("Próprio do estudo ([model])"));
  ClickOn(form_->BtnExecutar);
  QVERIFY(QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000));
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(Status(), QString::fromUtf8("Com regras — mapa do modelo próprio do estudo"));
  QCOMPARE(form_->StudyMapPath(), folder + "/regras.tif");

  TempDir out;
  const std::string command = std::string(TAV_BATCH_PATH) + " -q --out '" + out / "regras.tif" +
                              "' --stats='" + out / "areas.csv" + "' '" + study + "' > '" +
                              out / "stdout.txt" + "' 2>/dev/null";
  QCOMPARE(std::system(command.c_str()), 0);
  QCOMPARE(ReadFileBytes(folder + "/regras.tif"), ReadFileBytes(out / "regras.tif"));
  QStringList csv = QString::fromStdString(ReadText(out / "areas.csv"))
                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  csv.removeFirst();
  const QTableWidget* table = form_->TabelaResultado;
  QCOMPARE(table->rowCount(), csv.size());
  const QColor colours[] = {QColor(0x38, 0xa8, 0x00), QColor(0xff, 0xff, 0x00),
                            QColor(0xe6, 0x00, 0x00)};
  int coloured = 0;
  QList<QColor> painted;
  for (int row = 0; row < table->rowCount(); ++row) {
    const QStringList fields = CsvFields(csv[row].trimmed());
    QCOMPARE(table->item(row, 1)->text(), fields[2]);
    QCOMPARE(table->item(row, 3)->text(), fields[4]);
    if (fields[0] == QStringLiteral("nodata")) continue;
    const int n = fields[0].toInt();
    QVERIFY(n >= 1 && n <= 3);
    QCOMPARE(table->item(row, 0)->text(), fields[1]);
    QCOMPARE(table->item(row, 0)->icon().pixmap(14, 14).toImage().pixelColor(7, 7), colours[n - 1]);
    ++coloured;
    if (fields[2] != QStringLiteral("0")) painted << colours[n - 1];
  }
  QCOMPARE(coloured, 3);
  // The picture holds the colours of the classes that have pixels.
  QCOMPARE(painted.size(), 2);
  const RasterImage& picture = form_->Image1Picture();
  QSet<QRgb> seen;
  for (std::int32_t y = 0; y < picture.Height(); ++y) {
    for (std::int32_t x = 0; x < picture.Width(); ++x) {
      const Colour c = picture.PixelAt(x, y);
      seen.insert(qRgb(RedOf(c), GreenOf(c), BlueOf(c)));
    }
  }
  for (const QColor& colour : painted)
    QVERIFY2(seen.contains(colour.rgb()), qPrintable(colour.name()));

  // A built-in model pressed on it still runs the built-in model, which refuses grades that are not
  // 1 to 5.
  ClickOn(form_->BtoTav);
  QVERIFY(QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000));
  QCOMPARE(errors_.size(), 1);
  QVERIFY2(errors_.first().contains(QStringLiteral("whole grades 1 to 5")),
           qPrintable(errors_.first()));
}

// "+" splits the chosen class in two, "−" removes it, and the study saved holds
// what the table shows. A [model] without classes gets its five equal classes to edit.
void WindowStudyTest::classesAreAddedAndRemoved() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  QVERIFY(!WriteStudy(folder, 30, 20, VaryingGrade).empty());
  const std::string study = WriteOwnModelStudy(folder);
  Open(study);
  QTableWidget* classes = form_->TabelaClasses;
  const auto rows = [classes] {
    QStringList shown;
    for (int r = 0; r < classes->rowCount(); ++r) {
      shown << classes->item(r, 0)->text() + QLatin1Char(' ') + classes->item(r, 1)->text() +
                   QLatin1Char(' ') + classes->item(r, 2)->text();
    }
    return shown;
  };
  classes->setCurrentCell(1, 0);
  ClickOn(form_->BtnMaisClasse);
  QCOMPARE(rows(), (QStringList{"-inf 4 Baixa", "4 5.625 Média", "5.625 7.25 [5.625, 7.25)",
                                "7.25 inf Alta"}));
  QCOMPARE(QColor(classes->item(2, 3)->text()),
           QColor(0xf2, 0x7f, 0x00));  // between yellow and red
  QCOMPARE(classes->currentRow(), 2);
  classes->setCurrentCell(3, 0);
  ClickOn(form_->BtnMaisClasse);  // an open end is split one unit from its finite end
  QCOMPARE(rows().last(), QStringLiteral("8.25 inf [8.25, inf)"));
  ClickOn(form_->BtnMenosClasse);
  classes->setCurrentCell(0, 0);
  ClickOn(form_->BtnMenosClasse);
  QCOMPARE(rows(), (QStringList{"4 5.625 Média", "5.625 7.25 [5.625, 7.25)", "7.25 8.25 Alta"}));
  QVERIFY(form_->LbMotivo->text().isEmpty());
  ClickOn(form_->BtnSalvarEstudo);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const Study saved = LoadStudyFile(study);
  QCOMPARE(saved.ownModel->classes.size(), std::size_t{3});
  QCOMPARE(saved.ownModel->classes[0].from, 4.0);
  QCOMPARE(saved.ownModel->classes[1].name, std::string("[5.625, 7.25)"));
  QCOMPARE(saved.ownModel->classes[2].to, 8.25);
  // The last class stays.
  for (int n = 0; n < 2; ++n) ClickOn(form_->BtnMenosClasse);
  QCOMPARE(classes->rowCount(), 1);
  ClickOn(form_->BtnMenosClasse);
  QCOMPARE(classes->rowCount(), 1);
  QVERIFY(form_->LbMotivo->text().contains(QStringLiteral("ao menos uma classe")));

  // No classes in the file: "+" puts in the five equal classes the run would use.
  std::string text = ReadText(study);
  text.erase(text.find("classes = ["),
             text.find("]\n", text.find("classes = [")) + 2 - text.find("classes = ["));
  const std::string plain = folder + "/sem_classes.toml";
  std::ofstream(plain, std::ios::binary) << text;
  Open(plain);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(classes->rowCount(), 0);
  ClickOn(form_->BtnMaisClasse);
  // 3 x [1, 2.5] + 1.5 x [1, 5] (the soil's codes give whole grades: all five count)
  // spans [4.5, 15], in steps of 2.1.
  QCOMPARE(
      rows(),
      (QStringList{QString::fromUtf8("-inf 6.6 Muito Fraca"), QString::fromUtf8("6.6 8.7 Fraca"),
                   QString::fromUtf8("8.7 10.8 Média"), QString::fromUtf8("10.8 12.9 Forte"),
                   QString::fromUtf8("12.9 inf Muito Forte")}));
}

QTEST_MAIN(WindowStudyTest)
#include "test_window_study.moc"
