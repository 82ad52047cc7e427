// Timers of the operating-system layer: the periodic tick timer and the idle
// timer, their callbacks, what stops them and their deletion from any thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "nt_thread.h"
#include "nt_timer.h"
#include "om_framework.h"
#include "omos.h"
#include "os_test_support.h"
#include "win32_api.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using ostest::eventually;
using ostest::factory;

// What a callback records: how often it ran, on which thread, and when first.
struct Calls {
  std::atomic<int> count{0};
  std::atomic<bool> onCreator{false};
  std::thread::id creator = std::this_thread::get_id();
  std::atomic<Clock::rep> first{0};

  static void callback(void* argument) {
    auto* calls = static_cast<Calls*>(argument);
    if (std::this_thread::get_id() == calls->creator) calls->onCreator = true;
    Clock::rep expected = 0;
    calls->first.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
    ++calls->count;
  }
};

// Threads of this process that run at idle priority.
int idlePriorityThreads() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      const int tid = std::atoi(entry->d_name);
      if (tid > 0 && sched_getscheduler(tid) == SCHED_IDLE) ++count;
    }
    closedir(tasks);
  }
  return count;
}

// An idle timer, made at idle priority, whose thread then runs at normal
// priority: at idle priority it would not run at all while other work keeps
// the processors busy, and these tests check what the timer does, not when
// the system lets it run.
OMOSTimer* idleTimer(OMOSTimerCallback callback, void* argument) {
  const int before = idlePriorityThreads();
  OMOSTimer* timer = factory().createIdleTimer(callback, argument);
  if (timer == nullptr) return nullptr;
  EXPECT_EQ(idlePriorityThreads(), before + 1);
  EXPECT_TRUE(SetThreadPriority(timer->getThreadHandle(), THREAD_PRIORITY_NORMAL));
  return timer;
}

// Counts stay where they are once the timer is stopped.
void expectNoMoreCalls(const Calls& calls) {
  const int before = calls.count.load();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls.count.load(), before);
}

TEST(NTTimer, TickTimerCallsBackEveryTickOnAnotherThreadUntilDeleted) {
  constexpr auto kTick = 20ms;
  Calls calls;
  const auto start = Clock::now();
  OMOSTimer* timer = factory().createTickTimer(kTick.count(), &Calls::callback, &calls);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->getThreadHandle(), nullptr);
  timer->setAffinity(1);  // no thread of its own: no effect
  EXPECT_TRUE(eventually([&] { return calls.count.load() >= 5; }));
  delete timer;
  const auto elapsed = Clock::now() - start;
  // Tick n is due n ticks after the timer started, and none runs after the
  // deletion: never more ticks than whole ticks have passed.
  EXPECT_LE(calls.count.load(), elapsed / kTick);
  EXPECT_FALSE(calls.onCreator.load());
  expectNoMoreCalls(calls);
}

// The tick timer's request for a finer timer resolution ends with the timer,
// whether or not its event could be set up. This departs on purpose from the
// design the adapter follows, where the request is never withdrawn and lapses
// only with the process: a request left behind keeps the finer resolution
// (and what it costs) in force until the process ends, though no timer needs
// it any more.
// Nothing else in this test asks for a resolution, so none may be left to
// withdraw afterwards.
TEST(NTTimer, DeletedTickTimerWithdrawsItsResolutionRequest) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  Calls calls;
  for (std::uint32_t tick : {20u, 0xFFFFFFFFu}) {
    OMOSTimer* timer = factory().createTickTimer(tick, &Calls::callback, &calls);
    ASSERT_NE(timer, nullptr);
    delete timer;
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOCANDO) << tick;
  }
}

// A tick below the device's shortest period runs at that period (1 ms here).
TEST(NTTimer, TickBelowTheDeviceMinimumRunsAtTheMinimum) {
  Calls calls;
  OMOSTimer* timer = factory().createTickTimer(0, &Calls::callback, &calls);
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(eventually([&] { return calls.count.load() >= 20; }));
  delete timer;
  expectNoMoreCalls(calls);
}

TEST(NTTimer, TimerThatCannotBeSetUpNeverCallsBackAndCanBeDeleted) {
  Calls calls;
  // Longer than any period the device offers: no multimedia event.
  OMOSTimer* timer = factory().createTickTimer(0xFFFFFFFFu, &Calls::callback, &calls);
  ASSERT_NE(timer, nullptr);
  std::this_thread::sleep_for(30ms);
  delete timer;
  EXPECT_EQ(calls.count.load(), 0);
}

