#include "OMDelayWaiter.h"

#include "OMFramework.h"
#include "OMOS.h"
#include "OMTimeout.h"
#include "OMTimerManager.h"

OMDelayWaiter::OMDelayWaiter(std::int32_t delay) {
  OMOSFactory* factory = OMOSFactory::getInstance();
  eventFlag = factory->createEventFlag();
  if (eventFlag != nullptr) {
    // Reset before the request is inserted: a wake-up that comes before the
    // wait begins stays pending.
    eventFlag->reset();
  }
  OMTimerManager* manager = OMTimerManager::getExistingInstance();
  OMTimeout* request = nullptr;
  if (eventFlag != nullptr && manager != nullptr) {
    request = new OMTimeout(reinterpret_cast<IKivReactive*>(this), delay, 0);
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
    factory->sleep(delay > 0 ? static_cast<std::uint32_t>(delay) : 0U);
    return;
  }
  manager->busyDecrement();
  eventFlag->wait(-1);
  manager = OMTimerManager::getExistingInstance();
  if (manager != nullptr) {
    manager->busyIncrement();
  }
}

OMDelayWaiter::~OMDelayWaiter() {
  delete eventFlag;
  eventFlag = nullptr;
}

void OMDelayWaiter::wakeUp() {
  if (eventFlag != nullptr) {
    eventFlag->signal();
  }
}
