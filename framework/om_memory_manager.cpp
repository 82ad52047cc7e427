#include "om_memory_manager.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "om_framework.h"

namespace {

// State of the default instance: alive, or destroyed (at process exit) until
// the next use rebuilds it in place.
enum DefaultState : int { kAlive, kDestroyed, kRebuilding };
std::atomic<int> defaultState{kAlive};

// The first allocator in force in the process. Its blocks are never recorded
// (see AllocationOrigins): a block not found in the table is its.
std::atomic<IKivMemoryAllocator*> firstInForce{nullptr};
// The default instance's address when it was the first in force, else null:
// while it is the allocator in force, blocks go straight to the general heap
// and back without the table.
std::atomic<IKivMemoryAllocator*> defaultFirst{nullptr};
// The first in force when it is not the default instance, else null: set
// once, just after firstInForce. While it is the allocator in force, its
// blocks go to it and back with no other check.
std::atomic<IKivMemoryAllocator*> firstOther{nullptr};
// The default instance, once built.
std::atomic<IKivMemoryAllocator*> defaultAddress{nullptr};
// Blocks in the table; 0 while only the first allocator has been in force.
std::atomic<std::size_t> recordedBlocks{0};

// The default instance's heap: the general heap, with a block of its own even
// for size 0.
void* heapAllocate(std::int32_t size) {
  if (size < 0) return nullptr;
  return std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size));
}

// Which allocator gave each block that did not come from the first allocator
// in force. A release looks its block up here, so that memory goes back where
// it came from even after OMFramework::cleanUp has let another allocator be
// installed; blocks not found came from the first one. While only that one is
// in use the table stays empty and costs one atomic load per release.
//
// Open addressing with linear probing, on the general heap; it is never
// destroyed, so releases during static destruction still find it.
class AllocationOrigins {
 public:
  void record(void* block, IKivMemoryAllocator* origin) {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((used_ + 1) * 2 > capacity_) grow();
    if (used_ + 1 >= capacity_) return;  // no room and no memory to grow: untracked
    std::size_t i = slotOf(block);
    while (slots_[i].block != nullptr) i = (i + 1) & (capacity_ - 1);
    slots_[i] = Slot{block, origin};
    ++used_;
    recordedBlocks.store(used_, std::memory_order_release);
  }

  // The recorded origin of `block`, forgotten; null when none was recorded.
  IKivMemoryAllocator* take(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_ == 0) return nullptr;
    std::size_t i = slotOf(block);
    while (slots_[i].block != block) {
      if (slots_[i].block == nullptr) return nullptr;
      i = (i + 1) & (capacity_ - 1);
    }
    IKivMemoryAllocator* origin = slots_[i].origin;
    removeAt(i);
    --used_;
    recordedBlocks.store(used_, std::memory_order_release);
    return origin;
  }

 private:
  struct Slot {
    void* block;
    IKivMemoryAllocator* origin;
  };

  std::size_t slotOf(const void* block) const {
    auto bits = reinterpret_cast<std::uintptr_t>(block);
    bits = (bits >> 4) * UINT64_C(0x9E3779B97F4A7C15);
    return static_cast<std::size_t>(bits >> 32) & (capacity_ - 1);
  }

  // Backward-shift deletion keeps every probe chain unbroken.
  void removeAt(std::size_t hole) {
    std::size_t i = hole;
    for (;;) {
      i = (i + 1) & (capacity_ - 1);
      if (slots_[i].block == nullptr) break;
      std::size_t home = slotOf(slots_[i].block);
      // Move the entry into the hole unless its home lies cyclically in (hole, i].
      bool homeInRange = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (!homeInRange) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole] = Slot{nullptr, nullptr};
  }

  void grow() {
    std::size_t newCapacity = capacity_ == 0 ? 64 : capacity_ * 2;
    auto* newSlots = static_cast<Slot*>(std::calloc(newCapacity, sizeof(Slot)));
    if (newSlots == nullptr) return;
    Slot* oldSlots = slots_;
    std::size_t oldCapacity = capacity_;
    slots_ = newSlots;
    capacity_ = newCapacity;
    for (std::size_t j = 0; j < oldCapacity; ++j) {
      if (oldSlots[j].block == nullptr) continue;
      std::size_t i = slotOf(oldSlots[j].block);
      while (slots_[i].block != nullptr) i = (i + 1) & (capacity_ - 1);
      slots_[i] = oldSlots[j];
    }
    std::free(oldSlots);
  }

  std::mutex mutex_;
  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

AllocationOrigins& allocationOrigins() {
  // Built on first use and deliberately never destroyed.
  alignas(AllocationOrigins) static unsigned char storage[sizeof(AllocationOrigins)];
  static AllocationOrigins* origins = new (storage) AllocationOrigins();
  return *origins;
}

}  // namespace

OMMemoryManager::OMMemoryManager() = default;

OMMemoryManager::~OMMemoryManager() {
  if (this == getDefaultInstance()) defaultState.store(kDestroyed, std::memory_order_release);
}

void* OMMemoryManager::allocate(std::int32_t size) { return heapAllocate(size); }

void OMMemoryManager::free(void* memory, std::int32_t /*size*/) { std::free(memory); }

