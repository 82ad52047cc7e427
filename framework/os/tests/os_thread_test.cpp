// Threads of the operating-system layer: creation, start, wrappers, ending
// and termination, handles and their closing, suspension, affinity.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "nt_thread.h"
#include "omos.h"
#include "os_test_support.h"
#include "win32_api.h"

namespace {

using namespace std::chrono_literals;
using ostest::eventually;
using ostest::factory;

// A thread procedure running a function; the function's result is the
// thread's exit code.
struct Body {
  std::function<unsigned()> run;
  static unsigned int WINAPI procedure(void* argument) {
    return static_cast<Body*>(argument)->run();
  }
};

// A handle of its own to the thread behind `handle`, to watch it after the
// original is closed.
HANDLE watch(HANDLE handle) {
  HANDLE copy = nullptr;
  EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  return copy;
}

bool ended(HANDLE handle, std::chrono::milliseconds limit = 20s) {
  return WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

DWORD exitCode(HANDLE handle) {
  DWORD code = 12345;
  GetExitCodeThread(handle, &code);
  return code;
}

// A handle that was closed fails every call.
bool isClosed(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_FAILED; }

// Stand-in for the handle closer: keeps what endCurrentThread posts.
std::atomic<HANDLE> posted{nullptr};
bool keepPosted(HANDLE handle) {
  posted = handle;
  return true;
}

// What a framework thread does when its loop is over: takes its end routine
// and handle, lets its object go without ending itself, then ends itself.
void endAsFrameworkThread(OMOSThread* self) {
  OMOSThreadEndRoutine routine = nullptr;
  void** handleField = nullptr;
  self->getEndRoutine(routine, handleField, true);
  void* handle = *handleField;
  self->setEndOnDestroy(false);
  delete self;
  routine(handle);
}

TEST(OSThread, CreatedThreadRunsOnlyAfterStartWithItsArgumentAndKnownId) {
  std::atomic<bool> ran{false};
  std::atomic<void*> argument{nullptr};
  std::atomic<std::uint32_t> idInside{0};
  struct Args {
    std::atomic<bool>* ran;
    std::atomic<void*>* argument;
    std::atomic<std::uint32_t>* id;
  } args{&ran, &argument, &idInside};
  OMOSThread* thread = factory().createThread(
      [](void* p) -> unsigned int {
        auto* a = static_cast<Args*>(p);
        *a->argument = p;
        *a->id = GetCurrentThreadId();
        *a->ran = true;
        return 0;
      },
      &args, "worker", 0);
  ASSERT_NE(thread, nullptr);
  const std::uint32_t id = thread->getId();
  EXPECT_NE(id, 0U);
  void* handle = nullptr;
  EXPECT_EQ(thread->getHandle(handle), id);
  EXPECT_NE(handle, nullptr);
  EXPECT_FALSE(thread->isCurrentThread());

  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran);
  thread->start();
  ASSERT_TRUE(ended(handle));
  EXPECT_TRUE(ran);
  EXPECT_EQ(argument, &args);
  EXPECT_EQ(idInside, id);
  delete thread;
  EXPECT_TRUE(isClosed(handle));
}

// Resuming a running thread changes nothing: one suspend still stops it.
TEST(OSThread, SuspendStopsARunningThreadUntilResumedAndExtraResumesDoNothing) {
  std::atomic<bool> stop{false};
  std::atomic<long> count{0};
  Body body{[&] {
    while (!stop) ++count;
    return 0U;
  }};
  OMOSThread* thread = factory().createThread(&Body::procedure, &body, "spinner", 0);
  ASSERT_NE(thread, nullptr);
  thread->start();
  thread->resume();
  ASSERT_TRUE(eventually([&] { return count > 1000; }));

  // The suspension returns once the thread has stopped.
  thread->suspend();
  const long frozen = count;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count, frozen);

  thread->resume();
  EXPECT_TRUE(eventually([&] { return count > frozen; }));
  stop = true;
  void* handle = nullptr;
  thread->getHandle(handle);
  ASSERT_TRUE(ended(handle));
  delete thread;
}

TEST(OSThread, WrapperStandsForTheCallerAndNeverEndsIt) {
  OMOSThread* self = factory().wrapCurrentThread(0);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->getId(), GetCurrentThreadId());
  EXPECT_EQ(self->getId(), factory().getCurrentThreadId());
  EXPECT_TRUE(self->isCurrentThread());
  bool currentElsewhere = true;
  std::thread([&] { currentElsewhere = self->isCurrentThread(); }).join();
  EXPECT_FALSE(currentElsewhere);

  void* handle = nullptr;
  self->getHandle(handle);
  EXPECT_EQ(exitCode(handle), STILL_ACTIVE);
  self->setEndOnDestroy(true);
  delete self;  // the caller goes on; the wrapper's own handle is closed
  EXPECT_TRUE(isClosed(handle));
}

