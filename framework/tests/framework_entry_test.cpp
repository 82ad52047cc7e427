// The framework's entry points: what init sets up, start in the calling
// thread, clean-up and shut-down, the blocking sleep and the immediate-delete
// switch. Every test case runs in a process of its own (the framework's
// state is process-wide).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ikiv_memory_allocator.h"
#include "om_framework.h"
#include "om_handle_closer.h"
#include "om_main_thread.h"
#include "om_reactive.h"
#include "om_thread_manager.h"
#include "om_timer_factory.h"
#include "om_timer_manager.h"
#include "omos.h"
#include "thread_test_support.h"

using namespace std::chrono_literals;

namespace {

using kiv::test::eventually;

// Makes the operating system's tick timer and counts the requests.
class CountingTimerFactory : public OMTimerFactory {
 public:
  OMOSTimer* createTickTimer(std::uint32_t tick, OMTimerCallback callback,
                             void* argument) override {
    ++tickTimers;
    lastTick = tick;
    return OMOSFactory::getInstance()->createTickTimer(tick, callback, argument);
  }
  OMOSTimer* createIdleTimer(OMTimerCallback callback, void* argument) override {
    return OMOSFactory::getInstance()->createIdleTimer(callback, argument);
  }
  std::atomic<int> tickTimers{0};
  std::atomic<std::uint32_t> lastTick{0};
};

// Forwards to the general heap.
class HeapAllocator : public IKivMemoryAllocator {
 public:
  void* allocate(std::int32_t size) override { return std::malloc(static_cast<std::size_t>(size)); }
  void free(void* memory, std::int32_t) override { std::free(memory); }
};

TEST(FrameworkEntry, InitSetsUpTimerManagerMainThreadAndHandleCloser) {
  EXPECT_EQ(OMMainThread::getMainThread(false), nullptr);

  EXPECT_TRUE(OMFramework::init(0, 0, true));

  // A tick and maximum of 0 take the defaults (100 ms, 100 timeouts).
  OMTimerManager* timerManager = OMTimerManager::getExistingInstance();
  ASSERT_NE(timerManager, nullptr);
  EXPECT_EQ(timerManager->getTick(), 100);
  EXPECT_TRUE(timerManager->isRealTime());
  EXPECT_TRUE(timerManager->hasTimer());
  const std::uint32_t start = timerManager->getTime();
  EXPECT_TRUE(eventually([&] { return timerManager->getTime() >= start + 200; }));

  // The calling thread is the main thread.
  OMThread* mainThread = OMMainThread::getMainThread(false);
  ASSERT_NE(mainThread, nullptr);
  EXPECT_EQ(OMFramework::getRegisteredMainThread(), mainThread);
  EXPECT_EQ(mainThread->getOSThreadId(), OMOSFactory::getInstance()->getCurrentThreadId());

  // The timer-factory hook is closed.
  CountingTimerFactory factory;
  EXPECT_FALSE(OMFramework::setTimerFactory(&factory));
  EXPECT_EQ(OMFramework::getTimerFactory(), nullptr);

  // The handle closer runs on its own registered thread.
  OMHandleCloser* closer = OMHandleCloser::findInstance();
  ASSERT_NE(closer, nullptr);
  EXPECT_NE(closer->getOwnThread()->getOSThread(), nullptr);
  EXPECT_TRUE(OMThreadManager::getInstance()->contains(closer->getOwnThread()));
  EXPECT_FALSE(closer->getOwnThread()->isDeleteOnEnd());

  // A second init changes nothing.
  EXPECT_TRUE(OMFramework::init(40, 5, false));
  EXPECT_EQ(OMTimerManager::getExistingInstance(), timerManager);
  EXPECT_EQ(timerManager->getTick(), 100);
  EXPECT_TRUE(timerManager->isRealTime());
  EXPECT_EQ(OMMainThread::getMainThread(false), mainThread);
  EXPECT_EQ(OMHandleCloser::findInstance(), closer);
}

TEST(FrameworkEntry, TimerFactoryInstalledBeforeInitMakesTheTick) {
  static CountingTimerFactory factory;
  EXPECT_TRUE(OMFramework::setTimerFactory(&factory));
  EXPECT_TRUE(OMFramework::init(50, 10, true));
  EXPECT_EQ(factory.tickTimers.load(), 1);
  EXPECT_EQ(factory.lastTick.load(), 50u);
  EXPECT_EQ(OMFramework::getTimerFactory(), &factory);
  EXPECT_FALSE(OMFramework::setTimerFactory(nullptr));
  EXPECT_EQ(OMFramework::getTimerFactory(), &factory);
}

TEST(FrameworkEntry, StartInTheCallingThreadReturnsOnlyWhenItsLoopEnds) {
  ASSERT_TRUE(OMFramework::init(OMFramework::defaultTick, OMFramework::defaultMaxTimeouts, true));
  OMThread* mainThread = OMMainThread::getMainThread(false);
  ASSERT_NE(mainThread, nullptr);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    stopped = true;
    mainThread->stopDispatching();
  });
  OMFramework::start(false, OMFramework::defaultStackSize);
  EXPECT_TRUE(stopped.load());
  stopper.join();
  // Ending the loop leaves the main-thread object in place.
  EXPECT_EQ(OMMainThread::getMainThread(false), mainThread);
}

