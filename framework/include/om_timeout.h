// Timeouts: events (identifier -2) that the timer manager holds until their
// due time and then delivers to their destination. Their storage comes from
// the process-wide timeout pool.
#ifndef KIV_FRAMEWORK_OM_TIMEOUT_H
#define KIV_FRAMEWORK_OM_TIMEOUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "om_event.h"
#include "om_self_linked_memory_allocator.h"

class IKivReactive;

class OMTimeout : public OMEvent {
 public:
  using Pool = OMSelfLinkedMemoryAllocator<OMTimeout, 0>;

  // `value` is accepted and not stored.
  OMTimeout(IKivReactive* destination, std::int32_t delay, std::int32_t value);
  OMTimeout();
  // Copies the event part, the cancelled flag, delay, due time and tag; the
  // pool link of the copy is null.
  OMTimeout(const OMTimeout& other);
  OMTimeout& operator=(const OMTimeout& other);
  // Tells a destination that is still set (OMReactive::onTimeoutGone).
  ~OMTimeout() override;

  // The timeout can no longer be delivered: the destination is cleared and
  // the cancelled flag set; delay and due time stay. Whoever holds the
  // timeout (the timer manager, or the thread whose queue has it) disposes
  // of it.
  void cancel() override;
  bool isCanceled() const override { return canceled_.load(std::memory_order_acquire); }
  std::int32_t getDelay() const override { return delay_; }
  void setDelay(std::int32_t delay) override { delay_ = delay; }
  std::uint32_t getDueTime() const override { return dueTime_; }
  void setDueTime(std::uint32_t dueTime) override { dueTime_ = dueTime; }

  std::int32_t getTag() const { return tag_; }
  void setTag(std::int32_t tag) { tag_ = tag; }
  // Null while the timeout is alive.
  void* getPoolLink() const { return poolLink_; }

  // Makes this a delay request (identifier -8): the timer manager wakes the
  // waiter that is its destination instead of sending it.
  void setDelayRequest();
  bool isDelayRequest() const { return getId() == OMDelayRequestEventId; }

  // Due time := now + delay.
  void setDueTimeFrom(std::uint32_t now);
  bool isEarlierThan(const OMTimeout& other) const { return dueTime_ < other.dueTime_; }
  bool isLaterThan(const OMTimeout& other) const { return dueTime_ > other.dueTime_; }

  // Storage from the timeout pool; a new-expression yields null when the
  // pool has none.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
  static void* allocateStorage(std::size_t size);
  static void releaseStorage(void* memory);

  // The timeout pool, built on first use (block size 0, locked).
  static Pool* getPool();
  static void setPoolBlockSize(std::int32_t items);
  static void setPoolGrowthNotification(bool on);
  static void setPoolBlockAllocator(Pool::BlockAllocator supplier);
  static std::int32_t countFreeInPool();

 private:
  // Written by the cancelling thread while the timer context reads it.
  std::atomic<bool> canceled_{false};
  std::int32_t delay_ = 0;
  std::uint32_t dueTime_ = 0;
  std::int32_t tag_ = 0;
  void* poolLink_ = nullptr;
};

#endif  // KIV_FRAMEWORK_OM_TIMEOUT_H
