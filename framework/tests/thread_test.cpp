// Active threads: the dispatch loop, the end-thread protocol, consumption of
// events, cancellation, the hooks, guarding, clean-up and revival.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nt_thread.h"
#include "om_core.h"
#include "om_framework.h"
#include "om_list.h"
#include "om_thread.h"
#include "om_thread_manager.h"
#include "om_timeout.h"
#include "om_timer_manager.h"
#include "thread_test_support.h"
#include "win32_api.h"

namespace {

using namespace threadtest;

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CountedEvent::deleted() = 0;
    ProbeThread::destroyed() = 0;
  }
  void TearDown() override {
    OMFramework::setEventQueuedHook(nullptr);
    OMFramework::setIdleHook(nullptr);
  }

  EndWatch ends;
};

// The loop runs on the test thread (a wrapping thread) until the handler of
// event 3 stops it: events before the stop are delivered in order, those
// after it are consumed without delivery, and the end-thread event is
// posted twice (the stop and its re-post on first arrival).
TEST_F(ThreadTest, DeliversInOrderUntilStoppedThenConsumesTheRestAndEnds) {
  static std::atomic<int> queuedHooks{0};
  queuedHooks = 0;
  OMFramework::setEventQueuedHook([] { queuedHooks.fetch_add(1); });
  OMThread thread(true);
  Recorder recorder;
  recorder.onEvent = [&thread](IKivEvent* event) {
    if (event->getId() == 3) thread.stopDispatching();
    return OMReactiveConsumed;
  };
  for (std::int16_t id = 1; id <= 4; ++id) {
    ASSERT_TRUE(post(thread, new CountedEvent(id, &recorder)));
  }
  CountedEvent kept(5, &recorder);
  kept.setDeleteWhenConsumed(false);
  ASSERT_TRUE(post(thread, &kept));

  EXPECT_EQ(thread.runEventLoop(), 0);

  EXPECT_EQ(recorder.ids(), (std::vector<std::int16_t>{1, 2, 3}));
  EXPECT_EQ(CountedEvent::deleted(), 4);  // `kept` is not deleted
  EXPECT_EQ(queuedHooks, 5 + 2);
  EXPECT_FALSE(thread.isAcceptingEvents());
  EXPECT_TRUE(thread.getEventQueue().isEmpty());
}

TEST_F(ThreadTest, StopWithThreeQueuedEventsConsumesAllWithoutDelivery) {
  OMThread thread(true);
  Recorder recorder;
  for (std::int16_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(post(thread, new CountedEvent(id, &recorder)));
  }
  thread.stopDispatching();
  thread.stopDispatching();  // the same end event queued twice ends it as well
  EXPECT_EQ(thread.runEventLoop(), 0);
  EXPECT_EQ(recorder.count(), 0U);
  EXPECT_EQ(CountedEvent::deleted(), 3);
}

// Cancelled events (marked -3, or a cancelled timeout) are consumed without
// being handed over; the others reach their destination.
TEST_F(ThreadTest, CancelledEventsAreConsumedWithoutDelivery) {
  OMThread thread(true);
  Recorder kept;
  Recorder dropped;
  kept.onEvent = [&thread](IKivEvent* event) {
    if (event->getId() == 99) thread.stopDispatching();
    return OMReactiveConsumed;
  };
  auto* marked = new CountedEvent(10, &kept);
  post(thread, marked);
  post(thread, new FakeTimeout(&kept, true));
  post(thread, new FakeTimeout(&kept, false));
  post(thread, new CountedEvent(11, &dropped));
  post(thread, new CountedEvent(12, &kept));
  post(thread, new CountedEvent(13, &dropped));
  post(thread, new CountedEvent(99, &kept));
  thread.markCanceled(marked);
  thread.markCanceledFor(nullptr);  // marks nothing, not even the end event
  thread.markCanceledFor(&dropped);

  EXPECT_EQ(thread.runEventLoop(), 0);
  EXPECT_EQ(kept.ids(), (std::vector<std::int16_t>{OMTimeoutEventId, 12, 99}));
  EXPECT_EQ(dropped.count(), 0U);
  EXPECT_EQ(CountedEvent::deleted(), 7);
}

