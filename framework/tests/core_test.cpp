// Simulated processor-time sharing: the request list's arithmetic, the
// core's statechart driven step by step on a simulated clock, and a request
// through the timer manager with the core on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "om_core.h"
#include "om_event.h"
#include "om_framework.h"
#include "om_main_thread.h"
#include "om_thread_manager.h"
#include "om_timeout.h"
#include "om_timer_manager.h"
#include "omos.h"

namespace {

// An event flag that records the order in which flags are signalled.
struct RecordingFlag : OMOSEventFlag {
  RecordingFlag(std::vector<int>& log, int name) : log_(log), name_(name) {}
  void* getHandle() override { return nullptr; }
  void reset() override {}
  void signal() override { log_.push_back(name_); }
  void wait(std::int32_t) override {}

 private:
  std::vector<int>& log_;
  int name_;
};

using List = OMCore::TimeReqList;

TEST(CoreRequests, SlicesAndSharesFollowProcessorSharing) {
  std::vector<int> signalled;
  RecordingFlag a(signalled, 1), b(signalled, 2), c(signalled, 3);
  List list;
  EXPECT_EQ(list.nextSlice(), 0xFFFFFFFFu);
  list.add(&a, 30);
  list.add(&b, 50);
  EXPECT_EQ(list.nextSlice(), 60u);  // 30 for each of two
  list.consume(60);
  EXPECT_EQ(signalled, std::vector<int>{1});
  EXPECT_EQ(list.nextSlice(), 20u);
  list.add(&c, 20);
  list.consume(41);                                   // shares of 20, the remainder dropped
  EXPECT_EQ(signalled, (std::vector<int>{1, 2, 3}));  // together, in arrival order
  EXPECT_TRUE(list.isEmpty());
}

TEST(CoreRequests, ZeroAndOvercomeRequestsComplete) {
  std::vector<int> signalled;
  RecordingFlag zero(signalled, 0), small(signalled, 10);
  List list;
  list.add(&zero, 0);
  EXPECT_EQ(list.nextSlice(), 0u);
  list.consume(0);
  EXPECT_EQ(signalled, std::vector<int>{0});
  list.add(&small, 10);
  list.consume(0xFFFFFF00u);  // far more than owed, e.g. across a clock wrap
  EXPECT_EQ(signalled, (std::vector<int>{0, 10}));
}

TEST(CoreRequests, PendingRequestsAreReleasedWithTheList) {
  std::vector<int> signalled;
  RecordingFlag a(signalled, 1);
  {
    List list;
    list.add(&a, 100);
  }
  EXPECT_EQ(signalled, std::vector<int>{1});
}

// A core whose thread never runs: the test hands it what its queue receives,
// as the thread would, and moves the simulated clock itself.
struct SteppedCore : ::testing::Test {
  void SetUp() override {
    manager = OMTimerManager::getInstance(100, 100, false, true);
    ASSERT_NE(manager, nullptr);
    ASSERT_FALSE(manager->isRealTime());
    core = new OMCore(mask);  // deleted with the thread manager at exit
    core->enterDefaultState();
  }
  // Dispatches everything queued for the core, then consumes it.
  void pump() {
    while (OMEvent* event = core->getOwnThread()->getEventQueue().get()) {
      core->handleEvent(event);
      event->consume();
    }
  }
  void request(RecordingFlag& flag, std::int32_t time) {
    ASSERT_TRUE(core->send(new evGetBusy(time, &flag)));
    pump();
  }
  void tick() {
    manager->tick();
    pump();
  }

