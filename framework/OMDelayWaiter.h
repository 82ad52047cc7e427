// Blocking delay: parks the calling thread on an event flag until the timer
// manager delivers a delay request (a timeout with identifier -8) whose
// destination is this waiter.
#ifndef KIV_FRAMEWORK_OMDELAYWAITER_H
#define KIV_FRAMEWORK_OMDELAYWAITER_H

#include <cstdint>

class OMOSEventFlag;

struct OMDelayWaiter {
  // Performs the whole delay in the calling thread. The delay ends at the
  // first tick at which the framework clock has reached the current time
  // plus `delay` (so a delay of 0 waits for the next tick). When the delay
  // cannot be timed by the timer manager (none is running, its heap is
  // full, or no timeout or event flag can be had) the thread sleeps `delay`
  // ms instead.
  explicit OMDelayWaiter(std::int32_t delay);
  OMDelayWaiter(const OMDelayWaiter&) = delete;
  OMDelayWaiter& operator=(const OMDelayWaiter&) = delete;
  ~OMDelayWaiter();

  // Called by the timer context when the delay request is due.
  void wakeUp();

  OMOSEventFlag* eventFlag = nullptr;  // owned; null when none could be made
};

#endif  // KIV_FRAMEWORK_OMDELAYWAITER_H