OMMemoryManager* OMMemoryManager::getDefaultInstance() {
  static OMMemoryManager instance;
  defaultAddress.store(&instance, std::memory_order_relaxed);
  int state = defaultState.load(std::memory_order_acquire);
  while (state != kAlive) {
    // Used during static destruction after its own: rebuild at the same
    // address, once, while other threads wait for it. This second life is not
    // registered for destruction.
    if (state == kDestroyed && defaultState.compare_exchange_strong(state, kRebuilding)) {
      new (&instance) OMMemoryManager();
      defaultState.store(kAlive, std::memory_order_release);
      break;
    }
    std::this_thread::yield();
    state = defaultState.load(std::memory_order_acquire);
  }
  return &instance;
}

IKivMemoryAllocator* OMMemoryManager::getMemoryManager() {
  if (defaultState.load(std::memory_order_acquire) != kAlive) getDefaultInstance();
  IKivMemoryAllocator* installed = OMFramework::getMemoryManager();
  if (installed != nullptr) return installed;
  OMMemoryManager* fallback = getDefaultInstance();
  OMFramework::setMemoryManager(fallback);
  installed = OMFramework::getMemoryManager();
  return installed != nullptr ? installed : fallback;
}

namespace {

// staticAllocate when the allocator in force is not the first one in force,
// or none is installed yet, or the default instance has been destroyed. Kept
// out of line so that the common case stays a few loads and a call.
__attribute__((noinline)) void* allocateFromAnyState(std::int32_t size,
                                                     IKivMemoryAllocator* const installed) {
  IKivMemoryAllocator* first = firstInForce.load(std::memory_order_acquire);
  const bool defaultAlive = defaultState.load(std::memory_order_acquire) == kAlive;
  IKivMemoryAllocator* const allocator =
      installed != nullptr && defaultAlive ? installed : OMMemoryManager::getMemoryManager();
  // The first in force is set once: the exchange is tried only while there
  // is none, so that allocations do not all write the shared word.
  if (first == nullptr &&
      firstInForce.compare_exchange_strong(first, allocator, std::memory_order_acq_rel)) {
    first = allocator;
    if (allocator == OMMemoryManager::getDefaultInstance()) {
      defaultFirst.store(allocator, std::memory_order_relaxed);
    } else {
      firstOther.store(allocator, std::memory_order_release);
    }
  }
  void* memory = allocator->allocate(size);
  if (memory != nullptr && allocator != first) {
    allocationOrigins().record(memory, allocator);
  }
  return memory;
}

// staticFree when blocks are recorded, or the first allocator in force is
// the default instance and it is not alive, or nothing was ever allocated.
__attribute__((noinline)) void freeFromAnyState(void* memory, std::int32_t size) {
  if (memory == nullptr) {
    OMMemoryManager::getMemoryManager()->free(memory, size);
    return;
  }
  IKivMemoryAllocator* origin = nullptr;
  if (recordedBlocks.load(std::memory_order_acquire) != 0) {
    origin = allocationOrigins().take(memory);
  } else {
    // Nothing recorded: the block is the first allocator's.
    IKivMemoryAllocator* const first = firstInForce.load(std::memory_order_acquire);
    if (first != nullptr && first != defaultAddress.load(std::memory_order_relaxed)) {
      first->free(memory, size);
      return;
    }
  }
  if (origin == nullptr) {
    origin = firstInForce.load(std::memory_order_acquire);
    if (origin == nullptr) {
      origin = OMMemoryManager::getDefaultInstance();  // nothing was ever allocated here
    } else if (origin == defaultFirst.load(std::memory_order_relaxed) &&
               defaultState.load(std::memory_order_acquire) == kAlive) {
      std::free(memory);
      return;
    }
  }
  if (origin == defaultAddress.load(std::memory_order_relaxed)) {
    OMMemoryManager::getDefaultInstance();  // rebuilt
  }
  origin->free(memory, size);
}

}  // namespace

void* OMMemoryManager::staticAllocate(std::int32_t size) {
  IKivMemoryAllocator* const installed = OMFramework::getMemoryManager();
  // The allocator in force is the first in force: its blocks are not
  // recorded. The default instance's are the general heap's while it lives.
  if (installed != nullptr) {
    if (installed == firstOther.load(std::memory_order_acquire)) {
      return installed->allocate(size);
    }
    if (installed == defaultFirst.load(std::memory_order_relaxed) &&
        defaultState.load(std::memory_order_acquire) == kAlive) {
      return heapAllocate(size);
    }
  }
  return allocateFromAnyState(size, installed);
}

void OMMemoryManager::staticFree(void* memory, std::int32_t size) {
  // Nothing recorded: the block is the first allocator's, which is another
  // allocator than the default instance or the living default instance.
  if (memory != nullptr && recordedBlocks.load(std::memory_order_acquire) == 0) {
    IKivMemoryAllocator* const other = firstOther.load(std::memory_order_acquire);
    if (other != nullptr) {
      other->free(memory, size);
      return;
    }
    if (defaultFirst.load(std::memory_order_relaxed) != nullptr &&
        defaultState.load(std::memory_order_acquire) == kAlive) {
      std::free(memory);
      return;
    }
  }
  freeFromAnyState(memory, size);
}
