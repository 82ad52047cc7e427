// The timer manager: scheduling, delivery order, the clock and its wrap,
// simulated time, the full heap, and its life from creation to shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "om_container_iterator.h"
#include "om_framework.h"
#include "om_timeout.h"
#include "om_timer_factory.h"
#include "om_timer_manager.h"
#include "omos.h"
#include "timer_test_support.h"
#include "win32_api.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A manager of its own, driven by calling tick() (no guards, no timer).
struct ManualManager : ::testing::Test {
  OMTimerManager manager{100, 100, true};
  RecordingReactive reactive;

  bool insert(std::int32_t delay, int tag, bool cancel = false) {
    OMTimeout* timeout = makeTimeout(&reactive, delay, tag);
    if (cancel) timeout->cancel();
    const bool inserted = manager.insert(timeout);
    if (!inserted) delete timeout;
    return inserted;
  }
};

TEST_F(ManualManager, EqualDueTimesComeOutInHeapOrder) {
  struct Case {
    int count;
    std::vector<int> order;
  };
  for (const Case& c : {Case{3, {1, 3, 2}}, Case{4, {1, 4, 3, 2}}, Case{5, {1, 5, 4, 3, 2}}}) {
    reactive.tags.clear();
    for (int tag = 1; tag <= c.count; ++tag) ASSERT_TRUE(insert(50, tag));
    manager.tick();
    EXPECT_EQ(reactive.sentTags(), c.order) << c.count << " timeouts";
  }
}

TEST_F(ManualManager, DeliversInDueOrderRoundedUpToWholeTicks) {
  ASSERT_TRUE(insert(250, 250));
  ASSERT_TRUE(insert(0, 0));
  ASSERT_TRUE(insert(150, 150));  // later, but due earlier than 250
  std::vector<std::vector<int>> perTick;
  for (int i = 0; i < 3; ++i) {
    reactive.tags.clear();
    manager.tick();
    perTick.push_back(reactive.sentTags());
  }
  EXPECT_EQ(perTick, (std::vector<std::vector<int>>{{0}, {150}, {250}}));
  EXPECT_EQ(manager.getTime(), 300u);
  // Sent as a plain timeout, by the manager.
  ASSERT_EQ(reactive.ids.size(), 3u);
  EXPECT_EQ(reactive.ids[0], OMTimeoutEventId);
  EXPECT_EQ(reactive.senders[0], static_cast<void*>(&manager));
}

TEST_F(ManualManager, CancelledTimeoutIsConsumedWhenDueWithoutDelivery) {
  OMTimeout* timeout = makeTimeout(&reactive, 100, 1);
  ASSERT_TRUE(manager.insert(timeout));
  const std::int32_t freeBefore = OMTimeout::countFreeInPool();
  timeout->cancel();
  manager.tick();
  EXPECT_TRUE(reactive.sentTags().empty());
  EXPECT_EQ(reactive.goneCount(), 0u);
  EXPECT_TRUE(manager.getHeap().isEmpty());
  EXPECT_EQ(OMTimeout::countFreeInPool(), freeBefore + 1);
  // One that never had a destination goes back to the pool as well.
  ASSERT_TRUE(manager.insert(new OMTimeout(nullptr, 0, 0)));
  manager.tick();
  EXPECT_TRUE(manager.getHeap().isEmpty());
  EXPECT_EQ(OMTimeout::countFreeInPool(), freeBefore + 1);
}