TEST(FrameworkEntry, CleanUpEndsTheFrameworkAndOpensTheInstallationPointsAgain) {
  ASSERT_TRUE(OMFramework::init(0, 0, true));
  OMHandleCloser* closer = OMHandleCloser::findInstance();
  ASSERT_NE(closer, nullptr);
  static HeapAllocator allocator;
  EXPECT_FALSE(OMFramework::registerMainThread(&OMMainThread::instance()));

  OMFramework::cleanUp();

  EXPECT_TRUE(OMFramework::isShuttingDown());
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
  EXPECT_EQ(closer->getOwnThread()->getOSThread(), nullptr);
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(closer->getOwnThread()));
  EXPECT_EQ(OMMainThread::getMainThread(false), nullptr);
  EXPECT_EQ(OMMainThread::instance().getOSThread(), nullptr);

  EXPECT_TRUE(OMFramework::setMemoryManager(&allocator));
  EXPECT_FALSE(OMFramework::setMemoryManager(nullptr));
  EXPECT_TRUE(OMFramework::registerMainThread(&OMMainThread::instance()));
  EXPECT_FALSE(OMFramework::registerMainThread(nullptr));
  EXPECT_TRUE(OMFramework::setTimerFactory(nullptr));
  EXPECT_TRUE(OMFramework::isShuttingDown());
}

TEST(FrameworkEntry, InitAfterCleanUpRevivesTheMainThreadAndTheHandleCloser) {
  ASSERT_TRUE(OMFramework::init(0, 0, true));
  OMHandleCloser* closer = OMHandleCloser::findInstance();
  ASSERT_NE(closer, nullptr);
  OMFramework::cleanUp();
  ASSERT_EQ(closer->getOwnThread()->getOSThread(), nullptr);

  EXPECT_TRUE(OMFramework::init(0, 0, true));
  OMThread* mainThread = OMMainThread::getMainThread(false);
  ASSERT_EQ(mainThread, &OMMainThread::instance());
  EXPECT_EQ(mainThread->getOSThreadId(), OMOSFactory::getInstance()->getCurrentThreadId());
  EXPECT_EQ(OMHandleCloser::findInstance(), closer);
  EXPECT_NE(closer->getOwnThread()->getOSThread(), nullptr);
  EXPECT_TRUE(OMThreadManager::getInstance()->contains(closer->getOwnThread()));
  EXPECT_FALSE(OMFramework::setTimerFactory(nullptr));
  // A timer manager destroyed at shut-down is not built again.
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
}

// After a clean-up and a new init, deleting a reactive object again marks
// its queued events cancelled, so they never reach the deleted object.
TEST(FrameworkEntry, InitAfterCleanUpEndsTheShuttingDownState) {
  ASSERT_TRUE(OMFramework::init(0, 0, true));
  OMFramework::cleanUp();
  ASSERT_TRUE(OMFramework::isShuttingDown());
  ASSERT_TRUE(OMFramework::init(0, 0, true));
  EXPECT_FALSE(OMFramework::isShuttingDown());

  OMThread thread("held", 0, 0, 10, true);  // never started
  auto* reactive = new OMReactive(&thread);
  OMEvent* event = new OMEvent(1, nullptr);
  ASSERT_TRUE(reactive->send(event));
  delete reactive;
  EXPECT_EQ(event->getId(), OMCancelledEventId);
  EXPECT_EQ(event->getDestination(), nullptr);
  EXPECT_EQ(thread.dispatchEvent(thread.getEventQueue().get()), OMReactiveNotConsumed);
}

// A thread object that counts the release of its storage.
class CountedStorageThread : public OMThread {
 public:
  CountedStorageThread() : OMThread("worker", 0, 0, 10, true) {}
  static void operator delete(void* memory) noexcept {
    released.fetch_add(1);
    OMThread::operator delete(memory);
  }
  static std::atomic<int> released;
};
std::atomic<int> CountedStorageThread::released{0};

