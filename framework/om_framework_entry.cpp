// The framework's entry points: initialisation, start, shutdown and clean-up,
// and the statics that exist before main.
#include <atomic>

#include "om_delay_waiter.h"
#include "om_framework.h"
#include "om_handle_closer.h"
#include "om_main_thread.h"
#include "om_reactive.h"
#include "om_thread.h"
#include "om_timer_manager.h"
#include "omos.h"
#include "omos_event_generation_params.h"

namespace {

// Event-generation parameters with the flag set, built with the framework's
// other start-up statics; no operation passes them.
OMOSEventGenerationParams flaggedEventGenerationParams(true);

// How long the shut-down waits for the handle closer's thread to end.
constexpr std::uint32_t handleCloserEndWait = 1000;  // ms

// Set while a clean-up runs: a second caller meanwhile waits for it to end
// and returns.
std::atomic<bool> cleaningUp{false};

}  // namespace

bool OMFramework::init(std::int32_t tick, std::int32_t maxTimeouts, bool realTime) {
  // A new start after a clean-up: the framework is no longer going down, so
  // objects deleted from now on cancel their queued events again.
  setShuttingDown(false);
  if (maxTimeouts == 0) {
    maxTimeouts = defaultMaxTimeouts;
  }
  if (tick == 0) {
    tick = defaultTick;
  }
  // Only the first call creates it; a factory installed before is used for
  // its timer.
  OMTimerManager::createTimerManager(tick, maxTimeouts, realTime);
  setTimerFactory(nullptr);
  OMMainThread::getMainThread(true);
  startHandleCloser();
  return true;
}

void OMFramework::start(bool inNewThread, std::int32_t stackSize) {
  OMMainThread::setStackSize(stackSize);
  OMThread* mainThread = OMMainThread::getMainThread(true);
  if (mainThread != nullptr) {
    mainThread->start(inNewThread);
  }
}

void OMFramework::startHandleCloser() {
  OMHandleCloser* closer = OMHandleCloser::getReadyInstance(&OMHandleCloser::closeThreadHandle);
  if (closer != nullptr) {
    closer->startBehavior();
  }
}

namespace {

// shutdownHandleCloser but for the deletion of the caller's own thread
// object, which is returned (null when the caller is no framework thread).
OMThread* endThreadsAndHandleCloser() {
  OMHandleCloser* closer = OMHandleCloser::findInstance();
  OMThread* self =
      OMThread::endAllThreadsExcept(closer != nullptr ? closer->getOwnThread() : nullptr);
  if (closer != nullptr) {
    void* handle = nullptr;
    closer->getOwnThread()->getOSThreadHandle(handle);
    closer->stop();
    OMOSFactory::getInstance()->waitForThread(handle, handleCloserEndWait);
  }
  OMTimerManager::shutdownInstance();
  return self;
}

}  // namespace

void OMFramework::shutdownHandleCloser() {
  // Deleting the caller's own thread object ends the calling thread.
  delete endThreadsAndHandleCloser();
}

void OMFramework::cleanUp() {
  bool expected = false;
  if (!cleaningUp.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    // At a wait point of the layer: the running clean-up may end this thread.
    while (cleaningUp.load(std::memory_order_acquire)) {
      OMOSFactory::getInstance()->sleep(1);
    }
    return;
  }
  setShuttingDown(true);
  OMTimerManager* timerManager = OMTimerManager::getExistingInstance();
  std::int32_t tick = timerManager != nullptr ? timerManager->getTick() : 0;
  // A negative tick (init passes one on unchanged) must not become a sleep
  // of nearly 50 days.
  if (tick < 0) {
    tick = 0;
  }
  OMOSFactory::getInstance()->sleep(static_cast<std::uint32_t>(tick));
  // No timeout may reach a thread from here on: the threads end below and
  // delete themselves, and a tick would still send to them.
  if (timerManager != nullptr) {
    timerManager->stopTimer();
  }
  // The caller's own thread object is deleted last of all: that ends the
  // calling thread, and the clean-up must be complete by then.
  OMThread* self = endThreadsAndHandleCloser();
  OMThread* const selfAgain = OMThread::destroyAllThreads();
  if (self == nullptr) {
    self = selfAgain;
  }
  OMThread* mainThread = OMMainThread::getMainThread(false);
  if (mainThread != nullptr) {
    // For the main thread this only cleans it up.
    mainThread->endThread();
  }
  clearInstallationPoints();
  cleaningUp.store(false, std::memory_order_release);
  delete self;
}

void OMFramework::shutdown() {
  // As in cleanUp: no tick may deliver to the threads that end below.
  if (OMTimerManager* timerManager = OMTimerManager::getExistingInstance()) {
    timerManager->stopTimer();
  }
  // The clean-up ends and destroys every thread (the handle closer's last)
  // and shuts the timer manager down.
  cleanUp();
}

void OMFramework::sleepFor(std::int32_t milliseconds) { OMDelayWaiter waiter(milliseconds); }

void OMFramework::setDeleteImmediately() { OMReactive::setGlobalDeleteImmediately(true); }
