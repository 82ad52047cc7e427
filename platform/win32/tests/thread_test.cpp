// Threads of the Windows-API layer: creation, ids, self-ending, termination,
// suspension, priorities and affinity.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_util.h"
#include "win32_api.h"

namespace kiv::win32::test {
namespace {

using namespace std::chrono_literals;

TEST(Thread, CreatedSuspendedRunsOnlyAfterResumeWithItsArgument) {
  std::atomic<bool> ran{false};
  std::atomic<DWORD> idInside{0};
  Job job{[&] {
    ran = true;
    idInside = GetCurrentThreadId();
    return 42u;
  }};
  unsigned id = 0;
  HANDLE h = startThread(job, CREATE_SUSPENDED, &id);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);

  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(ran);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(idInside, id);  // the id known on return is the id inside
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ResumeThread(h), 0u);  // nothing to resume
  EXPECT_TRUE(CloseHandle(h));
}

TEST(Thread, SuspendCountOfANotYetStartedThreadNests) {
  std::atomic<bool> ran{false};
  Job job{[&] {
    ran = true;
    return 0u;
  }};
  HANDLE h = startThread(job, CREATE_SUSPENDED);
  EXPECT_EQ(SuspendThread(h), 1u);
  EXPECT_EQ(ResumeThread(h), 2u);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  CloseHandle(h);
}

TEST(Thread, ResumeOfARunningThreadDoesNothing) {
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Job job{[&] { return WaitForSingleObject(go, INFINITE) == WAIT_OBJECT_0 ? 1u : 2u; }};
  HANDLE h = startThread(job);
  EXPECT_EQ(ResumeThread(h), 0u);
  EXPECT_EQ(ResumeThread(h), 0u);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(h);
  CloseHandle(go);
}

TEST(Thread, IdsAreStablePerThreadAndDistinct) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(Thread, DuplicatedPseudoHandleDesignatesTheCallingThread) {
  std::atomic<HANDLE> published{nullptr};
  HANDLE release = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread t([&] {
    HANDLE mine = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mine,
                                THREAD_ALL_ACCESS, FALSE, 0));
    published = mine;
    WaitForSingleObject(release, INFINITE);
  });
  ASSERT_TRUE(eventually([&] { return published.load() != nullptr; }));
  HANDLE dup = published;
  EXPECT_EQ(WaitForSingleObject(dup, 10), WAIT_TIMEOUT);  // still running
  SetEvent(release);
  t.join();
  EXPECT_EQ(WaitForSingleObject(dup, INFINITE), WAIT_OBJECT_0);  // ended
  EXPECT_TRUE(CloseHandle(dup));
  CloseHandle(release);

  // The pseudo-handle itself needs no closing and waits on the caller.
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
}

// _endthreadex from inside a destructor ends the thread there: nothing after
// it runs, and the frames above it are abandoned, not unwound.
struct EndsThreadOnDestruction {
  ~EndsThreadOnDestruction() { _endthreadex(7); }
};
struct RecordsDestruction {
  std::atomic<int>* count;
  ~RecordsDestruction() { ++*count; }
};

TEST(Thread, EndThreadExFromADestructorEndsOnlyThatThread) {
  std::atomic<int> destroyed{0};
  std::atomic<bool> afterEnd{false};
  Job job{[&] {
    RecordsDestruction outer{&destroyed};
    { EndsThreadOnDestruction ender; }
    afterEnd = true;
    return 1u;
  }};
  HANDLE h = startThread(job);
  ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 7u);
  EXPECT_FALSE(afterEnd);
  EXPECT_EQ(destroyed, 0);  // abandoned like on Windows
  CloseHandle(h);
}

// Ways a thread can block in the layer; each must give way to a termination.
enum class Block { kEvent, kSleep, kCriticalSection, kSemaphore, kThread };

class TerminateWhileBlocked : public testing::TestWithParam<Block> {};

