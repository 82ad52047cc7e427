// Multimedia timers of the Windows-API layer.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "test_util.h"
#include "win32_api.h"

namespace kiv::win32::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(MmTimer, DeviceCapsAndPeriods) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_GE(caps.wPeriodMin, 1u);
  EXPECT_LE(caps.wPeriodMin, caps.wPeriodMax);
  EXPECT_NE(timeGetDevCaps(&caps, 1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

// Requests are counted per period: each begin takes one end.
TEST(MmTimer, PeriodRequestsPairBeginWithEnd) {
  constexpr UINT kPeriod = 7;  // used by nothing else here
  EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(kPeriod), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(kPeriod), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(kPeriod + 1), TIMERR_NOCANDO);  // another period
  EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(0), TIMERR_NOCANDO);
}

// Records each callback's time; the callback at `stallAt` takes a while and
// the one at `killAt` kills the event from inside.
struct Recorder {
  UINT id = 0;
  int stallAt = -1;
  std::chrono::milliseconds stall{0};
  int killAt = -1;
  std::mutex mu;
  std::vector<Clock::time_point> times;
  std::atomic<int> count{0};
  std::atomic<MMRESULT> killResult{MMSYSERR_ERROR};

  static void CALLBACK callback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* r = reinterpret_cast<Recorder*>(user);
    int n;
    {
      std::lock_guard lock(r->mu);
      r->times.push_back(Clock::now());
      n = static_cast<int>(r->times.size());
    }
    if (n == r->stallAt) std::this_thread::sleep_for(r->stall);
    if (n == r->killAt) r->killResult = timeKillEvent(id);
    ++r->count;
  }
};

TEST(MmTimer, PeriodicDeadlinesAreAbsoluteAndKillFromTheCallbackStopsIt) {
  constexpr int kPeriodMs = 20;
  constexpr int kMissed = 10;  // deadlines that pass during the stall
  Recorder r;
  r.stallAt = 3;
  r.stall = std::chrono::milliseconds(kMissed * kPeriodMs + kPeriodMs / 2);
  r.killAt = 16;
  const auto start = Clock::now();
  r.id = timeSetEvent(kPeriodMs, 0, &Recorder::callback, reinterpret_cast<DWORD_PTR>(&r),
                      TIME_PERIODIC);
  ASSERT_NE(r.id, 0u);
  ASSERT_TRUE(eventually([&] { return r.count == 16; }));
  EXPECT_EQ(r.killResult, TIMERR_NOERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * kPeriodMs));
  EXPECT_EQ(r.count, 16);                               // no callback after the kill
  EXPECT_EQ(timeKillEvent(r.id), MMSYSERR_INVALPARAM);  // already gone

  std::lock_guard lock(r.mu);
  for (size_t k = 0; k < r.times.size(); ++k) {
    // Never before its deadline start + (k+1) * period.
    EXPECT_GE(r.times[k] - start, std::chrono::milliseconds((k + 1) * kPeriodMs)) << k;
    if (k > 0) {
      EXPECT_GE(r.times[k], r.times[k - 1]);
    }
  }
  // The stall made the next ten deadlines pass: they are caught up back to
  // back instead of shifting every later callback. Shifted, the ten would
  // take at least nine periods after the first of them; caught up, they
  // take what the machine needs for ten calls, which even on a loaded
  // machine is far less.
  const auto caughtUp = r.times[3 + kMissed - 1] - r.times[3];
  EXPECT_LT(caughtUp, std::chrono::milliseconds((kMissed - 1) * kPeriodMs))
      << std::chrono::duration_cast<std::chrono::milliseconds>(caughtUp).count() << " ms";
}

TEST(MmTimer, OneShotFiresOnceAndIsGone) {
  Recorder r;
  r.id = timeSetEvent(5, 0, &Recorder::callback, reinterpret_cast<DWORD_PTR>(&r), TIME_ONESHOT);
  ASSERT_NE(r.id, 0u);
  ASSERT_TRUE(eventually([&] { return r.count == 1; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(r.count, 1);
  EXPECT_TRUE(eventually([&] { return timeKillEvent(r.id) == MMSYSERR_INVALPARAM; }));
}

TEST(MmTimer, SynchronousKillWaitsForTheCallbackInProgress) {
  struct Slow {
    std::atomic<bool> inside{false};
    std::atomic<bool> done{false};
    static void CALLBACK callback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
      auto* s = reinterpret_cast<Slow*>(user);
      s->inside = true;
      std::this_thread::sleep_for(50ms);
      s->done = true;
    }
  } slow;
  UINT id = timeSetEvent(1, 0, &Slow::callback, reinterpret_cast<DWORD_PTR>(&slow),
                         TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(eventually([&] { return slow.inside.load(); }));
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_TRUE(slow.done);
}

// Threads of this process, from /proc/self/task.
int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

TEST(MmTimer, KillWakesTheTimerThreadOutOfItsSleep) {
  // A sanitizer may start a thread of its own with the first thread created.
  std::thread([] {}).join();
  const int before = threadCount();
  // Due only after the test's own time limit: the thread ends early only if
  // the kill wakes it.
  const UINT id = timeSetEvent(1000000, 0, &Recorder::callback, 0, TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(eventually([&] { return threadCount() == before + 1; }));
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_TRUE(eventually([&] { return threadCount() == before; }));
}

TEST(MmTimer, RefusesBadArguments) {
  EXPECT_EQ(timeSetEvent(0, 0, &Recorder::callback, 0, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, nullptr, 0, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, &Recorder::callback, 0, 0x10), 0u);  // event callbacks
  EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
}

}  // namespace
}  // namespace kiv::win32::test
