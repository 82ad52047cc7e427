#include "om_reactive.h"

#include <new>

#include "om_event.h"
#include "om_framework.h"
#include "om_main_thread.h"
#include "om_protected.h"
#include "om_thread.h"
#include "omos_event_generation_params.h"

// The object's own event: the start-behaviour event, turned into the
// termination event when the object terminates. It is sent to the object's own
// queue, and the object may be deleted while an entry of it is still queued
// there (immediate deletion right after startBehavior queued it; an owner
// deleting the object before its termination event came up; two entries of
// the event in flight when the deferred protocol deletes the object). So it
// lives apart from the object and counts its holders: the object itself and
// every queue entry. An entry ends when the dispatching thread consumes the
// event (start-behaviour or dropped entries) or, for termination entries,
// which the thread never consumes, when the object has handled it. The last
// holder deletes it.
class OMReactive::SelfEvent : public OMStartBehaviorEvent {
 public:
  SelfEvent() = default;

  // The dispatching thread is done with one queue entry.
  void consume() override { release(); }

  void addEntry() { holders_.fetch_add(1, std::memory_order_relaxed); }
  // Called by the owner only, while it still holds the event.
  bool isQueued() const { return holders_.load(std::memory_order_acquire) > 1; }
  void release() {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }

 private:
  ~SelfEvent() override = default;

  std::atomic<std::int32_t> holders_{1};  // the owning object
};

namespace {

// Parameters of send() with an event alone: flag false, no sender. Built on
// first use and never destroyed, so that sends made while the statics are
// destroyed at process exit (a thread handing its handle to the closer) still
// find a complete object.
const IKivEventGenerationParams& defaultParams() {
  using Params = OMOSEventGenerationParams;
  alignas(Params) static unsigned char storage[sizeof(Params)];
  static const Params* const params = new (storage) Params();
  return *params;
}

}  // namespace

OMReactive::OMReactive(OMThread* thread) : selfEvent_(new SelfEvent) {
  bindThread(thread, false);
  setDeleteOnTerminate(true);
}

OMReactive::~OMReactive() {
  setBeingDestroyed();
  // Events still queued for this object must never reach it: they are marked
  // cancelled and dropped when they come up. An object that owns its thread
  // has stopped that thread, which drops them anyway; while the framework
  // shuts down the threads may already be gone.
  if (!OMFramework::isShuttingDown() && !isThreadOwner()) {
    cancelOwnEvents();
  }
  // The thread's guard is not released here: a guarded thread holds it only
  // around its own dispatch and releases it after each event itself.
  if (selfEvent_ != nullptr) {
    SelfEvent* self = selfEvent_;
    selfEvent_ = nullptr;
    if (self->isQueued()) {
      // Whichever thread takes the remaining entries drops them as cancelled
      // and releases the event with the last one.
      self->setDestination(nullptr);
      self->setId(OMCancelledEventId);
    }
    self->release();
  }
  clearReferences();
}

bool OMReactive::send(IKivEvent* event) { return send(event, defaultParams()); }

bool OMReactive::send(IKivEvent* event, const IKivEventGenerationParams& params) {
  if (event == nullptr) {
    return false;
  }
  const bool queued = queueIntoThread(event, params);
  if (!queued) {
    destroyEvent(event);
  }
  return queued;
}

bool OMReactive::queueIntoThread(IKivEvent* event, const IKivEventGenerationParams& params) {
  if (event == nullptr) {
    return false;
  }
  if (isBeingDestroyed() && !event->hasId(OMReactiveTerminationEventId)) {
    return false;
  }
  OMThread* thread = getThread();
  if (thread == nullptr) {
    return false;
  }
  // Queues carry framework events; anything else cannot be queued.
  OMEvent* queued = dynamic_cast<OMEvent*>(event);
  if (queued == nullptr) {
    return false;
  }
  event->setDestination(this);
  return thread->postEvent(queued, params);
}

bool OMReactive::sendSelfEvent() {
  if (selfEvent_ == nullptr) {
    return false;
  }
  // The entry is counted before the event can be taken; a refused send
  // consumes the event, which gives the count back.
  selfEvent_->addEntry();
  return send(selfEvent_);
}

bool OMReactive::onTimeoutGone(OMTimeout*) { return false; }

void OMReactive::terminate() {
  setBeingDestroyed();
  OMThread* thread = getThread();
  if (thread != nullptr && isThreadOwner()) {
    thread->stopDispatching();
    return;
  }
  if (!shouldDeleteImmediately()) {
    // Deferred: the termination event goes through the queue twice and its
    // second arrival deletes the object.
    if (selfEvent_ != nullptr) {
      selfEvent_->setAsTerminationEvent();
      sendSelfEvent();
    }
    return;
  }
  if (isDeleteOnTerminate()) {
    delete this;
  }
}

void OMReactive::requestTermination() { setBits(terminateRequestedBit); }

int OMReactive::handleEvent(IKivEvent* event) {
  // The thread never consumes a termination event, so an entry of the
  // object's own one ends here, after the object has handled it (which may
  // delete the object).
  SelfEvent* entry = nullptr;
  if (event != nullptr && event == selfEvent_ && event->hasId(OMReactiveTerminationEventId)) {
    entry = selfEvent_;
  }
  int result;
  if (isBeingDestroyed()) {
    result = handleWhileTerminating(event);
  } else if (isTerminateRequested() && isDeleteOnTerminate()) {
    result = OMReactiveConsumed;
  } else {
    OMProtected* guard = guard_;
    if (guard != nullptr) {
      guard->lock();
    }
    result = processEvent(event);
    if (guard != nullptr) {
      guard->unlock();
    }
    if (isTerminateRequested()) {
      result = OMReactiveTerminateRequested;
    }
  }
  if (entry != nullptr) {
    entry->release();
  }
  return result;
}

