#pragma once
// Waiting in tests. A test waits for the event it checks (a reply, a close, a line in the
// output, a row, a backend in pg_stat_activity), polling where nothing can be awaited
// directly. The bound on such a wait is a safety net, so that a peer that hangs fails the
// test instead of holding up CTest: it says nothing about how long the event should take,
// hence generous, and longer still in the sanitizer build, where everything runs slower.
#include <chrono>
#include <thread>

namespace testsupport {

#ifdef TESTS_UNDER_SANITIZERS
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

// A bound on something that takes time to happen, as it applies to this build.
constexpr std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) { return bound * kSlowdown; }

// The safety net of every wait for an event.
inline constexpr std::chrono::milliseconds kEventBound = Scaled(std::chrono::seconds(60));

// Polls `done` every `interval` until it holds; false once `bound` has passed without it.
template <class Condition>
bool Eventually(Condition&& done, std::chrono::milliseconds bound = kEventBound,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace testsupport
