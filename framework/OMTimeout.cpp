/*
 * Implements timeouts as events with a delay and an absolute due time. One shared pool backs both
 * new/delete and the raw storage functions. A timeout destroyed while it still names a destination
 * notifies that object, unless it is a delay request; cancel prevents the notice by clearing the
 * destination.
 */
#include "OMTimeout.h"

#include "IKivReactive.h"

OMTimeout::OMTimeout(IKivReactive* destination, std::int32_t delay, std::int32_t /*value*/)
    : OMEvent(OMTimeoutEventId, destination), delay_(delay) {}

OMTimeout::OMTimeout() : OMTimeout(nullptr, 0, 0) {}

OMTimeout::OMTimeout(const OMTimeout& other)
    : OMEvent(other),
      canceled_(other.isCanceled()),
      delay_(other.delay_),
      dueTime_(other.dueTime_),
      tag_(other.tag_) {}

OMTimeout& OMTimeout::operator=(const OMTimeout& other) {
  if (this != &other) {
    OMEvent::operator=(other);
    canceled_.store(other.isCanceled(), std::memory_order_release);
    delay_ = other.delay_;
    dueTime_ = other.dueTime_;
    tag_ = other.tag_;
    // The link is cleared, not copied, so two timeouts never share one.
    poolLink_ = nullptr;
  }
  return *this;
}

OMTimeout::~OMTimeout() {
  IKivReactive* destination = getDestination();
  // A delay request's destination is its waiter, not a reactive object.
  if (destination != nullptr && !isDelayRequest()) {
    destination->onTimeoutGone(this);
  }
  tag_ = 0;
  poolLink_ = nullptr;
}

void OMTimeout::cancel() {
  setDestination(nullptr);
  // Stored after the destination is cleared: a thread that acquires true here also sees that null.
  canceled_.store(true, std::memory_order_release);
}

void OMTimeout::setDelayRequest() { setId(OMDelayRequestEventId); }

void OMTimeout::setDueTimeFrom(std::uint32_t now) {
  // Unsigned arithmetic wraps modulo 2^32: now 4294967290 plus delay 10 gives 4.
  dueTime_ = now + static_cast<std::uint32_t>(delay_);
}

// Being noexcept, a null from the pool makes the new expression yield null without running the
// constructor.
void* OMTimeout::operator new(std::size_t size) noexcept {
  return getPool()->allocate(static_cast<std::int32_t>(size));
}

void OMTimeout::operator delete(void* memory) noexcept { getPool()->free(memory, 0); }

void* OMTimeout::allocateStorage(std::size_t size) {
  return getPool()->allocate(static_cast<std::int32_t>(size));
}

void OMTimeout::releaseStorage(void* memory) { getPool()->free(memory, 0); }

OMTimeout::Pool* OMTimeout::getPool() {
  static Pool pool(0, true);
  return &pool;
}

void OMTimeout::setPoolBlockSize(std::int32_t items) { getPool()->setBlockSize(items); }

void OMTimeout::setPoolGrowthNotification(bool on) { getPool()->setGrowthNotification(on); }

void OMTimeout::setPoolBlockAllocator(Pool::BlockAllocator supplier) {
  getPool()->setBlockAllocator(supplier);
}

std::int32_t OMTimeout::countFreeInPool() { return getPool()->countFree(); }
