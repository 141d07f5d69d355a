// The study editor and what the window shows of a study, driven headless
// (QT_QPA_PLATFORM=offscreen): the editor's fields, refused values told where they
// are typed, the unsaved-changes question, a study made from a preset, the pages
// cleared when another study is opened, the pixel under the cursor, a layer's
// grades on "Resultado" and the map a built-in model writes for a study.

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "ClassesPanel.h"
#include "LayerPanel.h"
#include "LayerSet.h"
#include "MapViewer.h"
#include "ParametersPage.h"
#include "ResultPage.h"
#include "RulesTable.h"
#include "SampleBasin.h"
#include "StudyEditor.h"
#include "StudyFile.h"
#include "StudyLayers.h"
#include "StudyProbe.h"
#include "StudySession.h"
#include "StudyWriter.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "un_TAV.h"

namespace fs = std::filesystem;
using namespace window_test;

namespace {

// The place of a role in the editor's list of layers: the roles' order.
int RowOf(LayerKind role) {
  int row = 0;
  for (const LayerRole& r : LayerRoles()) {
    if (r.kind == role) return row;
    ++row;
  }
  return -1;
}

// A field typed and left, as the user does.
void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  emit edit->editingFinished();
}

// A label whose text is shown whole: visible, and as tall as its wrapped text needs.
bool ShownWhole(const QLabel* label) {
  return label->isVisible() && !label->text().isEmpty() &&
         label->height() >= label->heightForWidth(label->width());
}

}  // namespace

class WindowEditorTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
  }

 private slots:
  void init();
  void cleanup();

  void editorEditsRunsAndSaves();
  void refusedValuesAreToldAtTheirFields();
  void rulesWeightsAndClassesAreEditedAndSaved();
  void unsavedChangesAreAskedAbout();
  void aStudyFromAPreset();
  void openingClearsWhatWasShown();
  void theCursorTellsThePixel();
  void resultShowsALayersGrades();
  void aBuiltInModelWritesAMapOfItsOwn();
  void ownModelRunsAsTheBatchToolRunsIt();
  void anIndexOverLayersOfOtherNamesIsShownAndRun();

 private:
  void ClickOn(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  void Open(const std::string& path) {
    form_->SetOpenDialog([path](QWidget*) { return QString::fromStdString(path); });
    ClickOn(form_->BitBtn4);
  }
  bool WaitForRun() {
    return QTest::qWaitFor([this] { return !form_->StudyRunning(); }, 60000);
  }
  StudyEditor* Editor() { return form_->Session()->Editor(); }
  void ShowLayer(LayerKind role) { Editor()->ListaCamadas->setCurrentRow(RowOf(role)); }
  QString Status() const { return form_->StatusBar1->currentMessage(); }
  // The batch tool's map of `study` at `out`.
  int Batch(const std::string& study, const std::string& out, const std::string& model = {}) {
    const std::string command = std::string(TAV_BATCH_PATH) + " -q " +
                                (model.empty() ? "" : "--model " + model + " ") + "--out '" + out +
                                "' '" + study + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TForm1> form_;
  QStringList errors_;
  QStringList questions_;
  QList<StudySession::Answer> answers_;
};

void WindowEditorTest::init() {
  for (int k = 0; k < kLayerKindCount; ++k)
    TheLayerSet().Layer(static_cast<LayerKind>(k)) = RasterImage();
  TheLayerSet().ResultMap() = RasterImage();
  dir_ = std::make_unique<TempDir>();
  QVERIFY(::chdir(dir_->path().c_str()) == 0);
  errors_.clear();
  questions_.clear();
  answers_.clear();
  QSettings().clear();
  form_ = std::make_unique<TForm1>();
  form_->SetErrorBox([this](QWidget*, const QString& text) { errors_ << text; });
  form_->Session()->SetQuestionBox([this](QWidget*, const QString& text) {
    questions_ << text;
    return answers_.isEmpty() ? StudySession::Answer::Cancel : answers_.takeFirst();
  });
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void WindowEditorTest::cleanup() {
  // Nothing more is asked when the window goes.
  answers_ = {StudySession::Answer::Discard};
  form_.reset();
  QVERIFY(::chdir("/") == 0);
  dir_.reset();
}

// "Editar estudo…" opens the editor on the study; its edits run, and are written
// back when saved, the file as it was kept beside it; the saved study gives the
// batch tool the very map the editor's run gave.
void WindowEditorTest::editorEditsRunsAndSaves() {
  QVERIFY(!form_->BtnEditarEstudo->isEnabled());
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 120, 80, VaryingGrade);
  // A comment block and a band written out, which the editor keeps.
  std::string original = "# meu comentário\n#   sobre o estudo\n" + ReadText(study);
  const std::string soloLine = "solo = \"solo.tif\"";
  original.replace(original.find(soloLine), soloLine.size(),
                   "solo = { file = \"solo.tif\", band = 1 }");
  std::ofstream(study, std::ios::binary | std::ios::trunc) << original;
  fs::copy_file(folder + "/clima.tif", folder + "/outro_clima.tif");
  Open(study);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));

  // The page keeps its place and says what the study is.
  QCOMPARE(form_->TabSheet3->objectName(), QStringLiteral("TabSheet3"));
  const QString summary = form_->TabSheet3->TxResumo->toPlainText();
  QVERIFY2(summary.contains(QStringLiteral("Estudo: Estudo de teste")), qPrintable(summary));
  QVERIFY(summary.contains(QStringLiteral("Modelo: TAV")));
  QVERIFY(summary.contains(QStringLiteral("  clima: clima.tif")));
  QVERIFY(form_->BtnEditarEstudo->isEnabled());
  ClickOn(form_->BtnEditarEstudo);
  StudyEditor* editor = Editor();
  QVERIFY(editor->isVisible());
  QVERIFY(editor->isWindow());
  QVERIFY(!editor->isWindowModified());
  QCOMPARE(editor->EdNome->text(), QStringLiteral("Estudo de teste"));
  QCOMPARE(editor->CbModelo->currentText(), QStringLiteral("TAV"));
  for (int row = 0; row < editor->ListaCamadas->count(); ++row)
    QCOMPARE(editor->ListaCamadas->item(row)->checkState(), Qt::Checked);
  ShowLayer(lkClima);
  QCOMPARE(editor->Layer()->EdArquivo->text(), QStringLiteral("clima.tif"));

  // Edits: another file for the climate, another model, a new name.
  Type(editor->Layer()->EdArquivo, QStringLiteral("outro_clima.tif"));
  editor->CbModelo->setCurrentIndex(editor->CbModelo->findText(QStringLiteral("ROSS")));
  Type(editor->EdNome, QStringLiteral("Estudo editado"));
  QVERIFY(editor->isWindowModified());
  QVERIFY(form_->TabSheet3->TxResumo->toPlainText().contains(QStringLiteral("não salvas")));
  ClickOn(editor->BtnExecutar);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(Status(), QString::fromUtf8("Estudo editado — mapa do modelo ROSS"));
  QCOMPARE(form_->LoadedStudy()->Layer(lkClima)->path, folder + "/outro_clima.tif");
  QCOMPARE(ReadText(study), original);  // running does not save
  const Bytes runMap = ReadFileBytes(folder + "/estudo.tif");

  ClickOn(editor->BtnSalvar);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(!editor->isWindowModified());
  QCOMPARE(ReadText(study + "~"), original);
  const Study saved = LoadStudyFile(study);
  QCOMPARE(saved.name, std::string("Estudo editado"));
  QVERIFY(saved.model == fmRoss);
  QCOMPARE(saved.Layer(lkClima)->file, std::string("outro_clima.tif"));
  // The comment block at the top stays, and the file reads as written by hand.
  const std::string text = ReadText(study);
  QVERIFY(text.rfind("# meu comentário\n#   sobre o estudo\nname = \"Estudo editado\"\n"
                     "model = \"ross\"\n\n[layers]\ndeclividade = \"declividade.tif\"\n",
                     0) == 0);
  TempDir out;
  QCOMPARE(Batch(study, out / "estudo.tif"), 0);
  QCOMPARE(ReadFileBytes(out / "estudo.tif"), runMap);
  // The window's own run of the saved study, too.
  ClickOn(form_->BtnExecutar);
  QVERIFY(WaitForRun());
  QCOMPARE(ReadFileBytes(folder + "/estudo.tif"), ReadFileBytes(out / "estudo.tif"));

  // Saving again keeps the previous save as the copy.
  Type(editor->EdNome, QStringLiteral("Estudo editado de novo"));
  ClickOn(editor->BtnSalvar);
  QCOMPARE(ReadText(study + "~"), text);
  // The editor remembers its size.
  editor->resize(820, 600);
  const QSize remembered = editor->size();
  QVERIFY(remembered != QSize(960, 680));
  ClickOn(editor->BtnFechar);
  QVERIFY(!editor->isVisible());
  StudyEditor another;
  QCOMPARE(another.size(), remembered);
  QVERIFY(questions_.isEmpty());
}

