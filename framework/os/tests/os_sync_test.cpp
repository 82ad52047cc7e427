// Mutex, semaphore and event flag of the operating-system layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "eventually.h"
#include "omos.h"

namespace {

using namespace std::chrono_literals;

OMOSFactory& factory() { return *OMOSFactory::getInstance(); }

// Runs `block` on another thread; true when it returned within `limit`.
// When it did not, `release` is called to let it finish, and it is joined.
template <class Block, class Release>
bool returnsWithin(std::chrono::milliseconds limit, Block block, Release release) {
  std::atomic<bool> returned{false};
  std::thread t([&] {
    block();
    returned = true;
  });
  const bool result = kiv::test::eventually([&] { return returned.load(); }, limit);
  if (!result) release();
  t.join();
  return result;
}

TEST(OSEventFlag, SignalIsKeptForOneWaitAndResetDropsIt) {
  OMOSEventFlag* flag = factory().createEventFlag();
  ASSERT_NE(flag, nullptr);
  EXPECT_NE(flag->getHandle(), nullptr);
  auto wait = [flag] { flag->wait(-1); };
  auto signal = [flag] { flag->signal(); };

  EXPECT_FALSE(returnsWithin(50ms, wait, signal));  // a new flag is not signalled

  flag->signal();
  EXPECT_TRUE(returnsWithin(10s, wait, signal));    // kept for the next wait
  EXPECT_FALSE(returnsWithin(50ms, wait, signal));  // consumed by it

  flag->signal();
  flag->reset();
  EXPECT_FALSE(returnsWithin(50ms, wait, signal));
  delete flag;
}

TEST(OSEventFlag, OneSignalReleasesOneOfTwoWaiters) {
  OMOSEventFlag* flag = factory().createEventFlag();
  ASSERT_NE(flag, nullptr);
  std::atomic<int> released{0};
  std::thread a([&] {
    flag->wait(-1);
    ++released;
  });
  std::thread b([&] {
    flag->wait(-1);
    ++released;
  });
  std::this_thread::sleep_for(30ms);
  flag->signal();
  kiv::test::eventually([&] { return released != 0; });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(released, 1);
  flag->signal();
  a.join();
  b.join();
  delete flag;
}

TEST(OSMutex, IsRecursiveAndReleasedAfterAsManyUnlocks) {
  OMOSMutex* mutex = factory().createMutex();
  ASSERT_NE(mutex, nullptr);
  EXPECT_NE(mutex->getHandle(), nullptr);
  mutex->lock();
  mutex->lock();  // does not block
  std::atomic<bool> atLock{false};
  std::atomic<bool> got{false};
  std::thread other([&] {
    atLock = true;
    mutex->lock();
    got = true;
    mutex->unlock();
  });
  mutex->unlock();
  EXPECT_TRUE(kiv::test::eventually([&] { return atLock.load(); }));
  EXPECT_FALSE(kiv::test::eventually([&] { return got.load(); }, 100ms));
  mutex->unlock();
  other.join();
  EXPECT_TRUE(got);
  delete mutex;
}

TEST(OSSemaphore, WaitsByTime) {
  OMOSSemaphore* semaphore = factory().createSemaphore(0, 1, 2, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_NE(semaphore->getHandle(), nullptr);
  EXPECT_TRUE(semaphore->wait(0));   // initial count 1
  EXPECT_FALSE(semaphore->wait(0));  // does not block
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore->wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  // A negative time waits without limit: until another thread releases.
  bool obtained = false;
  auto wait = [&] { obtained = semaphore->wait(-1); };
  auto release = [&] { semaphore->release(); };
  EXPECT_FALSE(returnsWithin(50ms, wait, release));
  EXPECT_TRUE(obtained);

  semaphore->release();
  EXPECT_TRUE(semaphore->wait(1000));
  delete semaphore;
}

}  // namespace
