// Reactive objects: sending, the step and its result codes, null transitions,
// start behaviour and the three ways of ending.
//
// Most tests drive a thread that was created and never started: the test
// itself takes events from its queue and dispatches them exactly as the
// thread's loop does, so every step is deterministic. The last tests run a
// real dispatch loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "om_event.h"
#include "om_framework.h"
#include "om_main_thread.h"
#include "om_protected.h"
#include "om_reactive.h"
#include "om_thread.h"
#include "om_timeout.h"
#include "om_timer_manager.h"
#include "omos_event_generation_params.h"

namespace {

constexpr std::int16_t evA = 1;
constexpr std::int16_t evB = 2;

// An application event that reports its deletion.
class TracedEvent : public OMEvent {
 public:
  TracedEvent(std::int16_t id, bool* deleted) : OMEvent(id, nullptr), deleted_(deleted) {}
  ~TracedEvent() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }

 private:
  bool* deleted_;
};

// A reactive whose statechart is scripted by the test. It records what its
// statechart saw and reports its own deletion.
class Probe : public OMReactive {
 public:
  explicit Probe(OMThread* thread, bool* deleted = nullptr)
      : OMReactive(thread), deleted_(deleted) {}
  ~Probe() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }

  void enterDefaultState() override {
    ++entries;
    if (onEnter) onEnter(*this);
  }
  int dispatchToStatechart() override {
    const IKivEvent* event = getCurrentEvent();
    seen.push_back(event == nullptr ? 0 : event->getId());
    return onDispatch ? onDispatch(*this) : 1;
  }
  void eventNotConsumed(IKivEvent* event, bool offered) override {
    notConsumed.push_back({event == nullptr ? 0 : event->getId(), offered});
  }

  int entries = 0;
  std::vector<std::int16_t> seen;  // identifiers the statechart was offered
  std::vector<std::pair<std::int16_t, bool>> notConsumed;
  std::function<void(Probe&)> onEnter;
  std::function<int(Probe&)> onDispatch;

 private:
  bool* deleted_;
};

// A thread that never runs: its queue is filled by sends and emptied by the
// test through the same steps as the dispatch loop.
class PumpedThread {
 public:
  PumpedThread() : thread_(new OMThread("pumped", 0, 0, 16, true)) {}
  ~PumpedThread() { delete thread_; }
  OMThread* get() { return thread_; }

  // One loop step: take, dispatch, terminate on 3. Answers the result code,
  // or -1 when the queue is empty.
  int pumpOne() {
    OMEvent* event = thread_->getEventQueue().get();
    if (event == nullptr) return -1;
    IKivReactive* destination = event->getDestination();
    const int result = thread_->dispatchEvent(event);
    if (result == OMReactiveTerminateRequested && destination != nullptr) {
      destination->terminate();
    }
    return result;
  }
  // The result codes of everything queued until the queue is empty.
  std::vector<int> pumpAll() {
    std::vector<int> results;
    for (int r = pumpOne(); r != -1; r = pumpOne()) results.push_back(r);
    return results;
  }
  // The identifiers queued now, oldest first (taken and put back).
  std::vector<std::int16_t> queuedIds() {
    std::vector<OMEvent*> events;
    for (OMEvent* e = thread_->getEventQueue().get(); e != nullptr;
         e = thread_->getEventQueue().get()) {
      events.push_back(e);
    }
    std::vector<std::int16_t> ids;
    for (OMEvent* e : events) {
      ids.push_back(e->getId());
      thread_->getEventQueue().put(e, OMOSEventGenerationParams());
    }
    return ids;
  }

 private:
  OMThread* thread_;
};

class ReactiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OMFramework::setNullTransitionLimit(100);
    OMReactive::setGlobalDeleteImmediately(false);
    OMReactive::setGlobalRestartAllowed(false);
  }
  void TearDown() override { SetUp(); }

  PumpedThread thread;
};