TEST_P(TerminateWhileBlocked, EndsTheThreadAndLeavesTheObjectsFree) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  HANDLE blocker = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Job waitsForever{[&] {
    WaitForSingleObject(blocker, INFINITE);
    return 0u;
  }};
  HANDLE other = startThread(waitsForever);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);

  std::atomic<bool> blocking{false};
  std::atomic<bool> passed{false};
  Job job{[&] {
    blocking = true;
    switch (GetParam()) {
      case Block::kEvent:
        WaitForSingleObject(event, INFINITE);
        break;
      case Block::kSleep:
        Sleep(INFINITE);
        break;
      case Block::kCriticalSection:
        EnterCriticalSection(&cs);
        break;
      case Block::kSemaphore:
        WaitForSingleObject(semaphore, INFINITE);
        break;
      case Block::kThread:
        WaitForSingleObject(other, INFINITE);
        break;
    }
    passed = true;
    return 1u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return blocking && isWaiting(h); }));

  EXPECT_TRUE(TerminateThread(h, 99));
  // Left through the layer's own way out, not unwound from inside the wait.
  EXPECT_EQ(waitersOn(event) + waitersOn(semaphore) + waitersOn(other), 0);
  // On return the thread is gone: its objects can be freed at once.
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  CloseHandle(event);
  CloseHandle(semaphore);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 99u);
  EXPECT_FALSE(passed);
  EXPECT_TRUE(TerminateThread(h, 5));  // already ended: nothing changes
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 99u);
  CloseHandle(h);

  EXPECT_TRUE(TerminateThread(other, 0));
  CloseHandle(other);
  CloseHandle(blocker);
}

INSTANTIATE_TEST_SUITE_P(Waits, TerminateWhileBlocked,
                         testing::Values(Block::kEvent, Block::kSleep, Block::kCriticalSection,
                                         Block::kSemaphore, Block::kThread));

// Ways a thread can block in the C library outside the layer, at a
// cancellation point; each must give way to a termination too.
enum class LibraryBlock { kPoll, kRead, kNanosleep, kConditionVariable };

class TerminateWhileBlockedInTheLibrary : public testing::TestWithParam<LibraryBlock> {};

// The thread ends inside the call: nothing after it runs, and its frames are
// unwound before TerminateThread returns (the condition variable's mutex,
// taken back by the cancelled wait, is free again).
TEST_P(TerminateWhileBlockedInTheLibrary, EndsTheThreadThereAndUnwindsIt) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::mutex mutex;
  std::condition_variable never;
  std::atomic<bool> blocking{false};
  std::atomic<bool> passed{false};
  std::atomic<bool> unwound{false};
  struct OnUnwind {
    std::atomic<bool>& flag;
    ~OnUnwind() { flag = true; }
  };
  Job job{[&] {
    const OnUnwind onUnwind{unwound};
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (GetParam() == LibraryBlock::kConditionVariable) lock.lock();
    blocking = true;
    switch (GetParam()) {
      case LibraryBlock::kPoll: {
        pollfd readEnd{pipeEnds[0], POLLIN, 0};
        poll(&readEnd, 1, -1);
        break;
      }
      case LibraryBlock::kRead: {
        char byte = 0;
        passed = read(pipeEnds[0], &byte, 1) < 0;
        break;
      }
      case LibraryBlock::kNanosleep:
        std::this_thread::sleep_for(1h);
        break;
      case LibraryBlock::kConditionVariable:
        never.wait(lock);
        break;
    }
    passed = true;
    return 1u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return blocking.load(); }));

  EXPECT_TRUE(TerminateThread(h, 77));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 77u);
  EXPECT_FALSE(passed);
  CloseHandle(h);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

INSTANTIATE_TEST_SUITE_P(Calls, TerminateWhileBlockedInTheLibrary,
                         testing::Values(LibraryBlock::kPoll, LibraryBlock::kRead,
                                         LibraryBlock::kNanosleep,
                                         LibraryBlock::kConditionVariable));

TEST(Thread, TerminateBeforeStartNeverRunsTheProcedure) {
  std::atomic<bool> ran{false};
  Job job{[&] {
    ran = true;
    return 1u;
  }};
  HANDLE h = startThread(job, CREATE_SUSPENDED);
  EXPECT_TRUE(TerminateThread(h, 3));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ResumeThread(h), 0u);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ran);
  CloseHandle(h);
}

