// Base of every object that reacts to events through a statechart.
#ifndef KIV_FRAMEWORK_OM_REACTIVE_H
#define KIV_FRAMEWORK_OM_REACTIVE_H

#include <atomic>
#include <cstdint>

#include "ikiv_reactive.h"
#include "om_memory_manager.h"

class IKivEvent;
class IKivEventGenerationParams;
class OMProtected;
class OMThread;
class OMTimeout;

// A reactive object is bound to a thread whose queue receives its events,
// processes them one at a time through its statechart (enterDefaultState,
// dispatchToStatechart), runs null transitions after each step up to the
// process-wide limit, and ends through a termination protocol that lets it go
// while events for it may still be in flight.
//
// Ending: terminate() stops an owned thread, or sends the object's
// termination event through its queue twice and deletes the object on the
// second arrival (deferred), or deletes it at once (immediate deletion). The
// object's own start/termination event lives apart from the object and is
// released by whoever touches it last, so a queued one never outlives it in
// a dangerous way. The bound thread must outlive the object: the destructor
// marks the object's events still queued there as cancelled.
//
// send() may be called from any thread (the timer context included); all
// other operations belong to the bound thread or to the object's owner.
class OMReactive : public IKivReactive {
  OM_FRAMEWORK_ALLOCATED

 public:
  // Status word: the low 16 bits count active null configurations.
  static constexpr std::uint32_t nullConfigsMask = 0xffffu;
  static constexpr std::uint32_t terminateRequestedBit = 0x10000u;
  static constexpr std::uint32_t beingDestroyedBit = 0x20000u;
  static constexpr std::uint32_t deleteOnTerminateBit = 0x40000u;
  static constexpr std::uint32_t nullTransitionsPendingBit = 0x80000u;
  static constexpr std::uint32_t behaviorStartedBit = 0x100000u;
  static constexpr std::uint32_t terminationEventResentBit = 0x200000u;

  // Without a thread the object is bound to the main thread, which is created
  // on demand.
  explicit OMReactive(OMThread* thread = nullptr);
  OMReactive(const OMReactive&) = delete;
  OMReactive& operator=(const OMReactive&) = delete;
  ~OMReactive() override;

  // IKivEventSender
  bool send(IKivEvent* event) override;
  bool send(IKivEvent* event, const IKivEventGenerationParams& params) override;

  // IKivReactive
  bool onTimeoutGone(OMTimeout* timeout) override;
  void terminate() override;
  void requestTermination() override;
  int handleEvent(IKivEvent* event) override;
  void decrementNullConfigs() override;
  void incrementNullConfigs() override;
  bool startBehavior() override;
  void eventNotConsumed(IKivEvent* event, bool offered) override;
  void handleEventNow(IKivEvent* event) override;
  OMTimeout* addTimeout(std::int32_t delay, std::int32_t value) override;
  OMThread* getThread() const override { return thread_.load(std::memory_order_acquire); }
  void setThread(OMThread* thread) override { thread_.store(thread, std::memory_order_release); }
  IKivEvent* getCurrentEvent() const override { return currentEvent_; }

  // OMReactive
  // Consumes the event (deletes it when its deleteWhenConsumed is set).
  virtual void destroyEvent(IKivEvent* event);
  // Deletes a timeout the timer manager refused and says so.
  virtual void timeoutLost(OMTimeout* timeout);
  // One step: pending null transitions, then the event through the statechart.
  virtual int processEvent(IKivEvent* event);
  // Statechart hooks of a subclass: enter the initial state; offer the
  // current event to the active state and answer non-zero when it was taken.
  virtual void enterDefaultState();
  virtual int dispatchToStatechart();