std::string capturedStderr(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(ReactiveTest, WithoutThreadLandsOnTheMainThread) {
  auto* reactive = new OMReactive(nullptr);
  EXPECT_NE(reactive->getThread(), nullptr);
  EXPECT_EQ(reactive->getThread(), OMMainThread::getMainThread(false));
  EXPECT_FALSE(reactive->isThreadOwner());
  EXPECT_TRUE(reactive->isDeleteOnTerminate());
  EXPECT_EQ(reactive->getStatus(), OMReactive::deleteOnTerminateBit);
  delete reactive;

  auto* bound = new OMReactive(thread.get());
  EXPECT_EQ(bound->getThread(), thread.get());
  EXPECT_FALSE(bound->isThreadOwner());
  // Binding the same thread again leaves ownership alone; another thread
  // takes the new ownership.
  bound->bindThread(thread.get(), true);
  EXPECT_FALSE(bound->isThreadOwner());
  delete bound;
}

TEST_F(ReactiveTest, SendQueuesWithDestinationAndStepAnswersTheStatechart) {
  Probe probe(thread.get());
  probe.onDispatch = [](Probe& p) { return p.currentEventHasId(evA) ? 1 : 0; };
  bool aDeleted = false;
  bool bDeleted = false;
  auto* a = new TracedEvent(evA, &aDeleted);
  auto* b = new TracedEvent(evB, &bDeleted);
  ASSERT_TRUE(probe.send(a));
  ASSERT_TRUE(probe.send(b, OMOSEventGenerationParams(true)));
  EXPECT_EQ(a->getDestination(), &probe);
  EXPECT_EQ(thread.pumpAll(), (std::vector<int>{1, 0}));
  EXPECT_EQ(probe.seen, (std::vector<std::int16_t>{evA, evB}));
  // Only the event the statechart did not take is reported, as offered.
  EXPECT_EQ(probe.notConsumed, (std::vector<std::pair<std::int16_t, bool>>{{evB, true}}));
  EXPECT_TRUE(aDeleted && bDeleted);  // the thread consumed both
  EXPECT_EQ(probe.getCurrentEvent(), nullptr);
  EXPECT_FALSE(probe.isBusy());
}

TEST_F(ReactiveTest, RefusedSendsConsumeTheEvent) {
  Probe probe(thread.get());
  EXPECT_FALSE(probe.send(nullptr));

  struct Case {
    const char* what;
    std::function<void(Probe&)> prepare;
  };
  const std::vector<Case> cases = {
      {"no thread", [](Probe& p) { p.setThread(nullptr); }},
      {"being destroyed", [](Probe& p) { p.setBeingDestroyed(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool deleted = false;
    Probe target(thread.get());
    c.prepare(target);
    EXPECT_FALSE(target.send(new TracedEvent(evA, &deleted)));
    EXPECT_TRUE(deleted);
    // An event that is not deleted when consumed survives the refusal.
    OMEvent kept(evA, nullptr);
    kept.setDeleteWhenConsumed(false);
    EXPECT_FALSE(target.send(&kept));
  }
  EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{});

  // A thread that no longer has a queue refuses as well.
  PumpedThread gone;
  Probe orphan(gone.get());
  gone.get()->cleanUp();
  bool deleted = false;
  EXPECT_FALSE(orphan.send(new TracedEvent(evA, &deleted)));
  EXPECT_TRUE(deleted);
}

TEST_F(ReactiveTest, TerminationEventIsAdmittedWhileBeingDestroyed) {
  Probe probe(thread.get());
  probe.setBeingDestroyed();
  OMReactiveTerminationEvent termination;
  EXPECT_TRUE(probe.send(&termination));
  EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{OMReactiveTerminationEventId});
  probe.setDeleteOnTerminate(false);  // the foreign event must not delete a stack object
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{OMReactiveAbsorbed});
}

TEST_F(ReactiveTest, EventDuringAStepIsNotConsumed) {
  Probe probe(thread.get());
  OMEvent inner(evB, nullptr);
  inner.setDeleteWhenConsumed(false);
  probe.onDispatch = [&inner](Probe& p) {
    if (p.currentEventHasId(evA)) p.handleEventNow(&inner);
    return 1;
  };
  ASSERT_TRUE(probe.send(new OMEvent(evA, nullptr)));
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{1});
  EXPECT_EQ(probe.seen, std::vector<std::int16_t>{evA});
  EXPECT_EQ(probe.notConsumed, (std::vector<std::pair<std::int16_t, bool>>{{evB, false}}));
  EXPECT_TRUE(inner.isSynchronous());
}

