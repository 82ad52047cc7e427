// Events, semaphores, critical sections and handles of the Windows-API layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_util.h"
#include "win32_api.h"

namespace kiv::win32::test {
namespace {

using namespace std::chrono_literals;

TEST(Event, AutoResetSignalIsConsumedByOneWait) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));  // nobody waits: stays pending
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);  // consumed

  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(ResetEvent(e));  // drops the pending signal
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, OneSignalReleasesExactlyOneWaiter) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++released;
    });
  }
  ASSERT_TRUE(eventually([&] { return waitersOn(e) == 3; }));
  SetEvent(e);
  ASSERT_TRUE(eventually([&] { return released == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(released, 1);
  // Setting an event that is still set does nothing: one at a time.
  SetEvent(e);
  ASSERT_TRUE(eventually([&] { return released == 2; }));
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 3);
  CloseHandle(e);
}

TEST(Event, ManualResetReleasesEveryoneUntilReset) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, NamedEventsShareOneObject) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "kiv-test-event");
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "kiv-test-event");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "kiv-test-event"), nullptr);  // other kind
  CloseHandle(a);
  CloseHandle(b);
  HANDLE c = CreateEventA(nullptr, FALSE, FALSE, "kiv-test-event");  // a new one
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
  CloseHandle(c);
}

TEST(Semaphore, CountsAndLimits) {
  EXPECT_EQ(CreateSemaphoreA(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreA(nullptr, -1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 0, nullptr), nullptr);

  HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);  // 0 does not block
  EXPECT_EQ(WaitForSingleObject(s, 20), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));  // past the maximum
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST(Semaphore, InfiniteWaitBlocksUntilReleased) {
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  std::atomic<bool> got{false};
  std::thread t([&] { got = WaitForSingleObject(s, INFINITE) == WAIT_OBJECT_0; });
  ASSERT_TRUE(eventually([&] { return waitersOn(s) == 1; }));
  EXPECT_FALSE(got);
  ReleaseSemaphore(s, 1, nullptr);
  t.join();
  EXPECT_TRUE(got);
  CloseHandle(s);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner does not block
  std::atomic<bool> entered{false};
  Job job{[&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
    return 0u;
  }};
  HANDLE other = startThread(job);
  ASSERT_TRUE(eventually([&] { return isWaiting(other); }));
  LeaveCriticalSection(&cs);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered);  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(entered);
  CloseHandle(other);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ProtectsSharedDataUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long total = 0;  // plain: the critical section must order every access
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        EnterCriticalSection(&cs);
        ++total;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 8000);
  DeleteCriticalSection(&cs);
}

// The owner leaves and deletes the section while another thread sleeps on
// it: the sleeper still gets in, and touches nothing freed on the way.
TEST(CriticalSection, SleepingContenderSurvivesDeletionRightAfterTheLastLeave) {
  for (int round = 0; round < 20; ++round) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<bool> entered{false};
    Job job{[&] {
      EnterCriticalSection(&cs);  // never left: the section is gone by now
      entered = true;
      return 0u;
    }};
    HANDLE h = startThread(job);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(eventually([&] { return isWaiting(h); }));
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(entered);
    CloseHandle(h);
  }
}

// The owner deletes the section while another thread sleeps on it, then
// ends that thread: what the deletion writes races nothing the contender
// read on its way in. The handshake reads /proc, so that it orders nothing
// between the two threads itself.
TEST(CriticalSection, DeletionWhileAContenderSleepsThenItsTermination) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  const void* section = cs.impl;
  std::atomic<bool> go{false};
  std::atomic<pid_t> tid{0};
  std::atomic<bool> entered{false};
  Job job{[&] {
    // Only once its creator has let go of the thread's record.
    while (!go) cpuRelax();
    tid.store(gettid(), std::memory_order_relaxed);
    EnterCriticalSection(&cs);
    entered = true;
    return 0u;
  }};
  HANDLE h = startThread(job);
  ASSERT_NE(h, nullptr);
  go = true;
  ASSERT_TRUE(eventually([&] {
    const pid_t t = tid.load(std::memory_order_relaxed);
    return t != 0 && sleepsOnFutexWithin(t, section, 256);
  }));
  DeleteCriticalSection(&cs);
  EXPECT_TRUE(TerminateThread(h, 3));
  EXPECT_FALSE(entered);
  CloseHandle(h);
}

