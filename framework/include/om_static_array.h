// Array containers under the message queue: a fixed array with a count of
// used slots, and the same able to grow. Slot storage comes from the
// framework's allocator and goes back with its byte size. No locking.
#ifndef KIV_FRAMEWORK_OM_STATIC_ARRAY_H
#define KIV_FRAMEWORK_OM_STATIC_ARRAY_H

#include <cstdint>
#include <type_traits>

#include "om_abstract_container.h"
#include "om_memory_manager.h"

template <class T>
class OMStaticArray : public OMAbstractContainer<T> {
  static_assert(std::is_trivially_copyable<T>::value, "slots are raw storage");

 public:
  explicit OMStaticArray(std::int32_t size) : size_(size) {
    if (size_ > 0) {
      items_ = static_cast<T*>(OMMemoryManager::staticAllocate(byteSize(size_)));
      if (items_ == nullptr) {
        size_ = 0;  // the allocator refused: an array without slots
      }
    }
  }
  OMStaticArray(const OMStaticArray&) = delete;
  OMStaticArray& operator=(const OMStaticArray&) = delete;
  ~OMStaticArray() override {
    if (items_ != nullptr) {
      OMMemoryManager::staticFree(items_, byteSize(size_));
    }
    items_ = nullptr;
    count_ = 0;
    size_ = 0;
  }

  // The used slot at index; the dummy element outside 0 .. count - 1.
  T& itemAtIndex(std::int32_t index) const {
    if (index < 0 || index >= count_) {
      return OMAbstractContainer<T>::dummyElement();
    }
    return items_[index];
  }

  T& valueAt(OMPosition position) const override {
    if (position < 0 || position >= count_) {
      return OMAbstractContainer<T>::dummyElement();
    }
    return items_[position];
  }
  void firstPosition(OMPosition& position) const override { position = 0; }
  void nextPosition(OMPosition& position) const override { ++position; }

  std::int32_t getCount() const { return count_; }

 protected:
  static std::int32_t byteSize(std::int32_t slots) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(slots) *
                                     static_cast<std::int64_t>(sizeof(T)));
  }

  std::int32_t count_ = 0;
  std::int32_t size_;
  T* items_ = nullptr;
};

template <class T>
class OMCollection : public OMStaticArray<T> {
 public:
  explicit OMCollection(std::int32_t size) : OMStaticArray<T>(size) {}

  // Overwrites a used slot or appends at count; never grows the storage.
  void setAt(std::int32_t index, const T& item) {
    if (index < 0) {
      return;
    }
    if (index < this->count_) {
      this->items_[index] = item;
    } else if (index == this->count_ && this->count_ < this->size_) {
      this->items_[index] = item;
      ++this->count_;
    }
  }

  // New size: count * factor + 1 (a factor below 1 counts as 1). The used
  // slots move to the new storage. False, with nothing changed, when the
  // allocator refuses the new storage.
  bool grow(std::int32_t factor) {
    if (factor < 1) {
      factor = 1;
    }
    const std::int64_t wanted = static_cast<std::int64_t>(this->count_) * factor + 1;
    if (wanted > INT32_MAX / static_cast<std::int64_t>(sizeof(T))) {
      return false;
    }
    const auto newSize = static_cast<std::int32_t>(wanted);
    T* newItems = static_cast<T*>(OMMemoryManager::staticAllocate(this->byteSize(newSize)));
    if (newItems == nullptr) {
      return false;
    }
    for (std::int32_t i = 0; i < this->count_; ++i) {
      newItems[i] = this->items_[i];
    }
    if (this->items_ != nullptr) {
      OMMemoryManager::staticFree(this->items_, this->byteSize(this->size_));
    }
    this->items_ = newItems;
    this->size_ = newSize;
    return true;
  }

  std::int32_t getSize() const { return this->size_; }
};

#endif  // KIV_FRAMEWORK_OM_STATIC_ARRAY_H
