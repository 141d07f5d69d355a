#include "Pipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "ClipBoundary.h"
#include "StudyLayers.h"

namespace {

// One window of grades of every layer, handed from the reading thread to the classing one.
struct Slot {
  Window window;
  std::vector<std::uint8_t> grades;      // layer by layer, window.Pixels() bytes each
  std::vector<std::uint64_t> notGrades;  // per layer
  std::vector<std::uint8_t> inside;      // with a clip
  bool full = false;
};

// Two slots in turn between one reader and one classer.
class SlotExchange {
 public:
  explicit SlotExchange(std::size_t slots) : slots_(slots) {}
  Slot& At(std::size_t n) { return slots_[n % slots_.size()]; }

  // The reader waits for an empty slot; false when the run stops.
  bool WaitEmpty(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || !At(n).full; });
    return !stop_;
  }
  void MarkFull(std::size_t n) { SetFull(n, true); }
  // The classer waits for a full slot; false when the reader failed (Failure() then).
  bool WaitFull(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || At(n).full; });
    return At(n).full;
  }
  void MarkEmpty(std::size_t n) { SetFull(n, false); }
  void Fail(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      failure_ = failure;
    }
    changed_.notify_all();
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }
  std::exception_ptr Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void SetFull(std::size_t n, bool full) {
    {
      std::lock_guard lock(mutex_);
      At(n).full = full;
    }
    changed_.notify_all();
  }

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::exception_ptr failure_;
};

// Stops and joins the reading thread however the classing ends.
class ReaderThread {
 public:
  ReaderThread(SlotExchange& exchange, std::thread thread)
      : exchange_(exchange), thread_(std::move(thread)) {}
  ~ReaderThread() {
    exchange_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

 private:
  SlotExchange& exchange_;
  std::thread thread_;
};

void ReadWindows(const WindowPlan& plan, const std::vector<StudyLayerReader*>& readers,
                 const ClipBoundary* clip, const LayerGrid& grid, SlotExchange& exchange) {
  try {
    for (std::size_t n = 0; n < plan.WindowCount(); ++n) {
      if (!exchange.WaitEmpty(n)) return;
      Slot& slot = exchange.At(n);
      slot.window = plan.WindowAt(n);
      const std::size_t layerBytes = slot.window.Pixels();
      const std::uint8_t* inside = nullptr;
      if (clip) {
        clip->Mask(grid, slot.window, slot.inside.data());
        inside = slot.inside.data();
      }
      for (std::size_t i = 0; i < readers.size(); ++i)
        slot.notGrades[i] =
            readers[i]->ReadGrades(slot.window, slot.grades.data() + i * layerBytes, inside);
      exchange.MarkFull(n);
    }
  } catch (...) {
    exchange.Fail(std::current_exception());
  }
}

}  // namespace

void StreamWindows(const WindowPlan& plan, const std::vector<StudyLayerReader*>& readers,
                   const ClipBoundary* clip, const LayerGrid& grid,
                   const std::function<void(const WindowGrades&)>& take,
                   const std::function<void(const Window&)>& taken) {
  const std::size_t windowCount = plan.WindowCount();
  if (windowCount == 0) return;
  SlotExchange exchange(2);
  for (std::size_t s = 0; s < 2; ++s) {
    exchange.At(s).grades.resize(readers.size() * static_cast<std::size_t>(plan.windowColumns) *
                                 static_cast<std::size_t>(plan.stripRows));
    exchange.At(s).notGrades.assign(readers.size(), 0);
    if (clip) {
      exchange.At(s).inside.resize(static_cast<std::size_t>(plan.windowColumns) *
                                   static_cast<std::size_t>(plan.stripRows));
    }
  }
  ReaderThread reader(exchange,
                      std::thread([&] { ReadWindows(plan, readers, clip, grid, exchange); }));
  for (std::size_t n = 0; n < windowCount; ++n) {
    if (!exchange.WaitFull(n)) std::rethrow_exception(exchange.Failure());
    Slot& slot = exchange.At(n);
    const Window window = slot.window;
    take(WindowGrades{window, slot.grades.data(), slot.notGrades.data(),
                      clip ? slot.inside.data() : nullptr});
    exchange.MarkEmpty(n);
    taken(window);
  }
}
