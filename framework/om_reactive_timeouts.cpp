// The timeouts a reactive object creates for itself.
#include "om_framework.h"
#include "om_reactive.h"
#include "om_timeout.h"
#include "om_timer_manager.h"

OMTimeout* OMReactive::addTimeout(std::int32_t delay, std::int32_t value) {
  OMTimerManager* manager = OMTimerManager::getExistingInstance();
  if (manager == nullptr) {
    return nullptr;
  }
  // From the timeout pool; null when the pool has nothing left.
  OMTimeout* timeout = new OMTimeout(this, delay, value);
  if (timeout == nullptr) {
    return nullptr;
  }
  if (!manager->insert(timeout)) {
    timeoutLost(timeout);
    return nullptr;
  }
  // The timer manager owns it from now on.
  return timeout;
}

void OMReactive::timeoutLost(OMTimeout* timeout) {
  delete timeout;
  OMFramework::printError("Could not create timeout. It is lost\n");
}

void OMReactive::cancelTimeoutRef(OMTimeout*& timeout) {
  if (timeout != nullptr) {
    timeout->cancel();
    timeout = nullptr;
  }
}