  unsigned long int mask = 4;
  OMTimerManager* manager = nullptr;
  OMCore* core = nullptr;
  std::vector<int> signalled;
};

TEST_F(SteppedCore, OneRequestCompletesAfterExactlyItsTime) {
  RecordingFlag flag(signalled, 1);
  request(flag, 30);
  EXPECT_TRUE(core->isBusyState());
  tick();
  EXPECT_EQ(manager->getTime(), 30u);
  EXPECT_EQ(signalled, std::vector<int>{1});
  EXPECT_TRUE(core->isIdle());  // back through deciding
  EXPECT_EQ(core->getBusyTime(), 30u);
  EXPECT_EQ(OMThreadManager::findCore(mask), core);
}

TEST_F(SteppedCore, TwoRequestsAtOnceShareTheProcessor) {
  RecordingFlag a(signalled, 30), b(signalled, 50);
  request(a, 30);
  request(b, 50);
  tick();
  EXPECT_EQ(manager->getTime(), 60u);
  EXPECT_EQ(signalled, std::vector<int>{30});
  tick();
  EXPECT_EQ(manager->getTime(), 80u);
  EXPECT_EQ(signalled, (std::vector<int>{30, 50}));
  EXPECT_EQ(core->getBusyTime(), 80u);
  EXPECT_TRUE(core->isIdle());
}

TEST_F(SteppedCore, ArrivalDuringASliceChargesTheTimeSoFar) {
  RecordingFlag a(signalled, 100), b(signalled, 10);
  request(a, 100);
  manager->advanceTo(40);  // nothing due yet
  request(b, 10);          // a has 60 left; the new slice is 2 x 10
  tick();
  EXPECT_EQ(manager->getTime(), 60u);
  EXPECT_EQ(signalled, std::vector<int>{10});
  tick();
  EXPECT_EQ(manager->getTime(), 110u);
  EXPECT_EQ(signalled, (std::vector<int>{10, 100}));
  EXPECT_EQ(core->getBusyTime(), 110u);
}

TEST_F(SteppedCore, ZeroRequestCompletesAtTheEndOfAZeroSlice) {
  RecordingFlag flag(signalled, 0);
  request(flag, 0);
  tick();
  EXPECT_EQ(manager->getTime(), 0u);
  EXPECT_EQ(signalled, std::vector<int>{0});
  EXPECT_TRUE(core->isIdle());
}

TEST_F(SteppedCore, OtherTimeoutsAndEventsAreNotTaken) {
  RecordingFlag flag(signalled, 1);
  request(flag, 30);
  OMTimeout* other = new OMTimeout(core, 5, 0);
  EXPECT_EQ(core->handleEvent(other), 0);
  EXPECT_TRUE(core->isBusyState());
  delete other;  // tells the core, which keeps its slice
  OMEvent* plain = new OMEvent(7, core);
  EXPECT_EQ(core->handleEvent(plain), 0);
  plain->consume();
  tick();
  EXPECT_EQ(signalled, std::vector<int>{1});
}

// When no slice timeout can be had (the timer manager's heap is full) the
// requester is released rather than left waiting for a slice that never ends.
TEST_F(SteppedCore, RequestIsReleasedWhenNoSliceCanBeTimed) {
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(manager->insert(new OMTimeout(nullptr, 1000000, 0)));
  RecordingFlag flag(signalled, 1);
  ::testing::internal::CaptureStderr();
  request(flag, 30);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not create timeout. It is lost\n");
  EXPECT_EQ(signalled, std::vector<int>{1});
  EXPECT_TRUE(core->isIdle());
}

// The whole road: the calling thread (the main thread) gets a core of its
// own, whose thread grants it simulated time that the idle timer advances.
TEST(OMCore, RequestThroughTheTimerManagerBlocksForSimulatedTime) {
  OMTimerManager* manager = OMTimerManager::createTimerManager(100, 100, false);
  ASSERT_NE(manager, nullptr);
  OMThread* main = OMMainThread::getMainThread(true);
  ASSERT_NE(main, nullptr);
  const std::uint32_t before = manager->getTime();
  manager->requestCpuTime(30, 0, nullptr);
  const std::uint32_t after = manager->getTime();
  // This thread counts as busy again now, so the clock stays.
  EXPECT_EQ(after - before, 30u);
  ASSERT_NE(main->getCore(), nullptr);
  EXPECT_EQ(main->getCore()->getBusyTime(), 30u);
  manager->busyDecrement();
  manager->requestCpuTime(20, 0, main);
  EXPECT_EQ(main->getCore()->getBusyTime(), 50u);
  manager->busyDecrement();
  OMTimerManager::shutdownInstance();
}

}  // namespace
