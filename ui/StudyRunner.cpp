#include "StudyRunner.h"

#include <exception>

#include "StudyEngine.h"
#include "un_TAV.h"

StudyRunner::StudyRunner(QObject* parent) : QObject(parent) {}

StudyRunner::~StudyRunner() {
  if (worker_.joinable()) {
    cancel_ = true;
    worker_.join();
  }
}

void StudyRunner::Start(std::shared_ptr<StudyPlan> plan, std::shared_ptr<ClassRowsOutput> output,
                        ProgressFn progress, EndFn end) {
  if (worker_.joinable()) worker_.join();
  cancel_ = false;
  running_ = true;
  worker_ = std::thread([this, plan, output, progress, end] {
    std::shared_ptr<const StudyRunReport> report;
    QString error;
    try {
      const StudyProgressFn told = [this, progress](std::int64_t done, std::int64_t total) {
        QMetaObject::invokeMethod(
            this, [progress, done, total] { progress(done, total); }, Qt::QueuedConnection);
        if (progressHook) progressHook();
        return !cancel_;
      };
      report = std::make_shared<const StudyRunReport>(RunStudy(*plan, *output, told));
    } catch (const StudyCancelled&) {
      // No map: the output was never finished.
    } catch (const TavError& failure) {
      error = ErrorBoxText(failure.what(), failure.Path());
    } catch (const std::exception& failure) {
      error = ErrorBoxText(failure.what());
    }
    QMetaObject::invokeMethod(
        this, [this, end, report, error] { Ended(end, report, error); }, Qt::QueuedConnection);
  });
}

void StudyRunner::Ended(const EndFn& end, std::shared_ptr<const StudyRunReport> report,
                        const QString& error) {
  if (worker_.joinable()) worker_.join();
  running_ = false;
  end(std::move(report), error);
}
