// The framework allocator. Every test case runs in its own process, so each
// starts before the framework's first allocation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "om_framework.h"
#include "om_handle_closer.h"
#include "om_list.h"
#include "om_map.h"
#include "om_memory_manager.h"

namespace {

// Records every call; thread-safe.
class RecordingAllocator : public IKivMemoryAllocator {
 public:
  struct Call {
    void* memory;
    std::int32_t size;
    bool operator==(const Call& other) const {
      return memory == other.memory && size == other.size;
    }
  };

  void* allocate(std::int32_t size) override {
    void* memory = std::malloc(static_cast<std::size_t>(size > 0 ? size : 1));
    std::lock_guard<std::mutex> lock(mutex_);
    allocations.push_back({memory, size});
    return memory;
  }
  void free(void* memory, std::int32_t size) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      releases.push_back({memory, size});
    }
    std::free(memory);
  }

  std::vector<Call> allocations;
  std::vector<Call> releases;

 private:
  std::mutex mutex_;
};

class RefusingAllocator : public IKivMemoryAllocator {
 public:
  void* allocate(std::int32_t) override { return nullptr; }
  void free(void*, std::int32_t) override {}
};

// A framework object with the class-specific allocation of the framework.
class FrameworkObject {
  OM_FRAMEWORK_ALLOCATED

  virtual ~FrameworkObject() = default;
  char payload[40] = {};
};

using Call = RecordingAllocator::Call;

TEST(MemoryManager, InstalledAllocatorGetsEveryAllocationWithTheTableSizes) {
  RecordingAllocator recorder;
  ASSERT_TRUE(OMFramework::setMemoryManager(&recorder));
  const std::int32_t nodeSize = sizeof(OMList<void*>::Node);
  const std::int32_t itemSize = sizeof(OMMap<unsigned long, void*>::Item);
  const std::int32_t objectSize = sizeof(FrameworkObject);
  const std::int32_t storageSize = 12 * static_cast<std::int32_t>(sizeof(void*));

  auto* object = new FrameworkObject;
  void* storage = OMMemoryManager::staticAllocate(storageSize);
  int a = 0;
  {
    OMList<void*> list;
    list.append(&a);
    OMMap<unsigned long, void*> map;
    map.insert(1, &a);
    ASSERT_EQ(recorder.allocations.size(), 4u);
    EXPECT_EQ(recorder.allocations[0].size, objectSize);
    EXPECT_EQ(recorder.allocations[1].size, storageSize);
    EXPECT_EQ(recorder.allocations[2].size, nodeSize);
    EXPECT_EQ(recorder.allocations[3].size, itemSize);
  }  // the map's item, then the list's node
  delete object;
  OMMemoryManager::staticFree(storage, storageSize);

  EXPECT_THAT(recorder.releases, testing::ElementsAre(Call{recorder.allocations[3].memory, 0},
                                                      Call{recorder.allocations[2].memory, 0},
                                                      Call{recorder.allocations[0].memory, 0},
                                                      Call{storage, storageSize}));
  EXPECT_EQ(OMMemoryManager::getMemoryManager(), &recorder);
}

TEST(MemoryManager, FirstAllocationInstallsTheDefaultForGood) {
  RecordingAllocator recorder;
  void* memory = OMMemoryManager::staticAllocate(8);
  EXPECT_EQ(OMFramework::getMemoryManager(), OMMemoryManager::getDefaultInstance());
  EXPECT_FALSE(OMFramework::setMemoryManager(&recorder));
  OMList<void*> list;
  list.append(memory);
  list.removeAll();
  OMMemoryManager::staticFree(memory, 8);
  EXPECT_TRUE(recorder.allocations.empty());
  EXPECT_TRUE(recorder.releases.empty());
  EXPECT_EQ(OMMemoryManager::getMemoryManager(), OMMemoryManager::getDefaultInstance());
}

TEST(MemoryManager, InstallingNullLeavesTheDefaultToTheFirstAllocation) {
  EXPECT_TRUE(OMFramework::setMemoryManager(nullptr));
  EXPECT_EQ(OMFramework::getMemoryManager(), nullptr);
  EXPECT_EQ(OMMemoryManager::getMemoryManager(), OMMemoryManager::getDefaultInstance());
  EXPECT_EQ(OMFramework::getMemoryManager(), OMMemoryManager::getDefaultInstance());
}

