/*
 * Turns the layer's create calls into the Windows classes, so that callers hold abstract OMOS
 * pointers and delete what they receive. Sleeping and the current thread id go straight to the
 * Win32 API, while waiting for a thread is left to NTThread.
 */
#include "ntos_factory.h"

#include "nt_sync.h"
#include "nt_thread.h"
#include "nt_timer.h"
#include "ntos_message_queue.h"
#include "win32_api.h"

// Each new-expression yields null, constructing nothing, when the framework's
// allocator refuses the object.

OMOSEventFlag* NTOSFactory::createEventFlag() { return new NTOSEventFlag(); }

OMOSTimer* NTOSFactory::createIdleTimer(OMOSTimerCallback callback, void* argument) {
  // Without a tick the constructor overload for the idle form is chosen; createTickTimer's extra
  // argument picks the periodic one.
  return new NTTimer(callback, argument);
}

OMOSTimer* NTOSFactory::createTickTimer(std::uint32_t tick, OMOSTimerCallback callback,
                                        void* argument) {
  return new NTTimer(tick, callback, argument);
}

OMOSMessageQueue* NTOSFactory::createMessageQueue(bool growable, std::int32_t size) {
  return new NTOSMessageQueue(growable, size);
}

OMOSMutex* NTOSFactory::createMutex() { return new NTMutex(); }

OMOSSemaphore* NTOSFactory::createSemaphore(std::uint64_t /*unused*/, std::int64_t initialCount,
                                            std::int64_t maximumCount, const char* name) {
  return new NTSemaphore(initialCount, maximumCount, name);
}

// The name is dropped, and the procedure does not run until start() is called on the object.
OMOSThread* NTOSFactory::createThread(OMOSThreadProcedure procedure, void* argument,
                                      const char* /*name*/, std::int32_t stackSize) {
  return new NTThread(procedure, argument, stackSize);
}

OMOSThread* NTOSFactory::wrapCurrentThread(std::uint32_t threadId) {
  // Zero stands for the caller. A nonzero id is reported as given, but the wrapper's handle still
  // designates the calling thread.
  if (threadId == 0) {
    threadId = getCurrentThreadId();
  }
  return new NTThread(threadId);
}

void NTOSFactory::sleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

std::uint32_t NTOSFactory::getCurrentThreadId() { return GetCurrentThreadId(); }

bool NTOSFactory::waitForThread(void* handle, std::uint32_t milliseconds) {
  return NTThread::waitForThread(handle, milliseconds);
}
