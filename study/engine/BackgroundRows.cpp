#include "BackgroundRows.h"

#include <cstring>

BackgroundRows::BackgroundRows(ClassRowsOutput& output) : output_(output) {}

BackgroundRows::~BackgroundRows() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundRows::Begin(const ClassMapLayout& layout) {
  output_.Begin(layout);
  width_ = static_cast<std::size_t>(layout.width);
  thread_ = std::thread([this] { WriteInTurn(); });
}

void BackgroundRows::WriteInTurn() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stop_ || inHand_; });
    // A strip in hand is written even when the run stops: the output expects its
    // rows in order, and the caller waits for it anyway.
    if (!inHand_) return;
    lock.unlock();
    std::exception_ptr failure;
    try {
      output_.WriteRows(firstRow_, rowCount_, rows_.data());
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    inHand_ = false;
    changed_.notify_all();
  }
}

void BackgroundRows::WaitForWrite(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return !inHand_; });
  if (failure_) std::rethrow_exception(failure_);
}

void BackgroundRows::WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                               const std::uint8_t* classes) {
  std::unique_lock lock(mutex_);
  WaitForWrite(lock);
  const std::size_t bytes = static_cast<std::size_t>(rowCount) * width_;
  rows_.resize(std::max(rows_.size(), bytes));
  std::memcpy(rows_.data(), classes, bytes);
  firstRow_ = firstRow;
  rowCount_ = rowCount;
  inHand_ = true;
  changed_.notify_all();
}

void BackgroundRows::Wait() {
  std::unique_lock lock(mutex_);
  WaitForWrite(lock);
}

void BackgroundRows::Finish(const std::vector<std::pair<std::string, std::string>>& lateMetadata) {
  {
    std::unique_lock lock(mutex_);
    WaitForWrite(lock);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  output_.Finish(lateMetadata);
}