TEST_F(ManualManager, ClockWrapsAt2To31ClearingBit31FromPendingDueTimes) {
  manager.setTime(0x80000000u - 50);
  ASSERT_TRUE(insert(500, 1));  // due at 2^31 + 450
  ASSERT_TRUE(insert(20, 2));   // due before the wrap
  manager.tick();               // clock 2^31 + 50 -> 50
  EXPECT_EQ(reactive.sentTags(), std::vector<int>{2});
  EXPECT_EQ(manager.getTime(), 50u);
  EXPECT_EQ(manager.getHeap().top()->getDueTime(), 450u);
  for (int i = 0; i < 3; ++i) manager.tick();
  EXPECT_EQ(reactive.sentTags().size(), 1u);
  manager.tick();  // the fourth tick brings the clock to 450
  EXPECT_EQ(reactive.sentTags(), (std::vector<int>{2, 1}));
  // setTime never sets bit 31.
  manager.setTime(0xFFFFFFFFu);
  EXPECT_EQ(manager.getTime(), 0x7FFFFFFFu);
}

TEST_F(ManualManager, FullHeapRefusesSilentlyUnlessCancelledOnesCanBePurged) {
  OMTimerManager small(100, 3, true);
  std::vector<OMTimeout*> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(makeTimeout(&reactive, 0, i));  // due at 0: live all the same
    ASSERT_TRUE(small.insert(pending.back()));
  }
  OMTimeout* extra = makeTimeout(&reactive, 10, 9);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(small.insert(extra));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(extra->getDueTime(), 10u);  // set even when refused

  pending[1]->cancel();
  EXPECT_TRUE(small.insert(extra));
  EXPECT_EQ(small.getHeap().getCount(), 3);
  // Only the cancelled one went; the live ones due at 0 were spared.
  EXPECT_EQ(reactive.goneCount(), 0u);
  small.tick();
  EXPECT_EQ(reactive.sentTags(), (std::vector<int>{0, 2, 9}));
}

