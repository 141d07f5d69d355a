// The study editor's widgets for the keys the grid, zones and model work added,
// driven headless (QT_QPA_PLATFORM=offscreen): a layer's resampling, text
// encoding and excluded codes, a layer of a name of its own, the study's network
// key, the index with its terms and constants, the AHP comparisons, the grid's
// layer and clip and the zones. What is typed reaches the file that is saved; what
// the study file's reader refuses is told under its field and changes nothing.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "ExcludedTable.h"
#include "FormulaPanel.h"
#include "GridPanel.h"
#include "LayerGradesRun.h"
#include "LayerPanel.h"
#include "ShownMap.h"
#include "StudyEditModel.h"
#include "StudyEditor.h"
#include "StudyFile.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  emit edit->editingFinished();
}

void Choose(QComboBox* combo, const QString& text) {
  const int index = combo->findText(text);
  QVERIFY2(index >= 0, qPrintable(text));
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

// The row of `key` in the editor's list of layers.
int RowOf(const StudyEditor& editor, const QString& key) {
  for (int row = 0; row < editor.ListaCamadas->count(); ++row)
    if (editor.ListaCamadas->item(row)->text() == key) return row;
  return -1;
}

// A boundary of two polygons with a field NOME, as GeoJSON in UTM 23S.
const char* const kBoundary = R"({"type": "FeatureCollection",
"crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::31983"}},
"features": [
{"type": "Feature", "properties": {"NOME": "Rio Pardo", "UF": "SP"},
 "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [30, 0], [30, 30], [0, 30], [0, 0]]]}},
{"type": "Feature", "properties": {"NOME": "Rio Claro", "UF": "SP"},
 "geometry": {"type": "Polygon", "coordinates": [[[30, 0], [60, 0], [60, 30], [30, 30], [30, 0]]]}}
]}
)";

}  // namespace

class WindowEditorKeysTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
  }

 private slots:
  void init();
  void cleanup();

  void aLayersResamplingEncodingAndExcludedCodes();
  void aLayerOfANameOfItsOwn();
  void anIndexWithItsTermsAndConstants();
  void ahpComparisonsFillTheirReciprocals();
  void theGridItsClipAndTheZones();
  void theCursorTellsAPixelOutsideTheClipOrExcluded();

 private:
  std::string Path() const { return *dir_ / "estudo.toml"; }
  // Saves the model and reads the file back.
  Study Saved() {
    model_->Save();
    return LoadStudyFile(Path());
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<StudyEditModel> model_;
  std::unique_ptr<StudyEditor> editor_;
};

void WindowEditorKeysTest::init() {
  QSettings().clear();
  dir_ = std::make_unique<TempDir>();
  for (const char* file : {"dem.tif", "solos.gpkg", "uso.tif", "amplitude.tif"})
    std::ofstream(*dir_ / file) << "x";
  std::ofstream(*dir_ / "bacia.geojson") << kBoundary;
  std::ofstream(Path()) << R"(name = "Chaves"
[model]
weights = { declividade = 1, solo = 1, cobertura_vegetal = 1 }
[layers]
declividade = { dem = "dem.tif", reclass = [[0, 6, 1], [6, inf, 3]] }
solo = { vector = "solos.gpkg", attribute = "ordem" }
cobertura_vegetal = { file = "uso.tif", values = { 3 = 1, 15 = 3 } }
)";
  model_ = std::make_unique<StudyEditModel>(StudyEditModel::Of(LoadStudyFile(Path())));
  editor_ = std::make_unique<StudyEditor>();
  editor_->Show(model_.get());
  editor_->show();
  QVERIFY(QTest::qWaitForWindowExposed(editor_.get()));
}

void WindowEditorKeysTest::cleanup() {
  editor_.reset();
  model_.reset();
  dir_.reset();
}