// Given another thread's id, the wrapper has that id but its handle still
// designates the thread that made it.
TEST(OSThread, WrapperWithAnotherIdKeepsTheCallersHandle) {
  const std::uint32_t mainId = GetCurrentThreadId();
  OMOSThread* wrapper = nullptr;
  HANDLE maker = nullptr;
  std::thread([&] {
    wrapper = factory().wrapCurrentThread(mainId);
    void* handle = nullptr;
    wrapper->getHandle(handle);
    maker = watch(handle);
  }).join();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->getId(), mainId);
  EXPECT_TRUE(wrapper->isCurrentThread());
  void* handle = nullptr;
  wrapper->getHandle(handle);
  EXPECT_TRUE(ended(handle, 0ms));  // the maker has ended; this thread has not
  EXPECT_TRUE(ended(maker, 0ms));
  delete wrapper;
  CloseHandle(maker);
}

TEST(OSThread, WaitForThreadWithNullHandleOrRunningThread) {
  EXPECT_FALSE(factory().waitForThread(nullptr, 1000));

  std::atomic<bool> stop{false};
  Body body{[&] {
    while (!stop) Sleep(1);
    return 0U;
  }};
  OMOSThread* thread = factory().createThread(&Body::procedure, &body, "t", 0);
  ASSERT_NE(thread, nullptr);
  thread->start();
  void* handle = nullptr;
  thread->getHandle(handle);
  EXPECT_FALSE(factory().waitForThread(handle, 20));
  EXPECT_FALSE(isClosed(handle));
  EXPECT_EQ(exitCode(handle), STILL_ACTIVE);
  stop = true;
  ASSERT_TRUE(ended(handle));
  delete thread;
}

// A thread the layer started directly (as a timer does): a successful wait
// closes its handle.
TEST(OSThread, WaitForAnEndedThreadClosesItsHandle) {
  Body body{[] { return 3U; }};
  unsigned int id = 0;
  auto handle =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Body::procedure, &body, 0, &id));
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(factory().waitForThread(handle, INFINITE));
  EXPECT_TRUE(isClosed(handle));
  EXPECT_FALSE(factory().waitForThread(handle, 0));  // stale: fails harmlessly
}

// While its object holds the handle, only the object closes it.
TEST(OSThread, WaitForThreadLeavesAnOwnedHandleToItsObject) {
  Body body{[] { return 0U; }};
  OMOSThread* thread = factory().createThread(&Body::procedure, &body, "t", 0);
  ASSERT_NE(thread, nullptr);
  thread->start();
  void* handle = nullptr;
  thread->getHandle(handle);
  EXPECT_TRUE(factory().waitForThread(handle, INFINITE));
  EXPECT_FALSE(isClosed(handle));
  delete thread;
  EXPECT_TRUE(isClosed(handle));
}

// A framework thread ends itself while another thread waits for it: the
// waiter closes the thread's handle, the closer gets a handle of its own, and
// the exit code is 0. The thread ends a while after it was started, so that
// the wait is under way by then; should the wait come late, the thread has
// closed its handle itself and the wait fails on it, and the case is tried
// again with a longer while.
TEST(OSThread, SelfEndingThreadsHandleIsClosedOnceBetweenWaiterAndCloser) {
  NTThread::setHandleCloserPost(&keepPosted);
  struct Self {
    OMOSThread* thread = nullptr;
    DWORD delay = 0;
  };
  bool waited = false;
  for (DWORD delay : {200U, 1000U, 5000U}) {
    posted = nullptr;
    Self self;
    self.delay = delay;
    self.thread = factory().createThread(
        [](void* p) -> unsigned int {
          auto* s = static_cast<Self*>(p);
          Sleep(s->delay);
          endAsFrameworkThread(s->thread);
          return 7;  // not reached
        },
        &self, "t", 0);
    ASSERT_NE(self.thread, nullptr);
    void* handle = nullptr;
    self.thread->getHandle(handle);
    self.thread->start();
    waited = factory().waitForThread(handle, INFINITE);
    EXPECT_TRUE(isClosed(handle));

    const HANDLE forCloser = posted;
    ASSERT_NE(forCloser, nullptr);
    EXPECT_NE(forCloser, handle);
    ASSERT_TRUE(ended(forCloser));
    EXPECT_EQ(exitCode(forCloser), 0U);
    EXPECT_TRUE(CloseHandle(forCloser));  // the closer's close is its own
    if (waited) break;
  }
  EXPECT_TRUE(waited);
  NTThread::setHandleCloserPost(nullptr);
}