TEST_F(ReactiveTest, StartBehaviourRunsPendingNullTransitionsOnTheThread) {
  Probe probe(thread.get());
  int nullSteps = 0;
  probe.onEnter = [](Probe& p) { p.incrementNullConfigs(); };
  probe.onDispatch = [&nullSteps](Probe& p) {
    if (p.currentEventHasId(OMNullEventId) && ++nullSteps == 3) p.decrementNullConfigs();
    return 1;
  };
  EXPECT_TRUE(probe.startBehavior());
  EXPECT_EQ(probe.entries, 1);
  EXPECT_TRUE(probe.hasPendingNullTransitions());
  EXPECT_TRUE(probe.seen.empty());  // nothing runs in the caller
  EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{OMStartBehaviorEventId});

  EXPECT_EQ(thread.pumpAll(), std::vector<int>{OMReactiveConsumed});
  EXPECT_FALSE(probe.hasPendingNullTransitions());
  EXPECT_FALSE(probe.hasActiveNullConfigs());
  // Three null steps, and the start event itself never reached the statechart.
  EXPECT_EQ(probe.seen, (std::vector<std::int16_t>{OMNullEventId, OMNullEventId, OMNullEventId}));
  EXPECT_TRUE(probe.notConsumed.empty());

  // Started once: no second entry without restarting, nothing queued.
  EXPECT_TRUE(probe.startBehavior());
  EXPECT_EQ(probe.entries, 1);
  probe.setRestartAllowed(true);
  probe.onEnter = nullptr;
  EXPECT_TRUE(probe.startBehavior());
  EXPECT_EQ(probe.entries, 2);
  probe.setRestartAllowed(false);
  OMReactive::setGlobalRestartAllowed(true);
  EXPECT_TRUE(probe.startBehavior());
  EXPECT_EQ(probe.entries, 3);
  EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{});
}

// The statechart's null transitions never settle, or settle after `settleAfter`
// steps; the event's own step adds one null configuration.
struct NullLoopCase {
  const char* name;
  std::int32_t limit;
  int settleAfter;  // 0: never
  int expectedSteps;
  bool expectMessage;
};

void PrintTo(const NullLoopCase& c, std::ostream* os) { *os << c.name; }

class NullTransitionLimitTest : public ReactiveTest,
                                public ::testing::WithParamInterface<NullLoopCase> {};