// What cannot be what its field is, is refused there, with its reason next to the
// field, whole, however small the editor is; what the study still lacks is told
// at its layer and under the tabs.
void WindowEditorTest::refusedValuesAreToldAtTheirFields() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  QVERIFY(!WriteStudy(folder, 30, 20, VaryingGrade).empty());
  Open(WriteOwnModelStudy(folder));
  ClickOn(form_->BtnEditarEstudo);
  StudyEditor* editor = Editor();
  editor->resize(560, 420);
  LayerPanel* layer = editor->Layer();

  struct Case {
    const char* what;
    std::function<void()> type;
    std::function<QLabel*()> label;
    const char* reason;
  };
  const Case cases[] = {
      {"a file that is not there",
       [&] {
         ShowLayer(lkSolo);
         Type(layer->EdArquivo, QStringLiteral("nao_existe.tif"));
       },
       [&] { return layer->LbMotivoArquivo; }, "nao_existe.tif"},
      {"a weight that is no number",
       [&] {
         ShowLayer(lkDeclividade);
         Type(layer->EdPeso, QStringLiteral("x"));
       },
       [&] { return layer->LbMotivoPeso; }, "o peso de declividade deve ser um número"},
      {"a range the wrong way round",
       [&] {
         ShowLayer(lkDeclividade);
         layer->Regras->TabelaRegras->item(0, 1)->setText(QStringLiteral("-5"));
       },
       [&] { return layer->Regras->LbMotivoRegras; }, "from deve ser menor que to"},
      {"a colour that is no colour",
       [&] {
         editor->Abas->setCurrentIndex(1);
         editor->Classes()->TabelaClasses->item(2, 3)->setText(QStringLiteral("vermelho"));
       },
       [&] { return editor->Classes()->LbMotivoClasses; }, "#rrggbb"},
  };
  for (const Case& c : cases) {
    const std::string before = form_->Session()->Edit()->Text();
    c.type();
    QCoreApplication::processEvents();
    QLabel* label = c.label();
    QVERIFY2(label->text().contains(QStringLiteral("recusad")), qPrintable(label->text()));
    QVERIFY2(label->text().contains(QString::fromUtf8(c.reason)), qPrintable(label->text()));
    QVERIFY2(ShownWhole(label), c.what);
    QCOMPARE(form_->Session()->Edit()->Text(), before);
  }
  // The fields show what the study holds, not what was refused.
  editor->Abas->setCurrentIndex(0);
  ShowLayer(lkSolo);
  QCOMPARE(layer->EdArquivo->text(), QStringLiteral("solo.tif"));
  ShowLayer(lkDeclividade);
  QCOMPARE(layer->EdPeso->text(), QStringLiteral("3"));
  QCOMPARE(layer->Regras->TabelaRegras->item(0, 1)->text(), QStringLiteral("3"));

  // A layer without its file: told at the layer, in the list and under the tabs.
  ShowLayer(lkClima);
  Type(layer->EdArquivo, QString());
  QCoreApplication::processEvents();
  QVERIFY2(ShownWhole(layer->LbProblemaCamada), qPrintable(layer->LbProblemaCamada->text()));
  QVERIFY(layer->LbProblemaCamada->text().contains(QStringLiteral("clima")));
  QVERIFY(ShownWhole(editor->LbProblemas));
  QCOMPARE(editor->ListaCamadas->item(RowOf(lkClima))->foreground().color(), QColor(176, 0, 0));
  // Such a study is neither run nor saved.
  ClickOn(editor->BtnExecutar);
  QVERIFY(!form_->StudyRunning());
  QCOMPARE(errors_.size(), 1);
  QVERIFY2(errors_.first().contains(QStringLiteral("clima")), qPrintable(errors_.first()));
  ClickOn(editor->BtnSalvar);
  QCOMPARE(errors_.size(), 2);
  QVERIFY2(errors_.last().startsWith(QStringLiteral("O estudo não foi salvo")),
           qPrintable(errors_.last()));
  QVERIFY(!fs::exists(folder + "/regras.toml~"));
}