// Clean-up called from a handler on a framework thread runs to its end, and
// then the thread ends with its object's storage and the event it was
// handling released.
TEST(FrameworkEntry, CleanUpOnAFrameworkThreadRunsToTheEndThenEndsIt) {
  ASSERT_TRUE(OMFramework::init(0, 0, true));
  OMFramework::setIdleHook([] {});
  auto* worker = new CountedStorageThread;
  HANDLE handle = nullptr;
  void* own = nullptr;
  worker->getOSThreadHandle(own);
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  threadtest::Recorder recorder;
  recorder.onEvent = [](IKivEvent*) {
    OMFramework::cleanUp();
    return OMReactiveConsumed;
  };
  threadtest::CountedEvent::deleted() = 0;
  worker->start(false);
  threadtest::post(*worker, new threadtest::CountedEvent(1, &recorder));
  ASSERT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
  CloseHandle(handle);
  EXPECT_EQ(OMFramework::getIdleHook(), nullptr);
  EXPECT_TRUE(OMFramework::registerMainThread(&OMMainThread::instance()));
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
  EXPECT_EQ(CountedStorageThread::released.load(), 1);
  EXPECT_EQ(threadtest::CountedEvent::deleted().load(), 1);
}

// A tick that is delivering a timeout when the clean-up (or the shut-down)
// starts has finished before any thread ends: the timer is stopped first.
// The tick is held inside the delivery (the event-queued hook runs inside
// the post to the destination's thread) until that thread has ended, for at
// most 2 s.
void endWhileATickDelivers(void (*end)()) {
  ASSERT_TRUE(OMFramework::init(1, 0, true));
  auto* worker = new OMThread("worker", 0, 0, 10, true);
  HANDLE handle = nullptr;
  void* own = nullptr;
  worker->getOSThreadHandle(own);
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  worker->start(false);
  OMReactive reactive(worker);

  static std::atomic<bool> armed{false};
  static std::atomic<bool> tickInside{false};
  static std::atomic<bool> endedUnderTheTick{false};
  static HANDLE workerHandle = nullptr;
  workerHandle = handle;
  OMFramework::setEventQueuedHook([] {
    if (!armed.exchange(false)) return;
    tickInside = true;
    endedUnderTheTick = WaitForSingleObject(workerHandle, 2000) == WAIT_OBJECT_0;
  });
  armed = true;
  ASSERT_NE(reactive.addTimeout(1, 0), nullptr);
  ASSERT_TRUE(eventually([] { return tickInside.load(); }));

  end();

  EXPECT_FALSE(endedUnderTheTick.load());
  EXPECT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
  CloseHandle(handle);
}

TEST(FrameworkEntry, CleanUpStopsTimeoutDeliveryBeforeTheThreadsEnd) {
  endWhileATickDelivers(&OMFramework::cleanUp);
}

TEST(FrameworkEntry, ShutdownStopsTimeoutDeliveryBeforeTheThreadsEnd) {
  endWhileATickDelivers(&OMFramework::shutdown);
}

TEST(FrameworkEntry, ShutdownEndsEveryFrameworkThread) {
  ASSERT_TRUE(OMFramework::init(0, 0, true));
  auto* worker = new OMThread("worker", 0, 0, 10, true);
  worker->start(false);
  OMHandleCloser* closer = OMHandleCloser::findInstance();
  ASSERT_NE(closer, nullptr);

  OMFramework::shutdown();

  OMThreadManager* manager = OMThreadManager::getInstance();
  EXPECT_FALSE(manager->contains(worker));
  EXPECT_FALSE(manager->contains(closer->getOwnThread()));
  EXPECT_EQ(closer->getOwnThread()->getOSThread(), nullptr);
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
  EXPECT_EQ(OMMainThread::getMainThread(false), nullptr);
  EXPECT_TRUE(OMFramework::isShuttingDown());
}

// Two threads that clean up (or shut down) at once: one of them cleans up,
// the other waits for it and returns; nothing is freed twice.
TEST(FrameworkEntry, CleanUpFromTwoThreadsAtOnceRunsOnce) {
  for (void (*end)() : {&OMFramework::cleanUp, &OMFramework::shutdown}) {
    for (int round = 0; round < 8; ++round) {
      ASSERT_TRUE(OMFramework::init(0, 0, true));
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      auto run = [&] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        end();
      };
      std::thread first(run);
      std::thread second(run);
      while (ready.load() != 2) std::this_thread::yield();
      go = true;
      first.join();
      second.join();
      EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
      EXPECT_EQ(OMMainThread::instance().getOSThread(), nullptr);
      EXPECT_EQ(OMHandleCloser::findInstance()->getOwnThread()->getOSThread(), nullptr);
    }
  }
}

