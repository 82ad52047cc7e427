#include "om_timer_manager.h"

#include "ikiv_reactive.h"
#include "om_core.h"
#include "om_delay_waiter.h"
#include "om_framework.h"
#include "om_main_thread.h"
#include "om_timeout.h"
#include "om_timer_factory.h"
#include "omos.h"
#include "omos_event_generation_params.h"

namespace {

// Process-wide values; set on the start-up and end paths.
std::atomic<bool> created{false};
std::atomic<bool> destroyed{false};
std::atomic<bool> started{false};
std::atomic<bool> poolWarmed{false};
std::atomic<bool> controlFlag{false};
std::atomic<bool> destroyOnShutdown{true};
std::atomic<OMTimerManager*> processInstance{nullptr};

constexpr std::uint32_t kWrapBit = 0x80000000u;

}  // namespace

OMTimerManager* OMTimerManager::getInstance(std::int32_t tick, std::int32_t maxTimeouts,
                                            bool realTime, bool create) {
  if (destroyed.load(std::memory_order_acquire)) return nullptr;
  if (!created.load(std::memory_order_acquire) && !create) return nullptr;
  // Marked created only once it is built: a caller that may not create must
  // never be the one that builds it (with its own, empty, settings).
  static OMTimerManager instance(tick, maxTimeouts, realTime);
  processInstance.store(&instance, std::memory_order_release);
  created.store(true, std::memory_order_release);
  warmTimeoutPool();
  return destroyed.load(std::memory_order_acquire) ? nullptr : &instance;
}

OMTimerManager* OMTimerManager::getExistingInstance() { return getInstance(0, 0, false, false); }

OMTimerManager* OMTimerManager::createTimerManager(std::int32_t tick, std::int32_t maxTimeouts,
                                                   bool realTime) {
  if (started.exchange(true, std::memory_order_acq_rel)) return nullptr;
  OMTimerManager* manager = getInstance(tick, maxTimeouts, realTime, true);
  if (manager != nullptr) manager->createTimer();
  return manager;
}

void OMTimerManager::shutdownInstance() {
  OMTimerManager* manager = getExistingInstance();
  if (manager == nullptr) return;
  if (destroyOnShutdown.load(std::memory_order_acquire)) {
    manager->teardown();
  } else {
    manager->clear();
  }
}

void OMTimerManager::tickCallback(void* manager) { static_cast<OMTimerManager*>(manager)->tick(); }

void OMTimerManager::advanceCallback(void* manager, std::uint32_t time) {
  static_cast<OMTimerManager*>(manager)->advanceTo(time);
}

void OMTimerManager::warmTimeoutPool() {
  if (poolWarmed.exchange(true, std::memory_order_acq_rel)) return;
  OMTimeout::setPoolGrowthNotification(false);
  delete new OMTimeout();
  OMTimeout::setPoolGrowthNotification(true);
}

bool OMTimerManager::getDestroyOnShutdown() {
  return destroyOnShutdown.load(std::memory_order_acquire);
}

void OMTimerManager::setDestroyOnShutdown(bool value) {
  destroyOnShutdown.store(value, std::memory_order_release);
}

void OMTimerManager::setControlFlag(bool value) {
  controlFlag.store(value, std::memory_order_release);
}

bool OMTimerManager::getControlFlag() const { return controlFlag.load(std::memory_order_acquire); }

OMTimerManager::OMTimerManager(std::int32_t tick, std::int32_t maxTimeouts, bool realTime)
    : tick_(tick), realTime_(realTime), heap_(maxTimeouts) {
  OMTimeout::setPoolBlockSize(maxTimeouts);
}

// The guards go only with the object itself: until then another thread may
// still be inside insert or cancel with a pointer to the manager. The
// process-wide manager goes with the statics at exit, while framework threads
// may still run there (a process that ends without cleanUp): its guards stay.
OMTimerManager::~OMTimerManager() {
  const bool processWide = processInstance.load(std::memory_order_acquire) == this;
  teardown();
  if (!processWide) {
    delete heapGuard_.exchange(nullptr, std::memory_order_acq_rel);
    delete busyGuard_.exchange(nullptr, std::memory_order_acq_rel);
  }
}