// A study's rules, weights and classes, as its file gives them, edited in their
// tables and saved a rule a line, codes in numeric order.
void WindowEditorTest::rulesWeightsAndClassesAreEditedAndSaved() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  QVERIFY(!WriteStudy(folder, 30, 20, VaryingGrade).empty());
  const std::string study = WriteOwnModelStudy(folder);
  Open(study);
  ClickOn(form_->BtnEditarEstudo);
  StudyEditor* editor = Editor();
  LayerPanel* layer = editor->Layer();
  QCOMPARE(editor->CbModelo->currentText(), QStringLiteral("Próprio do estudo ([model])"));
  const auto rows = [layer] {
    QStringList shown;
    QTableWidget* table = layer->Regras->TabelaRegras;
    for (int r = 0; r < table->rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < 3; ++c) {
        if (!table->isColumnHidden(c)) cells << table->item(r, c)->text();
      }
      shown << cells.join(QLatin1Char(' '));
    }
    return shown;
  };
  ShowLayer(lkDeclividade);
  QVERIFY(layer->Regras->RbIntervalos->isChecked());
  QCOMPARE(rows(), (QStringList{"0 3 1", "3 inf 2.5"}));
  QCOMPARE(layer->EdPeso->text(), QStringLiteral("3"));
  ShowLayer(lkSolo);
  QVERIFY(layer->Regras->RbValores->isChecked());
  QCOMPARE(rows(), (QStringList{"1 3", "2 1", "5 4"}));
  QCOMPARE(layer->EdPeso->text(), QStringLiteral("1.5"));

  // A row added at the end, then sorted in; one removed.
  ClickOn(layer->Regras->BtnAdicionar);
  QTableWidget* table = layer->Regras->TabelaRegras;
  table->item(3, 0)->setText(QStringLiteral("12"));
  table->item(3, 2)->setText(QStringLiteral("2,5"));
  table->item(0, 2)->setText(QStringLiteral("3.0"));
  QCOMPARE(rows(), (QStringList{"1 3.0", "2 1", "5 4", "12 2,5"}));
  table->setCurrentCell(1, 0);
  ClickOn(layer->Regras->BtnRemover);
  table->item(2, 0)->setText(QStringLiteral("4"));
  ClickOn(layer->Regras->BtnOrdenar);
  QCOMPARE(rows(), (QStringList{"1 3.0", "4 2,5", "5 4"}));
  Type(layer->EdPeso, QStringLiteral("0,75"));

  // The classes: their colours shown, one chosen with the colour picker, one split.
  editor->Abas->setCurrentIndex(1);
  ClassesPanel* classes = editor->Classes();
  QCOMPARE(classes->TabelaClasses->rowCount(), 3);
  QCOMPARE(classes->TabelaClasses->item(1, 3)->background().color(), QColor(255, 255, 0));
  classes->SetColourDialog([](QWidget*, const QColor& current) {
    return current == QColor(0xe6, 0, 0) ? QColor(0xc0, 0, 0) : QColor();
  });
  classes->ChooseColour(2);
  QCOMPARE(classes->TabelaClasses->item(2, 3)->text(), QStringLiteral("#c00000"));
  classes->TabelaClasses->setCurrentCell(1, 0);
  ClickOn(classes->BtnMaisClasse);
  QCOMPARE(classes->TabelaClasses->rowCount(), 4);
  QCOMPARE(classes->TabelaClasses->item(2, 0)->text(), QStringLiteral("5.625"));
  classes->TabelaClasses->setCurrentCell(0, 0);
  ClickOn(classes->BtnMenosClasse);
  QCOMPARE(classes->TabelaClasses->rowCount(), 3);

  ClickOn(editor->BtnSalvar);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const std::string text = ReadText(study);
  QVERIFY2(text.find("[layers.solo]\nfile = \"solo.tif\"\n\n[layers.solo.values]\n1 = 3\n4 = 2.5\n"
                     "5 = 4\n") != std::string::npos,
           text.c_str());
  QVERIFY2(text.find("weights = { declividade = 3, solo = 0.75 }") != std::string::npos,
           text.c_str());
  QVERIFY2(
      text.find("  { from = 4, to = 5.625, name = \"Média\", colour = \"#ffff00\" },\n"
                "  { from = 5.625, to = 7.25, name = \"[5.625, 7.25)\", colour = \"#df7f00\" },"
                "\n  { from = 7.25, to = inf, name = \"Alta\", colour = \"#c00000\" },\n") !=
          std::string::npos,
      text.c_str());
  const Study saved = LoadStudyFile(study);
  QCOMPARE(saved.Layer(lkSolo)->rules->Describe(), std::string("1 -> 3; 4 -> 2.5; 5 -> 4"));

  // A model giving no classes: "+" puts in the five equal classes a run would use.
  std::string withoutClasses = ReadText(study);
  const std::size_t from = withoutClasses.find("classes = [");
  withoutClasses.erase(from, withoutClasses.find("]\n", from) + 2 - from);
  const std::string plain = folder + "/sem_classes.toml";
  std::ofstream(plain, std::ios::binary) << withoutClasses;
  Open(plain);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(classes->TabelaClasses->rowCount(), 0);
  ClickOn(classes->BtnMaisClasse);
  const Study read = LoadStudyFile(plain);
  std::vector<std::string> notes;
  const std::vector<OwnClass> expected =
      OwnModelClassesOf(*read.ownModel, LayersForOwnModel(read, *read.ownModel, notes));
  QCOMPARE(classes->TabelaClasses->rowCount(), static_cast<int>(expected.size()));
  for (int row = 0; row < classes->TabelaClasses->rowCount(); ++row) {
    const OwnClass& c = expected[static_cast<std::size_t>(row)];
    QCOMPARE(classes->TabelaClasses->item(row, 1)->text().toStdString(), TomlNumber(c.to));
    QCOMPARE(classes->TabelaClasses->item(row, 2)->text().toStdString(), c.name);
  }
}

// Unsaved edits are asked about before they would be lost: another study opened, a
// basin loaded, the editor closed, the program ended.
void WindowEditorTest::unsavedChangesAreAskedAbout() {
  const std::string one = *dir_ / "um";
  const std::string two = *dir_ / "dois";
  for (const std::string& folder : {one, two}) fs::create_directories(folder);
  const std::string first = WriteStudy(one, 20, 20, VaryingGrade, "Um");
  const std::string second = WriteStudy(two, 20, 20, VaryingGrade, "Dois");
  Open(first);
  ClickOn(form_->BtnEditarEstudo);
  const QString question = QString::fromUtf8("Salvar as alterações em estudo.toml?");

  // Nothing asked while nothing changed.
  Type(Editor()->EdNome, QStringLiteral("Um"));
  Open(second);
  QVERIFY(questions_.isEmpty());
  QCOMPARE(Status(), QStringLiteral("Dois"));
  Open(first);

  Type(Editor()->EdNome, QStringLiteral("Um mudado"));
  answers_ = {StudySession::Answer::Cancel};
  Open(second);
  QCOMPARE(questions_, QStringList{question});
  QCOMPARE(Status(), QStringLiteral("Um mudado"));  // still the first study, its edit kept
  answers_ = {StudySession::Answer::Cancel};
  ClickOn(form_->BitBtn2);  // a basin would drop the study too
  QCOMPARE(questions_.size(), 2);
  QCOMPARE(Status(), QStringLiteral("Um mudado"));
  answers_ = {StudySession::Answer::Discard};
  Open(second);
  QCOMPARE(Status(), QStringLiteral("Dois"));
  QCOMPARE(LoadStudyFile(first).name, std::string("Um"));

  // Closing the editor: "Salvar" writes the study.
  Type(Editor()->EdNome, QStringLiteral("Dois mudado"));
  answers_ = {StudySession::Answer::Save};
  QVERIFY(Editor()->close());
  QCOMPARE(questions_.size(), 4);
  QCOMPARE(LoadStudyFile(second).name, std::string("Dois mudado"));
  // "Descartar" goes back to the study as saved.
  ClickOn(form_->BtnEditarEstudo);
  Type(Editor()->EdNome, QStringLiteral("Dois de novo"));
  answers_ = {StudySession::Answer::Cancel};
  QVERIFY(!Editor()->close());
  QVERIFY(Editor()->isVisible());
  answers_ = {StudySession::Answer::Discard};
  QVERIFY(Editor()->close());
  QCOMPARE(QString::fromStdString(form_->Session()->Edit()->Name()), QStringLiteral("Dois mudado"));
  QVERIFY2(Status().startsWith(QString::fromUtf8("Dois mudado — estudo salvo")),
           qPrintable(Status()));

  // Ending the program.
  Type(Editor()->EdNome, QStringLiteral("Dois no fim"));
  answers_ = {StudySession::Answer::Cancel};
  QVERIFY(!form_->close());
  QVERIFY(form_->isVisible());
  answers_ = {StudySession::Answer::Cancel};
  ClickOn(form_->BitBtn9);
  QVERIFY(form_->isVisible());
  QCOMPARE(questions_.size(), 8);
  QCOMPARE(questions_.last(), question);
  QCOMPARE(LoadStudyFile(second).name, std::string("Dois mudado"));
}

