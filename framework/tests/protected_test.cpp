// Protected objects and their guards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "om_protected.h"
#include "omos.h"

namespace {

using namespace std::chrono_literals;

// Another thread takes and releases the object's lock; this hangs (and the
// test times out) when the lock is held.
void anotherThreadLocks(const OMProtected& object) {
  // The lock is recursive, so trying it from the calling thread would succeed even while held;
  // only a second thread can show that it is free. Joining here makes the check complete before
  // the caller goes on.
  std::thread([&object] {
    object.lock();
    object.unlock();
  }).join();
}

TEST(Protected, WithoutMutexLockingDoesNothing) {
  OMProtected object(false);
  EXPECT_EQ(object.getMutex(), nullptr);
  object.lock();
  object.lock();
  // Two lock calls are outstanding at this point, yet the other thread gets through, since there
  // is no mutex to hold.
  anotherThreadLocks(object);
  object.unlock();
  object.unlock();
  object.unlock();  // unbalanced: still nothing
  {
    OMResourceGuard<OMProtected> guard(object);
    anotherThreadLocks(object);
  }
}

TEST(Protected, LockIsRecursiveAndOthersWaitForTheLastUnlock) {
  OMProtected object;
  ASSERT_NE(object.getMutex(), nullptr);
  EXPECT_EQ(&object.getGuard(), &object);
  object.lock();
  object.lock();
  std::atomic<bool> atLock{false};
  std::atomic<bool> got{false};
  std::thread other([&] {
    // Set before the lock call, so that the main thread can tell "not started yet" from "waiting
    // at the lock".
    atLock = true;
    object.lock();
    got = true;
    object.unlock();
  });
  // Releases one of two levels, so the object must remain locked; the second unlock below is what
  // lets the other thread in.
  object.unlock();
  EXPECT_TRUE(kiv::test::eventually([&] { return atLock.load(); }));
  EXPECT_FALSE(kiv::test::eventually([&] { return got.load(); }, 100ms));
  object.unlock();
  other.join();
  EXPECT_TRUE(got);
}

TEST(Protected, MutexLifecycleAndCopies) {
  OMProtected object(false);
  object.createMutex();
  OMOSMutex* first = object.getMutex();
  ASSERT_NE(first, nullptr);
  object.createMutex();
  EXPECT_EQ(object.getMutex(), first);  // kept

  // A copy follows its source in whether it has a mutex, but doesn't share it, so locking one
  // object leaves the other free.
  OMProtected copy(object);
  EXPECT_NE(copy.getMutex(), nullptr);
  EXPECT_NE(copy.getMutex(), first);  // its own
  OMProtected none(false);
  OMProtected noneCopy(none);
  EXPECT_EQ(noneCopy.getMutex(), nullptr);

  object.deleteMutex();
  EXPECT_EQ(object.getMutex(), nullptr);
  object.deleteMutex();
  object.createMutex();
  EXPECT_NE(object.getMutex(), nullptr);
}

TEST(ResourceGuard, HoldsTheLockExactlyForItsScope) {
  OMProtected object;
  std::atomic<bool> atLock{false};
  std::atomic<bool> got{false};
  // Declared outside the block because it must be joined after the guard is gone; joining inside
  // would wait forever for a thread that needs the lock.
  std::thread other;
  {
    OMResourceGuard<OMProtected> guard(object);
    other = std::thread([&] {
      atLock = true;
      OMResourceGuard<OMProtected> mine(object);
      got = true;
    });
    EXPECT_TRUE(kiv::test::eventually([&] { return atLock.load(); }));
    EXPECT_FALSE(kiv::test::eventually([&] { return got.load(); }, 100ms));
  }
  other.join();
  EXPECT_TRUE(got);
}

}  // namespace
