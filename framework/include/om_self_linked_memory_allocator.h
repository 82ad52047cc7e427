// Pool of fixed-size items of T, added a block at a time and never given back
// before the pool is destroyed. Free items are linked through their own
// storage, so the pool keeps no memory per item; the item freed last is
// handed out first.
#ifndef KIV_FRAMEWORK_OM_SELF_LINKED_MEMORY_ALLOCATOR_H
#define KIV_FRAMEWORK_OM_SELF_LINKED_MEMORY_ALLOCATOR_H

#include <atomic>
#include <cstdint>
#include <new>

#include "ikiv_memory_allocator.h"
#include "om_memory_manager.h"
#include "om_protected.h"

template <class T, int Unused>
class OMSelfLinkedMemoryAllocator : public IKivMemoryAllocator {
 public:
  // Supplies storage for the given number of items, or null. Blocks that it
  // supplies stay its own: the pool never releases them.
  using BlockAllocator = void* (*)(std::int32_t items);

  // No block is added before the first allocation. With `locked`, allocate,
  // free and countFree run under the pool's own recursive mutex.
  OMSelfLinkedMemoryAllocator(std::int32_t blockSize, bool locked)
      : blockSize_(blockSize), locked_(locked), guard_(false) {
    if (locked_) guard_.createMutex();
  }
  OMSelfLinkedMemoryAllocator(const OMSelfLinkedMemoryAllocator&) = delete;
  OMSelfLinkedMemoryAllocator& operator=(const OMSelfLinkedMemoryAllocator&) = delete;

  ~OMSelfLinkedMemoryAllocator() override {
    blockAllocator_.store(nullptr, std::memory_order_relaxed);
    while (blocks_ != nullptr) {
      BlockRecord* record = blocks_;
      blocks_ = record->next;
      if (record->fromMemoryManager) OMMemoryManager::staticFree(record->block, 0);
      OMMemoryManager::staticFree(record, 0);
    }
    freeList_ = nullptr;
    guard_.deleteMutex();
  }

  // Storage for one T (size 0 or sizeof(T)), from the free list; any other
  // size comes from the memory manager. Null when no item can be had.
  void* allocate(std::int32_t size) override {
    if (size != 0 && size != static_cast<std::int32_t>(sizeof(T))) {
      return OMMemoryManager::staticAllocate(size);
    }
    lock();
    if (freeList_ == nullptr) {
      if (growthNotification_.load(std::memory_order_relaxed)) notifyGrowth();
      const std::int32_t items = blockSize_.load(std::memory_order_relaxed);
      const BlockAllocator supplier = blockAllocator_.load(std::memory_order_relaxed);
      void* block = nullptr;
      if (supplier != nullptr) {
        block = items > 0 ? supplier(items) : nullptr;
      } else {
        block = allocateBlock(items);
      }
      if (block != nullptr) {
        void* place =
            OMMemoryManager::staticAllocate(static_cast<std::int32_t>(sizeof(BlockRecord)));
        if (place != nullptr) {
          blocks_ = new (place) BlockRecord{blocks_, block, supplier == nullptr};
        }
      }
      linkBlock(block, items);
    }
    FreeItem* item = freeList_;
    if (item != nullptr) freeList_ = item->next;
    unlock();
    return item;
  }

  // Size 0 or sizeof(T): back onto the free list; any other size goes to
  // the memory manager. Null is ignored.
  void free(void* memory, std::int32_t size) override {
    if (memory == nullptr) return;
    if (size != 0 && size != static_cast<std::int32_t>(sizeof(T))) {
      OMMemoryManager::staticFree(memory, size);
      return;
    }
    lock();
    freeList_ = new (memory) FreeItem{freeList_};
    unlock();
  }

  // The number of items on the free list.
  std::int32_t countFree() const {
    lock();
    std::int32_t count = 0;
    for (const FreeItem* item = freeList_; item != nullptr; item = item->next) ++count;
    unlock();
    return count;
  }

  // The setters take no lock.
  void setBlockSize(std::int32_t items) { blockSize_.store(items, std::memory_order_relaxed); }
  std::int32_t getBlockSize() const { return blockSize_.load(std::memory_order_relaxed); }
  void setGrowthNotification(bool on) { growthNotification_.store(on, std::memory_order_relaxed); }
  void setBlockAllocator(BlockAllocator supplier) {
    blockAllocator_.store(supplier, std::memory_order_relaxed);
  }

  void lock() const {
    if (locked_) guard_.lock();
  }
  void unlock() const {
    if (locked_) guard_.unlock();
  }

  // Storage for `items` items from the memory manager; null for none.
  static void* allocateBlock(std::int32_t items) {
    if (items <= 0) return nullptr;
    const std::int64_t bytes = static_cast<std::int64_t>(items) * itemSize();
    if (bytes > INT32_MAX) return nullptr;
    return OMMemoryManager::staticAllocate(static_cast<std::int32_t>(bytes));
  }

  // Makes the block's items the free list, in address order; 0 (and an empty
  // free list) for no block, else 1.
  std::int32_t linkBlock(void* block, std::int32_t items) {
    if (block == nullptr || items <= 0) {
      freeList_ = nullptr;
      return 0;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    FreeItem* next = nullptr;
    for (std::int32_t i = items - 1; i >= 0; --i) {
      next = new (bytes + static_cast<std::int64_t>(i) * itemSize()) FreeItem{next};
    }
    freeList_ = next;
    return 1;
  }

  // Called before a block is added while growth notification is on.
  virtual void notifyGrowth() {}

 private:
  // What lives in an item's storage while it is free.
  struct FreeItem {
    FreeItem* next;
  };
  struct BlockRecord {
    BlockRecord* next;
    void* block;
    bool fromMemoryManager;
  };
  static constexpr std::int64_t itemSize() {
    static_assert(sizeof(T) >= sizeof(FreeItem) && alignof(T) >= alignof(FreeItem),
                  "a free item's link must fit in the item");
    return static_cast<std::int64_t>(sizeof(T));
  }

  std::atomic<BlockAllocator> blockAllocator_{nullptr};
  FreeItem* freeList_ = nullptr;
  std::atomic<std::int32_t> blockSize_;
  const bool locked_;
  std::atomic<bool> growthNotification_{true};
  BlockRecord* blocks_ = nullptr;
  OMProtected guard_;
};

#endif  // KIV_FRAMEWORK_OM_SELF_LINKED_MEMORY_ALLOCATOR_H
