// The handle closer: handles of threads that end themselves are closed once
// each, after their thread has ended; the closer's life cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ikiv_memory_allocator.h"
#include "om_framework.h"
#include "om_handle_closer.h"
#include "om_thread_manager.h"
#include "thread_test_support.h"
#include "win32_api.h"

namespace {

using namespace threadtest;

// The close routine under test: records each handle and whether its thread
// had ended when the handle was closed, then does the real closing.
struct Closed {
  HANDLE handle;
  bool threadHadEnded;
};
std::mutex closedMutex;
std::vector<Closed> closed;

std::vector<Closed> closedSoFar() {
  std::lock_guard<std::mutex> lock(closedMutex);
  return closed;
}

void recordingClose(void* handle) {
  HANDLE watch = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &watch, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  OMHandleCloser::closeThreadHandle(handle);
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(watch, &code);
  CloseHandle(watch);
  std::lock_guard<std::mutex> lock(closedMutex);
  closed.push_back({handle, code != STILL_ACTIVE});
}

void recordOnly(void* handle) {
  std::lock_guard<std::mutex> lock(closedMutex);
  closed.push_back({handle, false});
}

OMHandleCloser* startCloser(OMHandleCloser::CloseRoutine routine) {
  OMHandleCloser* closer = OMHandleCloser::getReadyInstance(routine);
  EXPECT_TRUE(closer->startBehavior());
  return closer;
}

// Threads that end themselves hand their handles over; each is closed once,
// after its thread has ended.
TEST(HandleCloser, ClosesEachEndedThreadsHandleOnce) {
  OMHandleCloser* closer = startCloser(&recordingClose);
  EXPECT_EQ(OMHandleCloser::findInstance(), closer);
  constexpr int count = 3;
  for (int i = 0; i < count; ++i) {
    auto* thread = new ProbeThread;
    thread->start(true);
    thread->stopDispatching();
  }
  ASSERT_TRUE(eventually([] { return closedSoFar().size() == count; }));
  const std::vector<Closed> result = closedSoFar();
  for (std::size_t i = 0; i < result.size(); ++i) {
    EXPECT_TRUE(result[i].threadHadEnded);
    EXPECT_EQ(WaitForSingleObject(result[i].handle, 0), WAIT_FAILED);  // closed
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(result[i].handle, result[j].handle);
  }
}

// Stopped, the closer's thread ends and takes no more requests (the ending
// thread then closes its own handle); reinit changes nothing while the
// thread is alive and revives it once it has been cleaned up.
TEST(HandleCloser, StopsAndIsRevivedOnlyWhenItsThreadIsGone) {
  OMHandleCloser* closer = startCloser(&recordingClose);
  OMThread* own = closer->getOwnThread();
  OMOSThread* first = own->getOSThread();
  ASSERT_NE(first, nullptr);
  closer->reinit();
  EXPECT_EQ(own->getOSThread(), first);

  void* handle = nullptr;
  own->getOSThreadHandle(handle);
  closer->stop();
  EXPECT_TRUE(OMOSFactory::getInstance()->waitForThread(handle, 20000));
  EXPECT_EQ(own->getOSThread(), nullptr);
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(own));
  EXPECT_FALSE(closer->post(reinterpret_cast<void*>(1)));
  auto* thread = new ProbeThread;  // ends with nobody to take its handle
  HANDLE watch = nullptr;
  thread->getOSThreadHandle(handle);
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &watch, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  thread->start(true);
  thread->stopDispatching();
  EXPECT_EQ(WaitForSingleObject(watch, 20000), WAIT_OBJECT_0);
  CloseHandle(watch);

  ASSERT_EQ(OMHandleCloser::getReadyInstance(&recordingClose), closer);
  ASSERT_NE(own->getOSThread(), nullptr);
  EXPECT_TRUE(OMThreadManager::getInstance()->contains(own));
  EXPECT_TRUE(closer->startBehavior());
  thread = new ProbeThread;
  thread->start(true);
  thread->stopDispatching();
  ASSERT_TRUE(eventually([] { return closedSoFar().size() == 1; }));
  EXPECT_TRUE(closedSoFar()[0].threadHadEnded);
}

