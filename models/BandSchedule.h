#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The order in which the bands of an index pass are worked on, joined and
// reported. Bands are taken one at a time by up to `threads` threads, the
// calling one included, each taking the next band not yet taken. They are
// joined in row order, each as soon as it and every band above it are done, by
// whichever thread finished the last of them; a band that failed stops the
// joins. The calling thread reports the bands joined, in row order, while the
// others work.
class BandSchedule {
 public:
  struct Steps {
    // Works on band i, on any thread; an exception it raises fails the band.
    std::function<void(std::size_t)> work;
    // Joins band i, on the thread that finished it or a band below it, one
    // join at a time; an exception stops the joins.
    std::function<void(std::size_t)> join;
    // Reports band i joined, on the calling thread.
    std::function<void(std::size_t)> report;
  };

  BandSchedule(std::int32_t bandCount, std::int32_t threads);

  // Runs every band and reports those joined. Then raises the error that
  // stopped the joins, or else that of the first band that failed.
  void Run(const Steps& steps);

 private:
  // Takes the next band not yet taken; false when none is left.
  bool WorkOneBand(const Steps& steps);
  void JoinWhatIsDone(const Steps& steps);
  void ReportJoined(const Steps& steps);

  std::int32_t bandCount_;
  std::int32_t threads_;
  std::atomic<std::int32_t> nextBand_{0};
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::vector<std::exception_ptr> errors_;
  std::mutex joining_;
  std::size_t joined_ = 0;  // guarded by `joining_`
  std::exception_ptr joinError_;
  std::atomic<std::size_t> bandsJoined_{0};  // `joined_`, for the calling thread's progress
  std::atomic<std::int32_t> bandsFinished_{0};
  std::size_t reported_ = 0;  // the calling thread's own
};
