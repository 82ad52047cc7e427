/*
 * Gives the abstract OS classes their destructors and do-nothing defaults, and ties the layer to
 * its Windows factory.
 */
#include "omos.h"

#include "ntos_factory.h"
#include "omos_event_generation_params.h"

OMOSThread::~OMOSThread() = default;

void OMOSThread::reservedAction1() {}

void OMOSThread::reservedAction2() {}

bool OMOSThread::isCurrentThread() const {
  return OMOSFactory::getInstance()->getCurrentThreadId() == getId();
}

void OMOSThread::reservedSetter(std::uint32_t /*value*/) {}

OMOSMutex::~OMOSMutex() = default;

OMOSSemaphore::~OMOSSemaphore() = default;

OMOSEventFlag::~OMOSEventFlag() = default;

OMOSMessageQueue::~OMOSMessageQueue() = default;

bool OMOSMessageQueue::put(void* /*item*/, bool /*flag*/) { return false; }

// Unpacks the flag and dispatches to the other overload, so a queue need only override that one.
bool OMOSMessageQueue::put(void* item, const IKivEventGenerationParams& params) {
  return put(item, params.getFlag());
}

void OMOSMessageQueue::setOwner(std::uint32_t /*threadId*/) {}

OMOSTimer::~OMOSTimer() = default;

OMOSFactory::~OMOSFactory() = default;

OMOSFactory* OMOSFactory::getInstance() {
  // Built on the first call, even when threads race to it; callers must not delete it.
  static NTOSFactory instance;
  return &instance;
}
