/*
 * Keeps the study on hand in three forms: edit_ as the editor changes it, saved_ as last read or
 * saved, and fileStudy_ as the Study the file held. It also builds the editor window on first use
 * to edit edit_. Open, StartNew and Forget replace all three and point the editor at the new
 * model, or at none. Save writes edit_ and then refreshes saved_ and fileStudy_. Before a modified
 * study is replaced or closed, MayLeave asks through questionBox_; errors reach the user only
 * through errorBox_, and each of Open, StartNew, Forget and Save ends by emitting Changed.
 */
#include "StudySession.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "ClassesPanel.h"
#include "Controls.h"
#include "HexColour.h"
#include "StudyEditor.h"
#include "StudyLayers.h"
#include "StudyWriter.h"
#include "TavError.h"
#include "un_TAV.h"

namespace {

// The default question box. Any way of closing it other than Salvar or Descartar, Escape and the
// close box included, falls through to Cancel.
StudySession::Answer RunQuestionBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, QObject::tr("Estudo"), text, QMessageBox::NoButton,
                  parent);
  QPushButton* save = box.addButton(QObject::tr("Salvar"), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(QObject::tr("Descartar"), QMessageBox::DestructiveRole);
  box.addButton(QObject::tr("Cancelar"), QMessageBox::RejectRole);
  box.setDefaultButton(save);
  box.exec();
  if (box.clickedButton() == save) return StudySession::Answer::Save;
  if (box.clickedButton() == discard) return StudySession::Answer::Discard;
  return StudySession::Answer::Cancel;
}

}  // namespace

// Parented to the window, so Qt deletes the session with it; SetQuestionBox can replace
// RunQuestionBox, for example in tests.
StudySession::StudySession(QWidget* window, ErrorBox errorBox)
    : QObject(window),
      window_(window),
      errorBox_(std::move(errorBox)),
      questionBox_(&RunQuestionBox) {}

StudySession::~StudySession() { delete editor_; }

// Made once and reused; only this first call wires the close question, the class list and the
// signal relays.
StudyEditor* StudySession::Editor() {
  if (editor_) return editor_;
  // A window of its own, kept above the main window it belongs to.
  editor_ = new StudyEditor(window_);
  // Closing the editor runs EditorMayClose, which may ask to save and then reverts or drops
  // unsaved changes.
  editor_->SetCloseQuestion([this] { return EditorMayClose(); });
  editor_->Classes()->SetEqualClasses([this]() -> std::vector<ClassFields> {
    // The classes a run of the study would take, its layers' grades as its rules give them.
    std::vector<ClassFields> fields;
    // ToStudy throws a TavError while the fields are not yet a study; the error is then shown over
    // the editor and the list stays empty.
    try {
      const Study study = edit_->ToStudy();
      if (!study.ownModel) return fields;
      std::vector<std::string> notes;
      for (const OwnClass& c :
           OwnModelClassesOf(*study.ownModel, LayersForOwnModel(study, *study.ownModel, notes))) {
        // Each class becomes its bounds as TOML number text, its name, and its red, green and blue
        // as one hex colour text.
        fields.push_back(
            {TomlNumber(c.from), TomlNumber(c.to), c.name, HexColour(c.red, c.green, c.blue)});
      }
    } catch (const TavError& error) {
      errorBox_(editor_, ErrorBoxText(error.what()));
    }
    return fields;
  });
  // The editor's signals are passed on as the session's own, so the window connects to the session
  // rather than to the editor.
  connect(editor_, &StudyEditor::Changed, this, [this] { emit Changed(); });
  connect(editor_, &StudyEditor::RunAsked, this, [this] { emit RunAsked(); });
  connect(editor_, &StudyEditor::SaveAsked, this, [this] { Save(); });
  // A study opened before the editor existed is shown in it at once.
  if (edit_) editor_->Show(edit_.get());
  return editor_;
}

void StudySession::ShowEditor() {
  // Without a study nothing is made, so no empty editor appears.
  if (!edit_) return;
  StudyEditor* editor = Editor();
  editor->show();
  editor->raise();
  editor->activateWindow();
}