// Without anyone waiting the ending thread closes its handle itself; without
// a closer nothing is posted.
TEST(OSThread, SelfEndingThreadWithoutWaiterOrCloserClosesItsHandle) {
  NTThread::setHandleCloserPost(nullptr);
  struct Self {
    OMOSThread* thread = nullptr;
  } self;
  self.thread = factory().createThread(
      [](void* p) -> unsigned int {
        endAsFrameworkThread(static_cast<Self*>(p)->thread);
        return 7;
      },
      &self, "t", 0);
  ASSERT_NE(self.thread, nullptr);
  void* handle = nullptr;
  self.thread->getHandle(handle);
  const HANDLE watcher = watch(handle);
  self.thread->start();
  ASSERT_TRUE(ended(watcher));
  EXPECT_EQ(exitCode(watcher), 0U);
  EXPECT_TRUE(isClosed(handle));
  CloseHandle(watcher);
}

// Deleting the object on the thread itself with endOnDestroy set ends the
// thread inside the destructor.
TEST(OSThread, DestroyingTheObjectOnItselfEndsTheThread) {
  NTThread::setHandleCloserPost(&keepPosted);
  posted = nullptr;
  struct Self {
    OMOSThread* thread = nullptr;
    std::atomic<bool> after{false};
  } self;
  self.thread = factory().createThread(
      [](void* p) -> unsigned int {
        auto* s = static_cast<Self*>(p);
#ifdef KIV_ASAN
        // The thread ends inside the destructor: the object's storage is
        // never given back, as with the system's own thread end.
        __lsan_ignore_object(s->thread);
#endif
        delete s->thread;
        s->after = true;
        return 7;
      },
      &self, "t", 0);
  ASSERT_NE(self.thread, nullptr);
  void* handle = nullptr;
  self.thread->getHandle(handle);
  const HANDLE watcher = watch(handle);
  self.thread->start();
  ASSERT_TRUE(ended(watcher));
  EXPECT_FALSE(self.after);
  EXPECT_EQ(exitCode(watcher), 0U);
  ASSERT_NE(posted.load(), nullptr);
  EXPECT_TRUE(CloseHandle(posted));
  CloseHandle(watcher);
  NTThread::setHandleCloserPost(nullptr);
}

// The end routine for another thread terminates it with exit code 0.
TEST(OSThread, EndRoutineForAnotherThreadTerminatesIt) {
  OMOSThread* thread = factory().createThread(
      [](void*) -> unsigned int {
        for (;;) Sleep(1000);
      },
      nullptr, "t", 0);
  ASSERT_NE(thread, nullptr);
  thread->start();
  OMOSThreadEndRoutine routine = nullptr;
  void** handleField = nullptr;
  thread->getEndRoutine(routine, handleField, false);
  void* handle = nullptr;
  thread->getHandle(handle);
  ASSERT_NE(handleField, nullptr);
  EXPECT_EQ(*handleField, handle);
  EXPECT_EQ(routine, &NTThread::terminateThread);
  routine(*handleField);
  EXPECT_TRUE(ended(*handleField, 0ms));
  EXPECT_EQ(exitCode(*handleField), 0U);
  delete thread;
}

// Destroying a created thread's object from another thread: with endOnDestroy
// the thread ends (blocked in a wait, or never started, whose procedure then
// never runs) and what it was using can be freed at once; without, it runs on.
TEST(OSThread, DestroyingFromAnotherThreadEndsItOnlyWithEndOnDestroy) {
  enum class Where { kEventWait, kQueuePend, kSleep, kNeverStarted };
  for (Where where : {Where::kEventWait, Where::kQueuePend, Where::kSleep, Where::kNeverStarted}) {
    SCOPED_TRACE(static_cast<int>(where));
    struct Use {
      OMOSEventFlag* flag = factory().createEventFlag();
      OMOSMessageQueue* queue = factory().createMessageQueue(true, 4);
      Where where;
      std::atomic<bool> blocking{false};
      std::atomic<bool> ran{false};
      std::atomic<bool> after{false};
    } use;
    use.where = where;
    OMOSThread* thread = factory().createThread(
        [](void* p) -> unsigned int {
          auto* u = static_cast<Use*>(p);
          u->ran = true;
          u->blocking = true;
          switch (u->where) {
            case Where::kEventWait:
              u->flag->wait(-1);
              break;
            case Where::kQueuePend:
              u->queue->pend();
              break;
            default:
              Sleep(INFINITE);
          }
          u->after = true;
          return 5;
        },
        &use, "t", 0);
    ASSERT_NE(thread, nullptr);
    void* handle = nullptr;
    thread->getHandle(handle);
    const HANDLE watcher = watch(handle);
    if (where != Where::kNeverStarted) {
      thread->start();
      ASSERT_TRUE(eventually([&] { return use.blocking.load(); }));
      std::this_thread::sleep_for(20ms);  // well inside the wait
    }
    thread->setEndOnDestroy(true);
    delete thread;
    EXPECT_TRUE(ended(watcher, 0ms));
    EXPECT_EQ(exitCode(watcher), 0U);
    EXPECT_TRUE(isClosed(handle));
    delete use.flag;  // the ended thread no longer touches them
    delete use.queue;
    EXPECT_FALSE(use.after);
    EXPECT_EQ(use.ran, where != Where::kNeverStarted);
    CloseHandle(watcher);
  }
}