  // Binds the object to `thread`; `owns`: terminating the object stops it.
  void bindThread(OMThread* thread, bool owns);
  // The posting step of send(): true when the thread accepted the event.
  bool queueIntoThread(IKivEvent* event, const IKivEventGenerationParams& params);
  void runNullTransitions();
  int handleWhileTerminating(IKivEvent* event);
  bool currentEventHasId(std::int16_t id) const;
  // Cancels the referenced timeout, if any, and clears the reference.
  void cancelTimeoutRef(OMTimeout*& timeout);
  void setDeleteOnTerminate(bool deleteOnTerminate);
  // Sticky: once guarded, the flag stays set; the thread gets the argument.
  void setThreadGuarded(bool guarded);
  // Marks this object's events still queued in its thread as cancelled.
  void cancelOwnEvents();
  bool shouldDeleteImmediately() const;
  bool canRestart() const;

  std::uint32_t getStatus() const { return status_.load(std::memory_order_acquire); }
  void setStatus(std::uint32_t status) { status_.store(status, std::memory_order_release); }
  bool hasActiveNullConfigs() const { return (getStatus() & nullConfigsMask) != 0; }
  bool isTerminateRequested() const { return hasBit(terminateRequestedBit); }
  bool isBeingDestroyed() const { return hasBit(beingDestroyedBit); }
  void setBeingDestroyed() { setBits(beingDestroyedBit); }
  bool isDeleteOnTerminate() const { return hasBit(deleteOnTerminateBit); }
  bool hasPendingNullTransitions() const { return hasBit(nullTransitionsPendingBit); }
  void setNullTransitionsPending(bool pending);
  bool isBehaviorStarted() const { return hasBit(behaviorStartedBit); }
  void setBehaviorStarted() { setBits(behaviorStartedBit); }
  bool isTerminationEventResent() const { return hasBit(terminationEventResentBit); }
  void setTerminationEventResent() { setBits(terminationEventResentBit); }

  bool isThreadOwner() const { return ownsThread_; }
  void setThreadOwner(bool owns) { ownsThread_ = owns; }
  bool isBusy() const { return busy_; }
  void setBusy(bool busy) { busy_ = busy; }
  bool isThreadGuarded() const { return threadGuarded_; }
  bool getDeleteImmediately() const { return deleteImmediately_; }
  void setDeleteImmediately(bool deleteImmediately) { deleteImmediately_ = deleteImmediately; }
  bool getRestartAllowed() const { return restartAllowed_; }
  void setRestartAllowed(bool restartAllowed) { restartAllowed_ = restartAllowed; }
  void setCurrentEvent(IKivEvent* event) { currentEvent_ = event; }
  OMProtected* getGuard() const { return guard_; }
  void setGuard(OMProtected* guard) { guard_ = guard; }
  // Forgets the thread, the current event and the guard.
  void clearReferences();

  // Process-wide switches, false until set.
  static bool isGlobalDeleteImmediately();
  static void setGlobalDeleteImmediately(bool deleteImmediately);
  static bool isGlobalRestartAllowed();
  static void setGlobalRestartAllowed(bool restartAllowed);

 private:
  class SelfEvent;

  bool hasBit(std::uint32_t bit) const { return (getStatus() & bit) != 0; }
  void setBits(std::uint32_t bits) { status_.fetch_or(bits, std::memory_order_acq_rel); }
  void clearBits(std::uint32_t bits) { status_.fetch_and(~bits, std::memory_order_acq_rel); }
  // Sends the object's own event (start behaviour, or termination) to itself.
  bool sendSelfEvent();

  // Atomic because senders on other threads read it while the owner's
  // thread changes it.
  std::atomic<std::uint32_t> status_{0};
  // Start-behaviour event, reused as the termination event. Shared with the
  // queue entries that hold it; see om_reactive.cpp.
  SelfEvent* selfEvent_ = nullptr;
  bool ownsThread_ = false;
  bool busy_ = false;
  bool threadGuarded_ = false;
  bool deleteImmediately_ = false;
  bool restartAllowed_ = false;
  std::atomic<OMThread*> thread_{nullptr};  // not owned
  IKivEvent* currentEvent_ = nullptr;       // not owned
  OMProtected* guard_ = nullptr;            // not owned
};

#endif  // KIV_FRAMEWORK_OM_REACTIVE_H