// "Novo estudo…" with the Crepani preset on the examples' data: the files chosen in
// their dialogs, the land use's values read and graded, the study saved and run.
// The map is in view, whole, in the study's colours, and the saved study gives
// the batch tool the same map.
void WindowEditorTest::aStudyFromAPreset() {
  const char* data = std::getenv("TAV_TEST_EXAMPLE_DATA");
  QVERIFY(data != nullptr);
  const std::string folder = *dir_ / "Bacia_Pardo";
  fs::create_directories(folder + "/dados");
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().extension() != ".sha256")
      fs::copy_file(entry.path(), folder + "/dados/" + entry.path().filename().string());
  }
  form_->SetNewStudyDialog([&](QWidget*) {
    return std::optional(NewStudyDialog::Choice{QString::fromStdString(folder), spCrepani5});
  });
  form_->SetOpenDialog([](QWidget*) { return TForm1::kNewStudy; });
  ClickOn(form_->BitBtn4);  // "Nova Bacia"'s dialog offers "Novo estudo…"
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  StudyEditor* editor = Editor();
  QVERIFY(editor->isVisible());
  QCOMPARE(editor->EdNome->text(), QStringLiteral("Bacia_Pardo"));
  QCOMPARE(Status(), QStringLiteral("Bacia_Pardo"));
  QVERIFY(editor->LbProblemas->isVisible());  // no files yet

  const std::pair<LayerKind, const char*> files[] = {{lkDeclividade, "dem.tif"},
                                                     {lkSolo, "solos.gpkg"},
                                                     {lkCoberturaVegetal, "uso.tif"},
                                                     {lkClima, "intensidade.tif"},
                                                     {lkRocha, "geologia.gpkg"}};
  QStringList asked;
  for (const auto& [role, file] : files) {
    ShowLayer(role);
    const QString chosen = QString::fromStdString(folder + "/dados/" + file);
    editor->Layer()->SetFileDialog(
        [&asked, chosen](QWidget*, const QString& caption, const QString&, const QString& filter) {
          asked << caption + QStringLiteral(" | ") + filter;
          return chosen;
        });
    ClickOn(editor->Layer()->BtnEscolherArquivo);
  }
  QCOMPARE(asked.size(), 5);
  QVERIFY2(asked[1].contains(QStringLiteral("*.gpkg")), qPrintable(asked[1]));
  QVERIFY2(asked[2].contains(QStringLiteral("*.tif")), qPrintable(asked[2]));
  ShowLayer(lkSolo);
  QCOMPARE(editor->Layer()->EdArquivo->text(), QStringLiteral("dados/solos.gpkg"));
  QVERIFY(editor->Layer()->CbCampo->findText(QStringLiteral("ordem")) >= 0);

  // The land use's values, read from the file, each graded by hand; urban areas (24)
  // and water (33) keep no grade.
  ShowLayer(lkCoberturaVegetal);
  RulesTable* rules = editor->Layer()->Regras;
  ClickOn(rules->BtnLerValores);
  QTableWidget* table = rules->TabelaRegras;
  QVERIFY(table->rowCount() >= 5);
  std::uint64_t counted = 0;
  const std::map<QString, QString> grades = {{"3", "1.6"},  {"4", "2.1"},  {"9", "2.9"},
                                             {"12", "2.7"}, {"15", "2.8"}, {"21", "3"},
                                             {"39", "3"}};
  for (int row = 0; row < table->rowCount(); ++row) {
    counted += table->item(row, 3)->text().toULongLong();
    QCOMPARE(table->item(row, 2)->text(), QString());
    QCOMPARE(table->item(row, 0)->background().color(), QColor(255, 236, 179));
    const auto grade = grades.find(table->item(row, 0)->text());
    if (grade != grades.end()) table->item(row, 2)->setText(grade->second);
  }
  QVERIFY(counted > 0);
  QVERIFY2(!editor->LbProblemas->isVisible(), qPrintable(editor->LbProblemas->text()));
  ClickOn(editor->BtnSalvar);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const std::string study = folder + "/estudo.toml";
  const std::string text = ReadText(study);
  QVERIFY(text.rfind("# Crepani et al. (2001)", 0) == 0);
  QVERIFY2(text.find("[layers.cobertura_vegetal.values]\n3 = 1.6\n4 = 2.1\n9 = 2.9\n12 = 2.7\n") !=
               std::string::npos,
           text.c_str());
  QCOMPARE(form_->Recentes1->actions().first()->text(), QString::fromStdString(study));

  ClickOn(form_->BtnExecutar);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(form_->StudyMapPath(), folder + "/estudo.tif");
  TempDir out;
  QCOMPARE(Batch(study, out / "batch.tif"), 0);
  QCOMPARE(ReadFileBytes(folder + "/estudo.tif"), ReadFileBytes(out / "batch.tif"));

  // In view, whole: the 300 x 240 map fills the view's height.
  const MapView& view = form_->GLSceneViewer1->View();
  QCOMPARE(view.PlaneWidth(), 300.0f);
  const double tall =
      240 * static_cast<double>(view.ZoomFactor()) * MapView::kScreenPixelsPerMapUnit;
  QVERIFY2(std::abs(tall - form_->GLSceneViewer1->height()) < 1, qPrintable(QString::number(tall)));
  // In the study's colours.
  const QImage shown = form_->GLSceneViewer1->grab().toImage();
  QSet<QRgb> colours;
  for (int y = 0; y < shown.height(); y += 3) {
    for (int x = 0; x < shown.width(); x += 3) colours.insert(shown.pixel(x, y) & 0xffffff);
  }
  for (QRgb expected : {qRgb(0, 0, 255), qRgb(0, 255, 255), qRgb(0, 255, 0), qRgb(255, 255, 0)})
    QVERIFY2(colours.contains(expected & 0xffffff), qPrintable(QString::number(expected, 16)));
  QCOMPARE(form_->TabelaResultado->item(0, 0)->text(), QString::fromUtf8("Estável"));
  // The legend, long class names and all, fits its page: nothing hides behind a scroll bar.
  form_->PageControl1->setCurrentWidget(form_->TabSheet4);
  QCoreApplication::processEvents();
  QCOMPARE(form_->TabelaResultado->horizontalScrollBar()->maximum(), 0);
}