TEST_P(NullTransitionLimitTest, StopsAtTheLimitOrWhenSettled) {
  const NullLoopCase c = GetParam();
  OMFramework::setNullTransitionLimit(c.limit);
  Probe probe(thread.get());
  int nullSteps = 0;
  probe.onDispatch = [&nullSteps, c](Probe& p) {
    if (p.currentEventHasId(evA)) {
      p.incrementNullConfigs();
    } else if (p.currentEventHasId(OMNullEventId)) {
      ++nullSteps;
      if (c.settleAfter != 0 && nullSteps == c.settleAfter) p.decrementNullConfigs();
    }
    return 1;
  };
  ASSERT_TRUE(probe.send(new OMEvent(evA, nullptr)));
  const std::uint32_t flags = probe.getStatus() & ~OMReactive::nullConfigsMask;
  const std::string err = capturedStderr([&] { EXPECT_EQ(thread.pumpAll(), std::vector<int>{1}); });
  EXPECT_EQ(nullSteps, c.expectedSteps);
  EXPECT_EQ(err, c.expectMessage ? "Exception - Infinite Loop of null transitions found\n" : "");
  EXPECT_FALSE(probe.hasActiveNullConfigs());
  EXPECT_EQ(probe.getStatus() & ~OMReactive::nullConfigsMask, flags);
  EXPECT_EQ(probe.getCurrentEvent(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Limits, NullTransitionLimitTest,
                         ::testing::Values(NullLoopCase{"Limit100NeverSettles", 100, 0, 100, true},
                                           NullLoopCase{"Limit100SettlesAtTheLimit", 100, 100, 100,
                                                        false},
                                           NullLoopCase{"Limit3NeverSettles", 3, 0, 3, true},
                                           NullLoopCase{"NoLimitAtZero", 0, 250, 250, false},
                                           NullLoopCase{"NoLimitBelowZero", -1, 250, 250, false}),
                         [](const ::testing::TestParamInfo<NullLoopCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(ReactiveTest, NullLoopEndsWhenTheStatechartTakesNothingOrTheObjectIsDestroyed) {
  OMFramework::setNullTransitionLimit(0);
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "being destroyed" : "nothing taken");
    Probe probe(thread.get());
    int nullSteps = 0;
    probe.onDispatch = [&nullSteps, destroy](Probe& p) {
      if (p.currentEventHasId(evA)) {
        p.incrementNullConfigs();
        return 1;
      }
      if (++nullSteps == 5) {
        if (!destroy) return 0;
        p.setBeingDestroyed();
      }
      return 1;
    };
    ASSERT_TRUE(probe.send(new OMEvent(evA, nullptr)));
    EXPECT_EQ(capturedStderr([&] { thread.pumpAll(); }), "");
    EXPECT_EQ(nullSteps, 5);
    EXPECT_TRUE(probe.hasActiveNullConfigs());  // left where the statechart stopped
    probe.setDeleteOnTerminate(false);
  }
}

TEST_F(ReactiveTest, NullConfigCountNeverTouchesTheFlags) {
  Probe probe(thread.get());
  const std::uint32_t flags = OMReactive::deleteOnTerminateBit | OMReactive::behaviorStartedBit;
  probe.setStatus(flags | 0xffffu);
  EXPECT_EQ(capturedStderr([&] { probe.incrementNullConfigs(); }),
            "overflow in OMReactive too many active Null Configs\n");
  EXPECT_EQ(probe.getStatus(), flags | 0xffffu);
  probe.decrementNullConfigs();
  EXPECT_EQ(probe.getStatus(), flags | 0xfffeu);

  probe.setStatus(flags);
  EXPECT_EQ(capturedStderr([&] { probe.decrementNullConfigs(); }),
            "underflow in OMReactive less then 0 Null Configs\n");
  EXPECT_EQ(probe.getStatus(), flags);
  probe.incrementNullConfigs();
  EXPECT_EQ(probe.getStatus(), flags | 1u);
}

TEST_F(ReactiveTest, TerminationRequestedWithinAStep) {
  // The requesting event is still processed and answers 3; the loop then
  // terminates the object (deferred: two passes of its termination event).
  bool deleted = false;
  auto* probe = new Probe(thread.get(), &deleted);
  probe->onDispatch = [](Probe& p) {
    if (p.currentEventHasId(evA)) p.requestTermination();
    return 1;
  };
  bool lateDeleted = false;
  ASSERT_TRUE(probe->send(new OMEvent(evA, nullptr)));
  ASSERT_TRUE(probe->send(new OMEvent(evB, nullptr)));
  EXPECT_EQ(thread.pumpOne(), OMReactiveTerminateRequested);
  EXPECT_EQ(probe->seen, std::vector<std::int16_t>{evA});
  EXPECT_TRUE(probe->isBeingDestroyed());
  EXPECT_EQ(thread.queuedIds(), (std::vector<std::int16_t>{evB, OMReactiveTerminationEventId}));
  // evB is absorbed; the first arrival of the termination event puts it back
  // once; sends are refused meanwhile; the second arrival deletes the object.
  EXPECT_EQ(thread.pumpOne(), OMReactiveAbsorbed);
  EXPECT_EQ(thread.pumpOne(), OMReactiveAbsorbed);
  EXPECT_TRUE(probe->isTerminationEventResent());
  EXPECT_FALSE(probe->send(new TracedEvent(evA, &lateDeleted)));
  EXPECT_TRUE(lateDeleted);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(thread.pumpOne(), OMReactiveAbsorbed);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(thread.pumpOne(), -1);
}

TEST_F(ReactiveTest, TerminationRequestedBetweenEvents) {
  // With delete on terminate the next event answers 1 unprocessed and does
  // not terminate the object.
  Probe probe(thread.get());
  probe.requestTermination();
  ASSERT_TRUE(probe.send(new OMEvent(evA, nullptr)));
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{OMReactiveConsumed});
  EXPECT_TRUE(probe.seen.empty());
  EXPECT_FALSE(probe.isBeingDestroyed());

  // Without it the event is processed and answers 3; the object then stays,
  // absorbing events, for its owner to delete.
  bool deleted = false;
  auto* kept = new Probe(thread.get(), &deleted);
  kept->setDeleteOnTerminate(false);
  kept->requestTermination();
  ASSERT_TRUE(kept->send(new OMEvent(evA, nullptr)));
  EXPECT_EQ(thread.pumpOne(), OMReactiveTerminateRequested);
  EXPECT_EQ(kept->seen, std::vector<std::int16_t>{evA});
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{OMReactiveAbsorbed});  // its termination event
  EXPECT_FALSE(deleted);
  delete kept;
}

