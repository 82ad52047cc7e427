#include "om_timeout.h"

#include "ikiv_reactive.h"
#include "om_timer_manager.h"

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

// Under the timer manager's heap guard, which the timer context holds while
// it delivers or disposes of due timeouts: a cancellation comes wholly before
// a delivery (which then consumes the timeout as cancelled) or wholly after
// it (the timeout is in the destination's queue, whose thread drops it).
// Without that, the timer could hand the timeout on, or return it to the pool,
// while its owner is still writing it.
void OMTimeout::cancel() {
  OMTimerManager* manager = OMTimerManager::getExistingInstance();
  if (manager != nullptr) manager->lockHeap();
  setDestination(nullptr);
  canceled_.store(true, std::memory_order_release);
  if (manager != nullptr) manager->unlockHeap();
}

void OMTimeout::setDelayRequest() { setId(OMDelayRequestEventId); }

void OMTimeout::setDueTimeFrom(std::uint32_t now) {
  dueTime_ = now + static_cast<std::uint32_t>(delay_);
}

void* OMTimeout::operator new(std::size_t size) noexcept {
  return getPool()->allocate(static_cast<std::int32_t>(size));
}

void OMTimeout::operator delete(void* memory) noexcept { getPool()->free(memory, 0); }

void* OMTimeout::allocateStorage(std::size_t size) {
  return getPool()->allocate(static_cast<std::int32_t>(size));
}

void OMTimeout::releaseStorage(void* memory) { getPool()->free(memory, 0); }

OMTimeout::Pool* OMTimeout::getPool() {
  // Never destroyed: in a process that ends without cleanUp, framework
  // threads may still dispatch and release timeouts while the statics go.
  static Pool* const pool = new Pool(0, true);
  return pool;
}

void OMTimeout::setPoolBlockSize(std::int32_t items) { getPool()->setBlockSize(items); }

void OMTimeout::setPoolGrowthNotification(bool on) { getPool()->setGrowthNotification(on); }

void OMTimeout::setPoolBlockAllocator(Pool::BlockAllocator supplier) {
  getPool()->setBlockAllocator(supplier);
}

std::int32_t OMTimeout::countFreeInPool() { return getPool()->countFree(); }