// Opening a study or a basin folder leaves nothing of what was shown before: the
// map, "Resultado" and the status line start anew.
void WindowEditorTest::openingClearsWhatWasShown() {
  const std::string one = *dir_ / "um";
  const std::string two = *dir_ / "dois";
  for (const std::string& folder : {one, two}) fs::create_directories(folder);
  const std::string first = WriteStudy(one, 60, 40, VaryingGrade, "Um");
  const std::string second = WriteStudy(two, 30, 20, VaryingGrade, "Dois");
  const std::string basin = *dir_ / "Minha_Bacia";
  fs::create_directories(basin);
  WriteSampleBasin(basin, 40, 30);

  const auto cleared = [this](const QString& name) {
    QVERIFY(!form_->GLSceneViewer1->View().TextureEnabled());
    const QImage view = form_->GLSceneViewer1->grab().toImage();
    for (int y = 0; y < view.height(); y += 7) {
      for (int x = 0; x < view.width(); x += 7) QCOMPARE(view.pixel(x, y), qRgb(255, 255, 255));
    }
    QCOMPARE(form_->TabelaResultado->rowCount(), 0);
    QCOMPARE(form_->LbIndice->text(), QString());
    QVERIFY(form_->TabSheet4->CbMostrar->isHidden());
    QCOMPARE(Status(), name);
    QVERIFY(form_->StudyMapPath().empty());
    QVERIFY(!form_->ExportarTabela1->isEnabled());
  };
  const std::function<void()> opens[] = {[&] { Open(second); }, [&] { Open(basin); }};
  const QString names[] = {QStringLiteral("Dois"), QStringLiteral("Minha_Bacia")};
  for (int n = 0; n < 2; ++n) {
    Open(first);
    ClickOn(form_->BtoTav);
    QVERIFY(WaitForRun());
    QVERIFY(form_->TabelaResultado->rowCount() > 0);
    QVERIFY(form_->GLSceneViewer1->View().TextureEnabled());
    opens[n]();
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    cleared(names[n]);
  }
  // A basin run, then a new study.
  ClickOn(form_->BtoTav);
  QVERIFY(form_->GLSceneViewer1->View().TextureEnabled());
  form_->SetNewStudyDialog([&](QWidget*) {
    return std::optional(NewStudyDialog::Choice{QString::fromStdString(one + "/.."), spTav});
  });
  form_->NovoEstudo1->trigger();
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY(form_->Session()->Edit() != nullptr);
  cleared(QString::fromStdString(fs::path(dir_->path()).filename().string()));
  // A folder that has a study already is not made a second one.
  form_->SetNewStudyDialog([&](QWidget*) {
    return std::optional(NewStudyDialog::Choice{QString::fromStdString(one), spTav});
  });
  answers_ = {StudySession::Answer::Discard};
  form_->NovoEstudo1->trigger();
  QCOMPARE(errors_.size(), 1);
  QVERIFY2(errors_.first().contains(QStringLiteral("já tem um estudo")),
           qPrintable(errors_.first()));
}