void WindowEditorKeysTest::aLayersResamplingEncodingAndExcludedCodes() {
  LayerPanel* layer = editor_->Layer();
  editor_->ShowLayer(lkCoberturaVegetal);
  QVERIFY(layer->CbReamostragem->isVisible());
  QVERIFY(!layer->EdCodificacao->isVisible());
  Choose(layer->CbReamostragem, QStringLiteral("mode"));
  QCOMPARE(model_->Layer(lkCoberturaVegetal).resample, std::string("mode"));

  // Excluded codes: a row added, typed, its colour picked; a text code refused.
  ExcludedTable* excluded = layer->Excluidos;
  QVERIFY(excluded->isVisible());
  excluded->SetColourDialog([](QWidget*, const QColor&) { return QColor(0x3f, 0x7f, 0xff); });
  QTest::mouseClick(excluded->BtnMaisExcluido, Qt::LeftButton);
  QCOMPARE(excluded->TabelaExcluidos->rowCount(), 1);
  excluded->TabelaExcluidos->item(0, 0)->setText(QStringLiteral("33"));
  excluded->TabelaExcluidos->item(0, 1)->setText(QString::fromUtf8("Corpos d'água"));
  excluded->ChooseColour(0);
  QCOMPARE(excluded->TabelaExcluidos->item(0, 2)->text(), QStringLiteral("#3f7fff"));
  QVERIFY(!excluded->LbMotivoExcluidos->isVisible());
  const std::string before = model_->Text();
  excluded->TabelaExcluidos->item(0, 0)->setText(QStringLiteral("LVA"));
  QVERIFY(excluded->LbMotivoExcluidos->isVisible());
  QVERIFY2(excluded->LbMotivoExcluidos->text().contains(QStringLiteral("a raster holds numbers")),
           qPrintable(excluded->LbMotivoExcluidos->text()));
  QCOMPARE(model_->Text(), before);
  QCOMPARE(excluded->TabelaExcluidos->item(0, 0)->text(), QStringLiteral("33"));

  // A polygon theme takes an encoding and no resampling; a slope no excluded codes.
  editor_->ShowLayer(lkSolo);
  QVERIFY(!layer->CbReamostragem->isVisible());
  QVERIFY(layer->EdCodificacao->isVisible());
  Type(layer->EdCodificacao, QStringLiteral("ISO-8859-1"));
  editor_->ShowLayer(lkDeclividade);
  QVERIFY(!layer->Excluidos->isVisible());

  const Study saved = Saved();
  QCOMPARE(saved.Layer(lkCoberturaVegetal)->resample, std::optional(Resampling::Mode));
  QCOMPARE(saved.Layer(lkCoberturaVegetal)->exclude.size(), std::size_t{1});
  QCOMPARE(saved.Layer(lkCoberturaVegetal)->exclude[0].colour,
           std::optional(Rgb{0x3f, 0x7f, 0xff}));
  QCOMPARE(saved.Layer(lkSolo)->encoding, std::string("ISO-8859-1"));
}

void WindowEditorKeysTest::aLayerOfANameOfItsOwn() {
  // A name that cannot be one is refused next to the list.
  Type(editor_->EdNovaCamada, QStringLiteral("log"));
  QTest::mouseClick(editor_->BtnNovaCamada, Qt::LeftButton);
  QVERIFY(editor_->LbMotivoCamada->isVisible());
  QVERIFY2(editor_->LbMotivoCamada->text().contains(QStringLiteral("is the name of a function")),
           qPrintable(editor_->LbMotivoCamada->text()));
  QCOMPARE(RowOf(*editor_, QStringLiteral("log")), -1);

  editor_->EdNovaCamada->setText(QStringLiteral("amplitude"));
  QTest::mouseClick(editor_->BtnNovaCamada, Qt::LeftButton);
  QVERIFY(!editor_->LbMotivoCamada->isVisible());
  const int row = RowOf(*editor_, QStringLiteral("amplitude"));
  QVERIFY(row > 0);
  QCOMPARE(editor_->ListaCamadas->currentRow(), row);
  QCOMPARE(editor_->Layer()->Key().Name(), std::string("amplitude"));
  // Without its file the layer is told in red in the list.
  QCOMPARE(editor_->ListaCamadas->item(row)->foreground().color(), QColor(176, 0, 0));
  Type(editor_->Layer()->EdArquivo, QStringLiteral("amplitude.tif"));
  Type(editor_->Layer()->EdPeso, QStringLiteral("2"));
  QCOMPARE(editor_->ListaCamadas->item(row)->foreground().color(),
           editor_->ListaCamadas->palette().color(QPalette::Text));
  Study saved = Saved();
  QVERIFY(saved.LayerNamed("amplitude"));
  QCOMPARE(saved.ownModel->weights.back(), (std::pair<std::string, double>{"amplitude", 2}));

  // Unchecked, it leaves the study and the list.
  editor_->ListaCamadas->item(row)->setCheckState(Qt::Unchecked);
  QTRY_COMPARE(RowOf(*editor_, QStringLiteral("amplitude")), -1);
  QVERIFY(!model_->HasLayer("amplitude"));
  // The network key, beside the model.
  editor_->ChkRede->setChecked(true);
  saved = Saved();
  QVERIFY(!saved.LayerNamed("amplitude"));
  QVERIFY(saved.network);
}

