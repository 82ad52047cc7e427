// Events: what reactive objects receive through their thread's queue.
#ifndef KIV_FRAMEWORK_OM_EVENT_H
#define KIV_FRAMEWORK_OM_EVENT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "om_memory_manager.h"

class IKivReactive;
class OMOSEventFlag;

class IKivEvent {
 public:
  virtual ~IKivEvent() = default;
  virtual void consume() = 0;
  virtual bool isInternalEvent() const = 0;
  virtual bool hasId(std::int16_t id) const = 0;
  virtual std::int16_t getId() const = 0;
  virtual void setId(std::int16_t id) = 0;
  virtual std::int32_t getExtraValue() const = 0;
  virtual void setExtraValue(std::int32_t value) = 0;
  virtual bool isSynchronous() const = 0;
  virtual void setSynchronous(bool synchronous) = 0;
  virtual IKivReactive* getDestination() const = 0;
  virtual void setDestination(IKivReactive* destination) = 0;

 protected:
  IKivEvent() = default;
  IKivEvent(const IKivEvent&) = default;
  IKivEvent& operator=(const IKivEvent&) = default;
};

class IKivTimeout : public IKivEvent {
 public:
  virtual void cancel() = 0;
  virtual bool isCanceled() const = 0;
  virtual std::int32_t getDelay() const = 0;
  virtual void setDelay(std::int32_t delay) = 0;
  virtual std::uint32_t getDueTime() const = 0;
  virtual void setDueTime(std::uint32_t dueTime) = 0;

 protected:
  IKivTimeout() = default;
  IKivTimeout(const IKivTimeout&) = default;
  IKivTimeout& operator=(const IKivTimeout&) = default;
};

// Identifiers that the framework reserves for its own events.
enum : std::int16_t {
  OMNullEventId = -1,
  OMTimeoutEventId = -2,
  OMCancelledEventId = -3,
  OMStartBehaviorEventId = -5,
  OMEndThreadEventId = -6,
  OMCloseHandleEventId = -7,
  OMDelayRequestEventId = -8,
  OMReactiveTerminationEventId = -9,
  OMThreadManagerNoticeEventId = -10,
  OMGetBusyEventId = 25801,
};

// Plain event. Allocated and released through the framework's allocator; the
// dispatching thread consumes it, which deletes it when deleteWhenConsumed is
// set. The identifier and the destination may be overwritten by another
// thread (cancellation) while the owner reads them, so they are atomic.
class OMEvent : public IKivTimeout {
  OM_FRAMEWORK_ALLOCATED

 public:
  OMEvent(std::int16_t id, IKivReactive* destination);
  OMEvent(const OMEvent& other);
  OMEvent& operator=(const OMEvent& other);
  ~OMEvent() override;

  void consume() override;
  bool isInternalEvent() const override { return internalEvent_; }
  bool hasId(std::int16_t id) const override { return getId() == id; }
  std::int16_t getId() const override { return id_.load(std::memory_order_relaxed); }
  void setId(std::int16_t id) override { id_.store(id, std::memory_order_relaxed); }
  std::int32_t getExtraValue() const override { return extraValue_; }
  void setExtraValue(std::int32_t value) override { extraValue_ = value; }
  bool isSynchronous() const override { return synchronous_; }
  void setSynchronous(bool synchronous) override { synchronous_ = synchronous; }
  IKivReactive* getDestination() const override {
    return destination_.load(std::memory_order_relaxed);
  }
  void setDestination(IKivReactive* destination) override {
    destination_.store(destination, std::memory_order_relaxed);
  }

  // A plain event answers the timeout operations as a timeout that is never
  // cancelled and has no delay.
  void cancel() override {}
  bool isCanceled() const override { return false; }
  std::int32_t getDelay() const override { return 0; }
  void setDelay(std::int32_t) override {}
  std::uint32_t getDueTime() const override { return 0; }
  void setDueTime(std::uint32_t) override {}

  void setInternalEvent(bool internalEvent) { internalEvent_ = internalEvent; }
  bool isDeleteWhenConsumed() const { return deleteWhenConsumed_; }
  OMEvent* setDeleteWhenConsumed(bool deleteWhenConsumed) {
    deleteWhenConsumed_ = deleteWhenConsumed;
    return this;
  }
  // Turns the event into a reactive-termination event (framework traffic).
  void setAsTerminationEvent();
  // Timeouts, the null event and application events.
  bool hasIdAtLeastTimeout() const { return getId() >= OMTimeoutEventId; }

 private:
  std::atomic<std::int16_t> id_;
  bool deleteWhenConsumed_ = true;
  bool internalEvent_ = false;
  std::int32_t extraValue_ = 0;
  bool synchronous_ = false;
  std::atomic<IKivReactive*> destination_;  // not owned
};

// Framework event classes. Each keeps answering hasId for its own class
// identifier after its identifier field was overwritten (for instance with
// the cancelled identifier), except the start-behaviour event, which follows
// its field because it turns into the reactive-termination event.

class OMStartBehaviorEvent : public OMEvent {
 public:
  static constexpr std::int16_t startBehaviorId = OMStartBehaviorEventId;
  OMStartBehaviorEvent();
};

class OMEndThreadEvent : public OMEvent {
 public:
  static constexpr std::int16_t endThreadId = OMEndThreadEventId;
  OMEndThreadEvent();
  bool hasId(std::int16_t id) const override { return id == endThreadId; }
};

class OMNullEvent : public OMEvent {
 public:
  static constexpr std::int16_t nullEventId = OMNullEventId;
  OMNullEvent();
  bool hasId(std::int16_t id) const override { return id == nullEventId; }
};

class OMCloseHandleEvent : public OMEvent {
 public:
  static constexpr std::int16_t closeHandleId = OMCloseHandleEventId;
  explicit OMCloseHandleEvent(void* handle);
  bool hasId(std::int16_t id) const override { return id == closeHandleId; }
  void* getHandle() const { return handle_; }

 private:
  void* handle_;  // operating-system thread handle
};

class OMReactiveTerminationEvent : public OMEvent {
 public:
  static constexpr std::int16_t reactiveTerminationId = OMReactiveTerminationEventId;
  OMReactiveTerminationEvent();
  bool hasId(std::int16_t id) const override { return id == reactiveTerminationId; }
};

// Request for simulated processor time.
class evGetBusy : public OMEvent {
 public:
  static constexpr std::int16_t getBusyId = OMGetBusyEventId;
  evGetBusy(std::int32_t amount, OMOSEventFlag* requester);
  bool hasId(std::int16_t id) const override { return id == getBusyId; }
  std::int32_t getAmount() const { return amount_; }
  OMOSEventFlag* getRequester() const { return requester_; }

 private:
  std::int32_t amount_;
  OMOSEventFlag* requester_;  // not owned
};

#endif  // KIV_FRAMEWORK_OM_EVENT_H