TEST(OMHeap, OverflowIsReportedAndPositionsOutsideTheHeapGiveTheDummy) {
  OMHeap<IKivTimeout> heap(2);
  OMTimeout a, b, c;
  a.setDueTime(5);
  b.setDueTime(3);
  EXPECT_TRUE(heap.insert(&a));
  EXPECT_TRUE(heap.insert(&b));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(heap.insert(&c));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\n\nHeap overflow\n\n");
  EXPECT_EQ(heap.valueAt(0), nullptr);
  EXPECT_EQ(heap.valueAt(3), nullptr);
  std::vector<IKivTimeout*> walked;
  for (OMContainerIterator<IKivTimeout*> i(heap); i.value() != nullptr; i.advance()) {
    walked.push_back(i.value());
  }
  EXPECT_EQ(walked, (std::vector<IKivTimeout*>{&b, &a}));
  // No storage (a negative maximum): holds nothing, refuses everything.
  OMHeap<IKivTimeout> none(-5);
  EXPECT_EQ(none.getCapacity(), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(none.insert(&a));
  ::testing::internal::GetCapturedStderr();
}

TEST(OMHeap, RemovingFromTheMiddleKeepsTheHeapOrdered) {
  OMHeap<IKivTimeout> heap(20);
  std::vector<OMTimeout> timeouts(12);
  const std::uint32_t due[] = {40, 10, 70, 20, 90, 30, 60, 80, 50, 15, 65, 5};
  for (std::size_t i = 0; i < timeouts.size(); ++i) {
    timeouts[i].setDueTime(due[i]);
    ASSERT_TRUE(heap.insert(&timeouts[i]));
  }
  timeouts[4].cancel();
  timeouts[8].cancel();
  OMTimeout pattern;
  pattern.cancel();
  EXPECT_NE(heap.removeMatching(&pattern), nullptr);
  EXPECT_NE(heap.removeMatching(&pattern), nullptr);
  EXPECT_EQ(heap.removeMatching(&pattern), nullptr);
  std::vector<std::uint32_t> out;
  while (!heap.isEmpty()) {
    out.push_back(heap.top()->getDueTime());
    heap.pop();
  }
  EXPECT_EQ(out, (std::vector<std::uint32_t>{5, 10, 15, 20, 30, 40, 60, 65, 70, 80}));
}

TEST(SimulatedTime, IdleTickJumpsToTheNextLiveDueTime) {
  OMTimerManager manager(100, 10, false);
  RecordingReactive reactive;
  OMTimeout* canceled = makeTimeout(&reactive, 100, 1);
  ASSERT_TRUE(manager.insert(canceled));
  ASSERT_TRUE(manager.insert(makeTimeout(&reactive, 300, 3)));
  ASSERT_TRUE(manager.insert(makeTimeout(&reactive, 300, 4)));
  ASSERT_TRUE(manager.insert(makeTimeout(&reactive, 500, 5)));
  canceled->cancel();
  EXPECT_EQ(manager.getNextDueTime(), 300u);

  manager.busyIncrement();
  manager.tick();
  EXPECT_EQ(manager.getTime(), 0u);  // someone is busy: the clock stays
  manager.busyDecrement();
  manager.tick();
  EXPECT_EQ(manager.getTime(), 300u);
  EXPECT_EQ(reactive.sentTags(), (std::vector<int>{3, 4}));
  manager.jumpToNextTimeout();
  EXPECT_EQ(manager.getTime(), 500u);
  manager.tick();  // empty: the clock stays
  EXPECT_EQ(manager.getTime(), 500u);
  EXPECT_EQ(manager.getNextDueTime(), 500u);
  EXPECT_EQ(reactive.sentTags(), (std::vector<int>{3, 4, 5}));
}

TEST(SimulatedTime, BusyCountNeverGoesBelowZeroAndIsIgnoredInRealTime) {
  OMTimerManager simulated(100, 10, false);
  simulated.busyDecrement();
  EXPECT_EQ(simulated.getBusyCount(), 0);
  simulated.busyIncrement();
  simulated.busyIncrement();
  simulated.busyDecrement();
  EXPECT_EQ(simulated.getBusyCount(), 1);

  OMTimerManager real(100, 10, true);
  real.busyIncrement();
  real.setBusyCount(5);
  EXPECT_EQ(real.getBusyCount(), 0);
}

TEST(OMTimerManager, StartsOnceAndAgainAfterClear) {
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
  OMTimerManager* manager = OMTimerManager::createTimerManager(5, 100, true);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->getTick(), 5);
  EXPECT_TRUE(manager->hasTimer());
  EXPECT_EQ(OMTimerManager::createTimerManager(50, 7, false), nullptr);
  EXPECT_EQ(OMTimerManager::getExistingInstance(), manager);
  EXPECT_EQ(manager->getTick(), 5);
  EXPECT_TRUE(manager->isRealTime());

  EXPECT_TRUE(kiv::test::eventually([&] { return manager->getTime() >= 50; }));

  EXPECT_FALSE(manager->getControlFlag());
  OMTimerManager::setControlFlag(true);
  EXPECT_TRUE(manager->getControlFlag());
  RecordingReactive reactive;
  ASSERT_TRUE(manager->insert(makeTimeout(&reactive, 1000000, 1)));
  manager->clear();
  EXPECT_FALSE(manager->getControlFlag());
  EXPECT_FALSE(manager->hasTimer());
  EXPECT_EQ(manager->getTime(), 0u);
  EXPECT_TRUE(manager->getHeap().isEmpty());
  EXPECT_EQ(reactive.goneCount(), 1u);  // the pending one was told

  EXPECT_EQ(OMTimerManager::createTimerManager(5, 100, true), manager);
  EXPECT_TRUE(manager->hasTimer());
  OMTimerManager::shutdownInstance();
}

TEST(OMTimerManager, ShutdownDestroysTheInstanceForGood) {
  ASSERT_NE(OMTimerManager::createTimerManager(10, 100, true), nullptr);
  OMTimerManager::shutdownInstance();
  EXPECT_EQ(OMTimerManager::getExistingInstance(), nullptr);
  EXPECT_EQ(OMTimerManager::getInstance(10, 100, true, true), nullptr);
  OMTimerManager::shutdownInstance();  // nothing left
  EXPECT_EQ(OMTimerManager::createTimerManager(10, 100, true), nullptr);
}