void WindowEditorKeysTest::anIndexWithItsTermsAndConstants() {
  FormulaPanel* formula = editor_->Formula();
  editor_->Abas->setCurrentWidget(formula);
  QVERIFY(!formula->GrupoIndice->isVisible());
  Choose(formula->CbForma, QString::fromUtf8("Índice próprio (uma fórmula)"));
  QVERIFY(formula->GrupoIndice->isVisible());
  QVERIFY(!formula->GrupoAhp->isVisible());
  // The weight is the index's now.
  editor_->Abas->setCurrentIndex(0);
  QVERIFY(!editor_->Layer()->EdPeso->isVisible());
  editor_->Abas->setCurrentWidget(formula);

  // An index needs classes of its own: told until there are some.
  QVERIFY2(formula->LbProblemaModelo->text().contains(QStringLiteral("needs classes")),
           qPrintable(formula->LbProblemaModelo->text()));
  model_->SetClasses({{"-inf", "2", "Baixa", "#38a800"}, {"2", "inf", "Alta", "#e60000"}});
  // A name not there yet is what the model lacks, told at the bottom.
  Type(formula->EdIndice, QStringLiteral("relevo * w + solo"));
  QVERIFY(!formula->LbMotivoIndice->isVisible());
  QVERIFY2(formula->LbProblemaModelo->text().contains(QStringLiteral("unknown name \"relevo\"")),
           qPrintable(formula->LbProblemaModelo->text()));
  QTest::mouseClick(formula->BtnMaisTermo, Qt::LeftButton);
  formula->TabelaTermos->item(0, 0)->setText(QStringLiteral("relevo"));
  formula->TabelaTermos->item(0, 1)->setText(QStringLiteral("(declividade + * 2"));
  QVERIFY(formula->LbMotivoIndice->isVisible());
  QVERIFY2(formula->LbMotivoIndice->text().contains(QStringLiteral("recusado")),
           qPrintable(formula->LbMotivoIndice->text()));
  QVERIFY(model_->Terms()[0].text.empty());
  formula->TabelaTermos->item(0, 1)->setText(
      QStringLiteral("(declividade + cobertura_vegetal) / 2"));
  QTest::mouseClick(formula->BtnMaisConstante, Qt::LeftButton);
  formula->TabelaConstantes->item(0, 0)->setText(QStringLiteral("w"));
  formula->TabelaConstantes->item(0, 1)->setText(QStringLiteral("0,5"));
  QVERIFY(!formula->LbMotivoIndice->isVisible());
  QVERIFY2(!formula->LbProblemaModelo->isVisible(), qPrintable(formula->LbProblemaModelo->text()));
  const Study saved = Saved();
  QVERIFY(saved.ownModel->index);
  QCOMPARE(saved.ownModel->index->index, std::string("relevo * w + solo"));
  QCOMPARE(saved.ownModel->index->terms[0].second,
           std::string("(declividade + cobertura_vegetal) / 2"));
  QCOMPARE(saved.ownModel->index->constants[0].second, 0.5);
}