// Under the cursor the status line tells the coordinates, with the precision of
// the map's CRS, and the class and index of the pixel there, as the study's layers
// and model give that pixel.
void WindowEditorTest::theCursorTellsThePixel() {
  struct Case {
    const char* what;
    LayerPlace place;
    int decimals;
  };
  const Case cases[] = {
      {"metres", {}, 1},
      {"degrees", {4674, {-46.5, 0.0003, 0, -23.5, 0, -0.0003}}, 6},
  };
  for (const Case& c : cases) {
    const std::string folder = *dir_ / c.what;
    fs::create_directories(folder);
    const std::string study = WriteStudy(folder, 90, 60, VaryingGrade, c.what, c.place);
    Open(study);
    ClickOn(form_->BtoTav);
    QVERIFY(WaitForRun());
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    MapViewer* viewer = form_->GLSceneViewer1;
    const QPointF at(viewer->width() * 0.6, viewer->height() * 0.4);
    QMouseEvent move(QEvent::MouseMove, at, viewer->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewer, &move);
    const auto point = viewer->View().TextureAt(at.x(), at.y(), viewer->width(), viewer->height());
    QVERIFY(point);
    const auto& gt = c.place.geoTransform;
    const QString coordinates =
        QStringLiteral("X %1  Y %2")
            .arg(QString::number(gt[0] + point->column * gt[1], 'f', c.decimals),
                 QString::number(gt[3] + point->row * gt[5], 'f', c.decimals));
    QVERIFY2(Status().contains(coordinates), qPrintable(Status() + " / " + coordinates));
    // The class and index follow once the cursor rests.
    QVERIFY(QTest::qWaitFor([this] { return Status().contains(QStringLiteral("índice")); }, 5000));
    StudyProbe probe(std::make_shared<const Study>(LoadStudyFile(study)), StudyRunModel{fmTav});
    const auto pixel =
        probe.At(static_cast<std::int32_t>(point->column), static_cast<std::int32_t>(point->row));
    QVERIFY(pixel && pixel->index);
    const QString name = QString::fromStdString(probe.Classes()[pixel->mapClass - 1u].name);
    QVERIFY2(Status().contains(QStringLiteral("classe ") + name + QStringLiteral(", índice ") +
                               QString::number(*pixel->index)),
             qPrintable(Status()));
  }
}

// "Resultado" shows a layer's grades in place of the map, and the map again.
void WindowEditorTest::resultShowsALayersGrades() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  QVERIFY(!WriteStudy(folder, 30, 20, VaryingGrade).empty());
  Open(WriteOwnModelStudy(folder));
  ClickOn(form_->BtnExecutar);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  ResultPage* page = form_->TabSheet4;
  QVERIFY(!page->CbMostrar->isHidden());
  const int mapRows = page->TabelaResultado->rowCount();
  const int solo = page->CbMostrar->findData(QStringLiteral("solo"));
  QVERIFY(solo > 0);
  page->CbMostrar->setCurrentIndex(solo);
  emit page->CbMostrar->activated(solo);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  // Solo's rules give 1, 3 and 4; its values 1 to 5 leave 3 and 4 without a rule.
  QCOMPARE(page->TabelaResultado->rowCount(), 4);
  QCOMPARE(page->TabelaResultado->item(0, 0)->text(), QStringLiteral("1"));
  QCOMPARE(page->TabelaResultado->item(2, 0)->text(), QStringLiteral("4"));
  QCOMPARE(page->TabelaResultado->item(3, 0)->text(), QStringLiteral("Sem dados"));
  QVERIFY2(Status().contains(QStringLiteral("notas de solo")), qPrintable(Status()));
  std::uint64_t pixels = 0;
  for (int row = 0; row < 4; ++row)
    pixels += page->TabelaResultado->item(row, 1)->text().toULongLong();
  QCOMPARE(pixels, std::uint64_t{30 * 20});
  QVERIFY(!form_->ExportarMapa1->isEnabled());
  page->CbMostrar->setCurrentIndex(0);
  emit page->CbMostrar->activated(0);
  QCOMPARE(page->TabelaResultado->rowCount(), mapRows);
  QVERIFY(form_->ExportarMapa1->isEnabled());
}

