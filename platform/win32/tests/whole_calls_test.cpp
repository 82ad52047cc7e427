// Every call of the layer is one step for SuspendThread and TerminateThread,
// as on Windows: a thread stopped by a suspension holds no lock that another
// call needs (the layer's, or the C library's inside a notification), and a
// suspension that has returned has stopped its thread, even one that has
// only just started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"
#include "win32_api.h"

namespace kiv::win32::test {
namespace {

using Clock = std::chrono::steady_clock;
// No progress of the driver for this long is a hang.
constexpr auto kStallLimit = std::chrono::seconds(10);

// Runs drive(giveUp) on a thread of its own while the calling thread
// watches its progress. A hang is recorded as a failure and undone by
// resuming the thread that `stopped` names; drive() then stops at giveUp.
template <class Drive>
void watch(Drive drive, std::atomic<long>& progress, std::atomic<HANDLE>& stopped) {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> giveUp{false};
  std::thread driver([&] {
    drive(giveUp);
    SetEvent(done);
  });
  long seen = -1;
  auto since = Clock::now();
  bool hung = false;
  while (WaitForSingleObject(done, 20) == WAIT_TIMEOUT) {
    const long p = progress.load();
    if (p != seen) {
      seen = p;
      since = Clock::now();
    } else if (Clock::now() - since > kStallLimit) {
      if (!hung) ADD_FAILURE() << "hung after " << p << " rounds";
      hung = true;
      giveUp = true;
      if (HANDLE h = stopped.load()) ResumeThread(h);
    }
  }
  driver.join();
  CloseHandle(done);
}

// A setter stopped inside SetEvent: the termination of a waiter on the same
// event (which wakes the event's waiters) must not block behind it.
TEST(WholeCalls, SetterStoppedInSetEventBlocksNoTermination) {
  constexpr int kRounds = 200;
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  Job setter{[&] {
    while (!stop) SetEvent(e);
    return 0u;
  }};
  Job waiter{[&] {
    for (;;) WaitForSingleObject(e, INFINITE);
    return 0u;
  }};
  HANDLE a = startThread(setter);
  ASSERT_NE(a, nullptr);
  std::atomic<long> rounds{0};
  std::atomic<HANDLE> stopped{nullptr};
  std::atomic<long> refused{0};
  watch(
      [&](const std::atomic<bool>& giveUp) {
        for (int i = 0; i < kRounds && !giveUp; ++i) {
          HANDLE b = startThread(waiter);
          while (!isWaiting(b)) std::this_thread::yield();
          if (SuspendThread(a) != 0u) ++refused;
          stopped = a;
          if (!TerminateThread(b, 3)) ++refused;
          stopped = nullptr;
          ResumeThread(a);
          CloseHandle(b);
          ++rounds;
        }
      },
      rounds, stopped);
  EXPECT_EQ(refused, 0);
  stop = true;
  EXPECT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(e);
}

// A suspension that reaches a thread just after it leaves its start gate
// stops it before its first step.
TEST(WholeCalls, SuspensionInTheStartGapStopsTheThreadBeforeItsFirstStep) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer hands a signal to a thread only inside calls of
  // the C library, which this thread's steps never make (the chaos mix
  // "starts" covers the start gap there).
  GTEST_SKIP() << "signals reach a spinning thread only outside the thread sanitizer";
#endif
  constexpr int kRounds = 800;
  int moved = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::atomic<long> steps{0};
    std::atomic<bool> stop{false};
    Job job{[&] {
      while (!stop) ++steps;
      return 0u;
    }};
    HANDLE h = startThread(job);
    ASSERT_NE(h, nullptr);
    // Right after the thread has left its gate (seen under the record's
    // lock, which it gives up there).
    Ref<Thread> record = lookupAs<Thread>(h, Kind::kThread);
    for (bool started = false; !started;) {
      Lock lock(record->mu);
      started = record->started;
    }
    ASSERT_EQ(SuspendThread(h), 0u);
    const long before = steps;
    for (int y = 0; y < 3; ++y) std::this_thread::yield();
    if (steps != before) ++moved;
    stop = true;
    ResumeThread(h);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  EXPECT_EQ(moved, 0);
}

}  // namespace
}  // namespace kiv::win32::test
