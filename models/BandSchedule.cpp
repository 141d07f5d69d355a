#include "BandSchedule.h"

#include <system_error>
#include <thread>

BandSchedule::BandSchedule(std::int32_t bandCount, std::int32_t threads)
    : bandCount_(bandCount),
      threads_(threads),
      done_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(bandCount))),
      errors_(static_cast<std::size_t>(bandCount)) {}

void BandSchedule::Run(const Steps& steps) {
  {
    std::vector<std::jthread> helpers;
    for (std::int32_t t = 1; t < threads_; ++t) {
      try {
        helpers.emplace_back([&] {
          while (WorkOneBand(steps)) {
          }
        });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones there take every band
      }
    }
    while (WorkOneBand(steps)) ReportJoined(steps);
    // The progress goes on as the helpers finish the last bands.
    for (std::int32_t finished = bandsFinished_.load(std::memory_order_acquire);
         finished < bandCount_; finished = bandsFinished_.load(std::memory_order_acquire)) {
      ReportJoined(steps);
      bandsFinished_.wait(finished, std::memory_order_acquire);
    }
    ReportJoined(steps);
  }  // the helpers are joined here

  if (joinError_) std::rethrow_exception(joinError_);
  // Every band up to the first that failed is joined.
  if (reported_ < errors_.size()) std::rethrow_exception(errors_[reported_]);
}

bool BandSchedule::WorkOneBand(const Steps& steps) {
  const std::int32_t b = nextBand_.fetch_add(1);
  if (b >= bandCount_) return false;
  const auto i = static_cast<std::size_t>(b);
  try {
    steps.work(i);
  } catch (...) {
    errors_[i] = std::current_exception();
  }
  done_[i].store(true, std::memory_order_release);
  JoinWhatIsDone(steps);
  bandsFinished_.fetch_add(1, std::memory_order_release);
  bandsFinished_.notify_one();
  return true;
}

void BandSchedule::JoinWhatIsDone(const Steps& steps) {
  const std::lock_guard<std::mutex> lock(joining_);
  try {
    while (!joinError_ && joined_ < errors_.size() &&
           done_[joined_].load(std::memory_order_acquire) && !errors_[joined_]) {
      steps.join(joined_);
      ++joined_;
    }
  } catch (...) {
    joinError_ = std::current_exception();
  }
  bandsJoined_.store(joined_, std::memory_order_release);
}

void BandSchedule::ReportJoined(const Steps& steps) {
  for (const std::size_t now = bandsJoined_.load(std::memory_order_acquire); reported_ < now;
       ++reported_)
    steps.report(reported_);
}