void WindowEditorKeysTest::ahpComparisonsFillTheirReciprocals() {
  FormulaPanel* formula = editor_->Formula();
  editor_->Abas->setCurrentWidget(formula);
  Choose(formula->CbForma, QStringLiteral("Pesos por AHP (comparações par a par)"));
  QVERIFY(formula->GrupoAhp->isVisible());
  QCOMPARE(formula->ListaAhp->count(), 3);
  for (int row = 0; row < 3; ++row) formula->ListaAhp->item(row)->setCheckState(Qt::Checked);
  QCOMPARE(formula->TabelaComparacoes->rowCount(), 3);
  QCOMPARE(formula->TabelaComparacoes->item(1, 2)->text(), QStringLiteral("1"));
  formula->TabelaComparacoes->item(0, 1)->setText(QStringLiteral("3"));
  QCOMPARE(formula->TabelaComparacoes->item(1, 0)->text(), QStringLiteral("1/3"));
  formula->TabelaComparacoes->item(2, 0)->setText(QStringLiteral("1/5"));
  QCOMPARE(formula->TabelaComparacoes->item(0, 2)->text(), QStringLiteral("5"));
  // Off the scale: refused under the table, the cell put back.
  formula->TabelaComparacoes->item(1, 2)->setText(QStringLiteral("12"));
  QVERIFY2(formula->LbMotivoAhp->text().contains(QStringLiteral("Saaty")),
           qPrintable(formula->LbMotivoAhp->text()));
  QCOMPARE(formula->TabelaComparacoes->item(1, 2)->text(), QStringLiteral("1"));
  // An inconsistency is a problem until it is accepted.
  formula->TabelaComparacoes->item(1, 2)->setText(QStringLiteral("1/9"));
  QVERIFY2(formula->LbProblemaModelo->text().contains(QStringLiteral("CR")),
           qPrintable(formula->LbProblemaModelo->text()));
  formula->ChkAceitarInconsistencia->setChecked(true);
  QVERIFY(!formula->LbProblemaModelo->isVisible());
  const Study saved = Saved();
  QVERIFY(saved.ownModel->ahp);
  QCOMPARE(saved.ownModel->ahp->pairwise[1][0], 1.0 / 3);
  QVERIFY(saved.ownModel->ahp->acceptInconsistency);
}

void WindowEditorKeysTest::theGridItsClipAndTheZones() {
  GridPanel* grid = editor_->Grid();
  editor_->Abas->setCurrentWidget(grid);
  grid->SetFileDialog([this](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString(*dir_ / "bacia.geojson");
  });
  grid->ChkGrade->setChecked(true);
  // Like a raster or DEM layer: the polygon theme is not offered.
  QVERIFY(grid->CbComo->findText(QStringLiteral("solo")) < 0);
  Choose(grid->CbComo, QStringLiteral("declividade"));
  QTest::mouseClick(grid->BtnEscolherRecorte, Qt::LeftButton);
  QCOMPARE(grid->EdRecorte->text(), QStringLiteral("bacia.geojson"));
  QVERIFY(grid->CbCamadaRecorte->findText(QStringLiteral("bacia")) >= 0);
  Type(grid->EdFiltroRecorte, QStringLiteral("NOME = 'Rio Pardo'"));
  QVERIFY(!grid->LbMotivoGrade->isVisible());
  QVERIFY2(!grid->LbProblemaGrade->isVisible(), qPrintable(grid->LbProblemaGrade->text()));
  // A CRS with like does not go together: told at the bottom, not refused.
  Type(grid->EdGrade[5], QStringLiteral("EPSG:31983"));
  QVERIFY(!grid->LbMotivoGrade->isVisible());
  QVERIFY2(grid->LbProblemaGrade->text().contains(QStringLiteral("like takes the grid")),
           qPrintable(grid->LbProblemaGrade->text()));
  Type(grid->EdGrade[5], QString());
  // A pixel that is no size is refused, and the field put back.
  Type(grid->EdGrade[4], QStringLiteral("-30"));
  QVERIFY2(grid->LbMotivoGrade->text().contains(QStringLiteral("pixel must be a positive size")),
           qPrintable(grid->LbMotivoGrade->text()));
  QCOMPARE(grid->EdGrade[4]->text(), QString());

  // The zones: their file chosen, its fields listed.
  QVERIFY(!grid->EdZonas->isEnabled());
  grid->ChkZonas->setChecked(true);
  QVERIFY(grid->EdZonas->isEnabled());
  QTest::mouseClick(grid->BtnEscolherZonas, Qt::LeftButton);
  QVERIFY(grid->CbCampoZonas->findText(QStringLiteral("NOME")) >= 0);
  Choose(grid->CbCampoZonas, QStringLiteral("NOME"));
  Type(grid->EdFiltroZonas, QStringLiteral("UF = 'SP'"));
  QVERIFY2(!editor_->LbProblemas->isVisible(), qPrintable(editor_->LbProblemas->text()));

  const Study saved = Saved();
  QVERIFY(saved.grid);
  QCOMPARE(saved.grid->like, std::string("declividade"));
  QCOMPARE(saved.grid->clip, std::string("bacia.geojson"));
  QCOMPARE(saved.grid->clipWhere, std::string("NOME = 'Rio Pardo'"));
  QVERIFY(saved.zones);
  QCOMPARE(saved.zones->attribute, std::string("NOME"));
  QCOMPARE(saved.zones->where, std::string("UF = 'SP'"));
}