// A built-in model pressed on a study whose own model is another writes its map
// as STUDY_MODEL.tif beside the study; the study's own map stays as it was.
void WindowEditorTest::aBuiltInModelWritesAMapOfItsOwn() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  const std::string study = WriteStudy(folder, 40, 30, VaryingGrade);
  Open(study);
  ClickOn(form_->BtoTav);
  QVERIFY(WaitForRun());
  QCOMPARE(form_->StudyMapPath(), folder + "/estudo.tif");
  const Bytes own = ReadFileBytes(folder + "/estudo.tif");
  ClickOn(form_->BtoRoss);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(form_->StudyMapPath(), folder + "/estudo_ross.tif");
  QCOMPARE(ReadFileBytes(folder + "/estudo.tif"), own);
  TempDir out;
  QCOMPARE(Batch(study, out / "ross.tif", "ross"), 0);
  QCOMPARE(ReadFileBytes(folder + "/estudo_ross.tif"), ReadFileBytes(out / "ross.tif"));
  QCOMPARE(Status(), QString::fromUtf8("Estudo de teste — mapa do modelo ROSS"));
}

// A study's own [model] runs from "Definir Parâmetros" as the batch tool runs it: the
// same map, and a legend with the study's classes, names and colours. A built-in
// model pressed on it runs the built-in model, which refuses grades that are not
// whole grades 1 to 5, and leaves the study's own map as it was.
void WindowEditorTest::ownModelRunsAsTheBatchToolRunsIt() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  QVERIFY(!WriteStudy(folder, 200, 150, VaryingGrade).empty());
  const std::string study = WriteOwnModelStudy(folder);
  Open(study);
  QVERIFY(form_->TabSheet3->TxResumo->toPlainText().contains(
      QStringLiteral("Modelo: próprio do estudo")));
  ClickOn(form_->BtnExecutar);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QCOMPARE(Status(), QString::fromUtf8("Com regras — mapa do modelo próprio do estudo"));
  QCOMPARE(form_->StudyMapPath(), folder + "/regras.tif");

  TempDir out;
  const std::string command = std::string(TAV_BATCH_PATH) + " -q --out '" + out / "regras.tif" +
                              "' --stats='" + out / "areas.csv" + "' '" + study + "' > '" +
                              out / "stdout.txt" + "' 2>/dev/null";
  QCOMPARE(std::system(command.c_str()), 0);
  const Bytes own = ReadFileBytes(folder + "/regras.tif");
  QCOMPARE(own, ReadFileBytes(out / "regras.tif"));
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

  ClickOn(form_->BtoTav);
  QVERIFY(WaitForRun());
  QCOMPARE(errors_.size(), 1);
  QVERIFY2(errors_.first().contains(QStringLiteral("notas inteiras de 1 a 5")),
           qPrintable(errors_.first()));
  QCOMPARE(ReadFileBytes(folder + "/regras.tif"), own);
  QVERIFY(!fs::exists(folder + "/regras_tav.tif"));
}

// A study whose index reads a layer of a name of its own and a term: "Definir
// Parâmetros" shows the index, its term and the layer, and the run gives the batch
// tool's map.
void WindowEditorTest::anIndexOverLayersOfOtherNamesIsShownAndRun() {
  const std::string folder = *dir_ / "estudo";
  fs::create_directories(folder);
  QVERIFY(!WriteStudy(folder, 60, 40, VaryingGrade).empty());
  const std::string study = folder + "/indice.toml";
  std::ofstream(study, std::ios::binary)
      << "name = \"Índice\"\n[model]\nindex = \"(geologia + relevo) / 2\"\n"
         "classes = [{ from = 1, to = 3, name = \"Baixa\" }, { from = 3, to = inf, name = "
         "\"Alta\" }]\n[model.terms]\nrelevo = \"(declividade + solo) / 2\"\n"
         "[layers]\ndeclividade = \"declividade.tif\"\nsolo = \"solo.tif\"\n"
         "geologia = \"rocha.tif\"\n";
  Open(study);
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  const QString summary = form_->TabSheet3->TxResumo->toPlainText();
  for (const char* line : {"Modelo: próprio do estudo, índice (geologia + relevo) / 2",
                           "  relevo = (declividade + solo) / 2", "  geologia: rocha.tif"}) {
    QVERIFY2(summary.contains(QString::fromUtf8(line)), qPrintable(summary));
  }
  QVERIFY2(!summary.contains(QStringLiteral("Falta para executar")), qPrintable(summary));
  ClickOn(form_->BtnExecutar);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  TempDir out;
  QCOMPARE(Batch(study, out / "indice.tif"), 0);
  QCOMPARE(ReadFileBytes(folder + "/indice.tif"), ReadFileBytes(out / "indice.tif"));

  // "Mostrar" offers the layer of a name of its own, and shows its grades.
  ResultPage* page = form_->TabSheet4;
  const int geologia = page->CbMostrar->findData(QStringLiteral("geologia"));
  QVERIFY(geologia > 0);
  QCOMPARE(page->CbMostrar->itemText(geologia), QStringLiteral("as notas de geologia"));
  page->CbMostrar->setCurrentIndex(geologia);
  emit page->CbMostrar->activated(geologia);
  QVERIFY(WaitForRun());
  QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  QVERIFY2(Status().contains(QStringLiteral("notas de geologia")), qPrintable(Status()));
  std::uint64_t pixels = 0;
  for (int row = 0; row < page->TabelaResultado->rowCount(); ++row)
    pixels += page->TabelaResultado->item(row, 1)->text().toULongLong();
  QCOMPARE(pixels, std::uint64_t{60 * 40});
}

QTEST_MAIN(WindowEditorTest)
#include "test_window_editor.moc"