TEST(NTTimer, ShuttingDownStopsTheTickTimerAtItsNextEvent) {
  Calls calls;
  OMOSTimer* timer = factory().createTickTimer(2, &Calls::callback, &calls);
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(eventually([&] { return calls.count.load() >= 2; }));
  OMFramework::setShuttingDown(true);
  expectNoMoreCalls(calls);
  OMFramework::setShuttingDown(false);
  // The event is gone for good: callbacks do not resume.
  expectNoMoreCalls(calls);
  delete timer;
}

// Deletion waits for a callback in progress: what the callback uses may be
// released as soon as the timer is deleted.
TEST(NTTimer, DeletingWhileCallbacksRunLeavesNoCallbackBehind) {
  for (int round = 0; round < 30; ++round) {
    struct Slow {
      std::atomic<int> count{0};
      static void callback(void* argument) {
        std::this_thread::sleep_for(1ms);
        ++static_cast<Slow*>(argument)->count;
      }
    };
    auto* slow = new Slow;
    OMOSTimer* tick = factory().createTickTimer(1, &Slow::callback, slow);
    OMOSTimer* idle = idleTimer(&Slow::callback, slow);
    ASSERT_NE(tick, nullptr);
    ASSERT_NE(idle, nullptr);
    while (slow->count.load() < 2) std::this_thread::sleep_for(100us);
    delete tick;
    delete idle;
    delete slow;  // any later callback would touch freed memory
  }
}

TEST(NTTimer, IdleTimerHasItsThreadAndCallsBackAfterAPeriodUntilDeleted) {
  Calls calls;
  const auto created = Clock::now();
  OMOSTimer* timer = idleTimer(&Calls::callback, &calls);
  ASSERT_NE(timer, nullptr);
  EXPECT_NE(timer->getThreadHandle(), nullptr);
  timer->setAffinity(1);
  ASSERT_TRUE(eventually([&] { return calls.count.load() >= 5; }));
  delete timer;
  EXPECT_FALSE(calls.onCreator.load());
  EXPECT_GE(Clock::duration(calls.first.load()) - created.time_since_epoch(), 1ms);
  expectNoMoreCalls(calls);
}

TEST(NTTimer, ShuttingDownEndsTheIdleThread) {
  Calls calls;
  OMOSTimer* timer = idleTimer(&Calls::callback, &calls);
  ASSERT_NE(timer, nullptr);
  HANDLE watcher = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), timer->getThreadHandle(), GetCurrentProcess(),
                              &watcher, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(eventually([&] { return calls.count.load() >= 1; }));
  OMFramework::setShuttingDown(true);
  EXPECT_EQ(WaitForSingleObject(watcher, 20000), WAIT_OBJECT_0);
  CloseHandle(watcher);
  OMFramework::setShuttingDown(false);
  const int before = calls.count.load();
  delete timer;  // the thread has ended already
  EXPECT_EQ(calls.count.load(), before);
}

HANDLE posted = nullptr;
std::atomic<bool> wasPosted{false};
bool keepPosted(HANDLE handle) {
  posted = handle;
  wasPosted = true;
  return true;
}

// Deleted from within its own callback, the idle timer ends its thread,
// whose handle goes to the handle closer.
TEST(NTTimer, IdleTimerDeletedFromItsOwnCallbackEndsItsThread) {
  wasPosted = false;
  NTThread::setHandleCloserPost(&keepPosted);
  struct Self {
    OMOSTimer* timer = nullptr;
    std::atomic<bool> ready{false};
    std::atomic<int> count{0};
    std::atomic<bool> after{false};
    static void callback(void* argument) {
      auto* self = static_cast<Self*>(argument);
      if (!self->ready.load()) return;
      ++self->count;
#ifdef KIV_ASAN
      // The thread ends inside the destructor, so the timer's storage is
      // never given back, as with the system's own thread end.
      __lsan_ignore_object(self->timer);
#endif
      delete self->timer;
      self->after = true;
    }
  } self;
  self.timer = idleTimer(&Self::callback, &self);
  ASSERT_NE(self.timer, nullptr);
  self.ready = true;
  ASSERT_TRUE(eventually([&] { return wasPosted.load(); }));
  EXPECT_EQ(WaitForSingleObject(posted, 20000), WAIT_OBJECT_0);
  CloseHandle(posted);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(self.count.load(), 1);
  EXPECT_FALSE(self.after.load());
  NTThread::setHandleCloserPost(nullptr);
}

}  // namespace
