// Binary min-heap of timeouts on their due times, positions 1 to count.
// Holds pointers only; never creates or deletes what they point to.
#ifndef KIV_FRAMEWORK_OM_HEAP_H
#define KIV_FRAMEWORK_OM_HEAP_H

#include <cstdint>

#include "om_abstract_container.h"
#include "om_framework.h"
#include "om_memory_manager.h"

// Concept answers getDueTime() (unsigned 32-bit, compared as such) and
// isCanceled(). Iteration visits positions 1 to count in array order, which
// is heap order, not due-time order.
//
// Each entry keeps the due time its timeout had when inserted, so that
// ordering the heap reads no timeout; a pending timeout's due time changes
// only through maskDueTimes.
template <class Concept>
class OMHeap : public OMAbstractContainer<Concept*> {
 public:
  // Room for `maximum` elements. Without storage for them (a maximum below
  // 0, or the allocator refused) the heap holds nothing and refuses every
  // insertion.
  explicit OMHeap(std::int32_t maximum) {
    const std::int64_t capacity = static_cast<std::int64_t>(maximum) + 1;
    const std::int64_t bytes = capacity * static_cast<std::int64_t>(sizeof(Entry));
    if (capacity > 0 && bytes <= INT32_MAX) {
      elements_ =
          static_cast<Entry*>(OMMemoryManager::staticAllocate(static_cast<std::int32_t>(bytes)));
    }
    capacity_ = elements_ != nullptr ? static_cast<std::int32_t>(capacity) : 0;
  }
  OMHeap(const OMHeap&) = delete;
  OMHeap& operator=(const OMHeap&) = delete;
  ~OMHeap() override { releaseStorage(); }

  Concept*& valueAt(OMPosition position) const override {
    if (position >= 1 && position <= count_) return elements_[position].timeout;
    return OMAbstractContainer<Concept*>::dummyElement();
  }
  void firstPosition(OMPosition& position) const override { position = 1; }
  void nextPosition(OMPosition& position) const override { ++position; }

  // False (with a message) when the heap already holds its maximum.
  bool insert(Concept* timeout) {
    if (count_ + 1 >= capacity_) {
      OMFramework::printError("\n\nHeap overflow\n\n");
      return false;
    }
    ++count_;
    siftUp(Entry{timeout, timeout->getDueTime()}, count_);
    return true;
  }

  // The earliest and its due time; only for a heap that is not empty.
  Concept* top() const { return elements_[1].timeout; }
  std::uint32_t topDueTime() const { return elements_[1].due; }

  // Removes the top without looking at it again (it may be gone already);
  // only for a heap that is not empty.
  void pop() {
    --count_;
    if (count_ > 0) siftDown(elements_[count_ + 1], 1);
  }

  bool isEmpty() const { return count_ == 0; }
  std::int32_t getCount() const { return count_; }
  std::int32_t getCapacity() const { return capacity_; }

  // The first position whose element matches the pattern, 0 for none.
  std::int32_t find(const Concept* pattern) const {
    const bool canceled = pattern->isCanceled();
    const std::uint32_t due = pattern->getDueTime();
    for (std::int32_t i = 1; i <= count_; ++i) {
      const Entry& e = elements_[i];
      if (e.timeout->isCanceled() == canceled && (canceled || e.due == due)) return i;
    }
    return 0;
  }

  // Takes out the first element that matches the pattern; null for none.
  Concept* removeMatching(const Concept* pattern) {
    const std::int32_t i = find(pattern);
    if (i == 0) return nullptr;
    Concept* removed = elements_[i].timeout;
    const Entry last = elements_[count_];
    --count_;
    if (i == 1 || last.due > elements_[i / 2].due) {
      siftDown(last, i);
    } else {
      siftUp(last, i);
    }
    return removed;
  }

  // A new element never rises above one with the same due time.
  void siftUp(Concept* timeout, std::int32_t i) {
    siftUp(Entry{timeout, timeout->getDueTime()}, i);
  }

  // An element never sinks below one with the same due time; on equal due
  // times the left child is taken.
  void siftDown(Concept* timeout, std::int32_t i) {
    siftDown(Entry{timeout, timeout->getDueTime()}, i);
  }

  // Clears from every pending due time, the timeouts' own included, the bits
  // that `keep` does not have. The order of the heap is left as it is.
  void maskDueTimes(std::uint32_t keep) {
    for (std::int32_t i = 1; i <= count_; ++i) {
      Entry& e = elements_[i];
      e.due &= keep;
      e.timeout->setDueTime(e.due);
    }
  }

  static bool isLess(const Concept* a, const Concept* b) {
    return a->getDueTime() < b->getDueTime();
  }
  static bool isGreater(const Concept* a, const Concept* b) {
    return a->getDueTime() > b->getDueTime();
  }
  // Both cancelled, or both live and due at the same time. A live timeout
  // never matches a cancelled pattern, so purging cancelled timeouts spares
  // the live ones whatever their due time.
  static bool matches(const Concept* a, const Concept* b) {
    const bool canceled = a->isCanceled();
    if (canceled != b->isCanceled()) return false;
    return canceled || a->getDueTime() == b->getDueTime();
  }

  // Gives the element storage back; the heap holds nothing afterwards.
  void releaseStorage() {
    if (elements_ != nullptr) {
      OMMemoryManager::staticFree(elements_, capacity_ * static_cast<std::int32_t>(sizeof(Entry)));
    }
    elements_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

 private:
  struct Entry {
    Concept* timeout;
    std::uint32_t due;
  };

  void siftUp(Entry entry, std::int32_t i) {
    while (i / 2 > 0 && elements_[i / 2].due > entry.due) {
      elements_[i] = elements_[i / 2];
      i /= 2;
    }
    elements_[i] = entry;
  }

  void siftDown(Entry entry, std::int32_t i) {
    for (;;) {
      std::int32_t c = 2 * i;
      if (c > count_) break;
      if (c < count_ && elements_[c].due > elements_[c + 1].due) ++c;
      if (!(elements_[c].due < entry.due)) break;
      elements_[i] = elements_[c];
      i = c;
    }
    elements_[i] = entry;
  }

  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  Entry* elements_ = nullptr;
};

#endif  // KIV_FRAMEWORK_OM_HEAP_H