TEST_F(ReactiveTest, OwnerDeletesBeforeTheTerminationEventComesUp) {
  // The queued termination event and an older event for the object must be
  // dropped, not handed to the deleted object.
  bool deleted = false;
  auto* kept = new Probe(thread.get(), &deleted);
  kept->setDeleteOnTerminate(false);
  bool pendingDeleted = false;
  ASSERT_TRUE(kept->send(new TracedEvent(evA, &pendingDeleted)));
  kept->terminate();
  EXPECT_EQ(thread.queuedIds(), (std::vector<std::int16_t>{evA, OMReactiveTerminationEventId}));
  delete kept;
  EXPECT_TRUE(deleted);
  EXPECT_EQ(thread.queuedIds(),
            (std::vector<std::int16_t>{OMCancelledEventId, OMCancelledEventId}));
  EXPECT_EQ(thread.pumpAll(), (std::vector<int>{0, 0}));
  EXPECT_TRUE(pendingDeleted);
}

TEST_F(ReactiveTest, TerminationRequestedWhileStartingWithNullTransitions) {
  // startBehavior queues the start event and then terminates: the same event,
  // now the termination event, is queued twice and then put back once. The
  // object goes at the second arrival; the entry left behind is dropped.
  bool deleted = false;
  auto* probe = new Probe(thread.get(), &deleted);
  probe->onEnter = [](Probe& p) {
    p.incrementNullConfigs();
    p.requestTermination();
  };
  EXPECT_FALSE(probe->startBehavior());
  EXPECT_EQ(thread.queuedIds(), (std::vector<std::int16_t>{OMReactiveTerminationEventId,
                                                           OMReactiveTerminationEventId}));
  EXPECT_EQ(thread.pumpOne(), OMReactiveAbsorbed);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(thread.pumpOne(), OMReactiveAbsorbed);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{OMCancelledEventId});
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{0});
}

TEST_F(ReactiveTest, StartBehaviourOnAnObjectBeingDestroyed) {
  Probe probe(thread.get());
  probe.setBeingDestroyed();
  EXPECT_FALSE(probe.startBehavior());
  EXPECT_EQ(probe.entries, 0);
}

