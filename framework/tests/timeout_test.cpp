// Timeouts, the timeout pool and the blocking delay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "om_delay_waiter.h"
#include "om_framework.h"
#include "om_self_linked_memory_allocator.h"
#include "om_timeout.h"
#include "om_timer_manager.h"
#include "timer_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// cancel() clears the destination, so deleting the cancelled timeout has nobody to tell. The live
// one still names the reactive when it dies and accounts for the single entry in gone.
TEST(OMTimeout, DeletingTellsADestinationThatIsStillSetOnce) {
  OMTimeout::setPoolBlockSize(4);
  RecordingReactive reactive;
  OMTimeout* live = makeTimeout(&reactive, 10, 1);
  OMTimeout* canceled = makeTimeout(&reactive, 10, 2);
  ASSERT_NE(live, nullptr);
  ASSERT_NE(canceled, nullptr);
  EXPECT_EQ(live->getId(), OMTimeoutEventId);
  canceled->cancel();
  delete live;
  delete canceled;
  // Asserted rather than expected, because gone[0] is read next. By then live is deleted, so only
  // its address is compared.
  ASSERT_EQ(reactive.goneCount(), 1u);
  EXPECT_EQ(reactive.gone[0], live);
}

TEST(OMTimeout, CancelClearsTheDestinationAndKeepsTheTimes) {
  RecordingReactive reactive;
  // Built on the stack, so the test needs no pool block size.
  OMTimeout timeout(&reactive, 250, 7);
  timeout.setDueTime(1234);
  timeout.cancel();
  EXPECT_TRUE(timeout.isCanceled());
  EXPECT_EQ(timeout.getDestination(), nullptr);
  EXPECT_EQ(timeout.getDelay(), 250);
  EXPECT_EQ(timeout.getDueTime(), 1234u);
}

TEST(OMTimeout, DelayRequestAnswersItsIdentifier) {
  OMTimeout timeout;
  timeout.setDelayRequest();
  EXPECT_EQ(timeout.getId(), OMDelayRequestEventId);
  EXPECT_TRUE(timeout.hasId(OMDelayRequestEventId));
  EXPECT_EQ(timeout.getDestination(), nullptr);
  EXPECT_EQ(timeout.getDelay(), 0);
}

TEST(OMTimeout, CopyAndAssignmentTakeEveryFieldButThePoolLink) {
  RecordingReactive reactive;
  OMTimeout source(&reactive, 30, 0);
  source.setDueTime(77);
  source.setTag(5);
  // An identifier other than the constructor's default shows that the copy takes it from the
  // source instead of setting it afresh.
  source.setId(OMDelayRequestEventId);
  OMTimeout canceledSource(&reactive, 40, 0);
  canceledSource.cancel();

  OMTimeout copy(source);
  OMTimeout assigned;
  assigned = canceledSource;
  EXPECT_EQ(copy.getId(), OMDelayRequestEventId);
  EXPECT_EQ(copy.getDestination(), &reactive);
  EXPECT_FALSE(copy.isCanceled());
  EXPECT_EQ(copy.getDelay(), 30);
  EXPECT_EQ(copy.getDueTime(), 77u);
  EXPECT_EQ(copy.getTag(), 5);
  EXPECT_EQ(copy.getPoolLink(), nullptr);
  EXPECT_TRUE(assigned.isCanceled());
  EXPECT_EQ(assigned.getDestination(), nullptr);
  EXPECT_EQ(assigned.getDelay(), 40);
  EXPECT_EQ(assigned.getPoolLink(), nullptr);
  // Delay requests tell nobody; the cancelled ones have no destination.
  copy.setDestination(nullptr);
  source.setDestination(nullptr);
  EXPECT_EQ(reactive.goneCount(), 0u);
}

// The pool is reached through static calls and shared by the whole process. This holds only while
// nothing has set a block size earlier in the same run.
TEST(TimeoutPool, GivesNothingBeforeItHasABlockSize) {
  // An empty pool makes new yield null instead of throwing, which is why the tests check the
  // pointers they get.
  EXPECT_EQ(new OMTimeout(), nullptr);
  EXPECT_EQ(OMTimeout::countFreeInPool(), 0);
}