TEST(Handle, StaleHandlesFailHarmlesslyAndNeverReachANewObject) {
  HANDLE old = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(old));
  EXPECT_FALSE(CloseHandle(old));  // closed twice
  EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(old));

  HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // may reuse the slot
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(SetEvent(old));
  EXPECT_FALSE(CloseHandle(old));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);  // untouched
  CloseHandle(fresh);

  for (HANDLE bogus : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x1234),
                       reinterpret_cast<HANDLE>(~std::uintptr_t{0} - 7)}) {
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_FALSE(SetEvent(bogus));
    EXPECT_EQ(ResumeThread(bogus), static_cast<DWORD>(-1));
  }
}

// Handles a thread has already used fail as soon as they are closed, on
// that thread and on any other, and never reach the object that reuses
// their slot.
TEST(Handle, UsedHandlesFailOnEveryThreadOnceClosed) {
  HANDLE old = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> step{0};
  std::atomic<bool> failedThere{false};
  std::thread other([&] {
    EXPECT_TRUE(SetEvent(old));
    EXPECT_TRUE(ResetEvent(old));
    step = 1;
    while (step != 2) std::this_thread::yield();
    failedThere = !SetEvent(old) && !ResetEvent(old) && WaitForSingleObject(old, 0) == WAIT_FAILED;
  });
  while (step != 1) std::this_thread::yield();
  EXPECT_TRUE(SetEvent(old));
  EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(CloseHandle(old));
  HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // may reuse the slot
  step = 2;
  other.join();
  EXPECT_TRUE(failedThere);
  EXPECT_FALSE(SetEvent(old));
  EXPECT_FALSE(ResetEvent(old));
  EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);  // untouched
  CloseHandle(fresh);
}

TEST(Handle, WrongKindOfHandleIsRefused) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
  EXPECT_FALSE(SetEvent(s));
  EXPECT_EQ(ResumeThread(e), static_cast<DWORD>(-1));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(s, &code));
  CloseHandle(e);
  CloseHandle(s);
}

TEST(Handle, ObjectLivesUntilItsLastHandleIsClosed) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, 0));
  CloseHandle(e);
  EXPECT_TRUE(SetEvent(dup));
  EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0);
  CloseHandle(dup);
}

TEST(Handle, ClosingWhileAnotherThreadWaitsDoesNotDisturbTheWait) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE dup = nullptr;
  DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, 0);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread t([&] { result = WaitForSingleObject(e, INFINITE); });
  ASSERT_TRUE(eventually([&] { return waitersOn(dup) == 1; }));
  CloseHandle(e);  // the waiter keeps the object alive
  SetEvent(dup);
  t.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(dup);
}

// Threads replace and close handles that others are using at the same time:
// every call either reaches the object the handle was made for or fails.
TEST(Handle, ConcurrentCloseAndUseNeverReachesAFreedOrForeignObject) {
  constexpr int kSlots = 8;
  std::atomic<HANDLE> slots[kSlots];
  for (auto& slot : slots) slot = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<long> used{0};
  std::atomic<long> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      unsigned seed = 12345u + static_cast<unsigned>(t);
      for (int n = 0; n < 3000; ++n) {
        seed = seed * 1103515245u + 12345u;
        auto& slot = slots[(seed >> 8) % kSlots];
        if ((seed >> 20) % 4 == 0) {
          HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, nullptr);
          CloseHandle(slot.exchange(fresh));
        } else {
          HANDLE h = slot.load();
          if (SetEvent(h) && ResetEvent(h)) {
            ++used;
          } else {
            ++refused;
          }
          WaitForSingleObject(h, 0);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& slot : slots) EXPECT_TRUE(CloseHandle(slot.load()));
  EXPECT_GT(used, 0);
  EXPECT_GT(used + refused, 0);
}

}  // namespace
}  // namespace kiv::win32::test
