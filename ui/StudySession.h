#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "StudyEditModel.h"
#include "StudyPresets.h"

class QWidget;
class StudyEditor;

// The study the window has on hand, as its editor holds it: opened from a file or
// made from a method preset, edited in the study editor, saved, and asked about
// before unsaved changes would be lost ("Salvar as alterações em …?").
class StudySession final : public QObject {
  Q_OBJECT

 public:
  enum class Answer { Save, Discard, Cancel };
  using QuestionBox = std::function<Answer(QWidget* parent, const QString& text)>;
  using ErrorBox = std::function<void(QWidget* parent, const QString& text)>;

  StudySession(QWidget* window, ErrorBox errorBox);
  ~StudySession() override;

  void SetQuestionBox(QuestionBox box) { questionBox_ = std::move(box); }

  // The study on hand; null without one.
  StudyEditModel* Edit() const { return edit_.get(); }
  // The editor window, made the first time it is asked for.
  StudyEditor* Editor();
  void ShowEditor();

  // A study read from its file.
  void Open(const Study& study);
  // A new study of `preset` in `folder`, as estudo.toml, not written yet; the reason
  // it cannot be made there, or empty.
  QString StartNew(const QString& folder, StudyPresetKind preset);
  // No study any more (a basin was opened); the editor closes.
  void Forget();

  // Before the study is left: with unsaved changes, asks whether to save them.
  // False when the user cancels, or the save failed.
  bool MayLeave();
  // Writes the study; false (with the reason in an error box) when it cannot.
  bool Save();
  // The study as it stands, read back by the study file's reader; a TavError
  // naming what is missing when it is not a study yet.
  std::shared_ptr<const Study> StudyToRun() const;

 signals:
  // The study changed, or another one is on hand.
  void Changed();
  void RunAsked();
  void Saved(const QString& path);

 private:
  bool EditorMayClose();

  QWidget* window_;
  ErrorBox errorBox_;
  QuestionBox questionBox_;
  std::unique_ptr<StudyEditModel> edit_;
  std::unique_ptr<StudyEditModel> saved_;  // as last read or saved; none for a new study
  // The study as its file holds it, text and all, while the fields are as read or saved.
  std::shared_ptr<const Study> fileStudy_;
  StudyEditor* editor_ = nullptr;
};