// cleanUp looks the handle closer up, which builds it (with its thread) on
// first use from the allocator in force. Built here beforehand, from the
// default allocator, so that only a test's own blocks reach its recording
// allocators; cleanUp then opens the installation point again.
void buildHandleCloserBeforehand() {
  OMHandleCloser::findInstance();
  OMFramework::cleanUp();
}

TEST(MemoryManager, ReleaseAfterCleanUpGoesBackToTheAllocatorThatGaveIt) {
  buildHandleCloserBeforehand();
  RecordingAllocator first;
  RecordingAllocator second;
  ASSERT_TRUE(OMFramework::setMemoryManager(&first));
  int a = 0;
  int b = 0;
  OMList<void*> list;
  list.append(&a);
  list.append(&b);
  void* storage = OMMemoryManager::staticAllocate(64);

  OMFramework::cleanUp();
  ASSERT_TRUE(OMFramework::setMemoryManager(&second));
  list.append(&a);  // a node from the second allocator
  list.removeAll();
  OMMemoryManager::staticFree(storage, 64);

  ASSERT_EQ(first.allocations.size(), 3u);
  EXPECT_THAT(first.releases,
              testing::ElementsAre(Call{first.allocations[0].memory, 0},
                                   Call{first.allocations[1].memory, 0}, Call{storage, 64}));
  ASSERT_EQ(second.allocations.size(), 1u);
  EXPECT_THAT(second.releases, testing::ElementsAre(Call{second.allocations[0].memory, 0}));
}

// An allocator installed before the first allocation is the first in force:
// its blocks go to it and back on the short path, from several threads at
// once from the very first allocation on. Once another is installed after
// cleanUp, the new one's blocks are recorded and each release still reaches
// the allocator that gave the block, with blocks recorded or none.
TEST(MemoryManager, FirstInstalledAllocatorAndTheNextEachGetTheirOwnBlocksBack) {
  // cleanUp builds the handle closer from it, released at exit: it outlives
  // the closer.
  static RecordingAllocator first;
  RecordingAllocator second;
  ASSERT_TRUE(OMFramework::setMemoryManager(&first));
  constexpr int kThreads = 4;
  constexpr std::int32_t kSize = 16;
  std::vector<void*> fromFirst(2 * kThreads);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &arrived, &fromFirst] {
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
      fromFirst[2 * t] = OMMemoryManager::staticAllocate(kSize);
      fromFirst[2 * t + 1] = OMMemoryManager::staticAllocate(kSize);
    });
  }
  for (std::thread& thread : threads) thread.join();
  OMMemoryManager::staticFree(fromFirst.back(), kSize);  // nothing recorded yet

  OMFramework::cleanUp();
  ASSERT_TRUE(OMFramework::setMemoryManager(&second));
  void* fromSecond = OMMemoryManager::staticAllocate(24);
  OMMemoryManager::staticFree(fromFirst[0], kSize);  // a block recorded: not found there
  OMMemoryManager::staticFree(fromSecond, 24);
  for (std::size_t i = 1; i + 1 < fromFirst.size(); ++i) {
    OMMemoryManager::staticFree(fromFirst[i], kSize);  // nothing recorded again
  }

  std::vector<Call> firstCalls;
  for (void* block : fromFirst) firstCalls.push_back(Call{block, kSize});
  // The first also gave the handle closer that cleanUp built.
  EXPECT_THAT(first.allocations, testing::IsSupersetOf(firstCalls));
  EXPECT_THAT(first.releases, testing::IsSupersetOf(firstCalls));
  EXPECT_THAT(second.allocations, testing::ElementsAre(Call{fromSecond, 24}));
  EXPECT_THAT(second.releases, testing::ElementsAre(Call{fromSecond, 24}));
}