TEST_F(ReactiveTest, StartedObjectStillHonoursATerminationRequest) {
  bool deleted = false;
  auto* probe = new Probe(thread.get(), &deleted);
  EXPECT_TRUE(probe->startBehavior());
  probe->requestTermination();
  EXPECT_FALSE(probe->startBehavior());
  EXPECT_EQ(probe->entries, 1);
  EXPECT_TRUE(probe->isBeingDestroyed());
  EXPECT_EQ(thread.pumpAll(), (std::vector<int>{OMReactiveAbsorbed, OMReactiveAbsorbed}));
  EXPECT_TRUE(deleted);
}

TEST_F(ReactiveTest, ImmediateDeletion) {
  for (const bool global : {false, true}) {
    SCOPED_TRACE(global ? "process-wide switch" : "object flag");
    OMReactive::setGlobalDeleteImmediately(global);
    bool deleted = false;
    auto* probe = new Probe(thread.get(), &deleted);
    probe->setDeleteImmediately(!global);
    EXPECT_TRUE(probe->shouldDeleteImmediately());
    probe->onDispatch = [](Probe& p) {
      if (p.currentEventHasId(evA)) p.requestTermination();
      return 1;
    };
    bool laterDeleted = false;
    ASSERT_TRUE(probe->send(new OMEvent(evA, nullptr)));
    ASSERT_TRUE(probe->send(new TracedEvent(evB, &laterDeleted)));
    EXPECT_EQ(thread.pumpOne(), OMReactiveTerminateRequested);
    EXPECT_TRUE(deleted);
    // The event still queued for it was marked cancelled and is dropped.
    EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{OMCancelledEventId});
    EXPECT_EQ(thread.pumpAll(), std::vector<int>{0});
    EXPECT_TRUE(laterDeleted);
  }

  // Without delete on terminate the object stays and absorbs events.
  OMReactive::setGlobalDeleteImmediately(true);
  Probe kept(thread.get());
  kept.setDeleteOnTerminate(false);
  kept.terminate();
  EXPECT_TRUE(kept.isBeingDestroyed());
  EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{});
  EXPECT_EQ(kept.handleEvent(nullptr), OMReactiveAbsorbed);
}

TEST_F(ReactiveTest, ImmediateDeletionWhileTheStartEventIsQueued) {
  OMReactive::setGlobalDeleteImmediately(true);
  bool deleted = false;
  auto* probe = new Probe(thread.get(), &deleted);
  probe->onEnter = [](Probe& p) {
    p.incrementNullConfigs();
    p.requestTermination();
  };
  EXPECT_FALSE(probe->startBehavior());
  EXPECT_TRUE(deleted);
  EXPECT_EQ(thread.queuedIds(), std::vector<std::int16_t>{OMCancelledEventId});
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{0});
}

TEST_F(ReactiveTest, HandleEventNowProcessesInTheCallerAndDeletesOnTermination) {
  OMProtected guard;
  bool deleted = false;
  auto* probe = new Probe(thread.get(), &deleted);
  probe->setGuard(&guard);
  OMEvent now(evA, nullptr);
  now.setDeleteWhenConsumed(false);
  probe->handleEventNow(&now);
  EXPECT_TRUE(now.isSynchronous());
  EXPECT_EQ(probe->seen, std::vector<std::int16_t>{evA});
  probe->handleEventNow(nullptr);  // nothing to do

  bool queuedDeleted = false;
  ASSERT_TRUE(probe->send(new TracedEvent(evB, &queuedDeleted)));
  probe->requestTermination();
  probe->handleEventNow(&now);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{0});  // dropped, not delivered
  EXPECT_TRUE(queuedDeleted);
}