TEST(OSThread, DestroyingFromAnotherThreadWithoutEndOnDestroyLeavesItRunning) {
  struct Use {
    OMOSEventFlag* flag = factory().createEventFlag();
    OMOSThread* thread = nullptr;
    std::atomic<bool> woke{false};
  } use;
  use.thread = factory().createThread(
      [](void* p) -> unsigned int {
        auto* u = static_cast<Use*>(p);
        u->flag->wait(-1);
        u->woke = true;
        return 0;
      },
      &use, "t", 0);
  ASSERT_NE(use.thread, nullptr);
  void* handle = nullptr;
  use.thread->getHandle(handle);
  const HANDLE watcher = watch(handle);
  use.thread->start();
  use.thread->setEndOnDestroy(false);
  delete use.thread;
  EXPECT_EQ(WaitForSingleObject(watcher, 50), WAIT_TIMEOUT);
  use.flag->signal();
  ASSERT_TRUE(ended(watcher));
  EXPECT_TRUE(use.woke);
  delete use.flag;
  CloseHandle(handle);  // handed on with the object: the thread did not end itself here
  CloseHandle(watcher);
}

// The mask is read without being changed: what was set stays in force.
TEST(OSThread, AffinityReadsTheMaskInForceWithoutChangingIt) {
  OMOSThread* self = factory().wrapCurrentThread(0);
  ASSERT_NE(self, nullptr);
  void* handle = nullptr;
  self->getHandle(handle);
  const std::uint32_t initial = self->getAffinity();
  EXPECT_NE(initial, 0U);
  self->setAffinity(1);
  EXPECT_EQ(self->getAffinity(), 1U);
  EXPECT_EQ(self->getAffinity(), 1U);
  // SetThreadAffinityMask answers the mask in force before the call.
  EXPECT_EQ(SetThreadAffinityMask(handle, initial), 1U);
  self->setAffinity(initial);
  EXPECT_EQ(self->getAffinity(), initial);
  delete self;
}

// Scheduling policy of the calling thread.
int ownPolicy() {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  return policy;
}

// A priority reaches the thread: the idle level runs it as an idle task, the
// others as a normal one; a level Windows does not have changes nothing.
// The reserved operations do nothing.
TEST(OSThread, PriorityAndReservedOperations) {
  // On a thread of its own: the test's thread keeps its policy whatever
  // happens.
  std::thread([] {
    OMOSThread* self = factory().wrapCurrentThread(0);
    ASSERT_NE(self, nullptr);
    ASSERT_EQ(ownPolicy(), SCHED_OTHER);
    self->setPriority(THREAD_PRIORITY_IDLE);
    EXPECT_EQ(ownPolicy(), SCHED_IDLE);
    self->setPriority(5);
    EXPECT_EQ(ownPolicy(), SCHED_IDLE);
    self->setPriority(THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(ownPolicy(), SCHED_OTHER);
    self->setSchedulingValue(3);
    EXPECT_EQ(ownPolicy(), SCHED_OTHER);
    self->reservedAction1();
    self->reservedAction2();
    self->reservedSetter(1);
    EXPECT_EQ(self->reservedQuery(), 0);
    delete self;
  }).join();
  EXPECT_EQ(factory().unsupportedCreate(), nullptr);
}

TEST(OSThread, FactoryIsOneAndSleeps) {
  EXPECT_EQ(OMOSFactory::getInstance(), &factory());
  const auto start = std::chrono::steady_clock::now();
  factory().sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