TEST(MemoryManager, DefaultAllocationsReleasedAfterAnotherIsInstalledStayOffIt) {
  RecordingAllocator later;
  auto* object = new FrameworkObject;  // from the default instance
  OMFramework::cleanUp();
  ASSERT_TRUE(OMFramework::setMemoryManager(&later));
  delete object;
  EXPECT_TRUE(later.releases.empty());
}

TEST(MemoryManager, ManyBlocksFromSeveralThreadsReturnToTheirOrigin) {
  // Exercises the record of origins: growth, removal in random order and
  // concurrent use, with two allocators' blocks alive at once.
  buildHandleCloserBeforehand();
  RecordingAllocator first;
  RecordingAllocator second;
  ASSERT_TRUE(OMFramework::setMemoryManager(&first));
  constexpr int kBlocks = 3000;
  std::vector<void*> fromFirst;
  for (int i = 0; i < kBlocks; ++i) fromFirst.push_back(OMMemoryManager::staticAllocate(16));
  OMFramework::cleanUp();
  ASSERT_TRUE(OMFramework::setMemoryManager(&second));

  std::vector<std::thread> threads;
  constexpr int kThreads = 4;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &fromFirst] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<void*> own;
      for (int i = 0; i < kBlocks / kThreads; ++i)
        own.push_back(OMMemoryManager::staticAllocate(8));
      std::vector<void*> mine(fromFirst.begin() + t * (kBlocks / kThreads),
                              fromFirst.begin() + (t + 1) * (kBlocks / kThreads));
      mine.insert(mine.end(), own.begin(), own.end());
      std::shuffle(mine.begin(), mine.end(), random);
      for (void* block : mine) OMMemoryManager::staticFree(block, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();

  auto memories = [](const std::vector<Call>& calls) {
    std::vector<void*> result;
    for (const Call& call : calls) result.push_back(call.memory);
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(memories(first.releases), memories(first.allocations));
  EXPECT_EQ(memories(second.releases), memories(second.allocations));
  EXPECT_EQ(second.allocations.size(), static_cast<std::size_t>(kBlocks));
}

TEST(MemoryManager, RefusedAllocationYieldsNullAndNothingIsAdded) {
  RefusingAllocator refusing;
  ASSERT_TRUE(OMFramework::setMemoryManager(&refusing));
  EXPECT_EQ(new FrameworkObject, nullptr);
  int a = 0;
  OMList<void*> list;
  list.append(&a);
  EXPECT_TRUE(list.isEmpty());
  OMMap<unsigned long, void*> map;
  map.insert(1, &a);
  EXPECT_EQ(map.getCount(), 0);
}

TEST(MemoryManager, DefaultAllocatorHandlesSizesAtItsEdges) {
  OMMemoryManager* manager = OMMemoryManager::getDefaultInstance();
  EXPECT_EQ(manager->allocate(-1), nullptr);
  void* empty = manager->allocate(0);
  EXPECT_NE(empty, nullptr);
  manager->free(empty, 0);
  manager->free(nullptr, 0);
}

// Constructed before the default instance, so destroyed after it at exit.
// The default allocator keeps no state of its own, so this shows that
// allocations and releases after its destruction work and reach the default
// instance, not that it was rebuilt in between.
struct ReleasesAtExit {
  ~ReleasesAtExit() {
    OMMemoryManager other;  // another instance, built and destroyed at exit
    list.removeAll();       // nodes go back to the default instance
    void* block = OMMemoryManager::staticAllocate(32);
    OMMemoryManager::staticFree(block, 32);
    if (OMMemoryManager::getMemoryManager() == OMMemoryManager::getDefaultInstance()) {
      std::fputs("released after the default instance\n", stderr);
    }
  }
  OMList<void*> list;
};

void useTheDefaultDuringStaticDestruction() {
  static ReleasesAtExit early;
  static int a = 0;
  early.list.append(&a);  // first allocation: builds and installs the default now
  early.list.append(&a);
  std::exit(0);
}

TEST(MemoryManagerDeathTest, DefaultInstanceStillWorksAfterItsDestructionAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(useTheDefaultDuringStaticDestruction(), testing::ExitedWithCode(0),
              testing::HasSubstr("released after the default instance"));
}

}  // namespace
