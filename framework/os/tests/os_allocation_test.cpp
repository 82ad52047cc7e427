// The layer's objects come from the framework's allocator: a refused
// allocation makes a create operation return null, objects go back with size
// 0 and queue storage with its byte size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "om_event.h"
#include "om_framework.h"
#include "om_protected.h"
#include "omos.h"

namespace {

class CountingAllocator : public IKivMemoryAllocator {
 public:
  void* allocate(std::int32_t size) override {
    if (refuse) return nullptr;
    ++allocations;
    lastAllocated = size;
    return std::malloc(static_cast<std::size_t>(size));
  }
  void free(void* memory, std::int32_t size) override {
    ++releases;
    if (size != 0) storageReleased += size;
    std::free(memory);
  }

  std::atomic<bool> refuse{false};
  std::atomic<int> allocations{0};
  std::atomic<int> releases{0};
  std::atomic<std::int32_t> lastAllocated{0};
  std::atomic<std::int32_t> storageReleased{0};
};

CountingAllocator allocator;
// Installed before the framework's first allocation in this program.
const bool installed = OMFramework::setMemoryManager(&allocator);

TEST(OSAllocation, CreateOperationsReturnNullWhenTheAllocatorRefuses) {
  ASSERT_TRUE(installed);
  OMOSFactory& factory = *OMOSFactory::getInstance();
  allocator.refuse = true;
  EXPECT_EQ(factory.createEventFlag(), nullptr);
  EXPECT_EQ(factory.createMutex(), nullptr);
  EXPECT_EQ(factory.createSemaphore(0, 0, 1, nullptr), nullptr);
  EXPECT_EQ(factory.createMessageQueue(true, 10), nullptr);
  EXPECT_EQ(factory.wrapCurrentThread(0), nullptr);
  EXPECT_EQ(factory.createThread([](void*) -> unsigned int { return 0; }, nullptr, "t", 0),
            nullptr);
  EXPECT_EQ(new OMEvent(1, nullptr), nullptr);
  OMProtected object;  // no mutex to be had: stays without one
  EXPECT_EQ(object.getMutex(), nullptr);
  object.lock();
  object.unlock();
  allocator.refuse = false;
}

TEST(OSAllocation, ObjectsGoBackWithSizeZeroAndStorageWithItsByteSize) {
  ASSERT_TRUE(installed);
  OMOSFactory& factory = *OMOSFactory::getInstance();
  const int before = allocator.allocations;
  OMOSMessageQueue* queue = factory.createMessageQueue(false, 10);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(allocator.allocations - before, 2);  // the object and its slots
  allocator.storageReleased = 0;
  const int released = allocator.releases;
  delete queue;
  EXPECT_EQ(allocator.releases - released, 2);
  EXPECT_EQ(allocator.storageReleased, static_cast<std::int32_t>(10 * sizeof(void*)));

  OMOSEventFlag* flag = factory.createEventFlag();
  ASSERT_NE(flag, nullptr);
  allocator.storageReleased = 0;
  delete flag;
  EXPECT_EQ(allocator.storageReleased, 0);
}

}  // namespace
