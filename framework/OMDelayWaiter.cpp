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
  // Only a manager with a running timer ever delivers the request; once the
  // framework shuts down its tick stops.
  if (eventFlag != nullptr && manager != nullptr && manager->hasTimer() &&
      !OMFramework::isShuttingDown()) {
    request = new OMTimeout(reinterpret_cast<IKivReactive*>(this), delay, 0);
  }
  if (request == nullptr) {
    factory->sleep(delay > 0 ? static_cast<std::uint32_t>(delay) : 0U);
    return;
  }
  request->setDelayRequest();
  if (!manager->insert(request)) {
    // Refused: the request is still ours.
    request->setDestination(nullptr);
    delete request;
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