TEST(Thread, TerminateTakesEffectAtTheNextWaitPoint) {
  std::atomic<bool> mayWait{false};
  std::atomic<int> stage{0};
  Job job{[&] {
    stage = 1;
    while (!mayWait)
      std::this_thread::yield();  // busy outside the layer and every cancellation point
    stage = 2;
    Sleep(1);  // the wait point
    stage = 3;
    return 0u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return stage == 1; }));
  std::atomic<bool> terminated{false};
  std::thread terminator([&] {
    TerminateThread(h, 11);
    terminated = true;
  });
  ASSERT_TRUE(eventually([&] { return waitersOn(h) == 1; }));  // the terminator waits
  EXPECT_FALSE(terminated);  // for the target to reach its wait point
  mayWait = true;
  terminator.join();
  EXPECT_EQ(stage, 2);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 11u);
  CloseHandle(h);
}

// A target that stays busy outside the layer and every cancellation point
// does not hold the terminator up for good: the call gives up with FALSE,
// and the request still ends the target at its next wait point.
TEST(Thread, TerminateOfATargetThatReachesNoWaitPointGivesUp) {
  std::atomic<bool> mayWait{false};
  std::atomic<bool> running{false};
  Job job{[&] {
    running = true;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!mayWait && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    Sleep(1);  // the wait point
    return 0u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  EXPECT_FALSE(TerminateThread(h, 12));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  mayWait = true;
  EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 12u);
  CloseHandle(h);
}

TEST(Thread, ThreadWaitingToTerminateAnotherCanItselfBeTerminated) {
  std::atomic<bool> mayWait{false};
  std::atomic<bool> running{false};
  Job busy{[&] {
    running = true;
    while (!mayWait) std::this_thread::yield();
    Sleep(1);
    return 0u;
  }};
  HANDLE target = startThread(busy);
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  std::atomic<bool> returned{false};
  Job terminator{[&] {
    TerminateThread(target, 1);  // blocks: the target is not at a wait point
    returned = true;
    return 0u;
  }};
  HANDLE h = startThread(terminator);
  ASSERT_TRUE(eventually([&] { return isWaiting(h); }));  // inside TerminateThread
  EXPECT_TRUE(TerminateThread(h, 2));
  EXPECT_FALSE(returned);
  mayWait = true;
  EXPECT_EQ(WaitForSingleObject(target, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(target, &code);
  EXPECT_EQ(code, 1u);  // the first request still holds
  CloseHandle(target);
  CloseHandle(h);
}

TEST(Thread, TerminateOfItselfEndsAtOnce) {
  std::atomic<bool> after{false};
  Job job{[&] {
    TerminateThread(GetCurrentThread(), 4);
    after = true;
    return 0u;
  }};
  HANDLE h = startThread(job);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 4u);
  EXPECT_FALSE(after);
  CloseHandle(h);
}

TEST(Thread, TerminateRefusesThreadsTheLayerDidNotCreate) {
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                              0, FALSE, 0));
  DWORD result = TRUE;
  std::thread([&] { result = static_cast<DWORD>(TerminateThread(self, 0)); }).join();
  EXPECT_EQ(result, static_cast<DWORD>(FALSE));
  CloseHandle(self);
}

TEST(Thread, SuspendStopsARunningThreadUntilResumed) {
  std::atomic<long> counter{0};
  std::atomic<bool> stop{false};
  Job job{[&] {
    while (!stop) {
      ++counter;
      usleep(50);
    }
    return 0u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return counter > 10; }));

  EXPECT_EQ(SuspendThread(h), 0u);
  EXPECT_EQ(SuspendThread(h), 1u);
  const long frozen = counter;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counter, frozen);
  EXPECT_EQ(ResumeThread(h), 2u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter, frozen);  // still suspended once
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_TRUE(eventually([&] { return counter > frozen + 10; }));

  stop = true;
  WaitForSingleObject(h, INFINITE);
  EXPECT_EQ(SuspendThread(h), static_cast<DWORD>(-1));  // ended
  CloseHandle(h);
}

