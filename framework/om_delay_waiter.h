// Blocking delay: parks the calling thread on an event flag until the timer
// manager delivers a delay request (a timeout with identifier -8) for it.
#ifndef KIV_FRAMEWORK_OM_DELAY_WAITER_H
#define KIV_FRAMEWORK_OM_DELAY_WAITER_H

#include <atomic>
#include <cstdint>

class IKivReactive;
class OMOSEventFlag;

struct OMDelayWaiter {
  // What a delay request names as its destination and the timer context
  // wakes: the event flag, shared by the waiting thread and the pending
  // request. The last of the two to let go deletes it, so a thread ended
  // inside the delay (its stack abandoned) leaves nothing behind that the
  // timer could reach; its share is released when the thread ends.
  class Wake {
   public:
    explicit Wake(OMOSEventFlag* eventFlag) : eventFlag_(eventFlag) {}
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    void wakeUp();
    void release();

   private:
    ~Wake();

    OMOSEventFlag* eventFlag_;  // owned
    std::atomic<int> holders_{2};
  };

  // Performs the whole delay in the calling thread. The delay ends at the
  // first tick at which the framework clock has reached the current time
  // plus `delay` (so a delay of 0 waits for the next tick). When the delay
  // cannot be timed by the timer manager (none is running, its heap is
  // full, or no timeout or event flag can be had) the thread sleeps `delay`
  // ms instead.
  explicit OMDelayWaiter(std::int32_t delay);
  OMDelayWaiter(const OMDelayWaiter&) = delete;
  OMDelayWaiter& operator=(const OMDelayWaiter&) = delete;
  ~OMDelayWaiter() = default;

  // For the timer context, when it is done with a delay request whose
  // destination this is (delivered, or dropped by a clear): wakes the waiter
  // and gives up the request's share.
  static void wakeUp(IKivReactive* destination);
};

#endif  // KIV_FRAMEWORK_OM_DELAY_WAITER_H