void OMTimerManager::teardown() {
  lockHeap();
  const bool again = tornDown_.exchange(true, std::memory_order_acq_rel);
  unlockHeap();
  if (again) return;
  if (processInstance.load(std::memory_order_acquire) == this) {
    destroyed.store(true, std::memory_order_release);
  }
  clear();
  lockHeap();
  tick_ = 0;
  heap_.releaseStorage();
  unlockHeap();
}

void OMTimerManager::createTimer() {
  OMOSFactory* os = OMOSFactory::getInstance();
  if (heapGuard_.load(std::memory_order_acquire) == nullptr) {
    heapGuard_.store(os->createMutex(), std::memory_order_release);
  }
  if (busyGuard_.load(std::memory_order_acquire) == nullptr) {
    busyGuard_.store(os->createMutex(), std::memory_order_release);
  }
  setBusyCount(0);
  OMTimerFactory* factory = OMFramework::getTimerFactory();
  OMOSTimer* timer = nullptr;
  if (realTime_) {
    timer = factory != nullptr
                ? factory->createTickTimer(static_cast<std::uint32_t>(tick_), &tickCallback, this)
                : os->createTickTimer(static_cast<std::uint32_t>(tick_), &tickCallback, this);
  } else {
    timer = factory != nullptr ? factory->createIdleTimer(&tickCallback, this)
                               : os->createIdleTimer(&tickCallback, this);
  }
  timer_.store(timer, std::memory_order_release);
  if (timer != nullptr && OMFramework::timerThreadAffinityMask != 0) {
    timer->setAffinity(OMFramework::timerThreadAffinityMask);
  }
}

void OMTimerManager::tick() {
  lockHeap();
  if (realTime_) {
    currentTime_.store(getTime() + static_cast<std::uint32_t>(tick_), std::memory_order_relaxed);
  } else if (getBusyCount() == 0) {
    skipToNextDue();
  }
  unlockHeap();
  processDue();
}

void OMTimerManager::processDue() {
  lockHeap();
  while (!heap_.isEmpty()) {
    if (getTime() < heap_.topDueTime()) break;
    IKivTimeout* timeout = heap_.top();
    if (timeout->isCanceled()) {
      timeout->consume();
    } else {
      fire(timeout);
    }
    heap_.pop();
  }
  if (getTime() >= kWrapBit) wrapTime();
  unlockHeap();
}

void OMTimerManager::fire(IKivTimeout* timeout) {
  IKivReactive* destination = timeout->getDestination();
  if (timeout->getId() == OMDelayRequestEventId) {
    // The destination is the blocked waiter; the request goes back to the
    // pool without telling anybody.
    OMDelayWaiter::wakeUp(destination);
    timeout->setDestination(nullptr);
    timeout->cancel();
    timeout->consume();
  } else if (destination != nullptr) {
    // From here on the timeout belongs to the destination's thread.
    OMOSEventGenerationParams params(static_cast<void*>(this));
    destination->send(timeout, params);
  } else {
    // Cancelled, or never given a destination: nobody can take it any more.
    timeout->consume();
  }
}

void OMTimerManager::skipToNextDue() {
  while (!heap_.isEmpty()) {
    IKivTimeout* timeout = heap_.top();
    if (!timeout->isCanceled()) {
      currentTime_.store(timeout->getDueTime(), std::memory_order_relaxed);
      return;
    }
    timeout->consume();
    heap_.pop();
  }
}

void OMTimerManager::jumpToNextTimeout() {
  lockHeap();
  skipToNextDue();
  unlockHeap();
  processDue();
}

std::uint32_t OMTimerManager::getNextDueTime() {
  lockHeap();
  std::uint32_t next = getTime();
  while (!heap_.isEmpty()) {
    IKivTimeout* timeout = heap_.top();
    if (!timeout->isCanceled()) {
      next = timeout->getDueTime();
      break;
    }
    timeout->consume();
    heap_.pop();
  }
  unlockHeap();
  return next;
}

void OMTimerManager::setTime(std::uint32_t time) {
  lockHeap();
  currentTime_.store(time & ~kWrapBit, std::memory_order_relaxed);
  unlockHeap();
}

void OMTimerManager::advanceTo(std::uint32_t time) {
  currentTime_.store(time, std::memory_order_relaxed);
  processDue();
}

void OMTimerManager::scheduleFor(IKivReactive* destination, std::int32_t delay, OMTimeout*& timeout,
                                 std::uint32_t& time) {
  timeout = new OMTimeout(destination, delay, 0);
  if (timeout != nullptr) insert(timeout);
  time = getTime();
}

