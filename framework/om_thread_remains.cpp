#include "om_thread_remains.h"

#include <cstdint>
#include <new>
#include <thread>

#include "om_event.h"
#include "om_thread.h"
#include "omos.h"

namespace {

constexpr std::uint32_t forever = 0xFFFFFFFFu;

// Waits on a thread of its own, so that the caller returns at once.
template <class Then>
void whenEnded(void* handle, Then then) {
  std::thread([handle, then] {
    OMOSFactory::getInstance()->waitForThread(handle, forever);
    then();
  }).detach();
}

}  // namespace

void OMThreadRemains::endOnceEnded(OMThread* thread) {
  void* handle = nullptr;
  thread->getOSThreadHandle(handle);
  // The handle stays valid: the OS thread object that owns it goes only
  // with endThread.
  whenEnded(handle, [thread] { thread->endThread(); });
}

OMThreadRemains* OMThreadRemains::keepUntilEnded(void* storage, OMOSThread* osThread,
                                                 OMOSMutex* mutex, OMEvent* const* dispatching) {
  auto* remains = new OMThreadRemains(storage, osThread, mutex, dispatching);
  void* handle = nullptr;
  osThread->getHandle(handle);
  whenEnded(handle, [remains] { remains->threadEnded(); });
  return remains;
}

void OMThreadRemains::threadEnded() {
  // Terminated inside its handler, the thread never handed its event back.
  OMEvent* const event = *dispatching_;
  if (event != nullptr && !event->hasId(OMEndThreadEventId) &&
      !event->hasId(OMReactiveTerminationEventId)) {
    event->consume();
  }
  // Ended: terminating it again returns at once, and its handle is closed.
  osThread_->setEndOnDestroy(true);
  delete osThread_;
  delete mutex_;
  release();
}

void OMThreadRemains::release() {
  if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ::operator delete(storage_);
    delete this;
  }
}