// A reactive object whose timeout handler shuts the framework down.
class ShutdownOnTimeout : public OMReactive {
 public:
  explicit ShutdownOnTimeout(OMThread* thread) : OMReactive(thread) {}
  int processEvent(IKivEvent* event) override {
    if (event->getId() == OMTimeoutEventId) OMFramework::shutdown();
    return OMReactiveConsumed;
  }
};

// Shut-down from a timeout handler on a framework thread runs to its end,
// then ends that thread with its object.
TEST(FrameworkEntry, ShutdownFromATimeoutHandlerEndsTheFrameworkThenItsThread) {
  ASSERT_TRUE(OMFramework::init(1, 0, true));
  auto* worker = new CountedStorageThread;
  HANDLE handle = nullptr;
  void* own = nullptr;
  worker->getOSThreadHandle(own);
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  worker->start(false);
  auto* reactive = new ShutdownOnTimeout(worker);
  ASSERT_NE(reactive->addTimeout(1, 0), nullptr);
  ASSERT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
  CloseHandle(handle);
  EXPECT_EQ(CountedStorageThread::released.load(), 1);
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
  EXPECT_EQ(OMMainThread::getMainThread(false), nullptr);
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(worker));
  delete reactive;
}

// A reactive object that keeps a chain of timeouts going.
class TimeoutChain : public OMReactive {
 public:
  explicit TimeoutChain(OMThread* thread) : OMReactive(thread) {}
  int processEvent(IKivEvent* event) override {
    if (event->getId() == OMTimeoutEventId) {
      fired.fetch_add(1);
      addTimeout(1, 0);
    }
    return OMReactiveConsumed;
  }
  static std::atomic<int> fired;
};
std::atomic<int> TimeoutChain::fired{0};

// What a process that exits without cleanUp leaves behind, kept reachable.
OMThread* leftThread = nullptr;
TimeoutChain* leftChains[3] = {};

// A process that exits without cleanUp while framework threads dispatch
// timeouts, on a created thread or on the main thread's loop moved to a
// thread of its own: nothing those threads still use goes with the statics
// (the sanitizer builds abort the process otherwise).
TEST(FrameworkEntry, ExitWithoutCleanUpWhileTimeoutsAreInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool onMainThread : {false, true}) {
    SCOPED_TRACE(onMainThread ? "main thread" : "created thread");
    for (int run = 0; run < 5; ++run) {
      EXPECT_EXIT(
          {
            OMFramework::init(1, 0, true);
            OMThread* thread = onMainThread ? OMMainThread::getMainThread(true)
                                            : new OMThread("worker", 0, 0, 10, true);
            leftThread = thread;
            for (TimeoutChain*& chain : leftChains) {
              chain = new TimeoutChain(thread);
              chain->addTimeout(1, 0);
            }
            if (onMainThread) {
              OMFramework::start(true, 0);
            } else {
              thread->start(false);
            }
            while (TimeoutChain::fired.load() < 30) std::this_thread::yield();
            std::exit(0);
          },
          testing::ExitedWithCode(0), "");
    }
  }
}

// The sleep is measured on the framework's clock, which catches up the ticks
// of a stall back to back: in wall time it may end early, so only the clock
// is checked once there is a timer manager.
TEST(FrameworkEntry, SleepForBlocksOnTheFrameworkClock) {
  // Without a timer manager the thread sleeps the time itself.
  const auto begin = std::chrono::steady_clock::now();
  OMFramework::sleepFor(150);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);

  ASSERT_TRUE(OMFramework::init(0, 0, true));
  OMTimerManager* timerManager = OMTimerManager::getExistingInstance();
  ASSERT_NE(timerManager, nullptr);
  const std::uint32_t clock = timerManager->getTime();
  OMFramework::sleepFor(250);
  // Due at the first tick at which the clock has reached 250 ms later.
  EXPECT_GE(timerManager->getTime(), clock + 250);
}

TEST(FrameworkEntry, SetDeleteImmediatelyTurnsTheSwitchOnForGood) {
  EXPECT_FALSE(OMReactive::isGlobalDeleteImmediately());
  OMFramework::setDeleteImmediately();
  EXPECT_TRUE(OMReactive::isGlobalDeleteImmediately());
  OMFramework::setDeleteImmediately();
  EXPECT_TRUE(OMReactive::isGlobalDeleteImmediately());
}

}  // namespace
