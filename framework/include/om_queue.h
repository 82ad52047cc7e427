// Circular queue over an OMCollection. A growable queue grows as soon as an
// item fills its last free slot, so its puts never fail; a fixed one of size n
// holds n - 1 items. Positions are ring indexes, walked oldest first.
//
// No locking of its own: the message queue serialises put and get with its
// mutex. Head and tail are atomic because isEmpty and isFull are also read
// by other threads without that mutex.
#ifndef KIV_FRAMEWORK_OM_QUEUE_H
#define KIV_FRAMEWORK_OM_QUEUE_H

#include <atomic>
#include <cstdint>

#include "om_list.h"
#include "om_static_array.h"

template <class T>
class OMQueue : public OMAbstractContainer<T> {
 public:
  // A size below 1 is taken as 1: without a slot no item could ever be placed.
  OMQueue(bool growable, std::int32_t size)
      : growable_(growable), head_(0), storage_(size < 1 ? 1 : size), tail_(0) {}
  OMQueue(const OMQueue&) = delete;
  OMQueue& operator=(const OMQueue&) = delete;
  ~OMQueue() override = default;

  bool isEmpty() const { return head() == tail(); }

  bool isFull() const {
    if (growable_) {
      return false;
    }
    const std::int32_t head = this->head();
    const std::int32_t tail = this->tail();
    return (tail + 1 == storage_.getSize() && head == 0) || tail + 1 == head;
  }

  // False, with nothing queued, when the queue is full (or cannot grow).
  virtual bool put(T item) {
    if (isFull()) {
      return false;
    }
    const std::int32_t slot = tail();
    storage_.setAt(slot, item);
    if (!advanceTail()) {
      setTail(slot);
      return false;
    }
    return true;
  }

  // The oldest item, the dummy element's value when empty. The slot keeps
  // its old value.
  virtual T get() {
    if (isEmpty()) {
      return OMAbstractContainer<T>::dummyElement();
    }
    T item = storage_.itemAtIndex(head());
    advanceHead();
    return item;
  }

  // Both empty the list first.
  virtual void copyNewestFirst(OMList<T>& list) const {
    list.removeAll();
    forEachNewestFirst([&list](const T& item) { list.append(item); });
  }
  virtual void copyOldestFirst(OMList<T>& list) const {
    list.removeAll();
    forEachOldestFirst([&list](const T& item) { list.append(item); });
  }

  template <class Visit>
  void forEachNewestFirst(Visit visit) const {
    const std::int32_t head = this->head();
    const std::int32_t tail = this->tail();
    if (head == tail) {
      return;
    }
    if (tail > head) {
      for (std::int32_t i = tail - 1; i >= head; --i) visit(storage_.itemAtIndex(i));
      return;
    }
    for (std::int32_t i = tail - 1; i >= 0; --i) visit(storage_.itemAtIndex(i));
    for (std::int32_t i = storage_.getSize() - 1; i >= head; --i) visit(storage_.itemAtIndex(i));
  }

  template <class Visit>
  void forEachOldestFirst(Visit visit) const {
    const std::int32_t head = this->head();
    const std::int32_t tail = this->tail();
    if (head == tail) {
      return;
    }
    if (tail > head) {
      for (std::int32_t i = head; i < tail; ++i) visit(storage_.itemAtIndex(i));
      return;
    }
    for (std::int32_t i = head; i < storage_.getSize(); ++i) visit(storage_.itemAtIndex(i));
    for (std::int32_t i = 0; i < tail; ++i) visit(storage_.itemAtIndex(i));
  }

  T& valueAt(OMPosition position) const override {
    const std::int32_t head = this->head();
    const std::int32_t tail = this->tail();
    const auto at = static_cast<std::uintptr_t>(position);
    bool live = false;
    if (head < tail) {
      live = at >= static_cast<std::uintptr_t>(head) && at < static_cast<std::uintptr_t>(tail);
    } else if (head > tail) {
      live = at >= static_cast<std::uintptr_t>(head) || at < static_cast<std::uintptr_t>(tail);
    }
    if (!live) {
      return OMAbstractContainer<T>::dummyElement();
    }
    return storage_.valueAt(position);
  }

  void firstPosition(OMPosition& position) const override { position = head(); }

  // After the newest item comes the end position (the storage's size).
  void nextPosition(OMPosition& position) const override {
    ++position;
    if (position == storage_.getSize()) {
      position = 0;
    }
    if (position == head()) {
      position = storage_.getSize();
    }
  }

  void advanceHead() {
    if (isEmpty()) {
      return;
    }
    std::int32_t head = this->head() + 1;
    if (head == storage_.getSize()) {
      head = 0;
    }
    setHead(head);
  }

  // Moves tail past the item just stored there, wrapping or growing the ring.
  // False when the ring had to grow and could not (tail is then left past
  // the stored slot; put puts it back).
  bool advanceTail() {
    const std::int32_t head = this->head();
    std::int32_t tail = this->tail() + 1;
    if (tail > head) {
      if (tail == storage_.getSize()) {
        if (head > 0) {
          tail = 0;
        } else if (growable_) {
          if (!storage_.grow(2)) {
            return false;
          }
        } else {
          tail -= 1;
        }
      }
      setTail(tail);
    } else if (tail == head) {
      if (!growable_) {
        setTail(tail - 1);
        return true;
      }
      // The ring is full and wrapped: append the front items behind the old
      // end, so the live items run from head to the new tail in order.
      tail = storage_.getSize();
      if (!storage_.grow(2)) {
        return false;
      }
      for (std::int32_t i = 0; i < head; ++i) {
        storage_.setAt(tail, storage_.itemAtIndex(i));
        ++tail;
      }
      setTail(tail);
    } else {
      setTail(tail);
    }
    return true;
  }

  std::int32_t getSize() const { return storage_.getSize(); }

 private:
  std::int32_t head() const { return head_.load(std::memory_order_acquire); }
  std::int32_t tail() const { return tail_.load(std::memory_order_acquire); }
  void setHead(std::int32_t head) { head_.store(head, std::memory_order_release); }
  void setTail(std::int32_t tail) { tail_.store(tail, std::memory_order_release); }

  const bool growable_;
  std::atomic<std::int32_t> head_;
  OMCollection<T> storage_;
  std::atomic<std::int32_t> tail_;
};

#endif  // KIV_FRAMEWORK_OM_QUEUE_H