// On Windows a suspension right after a resume returns at once, even when
// the thread has not run since; here the thread may still be on its way out
// of the previous stop.
TEST(Thread, SuspendRightAfterResumeReturnsAndStopsTheThread) {
  constexpr int kRounds = 2000;
  std::atomic<long> counter{0};
  std::atomic<bool> stop{false};
  Job job{[&] {
    while (!stop) ++counter;
    return 0u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return counter > 0; }));
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> giveUp{false};
  std::atomic<int> rounds{0};
  std::atomic<int> movedWhileStopped{0};
  std::thread suspender([&] {
    for (int i = 0; i < kRounds && !giveUp; ++i) {
      if (SuspendThread(h) != 0u) break;
      const long frozen = counter;
      std::this_thread::yield();
      if (counter != frozen) ++movedWhileStopped;
      ResumeThread(h);
      ++rounds;
    }
    SetEvent(done);
  });
  // A hung suspension is released by resuming the thread it waits for.
  if (WaitForSingleObject(done, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "SuspendThread hung after " << rounds << " rounds";
    giveUp = true;
    while (WaitForSingleObject(done, 1) == WAIT_TIMEOUT) ResumeThread(h);
  }
  suspender.join();
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(movedWhileStopped, 0);
  stop = true;
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  CloseHandle(h);
  CloseHandle(done);
}

// How the target of a suspension ends while the suspension is on its way.
enum class Ending { kTerminated, kReturns };

class SuspendRacingTheEnd : public testing::TestWithParam<Ending> {};

// Every suspension returns, whether it stopped the target or found it gone.
TEST_P(SuspendRacingTheEnd, SuspenderAlwaysReturns) {
  constexpr int kRounds = 400;
  const auto budget = std::chrono::steady_clock::now() + 20s;
  int round = 0;
  for (; round < kRounds && std::chrono::steady_clock::now() < budget; ++round) {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    Job target{[&] {
      running = true;
      // Sleep(0) is the wait point at which a termination takes effect.
      while (!stop) Sleep(0);
      return 0u;
    }};
    HANDLE h = startThread(target);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(eventually([&] { return running.load(); }));

    std::atomic<bool> suspending{false};
    std::atomic<DWORD> suspended{0};
    Job suspender{[&] {
      suspending = true;
      suspended = SuspendThread(h);
      return 0u;
    }};
    HANDLE s = startThread(suspender);
    ASSERT_NE(s, nullptr);
    // The end follows the suspension closely, a little later each round.
    while (!suspending) cpuRelax();
    for (int spin = 0; spin < round % 16 * 20; ++spin) cpuRelax();
    if (GetParam() == Ending::kTerminated) {
      EXPECT_TRUE(TerminateThread(h, 1));
    } else {
      stop = true;
    }
    if (WaitForSingleObject(s, 20000) != WAIT_OBJECT_0) {
      // Left blocked: nothing can release it once its target is gone.
      ADD_FAILURE() << "SuspendThread hung in round " << round;
      return;
    }
    CloseHandle(s);
    // A suspension that stopped the target before it saw `stop` holds it.
    if (GetParam() == Ending::kReturns && suspended == 0u) {
      EXPECT_EQ(ResumeThread(h), 1u);
    }
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  EXPECT_GT(round, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, SuspendRacingTheEnd,
                         testing::Values(Ending::kTerminated, Ending::kReturns));

TEST(Thread, ThreadSuspendedInAWaitDoesNotGoOnUntilResumed) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> stage{0};
  Job job{[&] {
    stage = 1;
    WaitForSingleObject(e, INFINITE);
    stage = 2;
    return 0u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return isWaiting(h); }));
  EXPECT_EQ(SuspendThread(h), 0u);
  SetEvent(e);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stage, 1);
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(stage, 2);
  CloseHandle(h);
  CloseHandle(e);
}

// Objects whose signal one wait takes.
enum class Taken { kAutoResetEvent, kSemaphore };

class SuspendedWaiter : public testing::TestWithParam<Taken> {};

