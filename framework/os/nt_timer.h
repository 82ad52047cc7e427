// Windows timers of the operating-system layer: the periodic tick timer on
// a multimedia timer event, and the idle timer, a lowest-priority thread
// that calls back about once a millisecond.
#ifndef KIV_FRAMEWORK_OS_NT_TIMER_H
#define KIV_FRAMEWORK_OS_NT_TIMER_H

#include <atomic>
#include <cstdint>

#include "om_memory_manager.h"
#include "omos.h"
#include "win32_api.h"

class NTTimer : public OMOSTimer {
 public:
  OM_FRAMEWORK_ALLOCATED

  // Tick form: calls callback(argument) every `tick` ms, or at the device's
  // shortest period when that is longer. When the multimedia timer cannot be
  // set up the timer stays inert and never calls back.
  NTTimer(std::uint32_t tick, OMOSTimerCallback callback, void* argument);
  // Idle form: a thread of idle priority that sleeps one period and then
  // calls callback(argument), until the timer is deleted or the framework
  // shuts down.
  NTTimer(OMOSTimerCallback callback, void* argument);
  // Stops the timer. When this returns no callback is in progress or still
  // to come, except when called from within the timer's own callback: the
  // idle thread then ends here, and the tick form's event is killed.
  ~NTTimer() override;

  void* getThreadHandle() override { return threadHandle_; }
  void setAffinity(std::uint32_t mask) override;

  static void CALLBACK multimediaCallback(UINT eventId, UINT message, DWORD_PTR user,
                                          DWORD_PTR reserved1, DWORD_PTR reserved2);
  // Body of the idle thread.
  void idleLoop();

 private:
  static unsigned WINAPI idleThreadEntry(void* timer);

  OMOSTimerCallback callback_;
  HANDLE threadHandle_ = nullptr;
  unsigned threadId_ = 0;
  std::uint32_t period_;
  // The timer resolution asked for with timeBeginPeriod (0: none).
  UINT requestedPeriod_ = 0;
  void* argument_;
  // Written by the deleting thread and read by the timer's thread.
  std::atomic<bool> stopping_{false};
  // Cleared by whichever of the destructor and the callback kills the event.
  std::atomic<UINT> multimediaTimerId_{0};
};

#endif  // KIV_FRAMEWORK_OS_NT_TIMER_H