int OMReactive::handleWhileTerminating(IKivEvent* event) {
  if (event != nullptr && event->hasId(OMReactiveTerminationEventId) && isDeleteOnTerminate()) {
    if (isTerminationEventResent()) {
      delete this;
    } else {
      setTerminationEventResent();
      sendSelfEvent();
    }
  }
  return OMReactiveAbsorbed;
}

int OMReactive::processEvent(IKivEvent* event) {
  if (hasPendingNullTransitions()) {
    setNullTransitionsPending(false);
    const bool wasBusy = isBusy();
    setBusy(true);
    runNullTransitions();
    setBusy(wasBusy);
  }
  if (event == nullptr) {
    return OMReactiveNotConsumed;
  }
  if (event->getId() == OMStartBehaviorEventId) {
    return OMReactiveConsumed;
  }
  if (isBusy()) {
    eventNotConsumed(event, false);
    return OMReactiveNotConsumed;
  }
  setBusy(true);
  setCurrentEvent(event);
  const int result = dispatchToStatechart();
  if (hasActiveNullConfigs()) {
    runNullTransitions();
  }
  if (result == 0) {
    eventNotConsumed(event, true);
  }
  setCurrentEvent(nullptr);
  setBusy(false);
  return result;
}

void OMReactive::runNullTransitions() {
  std::int32_t count = 0;
  bool stop = false;
  IKivEvent* const previous = getCurrentEvent();
  OMNullEvent nullEvent;
  setCurrentEvent(&nullEvent);
  while (!stop && hasActiveNullConfigs()) {
    ++count;
    const std::int32_t limit = OMFramework::getNullTransitionLimit();
    if (limit > 0 && count > limit) {
      stop = true;
    } else if (isBeingDestroyed()) {
      stop = true;
    } else if (dispatchToStatechart() == 0) {
      stop = true;
    }
  }
  setCurrentEvent(previous);
  const std::int32_t limit = OMFramework::getNullTransitionLimit();
  if (limit > 0 && count > limit) {
    clearBits(nullConfigsMask);
    OMFramework::printError("Exception - Infinite Loop of null transitions found\n");
  }
}

void OMReactive::incrementNullConfigs() {
  std::uint32_t status = getStatus();
  do {
    if ((status & nullConfigsMask) == nullConfigsMask) {
      OMFramework::printError("overflow in OMReactive too many active Null Configs\n");
      return;
    }
  } while (!status_.compare_exchange_weak(status, status + 1, std::memory_order_acq_rel));
}

void OMReactive::decrementNullConfigs() {
  std::uint32_t status = getStatus();
  do {
    if ((status & nullConfigsMask) == 0) {
      OMFramework::printError("underflow in OMReactive less then 0 Null Configs\n");
      return;
    }
  } while (!status_.compare_exchange_weak(status, status - 1, std::memory_order_acq_rel));
}

bool OMReactive::startBehavior() {
  if (isBeingDestroyed()) {
    return false;
  }
  if (!isBehaviorStarted() || canRestart()) {
    setBehaviorStarted();
    enterDefaultState();
    if (hasActiveNullConfigs()) {
      // The null transitions run on the object's thread when this event
      // comes up.
      setNullTransitionsPending(true);
      sendSelfEvent();
    }
  }
  if (isTerminateRequested()) {
    terminate();
    return false;
  }
  return true;
}

void OMReactive::eventNotConsumed(IKivEvent*, bool) {}

void OMReactive::handleEventNow(IKivEvent* event) {
  if (event == nullptr) {
    return;
  }
  event->setSynchronous(true);
  processEvent(event);
  if (isTerminateRequested() && isDeleteOnTerminate()) {
    delete this;
  }
}

void OMReactive::destroyEvent(IKivEvent* event) {
  if (event != nullptr) {
    event->consume();
  }
}

void OMReactive::enterDefaultState() {}

int OMReactive::dispatchToStatechart() { return 0; }

void OMReactive::bindThread(OMThread* thread, bool owns) {
  if (thread != getThread()) {
    setThreadOwner(owns);
    setThread(thread);
  }
  if (getThread() == nullptr) {
    setThread(OMMainThread::getMainThread(true));
  }
}

bool OMReactive::currentEventHasId(std::int16_t id) const {
  const IKivEvent* event = getCurrentEvent();
  return event != nullptr && event->hasId(id);
}

void OMReactive::setDeleteOnTerminate(bool deleteOnTerminate) {
  if (deleteOnTerminate) {
    setBits(deleteOnTerminateBit);
    return;
  }
  clearBits(deleteOnTerminateBit);
  OMThread* thread = getThread();
  if (isThreadOwner() && thread != nullptr) {
    thread->setDeleteOnEnd(false);
  }
}

void OMReactive::setThreadGuarded(bool guarded) {
  threadGuarded_ = threadGuarded_ || guarded;
  OMThread* thread = getThread();
  if (thread != nullptr) {
    thread->setGuarded(guarded);
  }
}

void OMReactive::cancelOwnEvents() {
  OMThread* thread = getThread();
  if (thread != nullptr) {
    thread->markCanceledFor(this);
  }
}

bool OMReactive::shouldDeleteImmediately() const {
  return getDeleteImmediately() || isGlobalDeleteImmediately();
}

bool OMReactive::canRestart() const { return getRestartAllowed() || isGlobalRestartAllowed(); }

void OMReactive::setNullTransitionsPending(bool pending) {
  if (pending) {
    setBits(nullTransitionsPendingBit);
  } else {
    clearBits(nullTransitionsPendingBit);
  }
}

void OMReactive::clearReferences() {
  setThread(nullptr);
  setCurrentEvent(nullptr);
  setGuard(nullptr);
}