TEST(OMTimerManager, ShutdownWithoutDestroyOnlyClears) {
  OMTimerManager::setDestroyOnShutdown(false);
  EXPECT_FALSE(OMTimerManager::getDestroyOnShutdown());
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 100, true);
  ASSERT_NE(manager, nullptr);
  OMTimerManager::shutdownInstance();
  EXPECT_EQ(OMTimerManager::getExistingInstance(), manager);
  EXPECT_FALSE(manager->hasTimer());
  EXPECT_EQ(OMTimerManager::createTimerManager(10, 100, true), manager);
  OMTimerManager::setDestroyOnShutdown(true);
  OMTimerManager::shutdownInstance();
}

// A timer factory installed before the manager starts supplies its timer;
// the manager's tick can then be driven from the test.
struct ManualTimer : OMOSTimer {
  void* getThreadHandle() override { return nullptr; }
  void setAffinity(std::uint32_t mask) override { affinity = mask; }
  std::uint32_t affinity = 0;
};
struct ManualFactory : OMTimerFactory {
  OMOSTimer* createTickTimer(std::uint32_t t, OMTimerCallback c, void* a) override {
    tick = t;
    callback = c;
    argument = a;
    return new ManualTimer;
  }
  OMOSTimer* createIdleTimer(OMTimerCallback c, void* a) override {
    callback = c;
    argument = a;
    idle = true;
    return new ManualTimer;
  }
  std::uint32_t tick = 0;
  OMTimerCallback callback = nullptr;
  void* argument = nullptr;
  bool idle = false;
};

TEST(OMTimerManager, InstalledTimerFactorySuppliesTheTimer) {
  ManualFactory factory;
  ASSERT_TRUE(OMFramework::setTimerFactory(&factory));
  OMFramework::timerThreadAffinityMask = 2;
  OMTimerManager* manager = OMTimerManager::createTimerManager(40, 100, true);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(factory.tick, 40u);
  EXPECT_EQ(factory.argument, manager);
  ASSERT_NE(factory.callback, nullptr);
  RecordingReactive reactive;
  OMTimeout* timeout = nullptr;
  std::uint32_t time = 99;
  manager->scheduleFor(&reactive, 70, timeout, time);
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(time, 0u);
  factory.callback(factory.argument);
  EXPECT_TRUE(reactive.sentTags().empty());
  factory.callback(factory.argument);  // clock 80 >= 70
  EXPECT_EQ(reactive.sentTags().size(), 1u);
  OMTimerManager::shutdownInstance();
}