// Built first by findInstance, the closer has no routine for good: it is
// never found, and a later request with a routine gets it without one.
TEST(HandleCloser, BuiltWithoutRoutineStaysWithoutOne) {
  EXPECT_EQ(OMHandleCloser::findInstance(), nullptr);
  OMHandleCloser* closer = OMHandleCloser::getReadyInstance(&recordingClose);
  ASSERT_NE(closer, nullptr);
  EXPECT_EQ(OMHandleCloser::findInstance(), nullptr);
  EXPECT_TRUE(closer->startBehavior());
  OMCloseHandleEvent request(reinterpret_cast<void*>(1));
  request.setDeleteWhenConsumed(false);
  EXPECT_EQ(closer->handleEvent(&request), OMReactiveNotConsumed);
  EXPECT_TRUE(closedSoFar().empty());
}

// Only close requests are consumed; other events are not.
TEST(HandleCloser, TakesOnlyCloseRequests) {
  OMHandleCloser* closer = startCloser(&recordOnly);
  OMCloseHandleEvent request(reinterpret_cast<void*>(42));
  request.setDeleteWhenConsumed(false);
  OMEvent other(5, nullptr);
  other.setDeleteWhenConsumed(false);
  OMEvent disguised(OMCloseHandleEventId, nullptr);  // the identifier without the handle
  disguised.setDeleteWhenConsumed(false);
  EXPECT_EQ(closer->handleEvent(&other), OMReactiveNotConsumed);
  EXPECT_EQ(closer->handleEvent(&disguised), OMReactiveNotConsumed);
  EXPECT_EQ(closer->handleEvent(&request), OMReactiveConsumed);
  ASSERT_EQ(closedSoFar().size(), 1U);
  EXPECT_EQ(closedSoFar()[0].handle, reinterpret_cast<HANDLE>(42));
}

// Counts what the framework allocates.
class CountingAllocator : public IKivMemoryAllocator {
 public:
  std::atomic<int> allocations{0};
  void* allocate(std::int32_t size) override {
    allocations.fetch_add(1);
    return std::malloc(static_cast<std::size_t>(size));
  }
  void free(void* memory, std::int32_t) override { std::free(memory); }
};

// Once a closer has been destroyed, posting allocates and queues nothing,
// and ending threads close their own handles.
TEST(HandleCloser, AfterDestructionPostDoesNothing) {
  static CountingAllocator allocator;
  ASSERT_TRUE(OMFramework::setMemoryManager(&allocator));
  OMHandleCloser* closer = startCloser(&recordingClose);
  auto* gone = new OMHandleCloser(&recordingClose);
  delete gone;
  EXPECT_TRUE(OMFramework::isShuttingDown());
  EXPECT_EQ(OMHandleCloser::findInstance(), nullptr);
  const int before = allocator.allocations;
  EXPECT_FALSE(closer->post(reinterpret_cast<void*>(1)));
  EXPECT_EQ(allocator.allocations, before);
  closer->stop();  // does nothing once closing
  EXPECT_TRUE(closer->getOwnThread()->isAcceptingEvents());
}

// Holds the first allocation after it is armed until the closer is
// destroyed, for at most 2 s: a post is then inside the closer.
class HoldingAllocator : public IKivMemoryAllocator {
 public:
  void* allocate(std::int32_t size) override {
    if (armed.exchange(false)) {
      inside = true;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!destroyed && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
      }
      destroyedWhileInside = destroyed.load();
    }
    return std::malloc(static_cast<std::size_t>(size));
  }
  void free(void* memory, std::int32_t) override { std::free(memory); }
  std::atomic<bool> armed{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedWhileInside{false};
};

// The destructor waits for a post in progress: the post never reaches a
// closer that is gone.
TEST(HandleCloser, DestructionWaitsForAPostInProgress) {
  static HoldingAllocator allocator;
  ASSERT_TRUE(OMFramework::setMemoryManager(&allocator));
  auto* closer = new OMHandleCloser(&recordOnly);
  allocator.armed = true;
  std::thread poster([closer] { closer->post(nullptr); });
  ASSERT_TRUE(eventually([] { return allocator.inside.load(); }));
  delete closer;
  allocator.destroyed = true;
  poster.join();
  EXPECT_FALSE(allocator.destroyedWhileInside.load());
}

}  // namespace