// Under the cursor, a pixel outside the clip and one of an excluded code say so, as
// the map has them, and the others give their class.
void WindowEditorKeysTest::theCursorTellsAPixelOutsideTheClipOrExcluded() {
  const std::string folder = *dir_ / "mapa";
  fs::create_directories(folder);
  const std::string written = window_test::WriteStudy(folder, 40, 30, window_test::VaryingGrade);
  QVERIFY(!written.empty());
  // The box of columns 7-39 and all rows, without columns 7-19 of rows 0-9.
  std::ofstream(folder + "/bacia.geojson") << R"({"type": "FeatureCollection",
"crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::31983"}},
"features": [{"type": "Feature", "properties": {}, "geometry": {"type": "Polygon",
"coordinates": [[[600210, 7199100], [601200, 7199100], [601200, 7200000], [600600, 7200000],
[600600, 7199700], [600210, 7199700], [600210, 7199100]]]}}]}
)";
  std::ifstream in(written);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.replace(text.find("solo = \"solo.tif\""), std::string("solo = \"solo.tif\"").size(),
               "solo = { file = \"solo.tif\", exclude = { 3 = \"Área urbana\" } }");
  text.replace(text.find("[layers]"), 8, "[grid]\nclip = \"bacia.geojson\"\n[layers]");
  std::ofstream(written) << text;

  const auto study = std::make_shared<const Study>(LoadStudyFile(written));
  StudyRunRequest request;
  request.study = study;
  request.out = folder + "/mapa.tif";
  StudyPlanResult planned = PlanStudyRun(request);
  QVERIFY2(planned.plan, planned.problems.empty() ? "" : planned.problems[0].message.c_str());
  PreviewOutput preview;
  const auto report = std::make_shared<const StudyRunReport>(RunStudy(*planned.plan, preview));
  ShownMap shown;
  shown.ShowStudyMap(study, StudyRunModel{fmTav}, request.out.value(), report, preview.Preview());
  int outside = 0, excluded = 0, classed = 0;
  for (int y = 0; y < preview.Preview().height; ++y) {
    for (int x = 0; x < preview.Preview().width; ++x) {
      const QString said = shown.PixelText({x + 0.5, y + 0.5});
      const std::uint8_t value =
          preview.Preview().classes[static_cast<std::size_t>(y * preview.Preview().width + x)];
      const bool out = x < 13 && y < 10;  // columns 7-19 of the cut grid's 7-39
      QVERIFY2(out == (said == QStringLiteral("fora do recorte")),
               qPrintable(QStringLiteral("%1, %2 of %3 x %4: ")
                              .arg(x)
                              .arg(y)
                              .arg(preview.Preview().width)
                              .arg(preview.Preview().height) +
                          said));
      if (said.startsWith(QStringLiteral("código excluído"))) {
        QCOMPARE(said, QString::fromUtf8("código excluído: Área urbana"));
        QCOMPARE(value, std::uint8_t{6});  // after the five classes, as in the map
        ++excluded;
      } else if (said.startsWith(QStringLiteral("classe "))) {
        QVERIFY(value >= 1 && value <= 5);
        ++classed;
      }
      outside += out;
    }
  }
  QCOMPARE(outside, 13 * 10);
  QVERIFY(excluded > 0);
  QVERIFY(classed > 0);
}

QTEST_MAIN(WindowEditorKeysTest)
#include "test_window_editor_keys.moc"