// Ticks every millisecond while owners insert, cancel and drain their own
// timeouts; shutting down in the middle leaves nothing running or leaked.
TEST(OMTimerManager, ConcurrentOwnersAndTheTimerContext) {
  OMTimerManager* manager = OMTimerManager::createTimerManager(1, 64, true);
  ASSERT_NE(manager, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::vector<std::thread> owners;
  std::vector<RecordingReactive*> reactives;
  for (int t = 0; t < 4; ++t) reactives.push_back(new RecordingReactive(true));
  for (int t = 0; t < 4; ++t) {
    owners.emplace_back([&, reactive = reactives[t]] {
      int round = 0;
      while (!stop.load()) {
        OMTimeout* timeout = makeTimeout(reactive, round % 5, round);
        if (timeout != nullptr) {
          if (!manager->insert(timeout)) {
            delete timeout;  // refused: still ours
          } else if (round % 3 == 0) {
            // Pending, or already sent and waiting for the drain below.
            timeout->cancel();
          }
        }
        delivered += reactive->drain();
        ++round;
        std::this_thread::sleep_for(100us);
      }
    });
  }
  const bool enough = kiv::test::eventually([&] { return delivered.load() >= 200; });
  stop = true;
  for (std::thread& owner : owners) owner.join();
  OMTimerManager::shutdownInstance();
  EXPECT_TRUE(enough) << delivered.load() << " delivered";
  for (RecordingReactive* reactive : reactives) {
    reactive->drain();
    delete reactive;
  }
}

// Holds one thread at a point until the test lets it go on.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [this] { return open_; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 20s, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Gives a second party the chance to run while the first is held at a gate:
// true when it has finished, false after a while when it is (rightly)
// blocked. For sound code the false comes for certain; a party that wrongly
// goes through shows when it gets to run within that while.
bool finishesSoon(const std::atomic<bool>& done) {
  return kiv::test::eventually([&] { return done.load(); }, 300ms);
}

// A timeout that stops inside its own cancellation, after the destination was
// cleared, and notes whether the pool got it back meanwhile. It adds no
// field: the pool serves only storage of a timeout's size.
Gate* cancelGate = nullptr;
bool freedWhileCancelling = false;
class PausingTimeout : public OMTimeout {
 public:
  explicit PausingTimeout(IKivReactive* destination) : OMTimeout(destination, 0, 0) {}
  void setDestination(IKivReactive* destination) override {
    OMTimeout::setDestination(destination);
    if (destination == nullptr && cancelGate != nullptr) {
      Gate* gate = cancelGate;
      cancelGate = nullptr;
      const std::int32_t free = OMTimeout::countFreeInPool();
      gate->pass();
      freedWhileCancelling = OMTimeout::countFreeInPool() != free;
    }
  }
};
static_assert(sizeof(PausingTimeout) == sizeof(OMTimeout), "pool-sized");

// A destination whose send stops before it queues (and so names itself on)
// the timeout, as the thread's queueing does.
class PausingReactive : public RecordingReactive {
 public:
  explicit PausingReactive(Gate* gate) : RecordingReactive(true), gate_(gate) {}
  using RecordingReactive::send;
  bool send(IKivEvent* event, const IKivEventGenerationParams& params) override {
    gate_->pass();
    event->setDestination(this);
    return RecordingReactive::send(event, params);
  }

 private:
  Gate* gate_;
};

// The tick must neither dispose of a timeout while its owner is inside
// cancel, nor hand it on with its destination put back after a cancel.
TEST(OMTimerManager, CancellationNeverInterleavesWithTheTimerContext) {
  ManualFactory factory;
  ASSERT_TRUE(OMFramework::setTimerFactory(&factory));
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 10, true);
  ASSERT_NE(manager, nullptr);
  const std::int32_t poolSize = OMTimeout::countFreeInPool();
  auto tick = [&](std::atomic<bool>& done) {
    return std::thread([&] {
      factory.callback(factory.argument);
      done = true;
    });
  };

  {
    SCOPED_TRACE("cancel while the tick disposes");
    Gate gate;
    RecordingReactive reactive;
    auto* timeout = new PausingTimeout(&reactive);
    ASSERT_NE(timeout, nullptr);
    cancelGate = &gate;
    ASSERT_TRUE(manager->insert(timeout));
    std::thread owner([&] { timeout->cancel(); });
    gate.waitEntered();
    std::atomic<bool> ticked{false};
    std::thread timer = tick(ticked);
    // The tick waits for the heap guard that the cancel holds.
    EXPECT_FALSE(finishesSoon(ticked));
    gate.open();
    owner.join();
    timer.join();
    EXPECT_FALSE(freedWhileCancelling);
    EXPECT_TRUE(reactive.sentTags().empty());
    EXPECT_EQ(OMTimeout::countFreeInPool(), poolSize);
  }
  {
    SCOPED_TRACE("cancel while the tick delivers");
    Gate gate;
    PausingReactive reactive(&gate);
    OMTimeout* timeout = makeTimeout(&reactive, 0, 1);
    ASSERT_NE(timeout, nullptr);
    ASSERT_TRUE(manager->insert(timeout));
    std::atomic<bool> ticked{false};
    std::thread timer = tick(ticked);
    gate.waitEntered();
    std::atomic<bool> cancelled{false};
    std::thread owner([&] {
      timeout->cancel();
      cancelled = true;
    });
    // The cancel waits for the heap guard that the delivering tick holds.
    EXPECT_FALSE(finishesSoon(cancelled));
    gate.open();
    owner.join();
    timer.join();
    EXPECT_TRUE(timeout->isCanceled());
    EXPECT_EQ(timeout->getDestination(), nullptr);
    EXPECT_EQ(reactive.drain(), 1);
    EXPECT_EQ(reactive.goneCount(), 0u);
  }
  OMTimerManager::shutdownInstance();
}

