#include "OMMemoryManager.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "OMFramework.h"

namespace {

// State of the default instance: alive, or destroyed (at process exit) until
// the next use rebuilds it in place.
enum DefaultState : int { kAlive, kDestroyed, kRebuilding };
std::atomic<int> defaultState{kAlive};

// Which allocator gave each block that did not come from the default
// instance. A release looks its block up here, so that memory goes back where
// it came from even after OMFramework::cleanUp has let another allocator be
// installed; blocks not found came from the default instance. While only the
// default is in use the table stays empty and costs one atomic load per
// release.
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
    count_.store(used_, std::memory_order_release);
  }

  // The recorded origin of `block`, forgotten; null when none was recorded.
  IKivMemoryAllocator* take(void* block) {
    if (count_.load(std::memory_order_acquire) == 0) return nullptr;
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
    count_.store(used_, std::memory_order_release);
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
  std::atomic<std::size_t> count_{0};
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

void* OMMemoryManager::allocate(std::int32_t size) {
  if (size < 0) return nullptr;
  return new (std::nothrow) char[static_cast<std::size_t>(size)];
}

void OMMemoryManager::free(void* memory, std::int32_t /*size*/) {
  delete[] static_cast<char*>(memory);
}

OMMemoryManager* OMMemoryManager::getDefaultInstance() {
  static OMMemoryManager instance;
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

void* OMMemoryManager::staticAllocate(std::int32_t size) {
  IKivMemoryAllocator* allocator = getMemoryManager();
  void* memory = allocator->allocate(size);
  if (memory != nullptr && allocator != getDefaultInstance()) {
    allocationOrigins().record(memory, allocator);
  }
  return memory;
}

void OMMemoryManager::staticFree(void* memory, std::int32_t size) {
  if (memory == nullptr) {
    getMemoryManager()->free(memory, size);
    return;
  }
  IKivMemoryAllocator* origin = allocationOrigins().take(memory);
  if (origin == nullptr) origin = getDefaultInstance();
  origin->free(memory, size);
}
