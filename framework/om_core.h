// Simulated processor shared by the framework threads of one affinity mask
// in simulated time: it divides simulated time equally among the pending
// requests for processor time (processor sharing) and releases each
// requester once it has received the whole amount it asked for.
#ifndef KIV_FRAMEWORK_OM_CORE_H
#define KIV_FRAMEWORK_OM_CORE_H

#include <atomic>
#include <cstdint>

#include "om_list.h"
#include "om_reactive.h"
#include "om_thread.h"

class OMOSEventFlag;
class OMTimeout;

class OMCore : public OMReactive {
 public:
  // The pending requests in order of arrival.
  class TimeReqList {
   public:
    class TimeReq {
     public:
      TimeReq(OMOSEventFlag* eventFlag, std::uint32_t remainingTime)
          : eventFlag_(eventFlag), remainingTime_(remainingTime) {}
      virtual ~TimeReq() = default;
      OMOSEventFlag* getEventFlag() const { return eventFlag_; }
      std::uint32_t getRemainingTime() const { return remainingTime_; }
      void setRemainingTime(std::uint32_t time) { remainingTime_ = time; }

     private:
      OMOSEventFlag* eventFlag_;  // the requester's, not owned
      std::uint32_t remainingTime_;
    };

    TimeReqList() = default;
    TimeReqList(const TimeReqList&) = delete;
    TimeReqList& operator=(const TimeReqList&) = delete;
    // Requests still pending are released: their requesters are woken.
    virtual ~TimeReqList();

    void add(OMOSEventFlag* eventFlag, std::int32_t time);
    // Removes every pending request and wakes its requester, in arrival order.
    void releaseAll();
    // How long until the request with the least remaining time completes,
    // with the time shared equally; all bits set when nothing is pending.
    std::uint32_t nextSlice() const;
    // Charges `elapsed` in equal shares to the pending requests and releases
    // those that complete, in order of arrival.
    void consume(std::uint32_t elapsed);
    bool isEmpty() const { return requests_.isEmpty(); }
    std::int32_t getCount() const { return requests_.getCount(); }

   private:
    OMList<TimeReq*> requests_;
  };

  // Enters the core into the thread manager's core map under the mask.
  explicit OMCore(const unsigned long int& affinityMask);
  ~OMCore() override;

  // Returns once this core has granted `time` ms of simulated time to the
  // calling thread (at once when the core refuses the request).
  void requestTime(std::int32_t time);

  std::uint32_t getBusyTime() const { return busyTime_; }
  void setBusyTime(std::uint32_t time) { busyTime_ = time; }

  bool onTimeoutGone(OMTimeout* timeout) override;
  bool startBehavior() override;
  void enterDefaultState() override;
  int dispatchToStatechart() override;

  // The clock's advance since time was last charged; restarts the count.
  std::uint32_t takeElapsedTime();
  void cancelSliceTimeout();

  OMThread* getOwnThread() { return &ownThread_; }
  std::uint32_t getAffinityMask() const { return affinityMask_; }
  // Read by other threads while the core's thread changes the state.
  bool isIdle() const { return state_.load(std::memory_order_acquire) == State::idle; }
  bool isBusyState() const { return state_.load(std::memory_order_acquire) == State::busy; }

 private:
  enum class State { none, deciding, idle, busy };

  void startSlice();
  void chargeElapsed();
  static std::uint32_t now();

  std::uint32_t busyTime_ = 0;
  std::uint32_t lastChargeTime_ = 0;
  std::uint32_t affinityMask_;
  TimeReqList requests_;
  OMThread ownThread_;
  std::atomic<State> state_{State::none};
  OMTimeout* sliceTimeout_ = nullptr;  // held by the timer manager
};

#endif  // KIV_FRAMEWORK_OM_CORE_H