// A destination that stops the first time a dying timeout tells it.
class PausingGoneReactive : public RecordingReactive {
 public:
  explicit PausingGoneReactive(Gate* gate) : gate_(gate) {}
  bool onTimeoutGone(OMTimeout* timeout) override {
    if (Gate* gate = gate_.exchange(nullptr)) gate->pass();
    return RecordingReactive::onTimeoutGone(timeout);
  }

 private:
  std::atomic<Gate*> gate_;
};

// A thread that waits for the heap guard while a clear holds it must find the
// guard still there when the clear lets go (timeouts set during a clear).
TEST(OMTimerManager, ClearLeavesTheHeapGuardToThoseWaitingForIt) {
  ManualFactory factory;
  ASSERT_TRUE(OMFramework::setTimerFactory(&factory));
  OMTimerManager::setDestroyOnShutdown(false);
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 10, true);
  ASSERT_NE(manager, nullptr);
  Gate gate;
  PausingGoneReactive pending(&gate);
  ASSERT_TRUE(manager->insert(makeTimeout(&pending, 1000, 1)));
  std::thread clearing([] { OMTimerManager::shutdownInstance(); });
  gate.waitEntered();  // the clear holds the heap guard
  RecordingReactive late;
  OMTimeout* timeout = makeTimeout(&late, 1000, 2);
  std::atomic<bool> inserted{false};
  std::thread inserter([&] {
    EXPECT_TRUE(manager->insert(timeout));
    inserted = true;
  });
  EXPECT_FALSE(finishesSoon(inserted));
  gate.open();
  clearing.join();
  inserter.join();
  // The cleared manager starts again with its guards and takes timeouts.
  EXPECT_EQ(OMTimerManager::createTimerManager(10, 10, true), manager);
  timeout->cancel();
  OMTimerManager::setDestroyOnShutdown(true);
  OMTimerManager::shutdownInstance();
  EXPECT_EQ(pending.goneCount(), 1u);
}

// Blocks in the timeout pool's block supply, so that a blocking delay can be
// held between its start and its insertion.
Gate* supplyGate = nullptr;
alignas(OMTimeout) unsigned char suppliedBlock[4 * sizeof(OMTimeout)];
void* pausingSupply(std::int32_t items) {
  if (supplyGate != nullptr) supplyGate->pass();
  return items <= 4 ? suppliedBlock : nullptr;
}

