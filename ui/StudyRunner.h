#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class ClassRowsOutput;
struct StudyPlan;
struct StudyRunReport;

// Runs one study plan at a time on a thread of its own, so that the window keeps
// handling events: start, progress, cancel, finished. Progress and the end are
// told on the thread the runner belongs to, through the event loop.
class StudyRunner final : public QObject {
  Q_OBJECT

 public:
  using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;
  // The report of a finished run; none for a run that failed (`error` says why)
  // or was cancelled (`error` empty).
  using EndFn = std::function<void(std::shared_ptr<const StudyRunReport> report, QString error)>;

  explicit StudyRunner(QObject* parent = nullptr);
  // A run still working is cancelled and waited for; its output is never finished.
  ~StudyRunner() override;

  // Starts `plan` writing to `output`. The run's own thread reads the plan; the
  // caller keeps neither until the end is told.
  void Start(std::shared_ptr<StudyPlan> plan, std::shared_ptr<ClassRowsOutput> output,
             ProgressFn progress, EndFn end);
  void Cancel() { cancel_ = true; }
  bool Running() const { return running_; }
  bool CancelRequested() const { return cancel_; }

  // For tests: called on the run's thread after each progress report; the run
  // waits while it works, so a test can act at a known point of a run.
  std::function<void()> progressHook;

 private:
  void Ended(const EndFn& end, std::shared_ptr<const StudyRunReport> report, const QString& error);

  std::thread worker_;
  std::atomic<bool> cancel_{false};
  bool running_ = false;
};
