// The main window's "Arquivos": new studies, studies and basin folders opened,
// the recent studies, and the exports.

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <filesystem>

#include "Controls.h"
#include "FileLayer.h"
#include "MapExports.h"
#include "MapMetadata.h"
#include "MapViewer.h"
#include "ResultPage.h"
#include "ShownMap.h"
#include "StudyRunner.h"
#include "StudySession.h"
#include "un_TAV.h"

namespace {

constexpr int kRecentStudies = 6;

// The table's forms, as "Exportar tabela" offers them.
const QString kPlainCsvFilter = QStringLiteral("CSV (*.csv)");
const QString kBrazilianCsvFilter =
    QString::fromUtf8("CSV para planilha em português: ponto e vírgula, vírgula decimal (*.csv)");
const QString kWorkbookFilter = QStringLiteral("Excel (*.xlsx)");
const QString kRecentKey = QStringLiteral("estudosRecentes");

// A study file, or any file of a basin folder (its folder is the basin); or a new study.
QString RunOpenDialog(QWidget* parent) {
  QFileDialog dialog(parent, Text("Abrir estudo ou bacia"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({Text("Estudos e bacias (*.toml *.bmp)"), Text("Estudos (*.toml)"),
                         Text("Bacias: qualquer camada da pasta (*.bmp)")});
  auto* fresh = new QPushButton(QObject::tr("Novo estudo…"), &dialog);
  fresh->setObjectName(QStringLiteral("BtnNovoEstudo"));
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(fresh, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
  constexpr int kFresh = 2;
  QObject::connect(fresh, &QPushButton::clicked, &dialog, [&dialog] {
    dialog.setResult(kFresh);
    dialog.hide();
  });
  const int answer = dialog.exec() == QDialog::Accepted ? QDialog::Accepted : dialog.result();
  if (answer == kFresh) return TForm1::kNewStudy;
  if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

TForm1::OpenDialog TForm1::DefaultOpenDialog() { return &RunOpenDialog; }

void TForm1::BitBtn4Click(QObject*) {
  if (runner_->Running()) return;
  const QString chosen = openDialog_(this);
  if (chosen == kNewStudy)
    NovoEstudo1Click(BitBtn4);
  else if (!chosen.isEmpty())
    OpenPath(chosen);
}

void TForm1::AbrirEstudo1Click(QObject*) { BitBtn4Click(AbrirEstudo1); }

void TForm1::NovoEstudo1Click(QObject*) {
  if (runner_->Running() || !session_->MayLeave()) return;
  const std::optional<NewStudyDialog::Choice> choice = newStudyAsk_(this);
  if (!choice) return;
  const QString refused = session_->StartNew(choice->folder, choice->preset);
  if (!refused.isEmpty()) {
    errorBox_(this, refused);
    return;
  }
  ClearShown();
  sourceName_ = QString::fromStdString(session_->Edit()->Name());
  ShowStatus();
  session_->ShowEditor();
}

void TForm1::BtnEditarEstudoClick(QObject*) { session_->ShowEditor(); }

void TForm1::OpenPath(const QString& chosen) {
  if (runner_->Running() || !session_->MayLeave()) return;
  bool opened = false;
  Guarded([&] {
    namespace fs = std::filesystem;
    const std::string path = PathBytes(chosen);
    std::error_code error;
    const bool folder = fs::is_directory(path, error);
    if (folder ||
        QFileInfo(chosen).suffix().compare(QStringLiteral("bmp"), Qt::CaseInsensitive) == 0) {
      // A basin folder: its eight files, as the built-in basins load theirs.
      const fs::path basin = folder ? fs::path(path) : fs::path(path).parent_path();
      LoadBasinFolder(TheLayerSet(), (basin / "").string());
      const fs::path named = basin.filename().empty() ? basin.parent_path() : basin;
      ForgetStudy(PathText(named.filename().string()));
      opened = true;
      return;
    }
    session_->Open(LoadStudyFile(path));
    opened = true;
    RememberStudy(QFileInfo(chosen).absoluteFilePath());
  });
  if (opened) ClearShown();
  ShowStatus();
  UpdateActions();
}

void TForm1::ClearShown() {
  shown_->Clear();
  GLSceneViewer1->Clear();
  TabSheet4->Clear();
  shownModel_.clear();
  mapSource_.clear();
  statusNote_.clear();
  cursorNote_.clear();
  cursorPoint_.reset();
  ProgressBar1->setValue(0);
  UpdateActions();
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
  Recentes1->setEnabled(!recent.isEmpty() && !runner_->Running());
}

// The map and table exports need a study map on screen; a picture needs any map.
void TForm1::ExportarMapa1Click(QObject*) {
  if (runner_->Running() || !shown_->HasStudyMap()) return;
  const QString chosen =
      exportDialog_(this, Text("Exportar mapa GeoTIFF"), Text("GeoTIFF (*.tif *.tiff)"), nullptr);
  if (chosen.isEmpty()) return;
  // The same run writes the chosen file with its sidecars, exactly as the batch tool would.
  StartStudyRun(*shown_->Model(), PathBytes(chosen), false);
}

// The area table as a CSV (plain, or as a spreadsheet in Portuguese reads it) or
// an Excel workbook, the same bytes as tav-batch --stats=FILE [--csv-style=br].
void TForm1::ExportarTabela1Click(QObject*) {
  if (runner_->Running() || !shown_->Report() || !shown_->StudyOfMap() || !shown_->Model()) return;
  QString chosenFilter;
  const QString chosen = exportDialog_(
      this, Text("Exportar tabela de áreas"),
      kPlainCsvFilter + ";;" + kBrazilianCsvFilter + ";;" + kWorkbookFilter, &chosenFilter);
  if (chosen.isEmpty()) return;
  Guarded([&] {
    ExportAreaTable(PathBytes(chosen), *shown_->Report(),
                    chosenFilter == kBrazilianCsvFilter ? CsvStyle::csBr : CsvStyle::csPlain,
                    StudyTableAbout(*shown_->StudyOfMap(), *shown_->Model()), StudyFiles());
    statusNote_ = Text("tabela exportada: ") + chosen;
  });
  ShowStatus();
}

// The map sheet of the study map shown, A4 landscape, as tav-report draws it.
void TForm1::ExportarRelatorio1Click(QObject*) {
  if (runner_->Running() || !shown_->HasStudyMap()) return;
  const QString chosen = exportDialog_(this, Text("Exportar relatório"),
                                       Text("PDF (*.pdf);;PNG, 300 dpi (*.png)"), nullptr);
  if (chosen.isEmpty()) return;
  Guarded([&] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
      ExportMapSheet(PathBytes(chosen), shown_->Path(), StudyFiles());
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
  if (runner_->Running()) return;
  const QString chosen =
      exportDialog_(this, Text("Exportar imagem PNG"), Text("PNG (*.png)"), nullptr);
  if (chosen.isEmpty()) return;
  if (shown_->HasStudyMap()) {
    // A study's PNG holds the map's classes and a world file, as the batch tool writes it.
    StartStudyRun(*shown_->Model(), PathBytes(chosen), false);
    return;
  }
  Guarded([&] {
    ExportPicturePng(PathBytes(chosen), TheLayerSet().ResultMap(), LoadedFiles(TheLayerSet()));
    statusNote_ = Text("imagem exportada: ") + chosen;
  });
  ShowStatus();
}
