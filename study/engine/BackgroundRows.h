#pragma once

// The map's rows written on a thread of their own: a study run hands each strip
// over and classes the next while GDAL compresses the strip's tiles, where the
// classing thread would otherwise wait for the compression of every strip.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "StudyEngine.h"

// A ClassRowsOutput that passes Begin and Finish on to `output` on the caller's
// thread, and each WriteRows on a thread of its own, in order, one strip at a time:
// the rows are copied, and WriteRows waits only while the strip before is still
// being written. An error of a write is raised by the next WriteRows or by Finish.
// Destroyed without Finish, it waits for the write in hand and drops any error.
class BackgroundRows final : public ClassRowsOutput {
 public:
  explicit BackgroundRows(ClassRowsOutput& output);
  ~BackgroundRows() override;
  BackgroundRows(const BackgroundRows&) = delete;
  BackgroundRows& operator=(const BackgroundRows&) = delete;

  void Begin(const ClassMapLayout& layout) override;
  void WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                 const std::uint8_t* classes) override;
  void Finish(const std::vector<std::pair<std::string, std::string>>& lateMetadata) override;
  // Waits for the strip in hand to be written; raises the error of a write, if any.
  void Wait();

 private:
  void WriteInTurn();
  // Waits until no strip is in hand; raises the error of the last write, if any.
  void WaitForWrite(std::unique_lock<std::mutex>& lock);

  ClassRowsOutput& output_;
  std::size_t width_ = 0;
  std::vector<std::uint8_t> rows_;  // the strip in hand
  std::int32_t firstRow_ = 0;
  std::int32_t rowCount_ = 0;
  bool inHand_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};