// Of two threads waiting on the object, the suspended one does not take the
// single signal: the running one does, as on Windows.
TEST_P(SuspendedWaiter, LeavesTheSignalToTheRunningOne) {
  constexpr int kRounds = 50;
  const bool event = GetParam() == Taken::kAutoResetEvent;
  HANDLE object = event ? CreateEventA(nullptr, FALSE, FALSE, nullptr)
                        : CreateSemaphoreA(nullptr, 0, 1, nullptr);
  ASSERT_NE(object, nullptr);
  HANDLE got[2];
  std::atomic<int> takes[2] = {{0}, {0}};
  Job waiter[2];
  HANDLE h[2];
  for (int i = 0; i < 2; ++i) {
    got[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    waiter[i].body = [&, i] {
      for (;;) {
        if (WaitForSingleObject(object, INFINITE) != WAIT_OBJECT_0) return 1u;
        ++takes[i];
        SetEvent(got[i]);
      }
    };
    h[i] = startThread(waiter[i]);
    ASSERT_NE(h[i], nullptr);
  }
  for (int round = 0; round < kRounds; ++round) {
    const int stopped = round % 2;
    const int running = 1 - stopped;
    ASSERT_TRUE(eventually([&] { return waitersOn(object) == 2; }));
    ASSERT_EQ(SuspendThread(h[stopped]), 0u);
    if (event) {
      SetEvent(object);
    } else {
      ReleaseSemaphore(object, 1, nullptr);
    }
    // The running waiter never gets it if the suspended one took it.
    const bool taken = WaitForSingleObject(got[running], 20000) == WAIT_OBJECT_0;
    EXPECT_EQ(ResumeThread(h[stopped]), 1u);
    if (!taken) {
      ADD_FAILURE() << "the suspended waiter took the signal in round " << round;
      break;
    }
  }
  ASSERT_TRUE(eventually([&] { return waitersOn(object) == 2; }));
  EXPECT_EQ(takes[0] + takes[1], kRounds);
  EXPECT_EQ(takes[0], kRounds / 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(TerminateThread(h[i], 0));
    CloseHandle(h[i]);
    CloseHandle(got[i]);
  }
  CloseHandle(object);
}

INSTANTIATE_TEST_SUITE_P(Objects, SuspendedWaiter,
                         testing::Values(Taken::kAutoResetEvent, Taken::kSemaphore));

TEST(Thread, SuspendedThreadCanBeTerminated) {
  std::atomic<long> counter{0};
  Job job{[&] {
    for (;;) {
      ++counter;
      Sleep(1);
    }
    return 0u;
  }};
  HANDLE h = startThread(job);
  ASSERT_TRUE(eventually([&] { return counter > 2; }));
  SuspendThread(h);
  EXPECT_TRUE(TerminateThread(h, 8));
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 8u);
  CloseHandle(h);
}

TEST(Thread, ThreadCanSuspendItselfUntilResumed) {
  std::atomic<bool> resumed{false};
  Job job{[&] {
    SuspendThread(GetCurrentThread());
    resumed = true;
    return 0u;
  }};
  unsigned id = 0;
  HANDLE h = startThread(job, 0, &id);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(resumed);
  ASSERT_TRUE(eventually([&] {
    if (ResumeThread(h) == 1u) return true;
    std::this_thread::sleep_for(1ms);
    return false;
  }));
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(resumed);
  CloseHandle(h);
}

TEST(Thread, PriorityAcceptsTheWindowsLevels) {
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Job job{[&] { return WaitForSingleObject(go, INFINITE); }};
  HANDLE h = startThread(job, CREATE_SUSPENDED);
  EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_IDLE));
  EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_NORMAL));
  EXPECT_FALSE(SetThreadPriority(h, 5));
  ResumeThread(h);
  SetEvent(go);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  CloseHandle(go);
}

TEST(Thread, AffinityReturnsThePreviousMaskAndRefusesZero) {
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(SetThreadAffinityMask(self, 0), 0u);
  const DWORD_PTR original = SetThreadAffinityMask(self, 1);
  ASSERT_NE(original, 0u);
  EXPECT_EQ(SetThreadAffinityMask(self, original), 1u);
  EXPECT_EQ(SetThreadAffinityMask(self, original), original);  // unchanged by the reads
}

TEST(Thread, ManyThreadsEndThemselvesAndAreWaitedFor) {
  constexpr int kThreads = 32;
  HANDLE handles[kThreads];
  Job job{[&]() -> unsigned {
    Sleep(1);
    _endthreadex(GetCurrentThreadId() % 100);
  }};
  DWORD ids[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    unsigned id = 0;
    handles[i] = startThread(job, 0, &id);
    ids[i] = id;
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(WaitForSingleObject(handles[i], INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(handles[i], &code);
    EXPECT_EQ(code, ids[i] % 100);
    CloseHandle(handles[i]);
  }
}

TEST(Process, TerminateProcessEndsAtOnceWithTheCode) {
  EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 5), testing::ExitedWithCode(5), "");
  EXPECT_FALSE(TerminateProcess(GetCurrentThread(), 5));
}

}  // namespace
}  // namespace kiv::win32::test