// Marking from another thread while the owner takes and deletes the events:
// what is marked is still queued (run under the sanitizers).
TEST_F(ThreadTest, MarkingFromAnotherThreadWhileTheLoopDeletesEvents) {
  OMThread thread(true);
  Recorder target;
  Recorder stopper;
  stopper.onEvent = [&thread](IKivEvent*) {
    thread.stopDispatching();
    return OMReactiveConsumed;
  };
  constexpr int count = 2000;
  std::atomic<bool> done{false};
  // The marker pauses between walks: back to back it would hold the queue
  // lock nearly all the time and starve the loop on a small machine.
  std::thread marker([&] {
    while (!done) {
      thread.markCanceledFor(&target);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < count; ++i) post(thread, new CountedEvent(1, &target));
  post(thread, new CountedEvent(2, &stopper));
  EXPECT_EQ(thread.runEventLoop(), 0);
  done = true;
  marker.join();
  EXPECT_EQ(CountedEvent::deleted(), count + 1);
  EXPECT_LE(target.count(), static_cast<std::size_t>(count));
}

// A destination that answers 3 is terminated after its event was consumed;
// an event without a destination yields nothing.
TEST_F(ThreadTest, AnswerThreeTerminatesTheDestinationAfterConsumption) {
  OMThread thread(true);
  Recorder recorder;
  recorder.onEvent = [&thread](IKivEvent* event) {
    if (event->getId() == 2) thread.stopDispatching();
    return event->getId() == 1 ? OMReactiveTerminateRequested : OMReactiveConsumed;
  };
  post(thread, new CountedEvent(7, nullptr));
  post(thread, new CountedEvent(1, &recorder));
  post(thread, new CountedEvent(2, &recorder));
  EXPECT_EQ(thread.runEventLoop(), 0);
  EXPECT_EQ(recorder.terminated, 1);
  EXPECT_EQ(recorder.deletedAtTerminate, 2);
  EXPECT_EQ(CountedEvent::deleted(), 3);
  EXPECT_EQ(thread.dispatchEvent(nullptr), OMReactiveNotConsumed);
}

// The end-thread and termination events are handed over after the stop and
// are never consumed by the thread.
TEST_F(ThreadTest, TerminationEventsPassAfterTheStopAndStayWithTheirOwner) {
  OMThread thread(true);
  Recorder recorder;
  OMReactiveTerminationEvent termination;
  termination.setDestination(&recorder);
  thread.stopDispatching();
  EXPECT_EQ(thread.dispatchEvent(&termination), OMReactiveConsumed);
  EXPECT_EQ(recorder.ids(), (std::vector<std::int16_t>{OMReactiveTerminationEventId}));
  EXPECT_EQ(thread.runEventLoop(), 0);
}

// In simulated time each batch counts its thread busy while it runs; the
// batch in which the loop ends gives its count back too.
TEST_F(ThreadTest, BatchesCountBusyInSimulatedTimeAndTheLastGivesItBack) {
  OMTimerManager* timerManager = OMTimerManager::createTimerManager(100, 100, false);
  ASSERT_NE(timerManager, nullptr);
  ASSERT_FALSE(timerManager->isRealTime());
  OMThread thread(true);
  Recorder recorder;
  std::int64_t during = -1;
  recorder.onEvent = [&](IKivEvent*) {
    during = timerManager->getBusyCount();
    thread.stopDispatching();
    return OMReactiveConsumed;
  };
  post(thread, new CountedEvent(1, &recorder));
  EXPECT_EQ(thread.runEventLoop(), 0);
  EXPECT_EQ(during, 1);
  EXPECT_EQ(timerManager->getBusyCount(), 0);
  OMTimerManager::shutdownInstance();
}

// A thread that ends inside a batch gives its busy count back too: deleted
// by its own handler (the way a thread ends itself), or deleted from outside
// while its handler waits. Otherwise simulated time would stop for good.
TEST_F(ThreadTest, ThreadEndedInsideABatchGivesItsBusyCountBack) {
  OMTimerManager* timerManager = OMTimerManager::createTimerManager(100, 100, false);
  ASSERT_NE(timerManager, nullptr);
  for (const bool byItself : {true, false}) {
    SCOPED_TRACE(byItself ? "by itself" : "from outside");
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(never, nullptr);
    auto* thread = new ProbeThread;
    HANDLE handle = nullptr;
    void* own = nullptr;
    thread->getOSThreadHandle(own);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    std::atomic<std::int64_t> during{-1};
    Recorder recorder;
    recorder.onEvent = [&](IKivEvent*) {
      during = timerManager->getBusyCount();
      if (byItself) {
        delete thread;
      } else {
        WaitForSingleObject(never, INFINITE);
      }
      return OMReactiveConsumed;
    };
    thread->start(true);
    post(*thread, new CountedEvent(1, &recorder));
    ASSERT_TRUE(eventually([&] { return during.load() >= 0; }));
    if (!byItself) delete thread;
    ASSERT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
    CloseHandle(handle);
    CloseHandle(never);
    EXPECT_EQ(during.load(), 1);
    EXPECT_EQ(timerManager->getBusyCount(), 0);
  }
  OMTimerManager::shutdownInstance();
}

// In simulated time an affinity attaches the thread to the one started core
// of its mask; a thread keeps the core it has.
TEST_F(ThreadTest, AffinityInSimulatedTimeAttachesToTheCoreOfTheMask) {
  ASSERT_NE(OMTimerManager::createTimerManager(100, 100, false), nullptr);
  OMThread first(true);
  OMThread second(true);
  first.setAffinity(3);
  OMCore* core = first.getCore();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(OMThreadManager::findCore(3), core);
  EXPECT_TRUE(core->isBehaviorStarted());
  second.setAffinity(3);
  EXPECT_EQ(second.getCore(), core);
  first.setAffinity(5);
  EXPECT_EQ(first.getCore(), core);
  EXPECT_EQ(OMThreadManager::findCore(5), nullptr);
  OMTimerManager::shutdownInstance();
}

TEST_F(ThreadTest, IdleHookOncePerBatchWithApplicationEventsAndNotAtTheEnd) {
  static std::atomic<int> idles{0};
  idles = 0;
  OMFramework::setIdleHook([] { idles.fetch_add(1); });
  auto* thread = new ProbeThread;
  Recorder recorder;
  OMEvent internal(5, &recorder);
  internal.setInternalEvent(true);
  internal.setDeleteWhenConsumed(false);
  thread->start(1);
  post(*thread, &internal);
  ASSERT_TRUE(eventually([&] { return recorder.count() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(idles, 0);  // a batch of framework traffic only
  post(*thread, new CountedEvent(1, &recorder));
  post(*thread, new CountedEvent(2, &recorder));
  ASSERT_TRUE(eventually([&] { return idles >= 1; }));
  thread->stopDispatching();
  ASSERT_TRUE(ends.waitForEnds(1));
  EXPECT_EQ(ProbeThread::destroyed(), 1);
  EXPECT_LE(idles, 2);  // the two events may have come in one or two batches
  const int afterEnd = idles;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(idles, afterEnd);
}

TEST_F(ThreadTest, EventQueuedHookRunsInThePosterBeforeTheEventIsQueued) {
  static OMThread* target = nullptr;
  static std::vector<std::pair<std::thread::id, bool>> calls;
  calls.clear();
  OMThread thread(true);
  target = &thread;
  OMFramework::setEventQueuedHook(
      [] { calls.emplace_back(std::this_thread::get_id(), target->getEventQueue().isEmpty()); });
  OMEvent internal(1, nullptr);
  internal.setInternalEvent(true);
  internal.setDeleteWhenConsumed(false);
  OMEvent application(2, nullptr);
  application.setDeleteWhenConsumed(false);
  std::thread::id poster;
  std::thread([&] {
    poster = std::this_thread::get_id();
    post(thread, &internal);
    post(thread, &application);
  }).join();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].first, poster);
  EXPECT_FALSE(calls[0].second);  // only the internal event was queued then
  while (thread.getEventQueue().get() != nullptr) {
  }
}

// A created thread runs nothing before start; after start its loop delivers
// on its own thread. When its loop ends it deletes itself, hands a handle to
// the handle closer and ends with exit code 0.
TEST_F(ThreadTest, CreatedThreadWaitsForStartThenRunsAndEndsItself) {
  auto* thread = new ProbeThread;
  Recorder recorder;
  post(*thread, new CountedEvent(1, &recorder));
  post(*thread, new CountedEvent(2, &recorder));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(recorder.count(), 0U);
  OMThreadManager* manager = OMThreadManager::getInstance();
  EXPECT_TRUE(manager->contains(thread));
  thread->start(true);
  ASSERT_TRUE(eventually([&] { return recorder.count() == 2; }));
  EXPECT_NE(recorder.handled()[0].thread, std::this_thread::get_id());
  thread->stopDispatching();
  ASSERT_TRUE(ends.waitForEnds(1));
  EXPECT_EQ(ends.posted(), 1);
  EXPECT_EQ(ProbeThread::destroyed(), 1);
  EXPECT_FALSE(manager->contains(thread));
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(ends.handles()[0], &code));
  EXPECT_EQ(code, 0U);
  EXPECT_EQ(CountedEvent::deleted(), 2);
}

// While guarded, a thread that locks the guard never runs during a
// dispatch; the handler may lock it again. The loop ends holding the guard
// and its clean-up lets it go.
TEST_F(ThreadTest, GuardedThreadExcludesGuardHoldersDuringDispatch) {
  auto* thread = new ProbeThread;
  thread->setGuarded(true);
  std::atomic<bool> inHandler{false};
  std::atomic<bool> atLock{false};
  std::atomic<bool> locked{false};
  std::atomic<bool> lockedDuringDispatch{false};
  Recorder recorder;
  recorder.onEvent = [&](IKivEvent*) {
    inHandler = true;
    // The test thread is at the guard: were the dispatch not holding it, the
    // test thread would take it now.
    EXPECT_TRUE(eventually([&] { return atLock.load(); }));
    lockedDuringDispatch = eventually([&] { return locked.load(); }, 100ms);
    thread->lockGuard();
    thread->unlockGuard();
    inHandler = false;
    return OMReactiveConsumed;
  };
  thread->start(true);
  post(*thread, new CountedEvent(1, &recorder));
  ASSERT_TRUE(eventually([&] { return inHandler.load(); }));
  atLock = true;
  thread->getGuard().lock();
  locked = true;
  EXPECT_FALSE(inHandler);
  thread->getGuard().unlock();
  EXPECT_FALSE(lockedDuringDispatch);
  thread->stopDispatching();
  ASSERT_TRUE(ends.waitForEnds(1));
  EXPECT_EQ(ProbeThread::destroyed(), 1);
}

// Cleaned up from another thread while it waits: the thread is ended, the
// object has no thread and no queue and refuses events; reinit revives it.
TEST_F(ThreadTest, CleanUpFromOutsideThenReviveWithReinit) {
  auto* thread = new ProbeThread;
  thread->setDeleteOnEnd(false);
  Recorder recorder;
  thread->start(true);
  post(*thread, new CountedEvent(1, &recorder));
  ASSERT_TRUE(eventually([&] { return recorder.count() == 1; }));

  thread->cleanUp();
  EXPECT_EQ(thread->getOSThread(), nullptr);
  EXPECT_EQ(thread->getOSThreadId(), 0U);
  void* handle = &recorder;
  EXPECT_EQ(thread->getOSThreadHandle(handle), 0U);
  EXPECT_EQ(handle, &recorder);
  EXPECT_EQ(thread->getEventQueue().getOSQueue(), nullptr);
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(thread));
  CountedEvent refused(2, &recorder);
  EXPECT_FALSE(post(*thread, &refused));
  thread->setAffinity(1);                // without a thread: nothing
  EXPECT_EQ(thread->runEventLoop(), 0);  // without a queue: returns at once

  thread->reinit(false, "again", 0, 10, true);
  EXPECT_TRUE(thread->isDeleteOnEnd());
  EXPECT_TRUE(thread->isAcceptingEvents());
  EXPECT_TRUE(OMThreadManager::getInstance()->contains(thread));
  thread->start(true);
  post(*thread, new CountedEvent(3, &recorder));
  ASSERT_TRUE(eventually([&] { return recorder.count() == 2; }));
  thread->stopDispatching();
  ASSERT_TRUE(ends.waitForEnds(1));
  EXPECT_EQ(ProbeThread::destroyed(), 1);
  EXPECT_EQ(CountedEvent::deleted(), 2);
}

// The clean-up of a thread without delete-on-end runs once, and its OS
// thread object is deleted by one party only, whoever comes: the thread
// itself as its stopped loop ends, against a deletion or a clean-up from
// outside; or two clean-ups from outside at once. A later clean-up finds
// nothing left to do. Each round starts once the loop runs.
TEST_F(ThreadTest, CleanUpRunsOnceWhoeverComesAtOnce) {
  enum class Race { stopThenDelete, stopThenCleanUp, twoCleanUps };
  for (const Race race : {Race::stopThenDelete, Race::stopThenCleanUp, Race::twoCleanUps}) {
    SCOPED_TRACE(static_cast<int>(race));
    for (int round = 0; round < 50; ++round) {
      auto* thread = new ProbeThread;
      thread->setDeleteOnEnd(false);
      Recorder recorder;
      thread->start(true);
      post(*thread, new CountedEvent(1, &recorder));
      ASSERT_TRUE(eventually([&] { return recorder.count() == 1; }));
      if (race == Race::twoCleanUps) {
        std::atomic<bool> go{false};
        std::thread other([&] {
          while (!go.load()) std::this_thread::yield();
          thread->cleanUp();
        });
        go = true;
        thread->cleanUp();
        other.join();
      } else {
        thread->stopDispatching();
        if (race == Race::stopThenCleanUp) thread->cleanUp();
      }
      if (race != Race::stopThenDelete) {
        EXPECT_EQ(thread->getOSThread(), nullptr);
        thread->cleanUp();
      }
      delete thread;
    }
  }
}

// Events still queued when a thread is cleaned up or deleted are consumed,
// round after round: heap events are deleted and pool timeouts go back.
TEST_F(ThreadTest, EventsStillQueuedAtTheEndAreConsumed) {
  OMTimeout::setPoolBlockSize(8);
  delete new OMTimeout();  // the pool's first block
  const std::int32_t poolFree = OMTimeout::countFreeInPool();
  Recorder recorder;
  constexpr int rounds = 50;
  for (int round = 0; round < rounds; ++round) {
    auto* thread = new OMThread("held", 0, 0, 4, true);  // never started
    for (int i = 0; i < 3; ++i) post(*thread, new CountedEvent(1, &recorder));
    post(*thread, new OMTimeout());
    if (round % 2 == 0) thread->cleanUp();
    delete thread;
  }
  EXPECT_EQ(CountedEvent::deleted(), 3 * rounds);
  EXPECT_EQ(OMTimeout::countFreeInPool(), poolFree);
  EXPECT_EQ(recorder.count(), 0u);
}

// A thread whose handler is blocked outside every wait point of the layer
// (on a lock that the deleting side holds) cannot be ended within the
// termination's bound: deleting it, or destroying all, gives up, says so and
// returns. The thread ends once the handler returns, and only then is its
// object freed (by the address-sanitizer build: no use after free, no
// leak); the event it was handling is released.
TEST_F(ThreadTest, ThreadThatCannotBeEndedInTimeIsLeftToItsEnd) {
  for (const bool byDestroyAll : {false, true}) {
    SCOPED_TRACE(byDestroyAll ? "destroyAll" : "delete");
    CountedEvent::deleted() = 0;
    ProbeThread::destroyed() = 0;
    auto* thread = new ProbeThread;
    HANDLE handle = nullptr;
    void* own = nullptr;
    thread->getOSThreadHandle(own);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    std::mutex held;
    held.lock();
    std::atomic<bool> inHandler{false};
    Recorder recorder;
    recorder.onEvent = [&](IKivEvent*) {
      inHandler = true;
      const std::lock_guard<std::mutex> lock(held);
      return OMReactiveConsumed;
    };
    thread->start(true);
    post(*thread, new CountedEvent(1, &recorder));
    ASSERT_TRUE(eventually([&] { return inHandler.load(); }));

    std::atomic<bool> returned{false};
    testing::internal::CaptureStderr();
    std::thread deleter([&] {
      if (byDestroyAll) {
        OMThread::destroyAllThreads();
      } else {
        delete thread;
      }
      returned = true;
    });
    const bool returnedWhileBlocked = eventually([&] { return returned.load(); }, 20s);
    held.unlock();
    deleter.join();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(returnedWhileBlocked);
    EXPECT_NE(errors.find("could not be ended"), std::string::npos) << errors;

    ASSERT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
    CloseHandle(handle);
    EXPECT_TRUE(eventually([] { return ProbeThread::destroyed() == 1; }));
    EXPECT_TRUE(eventually([] { return CountedEvent::deleted() == 1; }));
  }
}

// A thread class with members of its own: its destructor frees them before
// the base's destructor can end the thread.
class PollingThread : public ProbeThread {
 public:
  std::vector<int> samples = std::vector<int>(64, 7);
};

// A handler blocked in a system call outside the layer (poll on a pipe
// nobody writes) of a thread ended from another thread: the thread is ended
// inside the call, so that it has ended when the deletion (or clean-up)
// returns, and no code of its handler runs after the call, where it would
// read the members its class's destructor freed (the address-sanitizer
// build sees every such read). The poll is bounded only so that a thread
// left running still gets past it and the test ends.
TEST_F(ThreadTest, HandlerBlockedInASystemCallIsEndedThere) {
  enum class Ending { deleteIt, destroyAll, cleanUp };
  for (const Ending ending : {Ending::deleteIt, Ending::destroyAll, Ending::cleanUp}) {
    SCOPED_TRACE(static_cast<int>(ending));
    CountedEvent::deleted() = 0;
    ProbeThread::destroyed() = 0;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    auto* thread = new PollingThread;
    HANDLE handle = nullptr;
    void* own = nullptr;
    thread->getOSThreadHandle(own);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    std::atomic<bool> inHandler{false};
    std::atomic<bool> pastPoll{false};
    std::atomic<int> sample{0};
    Recorder recorder;
    recorder.onEvent = [&](IKivEvent*) {
      inHandler = true;
      pollfd readEnd{pipeEnds[0], POLLIN, 0};
      poll(&readEnd, 1, 3500);
      pastPoll = true;
      sample = thread->samples[0];
      return OMReactiveConsumed;
    };
    thread->start(true);
    post(*thread, new CountedEvent(1, &recorder));
    ASSERT_TRUE(eventually([&] { return inHandler.load(); }));

    testing::internal::CaptureStderr();
    switch (ending) {
      case Ending::deleteIt:
        delete thread;
        break;
      case Ending::destroyAll:
        EXPECT_EQ(OMThread::destroyAllThreads(), nullptr);
        break;
      case Ending::cleanUp:
        thread->cleanUp();
        break;
    }
    const bool endedOnReturn = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(endedOnReturn);
    EXPECT_EQ(errors.find("could not be ended"), std::string::npos) << errors;
    // A thread left running still gets past the poll; it must not have.
    ASSERT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(pastPoll);
    if (ending == Ending::cleanUp) {
      delete thread;
    }
    EXPECT_TRUE(eventually([] { return ProbeThread::destroyed() == 1; }));
    EXPECT_TRUE(eventually([] { return CountedEvent::deleted() == 1; }));
    CloseHandle(handle);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
  }
}

// A thread ended from outside while its handler waits at a wait point of
// the layer never gets back to the event it was handling: the one that ends
// it releases that event, whether it deletes the thread or destroys all.
TEST_F(ThreadTest, EventInDispatchIsReleasedWhenTheThreadIsEndedFromOutside) {
  for (const bool byDestroyAll : {false, true}) {
    SCOPED_TRACE(byDestroyAll ? "destroyAll" : "delete");
    CountedEvent::deleted() = 0;
    ProbeThread::destroyed() = 0;
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(never, nullptr);
    std::atomic<bool> inHandler{false};
    Recorder recorder;
    recorder.onEvent = [&](IKivEvent*) {
      inHandler = true;
      WaitForSingleObject(never, INFINITE);
      return OMReactiveConsumed;
    };
    auto* thread = new ProbeThread;
    thread->start(true);
    post(*thread, new CountedEvent(1, &recorder));
    ASSERT_TRUE(eventually([&] { return inHandler.load(); }));
    if (byDestroyAll) {
      EXPECT_EQ(OMThread::destroyAllThreads(), nullptr);
    } else {
      delete thread;
    }
    EXPECT_EQ(ProbeThread::destroyed(), 1);
    EXPECT_EQ(CountedEvent::deleted(), 1);
    CloseHandle(never);
  }
}

// Refusals: no event, a full queue that cannot grow. The caller keeps a
// refused event.
TEST_F(ThreadTest, RefusedPostsLeaveTheEventWithTheCaller) {
  auto* thread = new ProbeThread(2, false);
  EXPECT_FALSE(post(*thread, nullptr));
  std::vector<OMEvent> events(5, OMEvent(1, nullptr));
  int accepted = 0;
  for (OMEvent& event : events) {
    event.setDeleteWhenConsumed(false);
    if (post(*thread, &event)) ++accepted;
  }
  EXPECT_GE(accepted, 1);
  EXPECT_LT(accepted, 5);
  EXPECT_TRUE(thread->getEventQueue().isFull());
  delete thread;  // never started: ended from here, its queue dropped
  EXPECT_EQ(ProbeThread::destroyed(), 1);
}

TEST_F(ThreadTest, CopyIntoListsQueuedEventsNewestFirstWithoutTakingThem) {
  OMThread thread(true);
  OMEvent first(1, nullptr);
  OMEvent second(2, nullptr);
  post(thread, &first);
  post(thread, &second);
  OMList<OMEvent*> list;
  list.append(&first);
  thread.getEventQueue().copyInto(list);
  ASSERT_EQ(list.getCount(), 2);
  EXPECT_EQ(list.itemAtIndex(0), &second);
  EXPECT_EQ(list.itemAtIndex(1), &first);
  EXPECT_EQ(thread.getEventQueue().get(), &first);
  EXPECT_EQ(thread.getEventQueue().get(), &second);
  EXPECT_EQ(thread.getEventQueue().get(), nullptr);
}

}  // namespace