// Another thread that asks for the guard during the step gets it only after
// the step. It tells when it is at the lock, and the step then gives it time
// to get through: certain to wait with the guard held, it goes through
// without one as soon as it runs.
TEST_F(ReactiveTest, GuardIsHeldAroundTheStep) {
  OMProtected guard;
  Probe probe(thread.get());
  probe.setGuard(&guard);
  std::atomic<int> order{0};
  std::atomic<bool> atLock{false};
  int lockedAt = 0;
  int stepEndedAt = 0;
  std::thread other;
  probe.onDispatch = [&](Probe&) {
    other = std::thread([&] {
      atLock = true;
      guard.lock();
      lockedAt = ++order;
      guard.unlock();
    });
    EXPECT_TRUE(kiv::test::eventually([&] { return atLock.load(); }));
    kiv::test::eventually([&] { return order.load() != 0; }, std::chrono::milliseconds(100));
    stepEndedAt = ++order;
    return 1;
  };
  ASSERT_TRUE(probe.send(new OMEvent(evA, nullptr)));
  EXPECT_EQ(thread.pumpAll(), std::vector<int>{1});
  other.join();
  EXPECT_EQ(stepEndedAt, 1);
  EXPECT_EQ(lockedAt, 2);
}

TEST_F(ReactiveTest, ThreadSettingsReachTheThread) {
  OMThread* own = new OMThread("own", 0, 0, 16, true);
  Probe probe(nullptr);
  probe.bindThread(own, true);
  EXPECT_TRUE(probe.isThreadOwner());
  probe.setThreadGuarded(true);
  EXPECT_TRUE(own->isGuarded());
  probe.setThreadGuarded(false);  // the object's flag stays set
  EXPECT_TRUE(probe.isThreadGuarded());
  EXPECT_FALSE(own->isGuarded());
  probe.setDeleteOnTerminate(false);
  EXPECT_FALSE(own->isDeleteOnEnd());
  // Terminating an object that owns its thread stops the thread.
  probe.terminate();
  EXPECT_FALSE(own->isAcceptingEvents());
  EXPECT_TRUE(probe.isBeingDestroyed());
  delete own;
  probe.setThread(nullptr);
}

TEST_F(ReactiveTest, TimeoutsNeedATimerManager) {
  Probe probe(thread.get());
  OMTimeout* timeout = nullptr;
  EXPECT_EQ(capturedStderr([&] { timeout = probe.addTimeout(100, 7); }), "");
  EXPECT_EQ(timeout, nullptr);
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
}

// A reactive that records the timeouts which die while naming it.
class TimeoutProbe : public Probe {
 public:
  using Probe::Probe;
  bool onTimeoutGone(OMTimeout* timeout) override {
    gone.push_back(timeout);
    return OMReactive::onTimeoutGone(timeout);
  }
  std::vector<OMTimeout*> gone;
};

TEST_F(ReactiveTest, TimeoutsGoToTheTimerManagerOrAreLost) {
  // A manager without a running clock that holds one pending timeout.
  OMTimerManager* manager = OMTimerManager::getInstance(100, 1, true, true);
  ASSERT_NE(manager, nullptr);
  TimeoutProbe probe(thread.get());
  OMTimeout* first = probe.addTimeout(250, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getDestination(), &probe);
  EXPECT_EQ(first->getDelay(), 250);
  EXPECT_EQ(manager->getHeap().getCount(), 1);

  OMTimeout* second = first;
  EXPECT_EQ(capturedStderr([&] { second = probe.addTimeout(100, 4); }),
            "Could not create timeout. It is lost\n");
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(probe.gone.size(), 1u);  // the refused one was deleted while naming the object
  EXPECT_NE(probe.gone.front(), first);

  OMTimeout* held = first;
  probe.cancelTimeoutRef(held);
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(first->isCanceled());
  probe.cancelTimeoutRef(held);  // nothing referenced: nothing to do
}