void StudySession::Open(const Study& study) {
  // saved_ starts as a copy of the fresh model to revert to on discard; fileStudy_ keeps the study
  // as read so StudyToRun can hand it back unchanged.
  edit_ = std::make_unique<StudyEditModel>(StudyEditModel::Of(study));
  saved_ = std::make_unique<StudyEditModel>(*edit_);
  fileStudy_ = std::make_shared<const Study>(study);
  if (editor_) editor_->Show(edit_.get());
  emit Changed();
}

QString StudySession::StartNew(const QString& folder, StudyPresetKind preset) {
  // The folder is made absolute and cleaned; for example "data/../basins" becomes the full path of
  // basins under the current folder.
  const QDir dir(QDir::cleanPath(QDir(folder).absolutePath()));
  if (!dir.exists()) return tr("A pasta %1 não existe.").arg(folder);
  const QString path = dir.absoluteFilePath(QStringLiteral("estudo.toml"));
  // A folder that already holds estudo.toml is refused, so a later save of the new study cannot
  // overwrite it.
  if (QFileInfo::exists(path))
    return tr("A pasta %1 já tem um estudo, estudo.toml; abra-o, ou escolha outra pasta.")
        .arg(folder);
  edit_ = std::make_unique<StudyEditModel>(
      NewStudyFromPreset(preset, PathBytes(path), dir.dirName().toStdString()));
  // With no saved_ or fileStudy_, a discard drops the new study (see EditorMayClose) and
  // StudyToRun builds it from the fields.
  saved_.reset();
  fileStudy_.reset();
  if (editor_) editor_->Show(edit_.get());
  emit Changed();
  return {};
}

void StudySession::Forget() {
  // The editor is hidden and detached before edit_ is destroyed, so it never shows a deleted
  // model.
  if (editor_) {
    editor_->hide();
    editor_->Show(nullptr);
  }
  edit_.reset();
  saved_.reset();
  fileStudy_.reset();
  emit Changed();
}

bool StudySession::MayLeave() {
  if (!edit_ || !edit_->Modified()) return true;
  // Only the file name is asked about; /data/cotia/estudo.toml shows as estudo.toml.
  const QString file = QFileInfo(PathText(edit_->Path())).fileName();
  switch (questionBox_(window_, tr("Salvar as alterações em %1?").arg(file))) {
    case Answer::Save:
      // A failed save counts as not leaving; Save has already shown why.
      return Save();
    case Answer::Discard:
      return true;
    case Answer::Cancel:
      break;
  }
  return false;
}

bool StudySession::EditorMayClose() {
  if (!MayLeave()) return false;
  if (edit_ && edit_->Modified()) {
    // Discarded: the study as it was last read or saved; a new one goes.
    if (saved_) {
      *edit_ = *saved_;
      // The editor is pointed again at the reverted model so its fields show the old values.
      editor_->Show(edit_.get());
      emit Changed();
    } else {
      editor_->Show(nullptr);
      edit_.reset();
      emit Changed();
    }
  }
  return true;
}

bool StudySession::Save() {
  if (!edit_) return false;
  try {
    edit_->Save();
  } catch (const TavError& error) {
    // The box goes over the editor when it is visible, else over the main window.
    errorBox_(editor_ && editor_->isVisible() ? static_cast<QWidget*>(editor_) : window_,
              tr("O estudo não foi salvo: %1").arg(ErrorBoxText(error.what(), error.Path())));
    return false;
  }
  // Reached only after a successful write, so a later discard reverts to what was just saved.
  saved_ = std::make_unique<StudyEditModel>(*edit_);
  fileStudy_ = std::make_shared<const Study>(edit_->ToStudy());
  if (editor_) editor_->Refill();
  // Saved goes out before Changed; the window records the path among the recent studies.
  emit Saved(PathText(edit_->Path()));
  emit Changed();
  return true;
}

std::shared_ptr<const Study> StudySession::StudyToRun() const {
  if (!edit_) throw TavError("no study");
  // Unchanged, it is the study as its file has it, text and all: its map is the batch tool's.
  if (fileStudy_ && !edit_->Modified()) return fileStudy_;
  const auto problems = edit_->Problems();
  if (!problems.empty()) {
    // Only the first problem is reported; a layer problem is prefixed by its layer, so layer
    // "declive" with message "sem arquivo" gives "declive: sem arquivo".
    const auto& p = problems.front();
    throw TavError(p.place == StudyEditModel::Place::Layer ? p.layer + ": " + p.message
                                                           : p.message);
  }
  return std::make_shared<const Study>(edit_->ToStudy());
}