// With blocks of 100, the first item leaves 99 free and the hundredth leaves 0. The 101st brings
// in a second block and again leaves 99.
TEST(TimeoutPool, GrowsABlockAtATimeAndReusesTheLastFreedItem) {
  OMTimeout::setPoolBlockSize(100);
  std::vector<OMTimeout*> alive;
  alive.push_back(new OMTimeout());
  EXPECT_EQ(OMTimeout::countFreeInPool(), 99);
  while (alive.size() < 100) alive.push_back(new OMTimeout());
  EXPECT_EQ(OMTimeout::countFreeInPool(), 0);
  alive.push_back(new OMTimeout());  // the 101st: a second block
  ASSERT_NE(alive.back(), nullptr);
  EXPECT_EQ(OMTimeout::countFreeInPool(), 99);

  OMTimeout* last = alive.back();
  alive.pop_back();
  // The free list works last in, first out: the item freed here becomes its head and is the next
  // one handed out.
  delete last;
  OMTimeout* again = new OMTimeout();
  EXPECT_EQ(again, last);
  alive.push_back(again);
  for (OMTimeout* timeout : alive) delete timeout;
  // Blocks stay with the pool: the 101 items just deleted join the 99 unused ones, making two full
  // blocks.
  EXPECT_EQ(OMTimeout::countFreeInPool(), 200);
}

TEST(TimeoutPool, TimerManagerWarmsThePoolWithOneBlock) {
  // Creating the manager sets the block size and fetches the first block at once, before any
  // timeout is asked for.
  ASSERT_NE(OMTimerManager::getInstance(100, 100, true, true), nullptr);
  EXPECT_EQ(OMTimeout::countFreeInPool(), 100);
  EXPECT_EQ(OMTimeout::getPool()->getBlockSize(), 100);
}

// A pool of its own, unlocked, to watch the growth hook and a block supplier.
struct WatchedPool : OMSelfLinkedMemoryAllocator<OMTimeout, 0> {
  WatchedPool(std::int32_t blockSize) : OMSelfLinkedMemoryAllocator(blockSize, false) {}
  void notifyGrowth() override { ++growths; }
  int growths = 0;
};

// Aligned for OMTimeout because the pool hands out addresses inside this buffer directly.
alignas(OMTimeout) unsigned char supplied[3 * sizeof(OMTimeout)];
std::int32_t suppliedItems = 0;
void* supplyBlock(std::int32_t items) {
  suppliedItems = items;
  // Each call returns the same buffer, so it can back one block at a time. A request for 4 items
  // exceeds its room and gets null.
  return items <= 3 ? supplied : nullptr;
}

TEST(TimeoutPool, OtherSizesGoToTheMemoryManagerAndHooksAreHonoured) {
  WatchedPool pool(2);
  // 7 is not the item size, so the request bypasses the free list and causes no growth. The same
  // size must be given to free, since it selects the route back.
  void* odd = pool.allocate(7);
  ASSERT_NE(odd, nullptr);
  pool.free(odd, 7);  // back to the memory manager (AddressSanitizer checks)
  pool.free(nullptr, 0);
  EXPECT_EQ(pool.countFree(), 0);
  EXPECT_EQ(pool.growths, 0);

  // Size 0 stands for one item, just like the exact size below. Both items come from one block of
  // 2, hence a single growth.
  void* first = pool.allocate(0);
  void* second = pool.allocate(static_cast<std::int32_t>(sizeof(OMTimeout)));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pool.growths, 1);
  pool.setGrowthNotification(false);
  pool.setBlockAllocator(&supplyBlock);
  pool.setBlockSize(3);
  // The first block is used up, so this call fetches a new one from the supplier: 3 items, one
  // taken, 2 left. With notification off, growths stays at 1.
  void* third = pool.allocate(0);
  EXPECT_EQ(third, static_cast<void*>(supplied));
  EXPECT_EQ(suppliedItems, 3);
  EXPECT_EQ(pool.growths, 1);
  EXPECT_EQ(pool.countFree(), 2);
  pool.free(first, 0);
  pool.free(second, 0);
  pool.free(third, 0);
  // Items from both blocks share one free list: the 2 left over plus the 3 returned.
  EXPECT_EQ(pool.countFree(), 5);
  // A supplier that yields nothing: no item.
  pool.setBlockSize(4);
  // These five calls empty the list, so the next one asks the supplier for 4 items and fails.
  for (int i = 0; i < 5; ++i) EXPECT_NE(pool.allocate(0), nullptr);
  EXPECT_EQ(pool.allocate(0), nullptr);
}