// A timeout already queued for an object that is then deleted (sent to it, or
// fired into its queue) is dropped later without naming the deleted object.
TEST_F(ReactiveTest, TimeoutQueuedForADeletedObjectNamesNobody) {
  OMTimeout::setPoolBlockSize(4);
  for (const bool immediate : {false, true}) {
    SCOPED_TRACE(immediate ? "immediate deletion" : "deleted by its owner");
    auto* probe = new TimeoutProbe(thread.get());
    probe->setDeleteImmediately(immediate);
    probe->onDispatch = [](Probe& p) {
      p.requestTermination();
      return 1;
    };
    OMTimeout* timeout = new OMTimeout(probe, 10, 0);
    ASSERT_NE(timeout, nullptr);
    ASSERT_TRUE(probe->send(new OMEvent(evA, nullptr)));
    ASSERT_TRUE(probe->send(timeout));
    if (immediate) {
      EXPECT_EQ(thread.pumpOne(), OMReactiveTerminateRequested);
    } else {
      delete probe;
    }
    EXPECT_EQ(thread.queuedIds().back(), OMCancelledEventId);
    EXPECT_EQ(timeout->getDestination(), nullptr);
    thread.pumpAll();
  }
}

// Real dispatch loop: senders on several threads, then the object asks to end
// and its thread deletes it through the deferred protocol.
TEST(ReactiveLoopTest, ConcurrentSendersThenDeferredTermination) {
  constexpr int senders = 4;
  constexpr int perSender = 200;
  auto* loop = new OMThread("loop", 0, 0, 16, true);
  std::atomic<int> processed{0};
  std::atomic<bool> deleted{false};

  class Counter : public OMReactive {
   public:
    Counter(OMThread* t, std::atomic<int>& n, std::atomic<bool>& d) : OMReactive(t), n_(n), d_(d) {}
    ~Counter() override { d_ = true; }
    int dispatchToStatechart() override {
      if (currentEventHasId(evB)) {
        requestTermination();
      } else {
        ++n_;
      }
      return 1;
    }

   private:
    std::atomic<int>& n_;
    std::atomic<bool>& d_;
  };

  auto* counter = new Counter(loop, processed, deleted);
  loop->start(true);
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([counter] {
      for (int i = 0; i < perSender; ++i) counter->send(new OMEvent(evA, nullptr));
    });
  }
  for (std::thread& t : threads) t.join();
  counter->send(new OMEvent(evB, nullptr));
  EXPECT_TRUE(kiv::test::eventually([&] { return deleted.load(); }));
  EXPECT_EQ(processed.load(), senders * perSender);
  // Cleaning the thread up from here ends it where it waits for events.
  delete loop;
}

}  // namespace

namespace {

// Real timer: a timeout set from the test thread and one set by the object
// itself on its own thread both arrive from the timer context as steps; the
// second step ends the object on its thread.
TEST(ReactiveLoopTest, TimeoutsArriveFromTheTimerContext) {
  ASSERT_NE(OMTimerManager::createTimerManager(10, 100, true), nullptr);
  auto* loop = new OMThread("loop", 0, 0, 16, true);
  std::atomic<int> arrived{0};
  std::atomic<bool> deleted{false};

  class Waiter : public OMReactive {
   public:
    Waiter(OMThread* t, std::atomic<int>& n, std::atomic<bool>& d) : OMReactive(t), n_(n), d_(d) {}
    ~Waiter() override { d_ = true; }
    int dispatchToStatechart() override {
      if (!currentEventHasId(OMTimeoutEventId)) return 0;
      if (++n_ == 1) {
        if (addTimeout(20, 0) == nullptr) n_ = -1000;
      } else {
        requestTermination();
      }
      return 1;
    }

   private:
    std::atomic<int>& n_;
    std::atomic<bool>& d_;
  };

  auto* waiter = new Waiter(loop, arrived, deleted);
  loop->start(true);
  ASSERT_NE(waiter->addTimeout(30, 0), nullptr);
  EXPECT_TRUE(kiv::test::eventually([&] { return deleted.load(); }));
  EXPECT_EQ(arrived.load(), 2);
  OMTimerManager::shutdownInstance();
  delete loop;
}

}  // namespace
