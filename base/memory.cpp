#include "base/memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {
namespace {

// A listing of a thousand rows allocates a few hundred KiB and frees them again: with the
// default threshold, glibc would return the top of the heap after each one and the next
// request would fault the pages in again.
constexpr int kTrimThresholdBytes = 2 << 20;
// Large enough for a listing's result and reply, small enough that a head of unusual size
// (up to about 1 MiB per connection) lives in pages of its own.
constexpr int kMapThresholdBytes = 128 << 10;
constexpr auto kMinTrimInterval = std::chrono::seconds(1);

// One thread that trims when asked, at most once per interval. malloc_trim walks and locks
// every arena, which could stall an event loop for milliseconds.
class Trimmer {
 public:
  ~Trimmer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Request() {
    if (requested_.exchange(true, std::memory_order_acq_rel)) return;  // one is due already
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || requested_.load(std::memory_order_acquire); });
      if (stop_) return;
      requested_.store(false, std::memory_order_release);
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
      if (wake_.wait_for(lock, kMinTrimInterval, [this] { return stop_; })) return;
    }
  }

  std::atomic<bool> requested_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

Trimmer& TheTrimmer() {
  static Trimmer trimmer;
  return trimmer;
}

}  // namespace

void TuneAllocator() {
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  ::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
}

void ReleaseFreeMemorySoon() { TheTrimmer().Request(); }

}  // namespace base
