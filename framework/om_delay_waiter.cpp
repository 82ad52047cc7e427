#include "om_delay_waiter.h"

#include "om_framework.h"
#include "om_timeout.h"
#include "om_timer_manager.h"
#include "omos.h"

namespace {

// What the calling thread holds of its delay while it sets it up and waits.
// A thread terminated at a wait point on the way (the heap guard, the pool,
// the busy count, the wait itself) never gets back to it; the thread's end
// releases it then: the request that was not handed to the heap, its share
// of the wake record and the waiter's share.
struct PendingDelay {
  PendingDelay() = default;
  PendingDelay(const PendingDelay&) = delete;
  PendingDelay& operator=(const PendingDelay&) = delete;
  ~PendingDelay() { releaseAll(); }

  void releaseAll() {
    if (request != nullptr) {
      request->setDestination(nullptr);
      delete request;
      request = nullptr;
    }
    if (wake != nullptr) {
      if (requestShare) wake->release();
      wake->release();
      wake = nullptr;
    }
    requestShare = false;
  }

  OMDelayWaiter::Wake* wake = nullptr;
  bool requestShare = false;     // the request's share is not handed over yet
  OMTimeout* request = nullptr;  // made, not handed to the heap yet
};
thread_local PendingDelay pendingDelay;

void sleepInstead(OMOSFactory* factory, std::int32_t delay) {
  factory->sleep(delay > 0 ? static_cast<std::uint32_t>(delay) : 0U);
}

}  // namespace

OMDelayWaiter::Wake::~Wake() { delete eventFlag_; }

void OMDelayWaiter::Wake::wakeUp() { eventFlag_->signal(); }

void OMDelayWaiter::Wake::release() {
  if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void OMDelayWaiter::wakeUp(IKivReactive* destination) {
  if (destination == nullptr) return;
  auto* wake = reinterpret_cast<Wake*>(destination);
  wake->wakeUp();
  wake->release();
}

OMDelayWaiter::OMDelayWaiter(std::int32_t delay) {
  OMOSFactory* factory = OMOSFactory::getInstance();
  OMOSEventFlag* eventFlag = factory->createEventFlag();
  if (eventFlag == nullptr) {
    sleepInstead(factory, delay);
    return;
  }
  PendingDelay& pending = pendingDelay;
  pending.wake = new Wake(eventFlag);
  pending.requestShare = true;
  // Reset before the request is inserted: a wake-up that comes before the
  // wait begins stays pending.
  eventFlag->reset();
  OMTimerManager* manager = OMTimerManager::getExistingInstance();
  if (manager != nullptr) {
    pending.request = new OMTimeout(reinterpret_cast<IKivReactive*>(pending.wake), delay, 0);
  }
  bool inserted = false;
  if (pending.request != nullptr) {
    pending.request->setDelayRequest();
    // Only a manager with a running timer ever delivers the request, and once
    // the framework shuts down its tick stops. Tested under the heap guard,
    // together with the insertion: a clear takes the timer out under it and
    // then empties the heap, so the request is either seen by that clear or
    // not inserted at all.
    manager->lockHeap();
    inserted =
        manager->hasTimer() && !OMFramework::isShuttingDown() && manager->insert(pending.request);
    if (inserted) {
      // The heap has the request and its share now.
      pending.request = nullptr;
      pending.requestShare = false;
    }
    manager->unlockHeap();
  }
  if (!inserted) {
    pending.releaseAll();
    sleepInstead(factory, delay);
    return;
  }
  manager->busyDecrement();
  eventFlag->wait(-1);
  pending.releaseAll();
  manager = OMTimerManager::getExistingInstance();
  if (manager != nullptr) {
    manager->busyIncrement();
  }
}