TEST(TimeoutPool, ConcurrentCreationAndDeletionKeepEveryItem) {
  OMTimeout::setPoolBlockSize(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      std::vector<OMTimeout*> mine;
      for (int round = 0; round < 200; ++round) {
        // Each thread holds up to 10 items, so at most 40 are alive at once. How many blocks of 16
        // that takes depends on how the threads overlap, so the final check asks for a multiple of
        // 16, not a fixed total.
        for (int i = 0; i < 10; ++i) mine.push_back(new OMTimeout(nullptr, i, 0));
        for (OMTimeout* timeout : mine) {
          ASSERT_NE(timeout, nullptr);
          delete timeout;
        }
        mine.clear();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::int32_t free = OMTimeout::countFreeInPool();
  // Every item is back on the free list; the pool grew by whole blocks.
  EXPECT_GE(free, 16);
  EXPECT_EQ(free % 16, 0);
}

// The delay ends at the first tick that reaches its due time.
TEST(OMDelayWaiter, EndsAtTheTickThatReachesItsDueTime) {
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 100, true);
  ASSERT_NE(manager, nullptr);
  // A delay of 0 still waits for the next tick. A delay of 25 started at 100 is due at 125 and
  // ends at the tick that brings the clock to 130.
  for (std::int32_t delay : {0, 25}) {
    const std::uint32_t before = manager->getTime();
    const auto start = Clock::now();
    { OMDelayWaiter waiter(delay); }
    const std::uint32_t after = manager->getTime();
    // Due at before + delay (the clock moves by whole ticks of 10).
    EXPECT_GE(after, before + static_cast<std::uint32_t>(delay == 0 ? 10 : delay));
    EXPECT_LT(Clock::now() - start, 10s);
  }
  // The timer is still running, so the heap may be read only under its guard.
  manager->lockHeap();
  EXPECT_TRUE(manager->getHeap().isEmpty());
  manager->unlockHeap();
  // Every request went back to the pool.
  EXPECT_EQ(OMTimeout::countFreeInPool(), 100);
  OMTimerManager::shutdownInstance();
}

TEST(OMDelayWaiter, WithoutARunningTimerManagerTheThreadSleepsInstead) {
  auto start = Clock::now();
  { OMDelayWaiter waiter(30); }  // no timer manager at all
  EXPECT_GE(Clock::now() - start, 30ms);

  // Created but never started: no tick would ever come.
  ASSERT_NE(OMTimerManager::getInstance(100, 100, true, true), nullptr);
  start = Clock::now();
  { OMDelayWaiter waiter(30); }
  EXPECT_GE(Clock::now() - start, 30ms);
  // An empty heap shows that no request was left waiting for a tick. With no timer running, it can
  // be read without the guard.
  EXPECT_TRUE(OMTimerManager::getExistingInstance()->getHeap().isEmpty());
}

TEST(OMDelayWaiter, RefusedRequestFallsBackToSleeping) {
  // Room for nothing: every insertion is refused.
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 0, true);
  ASSERT_NE(manager, nullptr);
  const auto start = Clock::now();
  { OMDelayWaiter waiter(30); }
  EXPECT_GE(Clock::now() - start, 30ms);
  OMTimerManager::shutdownInstance();
}

// Shutting the timer manager down wakes the delays it still holds.
TEST(OMDelayWaiter, PendingDelaysEndWhenTheTimerManagerShutsDown) {
  OMTimerManager* manager = OMTimerManager::createTimerManager(10, 100, true);
  ASSERT_NE(manager, nullptr);
  std::atomic<int> done{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.emplace_back([&] {
      // Far longer than the test may last, so it is the shutdown that has to end these delays.
      OMDelayWaiter waiter(1000000);
      ++done;
    });
  }
  // The deadline keeps the polling from running forever if a delay never reaches the heap.
  const auto end = Clock::now() + 10s;
  for (;;) {
    manager->lockHeap();
    const int pending = manager->getHeap().getCount();
    manager->unlockHeap();
    // All three must be in the heap before the shutdown. A delay that starts without a running
    // manager sleeps its full time, and the join below would wait for it.
    if (pending == 3 || Clock::now() > end) break;
    std::this_thread::sleep_for(1ms);
  }
  OMTimerManager::shutdownInstance();
  // Shutdown wakes the sleepers but they still have to run on, so done is read only after the
  // joins.
  for (std::thread& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