bool OMTimerManager::insert(IKivTimeout* timeout) {
  lockHeap();
  setDueTimeOf(timeout);
  bool inserted = false;
  // A torn-down manager has no heap storage left.
  if (!tornDown_.load(std::memory_order_acquire) && (!isHeapFull() || purgeCanceled(false))) {
    inserted = heap_.insert(timeout);
  }
  unlockHeap();
  return inserted;
}

bool OMTimerManager::purgeCanceled(bool takeGuard) {
  OMTimeout pattern;
  pattern.cancel();
  if (takeGuard) lockHeap();
  bool removed = false;
  while (IKivTimeout* timeout = heap_.removeMatching(&pattern)) {
    timeout->consume();
    removed = true;
  }
  if (takeGuard) unlockHeap();
  return removed;
}

bool OMTimerManager::isHeapFull() const { return heap_.getCount() + 1 >= heap_.getCapacity(); }

void OMTimerManager::setDueTimeOf(IKivTimeout* timeout) {
  if (timeout == nullptr) return;
  timeout->setDueTime(static_cast<std::uint32_t>(timeout->getDelay()) + getTime());
}

void OMTimerManager::wrapTime() {
  heap_.maskDueTimes(~kWrapBit);
  currentTime_.store(getTime() & ~kWrapBit, std::memory_order_relaxed);
}

// The timer is taken out under the heap guard, so that whoever tests for a
// timer under the guard and then inserts (the blocking delay) sees it gone
// or has inserted before a clear empties the heap; it is deleted outside the
// guard, because deleting it waits for a tick in progress, which may itself
// be waiting for the guard.
void OMTimerManager::stopTimer() {
  lockHeap();
  OMOSTimer* const timer = timer_.exchange(nullptr, std::memory_order_acq_rel);
  unlockHeap();
  delete timer;
}

// The guards are kept (createTimer reuses them): other threads may be
// inserting or cancelling at this moment and must not find them deleted.
void OMTimerManager::clear() {
  started.store(false, std::memory_order_release);
  stopTimer();
  lockHeap();
  while (!heap_.isEmpty()) {
    IKivTimeout* timeout = heap_.top();
    heap_.pop();
    if (timeout->getId() == OMDelayRequestEventId) {
      // Its waiter would never be woken otherwise.
      OMDelayWaiter::wakeUp(timeout->getDestination());
      timeout->setDestination(nullptr);
    }
    delete timeout;
  }
  currentTime_.store(0, std::memory_order_relaxed);
  controlFlag.store(false, std::memory_order_release);
  unlockHeap();
}

void OMTimerManager::busyIncrement() {
  if (realTime_) return;
  lockBusy();
  busyCount_.store(busyCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  unlockBusy();
}

void OMTimerManager::busyDecrement() {
  if (realTime_) return;
  lockBusy();
  const std::int64_t count = busyCount_.load(std::memory_order_relaxed);
  if (count > 0) busyCount_.store(count - 1, std::memory_order_relaxed);
  unlockBusy();
}

std::int64_t OMTimerManager::getBusyCount() const {
  lockBusy();
  const std::int64_t count = busyCount_.load(std::memory_order_relaxed);
  unlockBusy();
  return count;
}

void OMTimerManager::setBusyCount(std::int64_t count) {
  if (realTime_) return;
  lockBusy();
  busyCount_.store(count, std::memory_order_relaxed);
  unlockBusy();
}

void OMTimerManager::requestCpuTime(std::int32_t time, std::int32_t /*unused*/, OMThread* thread) {
  if (realTime_) return;
  if (thread == nullptr) thread = OMMainThread::getMainThread(true);
  if (thread == nullptr) return;
  OMCore* core = thread->getCore();
  if (core == nullptr) {
    thread->setAffinity(0);
    core = thread->getCore();
  }
  if (core != nullptr) core->requestTime(time);
}

void OMTimerManager::lockBusy() const {
  if (OMOSMutex* guard = busyGuard_.load(std::memory_order_acquire)) guard->lock();
}

void OMTimerManager::unlockBusy() const {
  if (OMOSMutex* guard = busyGuard_.load(std::memory_order_acquire)) guard->unlock();
}