// A delay whose manager is cleared while the delay is being set up must not
// be left in a heap that no timer drives (it would never end).
TEST(OMTimerManager, DelaySetUpAcrossAClearIsNotLeftWithoutATimer) {
  ManualFactory factory;
  ASSERT_TRUE(OMFramework::setTimerFactory(&factory));
  OMTimerManager::setDestroyOnShutdown(false);
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 2, true);
  ASSERT_NE(manager, nullptr);
  // The pool's first block is used up: the delay's request needs a new one.
  OMTimeout* held[] = {new OMTimeout(), new OMTimeout()};
  Gate gate;
  supplyGate = &gate;
  OMTimeout::setPoolBlockAllocator(&pausingSupply);
  std::atomic<bool> slept{false};
  std::thread sleeper([&] {
    OMFramework::sleepFor(20);
    slept = true;
  });
  gate.waitEntered();
  OMTimerManager::shutdownInstance();  // clears: no timer any more
  gate.open();
  const bool endedByItself = kiv::test::eventually([&] { return slept.load(); });
  if (!endedByItself) {
    // Let the stuck delay end: a running timer delivers it.
    EXPECT_EQ(OMTimerManager::createTimerManager(10, 2, true), manager);
    while (!slept.load()) {
      factory.callback(factory.argument);
      std::this_thread::sleep_for(1ms);
    }
  }
  sleeper.join();
  EXPECT_TRUE(endedByItself);
  OMTimerManager::setDestroyOnShutdown(true);
  OMTimerManager::shutdownInstance();
  for (OMTimeout* timeout : held) delete timeout;
}

unsigned WINAPI sleepLong(void* sleeping) {
  static_cast<std::atomic<bool>*>(sleeping)->store(true);
  OMFramework::sleepFor(30);
  return 0;
}

// A thread terminated inside a blocking delay leaves its request in the heap;
// delivering it later (a tick, or the clear of a shut-down) must reach
// nothing of the ended thread's abandoned stack, and nothing is left over.
TEST(OMTimerManager, DelayOfATerminatedThreadEndsQuietly) {
  ManualFactory factory;
  ASSERT_TRUE(OMFramework::setTimerFactory(&factory));
  OMTimerManager::setDestroyOnShutdown(false);
  for (const bool byClear : {false, true}) {
    SCOPED_TRACE(byClear ? "dropped by a clear" : "delivered by the tick");
    OMTimerManager* manager = OMTimerManager::createTimerManager(10, 10, true);
    ASSERT_NE(manager, nullptr);
    std::atomic<bool> sleeping{false};
    auto thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &sleepLong, &sleeping, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    const auto end = Clock::now() + 20s;
    for (;;) {
      manager->lockHeap();
      const bool pending = manager->getHeap().getCount() == 1;
      manager->unlockHeap();
      if (pending || Clock::now() > end) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(sleeping.load());
    ASSERT_TRUE(TerminateThread(thread, 9));
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
    if (byClear) {
      OMTimerManager::shutdownInstance();
    } else {
      for (int i = 0; i < 5; ++i) factory.callback(factory.argument);
      manager->lockHeap();
      EXPECT_TRUE(manager->getHeap().isEmpty());
      manager->unlockHeap();
      OMTimerManager::shutdownInstance();
    }
  }
  OMTimerManager::setDestroyOnShutdown(true);
  OMTimerManager::shutdownInstance();
}

// A thread terminated while it sets its delay up (here blocked on the heap
// guard, which the test holds, before the request is handed over) leaves
// nothing behind: the request goes back to the pool, and the wake record
// and its event flag are freed (the leak check of the address-sanitizer
// build sees those).
TEST(OMTimerManager, DelayTerminatedWhileBeingSetUpLeavesNothing) {
  ManualFactory factory;
  ASSERT_TRUE(OMFramework::setTimerFactory(&factory));
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 10, true);
  ASSERT_NE(manager, nullptr);
  const std::int32_t poolFree = OMTimeout::countFreeInPool();
  std::atomic<bool> sleeping{false};
  manager->lockHeap();
  auto thread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &sleepLong, &sleeping, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(kiv::test::eventually([&] { return sleeping.load(); }));
  EXPECT_TRUE(TerminateThread(thread, 9));
  manager->unlockHeap();
  ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  CloseHandle(thread);
  manager->lockHeap();
  EXPECT_TRUE(manager->getHeap().isEmpty());
  manager->unlockHeap();
  // Released by the thread's end, which comes after its waiters are let go.
  EXPECT_TRUE(kiv::test::eventually([&] { return OMTimeout::countFreeInPool() == poolFree; }));
  OMTimerManager::shutdownInstance();
}

}  // namespace
