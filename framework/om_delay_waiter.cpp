#include "om_delay_waiter.h"

#include "om_framework.h"
#include "om_timeout.h"
#include "om_timer_manager.h"
#include "omos.h"

namespace {

// The waiting thread's share of its delay while it waits. Released when the
// thread ends without its wait having returned (it was terminated in it).
struct WaitingShare {
  WaitingShare() = default;
  WaitingShare(const WaitingShare&) = delete;
  WaitingShare& operator=(const WaitingShare&) = delete;
  ~WaitingShare() {
    if (wake != nullptr) wake->release();
  }
  OMDelayWaiter::Wake* wake = nullptr;
};
thread_local WaitingShare waitingShare;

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
  // Reset before the request is inserted: a wake-up that comes before the
  // wait begins stays pending.
  eventFlag->reset();
  auto* wake = new Wake(eventFlag);
  OMTimerManager* manager = OMTimerManager::getExistingInstance();
  OMTimeout* request = nullptr;
  if (manager != nullptr) {
    request = new OMTimeout(reinterpret_cast<IKivReactive*>(wake), delay, 0);
  }
  bool inserted = false;
  if (request != nullptr) {
    request->setDelayRequest();
    // Only a manager with a running timer ever delivers the request, and once
    // the framework shuts down its tick stops. Tested under the heap guard,
    // together with the insertion: a clear takes the timer out under it and
    // then empties the heap, so the request is either seen by that clear or
    // not inserted at all.
    manager->lockHeap();
    inserted = manager->hasTimer() && !OMFramework::isShuttingDown() && manager->insert(request);
    manager->unlockHeap();
    if (!inserted) {
      // Still ours.
      request->setDestination(nullptr);
      delete request;
    }
  }
  if (!inserted) {
    wake->release();
    wake->release();
    sleepInstead(factory, delay);
    return;
  }
  waitingShare.wake = wake;
  manager->busyDecrement();
  eventFlag->wait(-1);
  waitingShare.wake = nullptr;
  wake->release();
  manager = OMTimerManager::getExistingInstance();
  if (manager != nullptr) {
    manager->busyIncrement();
  }
}
