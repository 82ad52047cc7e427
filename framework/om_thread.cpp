#include "om_thread.h"

#include "ikiv_reactive.h"
#include "om_core.h"
#include "om_framework.h"
#include "om_thread_manager.h"
#include "om_thread_remains.h"
#include "om_timer_manager.h"
#include "omos_event_generation_params.h"

namespace {

// Storage that operator new handed out last on this thread: the thread
// object constructed next in it knows that it came from new.
thread_local void* newStorage = nullptr;

bool takeNewStorage(const void* object) {
  const bool fromNew = object == newStorage;
  newStorage = nullptr;
  return fromNew;
}

// How the calling thread ends once its own object's storage is released.
struct PendingEnd {
  OMOSThreadEndRoutine routine = nullptr;
  void* handle = nullptr;
};
thread_local PendingEnd pendingEnd;

// Remains of a thread object whose destructor runs on this thread and left
// it to its OS thread: operator delete keeps the storage for them.
thread_local OMThreadRemains* keptStorage = nullptr;

OMTimerManager* existingTimerManager() { return OMTimerManager::getExistingInstance(); }

// The loop's dispatch of the event is over as far as its consumption goes:
// a thread terminated from here on must not have it consumed a second time.
void handBack(OMEvent** slot, const OMEvent* event) {
  if (*slot == event) {
    *slot = nullptr;
  }
}

// Runs application code in the loop; false when the thread was left to its
// end meanwhile (the object must not be touched any more).
template <class Code>
bool runApplication(std::atomic<int>* stage, Code code) {
  stage->store(1, std::memory_order_release);
  code();
  int expected = 1;
  return stage->compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

struct CancelContext {
  OMThread* thread;
  IKivReactive* destination;
};

void markIfDestination(void* item, void* context) {
  auto* event = static_cast<OMEvent*>(item);
  auto* cancel = static_cast<CancelContext*>(context);
  if (event != nullptr && event->getDestination() == cancel->destination) {
    cancel->thread->markCanceled(event);
  }
}

}  // namespace

OMThread::OMThread(const char* name, std::int32_t priority, std::int32_t stackSize,
                   std::int32_t queueSize, bool growable)
    : fromNew_(takeNewStorage(this)) {
  init(false, name, stackSize, queueSize, growable);
  setPriority(priority);
}

OMThread::OMThread(bool wrap) : fromNew_(takeNewStorage(this)) {
  init(wrap, nullptr, 0, defaultQueueSize, true);
}

OMThread::OMThread(std::uint32_t affinityMask, std::uint32_t schedulingValue, const char* name,
                   std::int32_t priority, std::int32_t stackSize, std::int32_t queueSize,
                   bool growable)
    : fromNew_(takeNewStorage(this)) {
  init(false, name, stackSize, queueSize, growable);
  setAffinity(affinityMask);
  if (OMOSThread* osThread = getOSThread()) {
    osThread->setSchedulingValue(schedulingValue);
  }
  setPriority(priority);
}

OMThread::~OMThread() {
  cleanUpOnce(true);
  setOSThread(nullptr);
  core_.store(nullptr, std::memory_order_release);
}

void* OMThread::operator new(std::size_t size) {
  void* storage = ::operator new(size);
  newStorage = storage;
  return storage;
}

void OMThread::operator delete(void* memory) noexcept {
  OMThreadRemains* const remains = keptStorage;
  if (remains != nullptr && remains->storage() == memory) {
    keptStorage = nullptr;
    remains->release();
    return;
  }
  ::operator delete(memory);
  const PendingEnd end = pendingEnd;
  if (end.routine != nullptr) {
    pendingEnd = PendingEnd{};
    end.routine(end.handle);
  }
}

void OMThread::init(bool wrap, const char* name, std::int32_t stackSize, std::int32_t queueSize,
                    bool growable) {
  core_.store(nullptr, std::memory_order_release);
  if (OMThreadManager* manager = OMThreadManager::getInstance()) {
    manager->registerThread(this);
  }
  setGuarded(false);
  wraps_ = wrap;
  endOnDestroy_.store(true, std::memory_order_release);
  OMOSFactory* factory = OMOSFactory::getInstance();
  if (wrap) {
    setOSThread(factory->wrapCurrentThread(factory->getCurrentThreadId()));
  } else {
    setOSThread(factory->createThread(&OMThread::threadProcedure, this, name, stackSize));
  }
  eventQueue_.create(queueSize, growable);
  if (OMOSMessageQueue* queue = eventQueue_.getOSQueue()) {
    queue->setOwner(getOSThreadId());
  }
}

void OMThread::resetFlags() {
  setDeleteOnEnd(true);
  setGuarded(false);
  running_.store(true, std::memory_order_release);
  acceptingEvents_.store(true, std::memory_order_release);
  endEventSeen_.store(false, std::memory_order_release);
  endClaim_.store(EndClaim::none, std::memory_order_release);
  cleanUpState_.store(notCleanedUp, std::memory_order_release);
}

// The clean-up took the guard's mutex away; a revived thread gets a new one
// so that its guard excludes other threads again.
void OMThread::reinit(bool wrap, const char* name, std::int32_t stackSize, std::int32_t queueSize,
                      bool growable) {
  resetFlags();
  guard_.createMutex();
  init(wrap, name, stackSize, queueSize, growable);
}

void OMThread::start(bool /*flag*/) {
  if (OMOSThread* osThread = getOSThread()) {
    osThread->start();
  }
}

void OMThread::start(int value) { start(value != 0); }

void OMThread::stopDispatching() {
  acceptingEvents_.store(false, std::memory_order_release);
  const OMOSEventGenerationParams params;
  // The end-thread event is the loop's own: queued without a virtual call,
  // as the loop re-posts it while the object may be deleted from outside.
  OMThread::postEvent(&endThreadEvent_, params);
}

// A null event is refused: the queue could not tell it from an empty queue.
bool OMThread::postEvent(OMEvent* event, const IKivEventGenerationParams& params) {
  if (event == nullptr) {
    return false;
  }
  if (!event->isInternalEvent()) {
    if (OMFramework::HookFunction hook = OMFramework::getEventQueuedHook()) {
      hook();
    }
  }
  return eventQueue_.put(event, params);
}

int OMThread::dispatchEvent(OMEvent* event) {
  if (event == nullptr) {
    return OMReactiveNotConsumed;
  }
  const std::int16_t id = event->getId();
  const bool cancelled =
      (id == OMTimeoutEventId && event->isCanceled()) || id == OMCancelledEventId;
  // Read before the handler runs: a termination event lives inside its
  // reactive, which the handler may delete.
  const bool endOrTermination =
      event->hasId(OMEndThreadEventId) || event->hasId(OMReactiveTerminationEventId);
  // Reached through a pointer taken before the handler runs: a thread left
  // by its deletion (leaveToItsEnd) hands the event back into the storage
  // that is kept for it, while the object itself is gone.
  OMEvent** const slot = &dispatching_;
  int result = OMReactiveNotConsumed;
  if (!cancelled && (isAcceptingEvents() || endOrTermination)) {
    if (IKivReactive* destination = event->getDestination()) {
      result = destination->handleEvent(event);
    }
    handBack(slot, event);
    if (!endOrTermination) {
      event->consume();
    }
  } else {
    handBack(slot, event);
    event->consume();
  }
  return result;
}

// Consumes the event that a thread ended from outside was dispatching: its
// loop never got back to it.
void OMThread::consumeAbandonedDispatch() {
  OMEvent* const event = dispatching_;
  dispatching_ = nullptr;
  if (event != nullptr && !event->hasId(OMEndThreadEventId) &&
      !event->hasId(OMReactiveTerminationEventId)) {
    event->consume();
  }
}

int OMThread::runEventLoop() {
  // Without a queue there is nothing to wait on; the loop must not spin.
  if (eventQueue_.getOSQueue() == nullptr) {
    return 0;
  }
  OMTimerManager* const timerManager = existingTimerManager();
  std::atomic<int>* const stage = &stage_;
  bool ended = false;
  while (!ended && running_.load(std::memory_order_acquire)) {
    holdBusy(timerManager);
    bool applicationEventSeen = false;
    bool batchEnds = false;
    while (!batchEnds) {
      const bool locked = isGuarded();
      if (locked) {
        lockGuard();
      }
      OMEvent* event = eventQueue_.get();
      if (event == nullptr) {
        batchEnds = true;
      } else {
        if (!event->isInternalEvent()) {
          applicationEventSeen = true;
        }
        if (event->getId() == OMEndThreadEventId) {
          if (endEventSeen_.load(std::memory_order_acquire)) {
            // Second arrival: the loop ends here; a held guard stays held
            // until the clean-up releases it.
            running_.store(false, std::memory_order_release);
            loopHoldsGuard_ = locked;
            ended = true;
            break;
          }
          endEventSeen_.store(true, std::memory_order_release);
          // The loop's own step of the protocol, without a virtual call: a
          // stopped thread may be deleted from outside meanwhile.
          OMThread::stopDispatching();
        }
        IKivReactive* const destination = event->getDestination();
        dispatching_ = event;
        int result = OMReactiveNotConsumed;
        // The end-thread event without a virtual call, like its re-post.
        const bool ownEvent = event == &endThreadEvent_;
        if (!runApplication(stage, [&] {
              result = ownEvent ? OMThread::dispatchEvent(event) : dispatchEvent(event);
            })) {
          endLeftThread();
        }
        dispatching_ = nullptr;
        if (result == OMReactiveTerminateRequested && destination != nullptr) {
          destination->terminate();
        }
      }
      if (eventQueue_.isEmpty()) {
        batchEnds = true;
      }
      if (locked) {
        unlockGuard();
      }
    }
    if (ended) {
      break;
    }
    releaseBusy();
    if (applicationEventSeen) {
      if (OMFramework::HookFunction hook = OMFramework::getIdleHook()) {
        if (!runApplication(stage, hook)) {
          endLeftThread();
        }
      }
    }
    eventQueue_.pend();
  }
  // An ended thread no longer counts as busy.
  releaseBusy();
  return 0;
}

// In simulated time a batch counts its thread busy. The count is given back
// by the batch, or by the clean-up when the thread ended inside the batch
// (deleted by its own handler, or ended from outside).
void OMThread::holdBusy(OMTimerManager* timerManager) {
  if (timerManager != nullptr) {
    timerManager->busyIncrement();
    busyHeld_.store(true, std::memory_order_release);
  }
}

void OMThread::releaseBusy() {
  if (busyHeld_.exchange(false, std::memory_order_acq_rel)) {
    if (OMTimerManager* timerManager = existingTimerManager()) {
      timerManager->busyDecrement();
    }
  }
}

void OMThread::endThread() {
  if (isDeleteOnEnd()) {
    // Out of the registry before the destructor starts: whoever walks the
    // registry (destroyAll, endAllExcept) only ever finds whole threads.
    if (OMThreadManager* manager = OMThreadManager::getInstance()) {
      manager->unregisterThread(this);
    }
    delete this;
  } else {
    doCleanUp();
  }
}

void OMThread::cleanUp() { doCleanUp(); }

void OMThread::doCleanUp() { cleanUpOnce(false); }

// One party cleans up. A created thread whose loop has ended and that claimed
// its own end cleans itself up (endThread); any other caller then waits for
// that. Of the other callers the first cleans up and the rest wait for it;
// a caller after the end returns at once.
// Until it has won, a caller does not touch the OS thread object: the party
// that cleans up deletes it.
void OMThread::cleanUpOnce(bool destroying) {
  const std::uint32_t ownId = osThreadId_.load(std::memory_order_acquire);
  const bool onItself = ownId != 0 && ownId == OMOSFactory::getInstance()->getCurrentThreadId();
  if (!onItself && !wraps_ && !takeOverEnd() &&
      endClaim_.load(std::memory_order_acquire) == EndClaim::self) {
    waitUntilCleanedUp();
    return;
  }
  int expected = notCleanedUp;
  if (!cleanUpState_.compare_exchange_strong(expected, cleaningUp, std::memory_order_acq_rel)) {
    waitUntilCleanedUp();
    return;
  }
  runCleanUp(destroying);
}

// At a wait point of the layer, so that a termination still reaches the
// waiter; a clean-up waited for is short but has no event to signal.
void OMThread::waitUntilCleanedUp() const {
  while (cleanUpState_.load(std::memory_order_acquire) != cleanedUp) {
    OMOSFactory::getInstance()->sleep(1);
  }
}

// Nothing of the object is touched once the state says cleaned up: a waiter
// may free it then.
void OMThread::runCleanUp(bool destroying) {
  if (OMThreadManager* manager = OMThreadManager::getInstance()) {
    manager->unregisterThread(this);
  }
  OMOSThread* osThread = getOSThread();
  if (osThread != nullptr && !osThread->isCurrentThread()) {
    // The thread must have ended before what it uses goes. Terminating gives
    // up after a while on a thread busy outside every wait point of the
    // layer and cancellation point of the C library (the request stands). A thread object being
    // deleted whose thread is in a handler then is left to that thread's end; otherwise (the thread
    // is in the loop's own code, or the storage cannot be kept) it is asked again until it has
    // ended.
    while (!endOSThreadFromOutside()) {
      if (destroying && fromNew_ && !wraps_ && leaveToItsEnd(osThread)) {
        cleanUpState_.store(cleanedUp, std::memory_order_release);
        return;
      }
    }
    consumeAbandonedDispatch();
    osThread->setEndOnDestroy(true);
    setOSThread(nullptr);
    delete osThread;
    osThread = nullptr;
  }
  // The loop's OS thread has ended, or it is the caller: the batch it was
  // in gives back its busy count here.
  releaseBusy();
  eventQueue_.deleteOSQueue();
  // Only the thread that the loop left holding the guard can release it; a
  // thread ended from outside leaves it to the mutex's deletion.
  if (loopHoldsGuard_) {
    loopHoldsGuard_ = false;
    if (osThread != nullptr) {
      unlockGuard();
    }
  }
  guard_.deleteMutex();
  if (osThread == nullptr) {
    cleanUpState_.store(cleanedUp, std::memory_order_release);
  } else {
    // Called on the thread itself: unless its thread procedure ends it (or
    // it is a wrapped thread, which never ends here), the thread ends here
    // and its loop never finishes the dispatch in progress.
    const bool endsHere = !wraps_ && endOnDestroy_.load(std::memory_order_acquire);
    if (endsHere) {
      consumeAbandonedDispatch();
      if (destroying && fromNew_) {
        // Ended by operator delete, once the storage is released.
        void** handleField = nullptr;
        osThread->getEndRoutine(pendingEnd.routine, handleField, true);
        pendingEnd.handle = handleField == nullptr ? nullptr : *handleField;
        osThread->setEndOnDestroy(false);
      }
    }
    setOSThread(nullptr);
    cleanUpState_.store(cleanedUp, std::memory_order_release);
    delete osThread;  // may end the calling thread
  }
}

// Called by the deleting thread with the thread in application code: from
// now on the thread ends as soon as that code returns (or at its next wait
// point), and what it may still use stays until it has ended.
bool OMThread::leaveToItsEnd(OMOSThread* osThread) {
  int expected = inApplication;
  if (!stage_.compare_exchange_strong(expected, left, std::memory_order_acq_rel)) {
    return false;
  }
  OMThreadRemains::sayGivenUp();
  releaseBusy();  // the left thread is the framework's no more
  eventQueue_.deleteOSQueue();
  setOSThread(nullptr);
  keptStorage =
      OMThreadRemains::keepUntilEnded(this, osThread, guard_.releaseMutex(), &dispatching_);
  return true;
}

// The termination request stands: the first wait point ends the thread.
void OMThread::endLeftThread() {
  for (;;) {
    OMOSFactory::getInstance()->sleep(1000);
  }
}

void OMThread::cancelEvent(OMEvent* event) { markCanceled(event); }

void OMThread::cancelEventsFor(IKivReactive* reactive) { markCanceledFor(reactive); }

// The destination goes too: a marked event is never delivered, and a marked
// timeout must not tell a destination that may be deleted by the time the
// loop drops it.
void OMThread::markCanceled(OMEvent* event) {
  if (event != nullptr) {
    event->setId(OMCancelledEventId);
    event->setDestination(nullptr);
  }
}

// Marks under the queue's lock: an event seen there cannot be taken out and
// deleted by the owning thread while it is being marked. A null reactive
// marks nothing (the end-thread event has no destination).
void OMThread::markCanceledFor(IKivReactive* reactive) {
  if (reactive == nullptr) {
    return;
  }
  CancelContext context{this, reactive};
  eventQueue_.visitQueued(&markIfDestination, &context);
}

void OMThread::setAffinity(std::uint32_t mask) {
  OMTimerManager* timerManager = existingTimerManager();
  if (timerManager == nullptr || timerManager->isRealTime()) {
    if (OMOSThread* osThread = getOSThread()) {
      osThread->setAffinity(mask);
    }
    return;
  }
  if (getCore() != nullptr) {
    return;
  }
  OMCore* core = OMThreadManager::findCore(mask);
  if (core == nullptr) {
    unsigned long int coreMask = mask;
    core = new OMCore(coreMask);
    if (core != nullptr) {
      core->startBehavior();
    }
  }
  setCore(core);
}

void OMThread::setCore(OMCore* core) {
  if (core != nullptr) {
    core_.store(core, std::memory_order_release);
  }
}

void OMThread::setPriority(std::int32_t priority) {
  if (OMOSThread* osThread = getOSThread()) {
    osThread->setPriority(priority);
  }
}

void OMThread::suspend() {
  if (OMOSThread* osThread = getOSThread()) {
    osThread->suspend();
  }
}

void OMThread::resume() {
  if (OMOSThread* osThread = getOSThread()) {
    osThread->resume();
  }
}

void OMThread::getEndRoutine(OMOSThreadEndRoutine& routine, void**& handle, bool onItself) {
  if (OMOSThread* osThread = getOSThread()) {
    osThread->getEndRoutine(routine, handle, onItself);
  }
}

void OMThread::setEndOnDestroy(bool endOnDestroy) {
  endOnDestroy_.store(endOnDestroy, std::memory_order_release);
  if (OMOSThread* osThread = getOSThread()) {
    osThread->setEndOnDestroy(endOnDestroy);
  }
}

std::uint32_t OMThread::getOSThreadId() const {
  const OMOSThread* osThread = getOSThread();
  return osThread == nullptr ? 0 : osThread->getId();
}

std::uint32_t OMThread::getOSThreadHandle(void*& handle) const {
  const OMOSThread* osThread = getOSThread();
  return osThread == nullptr ? 0 : osThread->getHandle(handle);
}

void OMThread::lockGuard() { guard_.lock(); }

void OMThread::unlockGuard() { guard_.unlock(); }

unsigned int OMThread::threadProcedure(void* argument) {
  auto* thread = static_cast<OMThread*>(argument);
  if (thread == nullptr) {
    return 0;
  }
  thread->runEventLoop();
  OMOSThreadEndRoutine routine = nullptr;
  void** handleField = nullptr;
  thread->getEndRoutine(routine, handleField, true);
  // The OS thread object goes with the clean-up below; keep the handle.
  void* const handle = handleField == nullptr ? nullptr : *handleField;
  // Another thread that destroys this one waits for this OS thread to end
  // before it deletes the object, and then the object is its to delete.
  if (thread->claimOwnEnd()) {
    thread->setEndOnDestroy(false);
    // Without a virtual call when the object is not to be deleted: another
    // thread may be deleting it meanwhile (its derived parts are gone then),
    // and its destructor waits for this clean-up.
    if (thread->OMThread::isDeleteOnEnd()) {
      thread->endThread();
    } else {
      thread->doCleanUp();
    }
  }
  if (routine != nullptr) {
    routine(handle);
  }
  return 0;
}

bool OMThread::endOSThreadFromOutside() {
  OMOSThread* const osThread = getOSThread();
  if (osThread == nullptr || osThread->isCurrentThread() || wraps_) {
    return osThread == nullptr || wraps_;
  }
  OMOSThreadEndRoutine routine = nullptr;
  void** handleField = nullptr;
  osThread->getEndRoutine(routine, handleField, false);
  void* const handle = handleField == nullptr ? nullptr : *handleField;
  if (handle == nullptr || routine == nullptr) {
    return true;  // no thread was ever made
  }
  routine(handle);
  // Not closed here: the OS thread object still owns the handle.
  return OMOSFactory::getInstance()->waitForThread(handle, 0);
}

OMThread* OMThread::destroyAllThreads() {
  OMThreadManager* manager = OMThreadManager::getInstance();
  return manager == nullptr ? nullptr : manager->destroyAll();
}

OMThread* OMThread::endAllThreadsExcept(OMThread* keep) {
  OMThreadManager* manager = OMThreadManager::getInstance();
  return manager == nullptr ? nullptr : manager->endAllExcept(keep);
}
