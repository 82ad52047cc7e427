// Interfaces through which threads, the timer manager and other objects reach
// a reactive object.
#ifndef KIV_FRAMEWORK_IKIV_REACTIVE_H
#define KIV_FRAMEWORK_IKIV_REACTIVE_H

#include <cstdint>

class IKivEvent;
class IKivEventGenerationParams;
class OMThread;
class OMTimeout;

// Result codes of IKivReactive::handleEvent, as the dispatching thread reads
// them.
enum : int {
  // No transition took the event, or it arrived while the object was busy.
  OMReactiveNotConsumed = 0,
  // Consumed; also the start-behaviour event, and an event that arrives
  // unprocessed while termination is requested with delete on terminate.
  OMReactiveConsumed = 1,
  // The object is being destroyed and absorbed the event.
  OMReactiveAbsorbed = 2,
  // Termination is requested: the dispatching thread calls terminate() on the
  // destination.
  OMReactiveTerminateRequested = 3,
};

class IKivEventSender {
 public:
  virtual ~IKivEventSender() = default;
  // Queues the event into the receiver's thread. A refused event is consumed
  // at once (deleted when its deleteWhenConsumed is set); false then.
  virtual bool send(IKivEvent* event) = 0;
  virtual bool send(IKivEvent* event, const IKivEventGenerationParams& params) = 0;

 protected:
  IKivEventSender() = default;
  IKivEventSender(const IKivEventSender&) = default;
  IKivEventSender& operator=(const IKivEventSender&) = default;
};

class IKivReactive : public IKivEventSender {
 public:
  // Called by a timeout that is destroyed while it still names this object as
  // its destination.
  virtual bool onTimeoutGone(OMTimeout* timeout) = 0;
  virtual void terminate() = 0;
  virtual void requestTermination() = 0;
  // Called by the dispatching thread; answers one of the result codes above.
  virtual int handleEvent(IKivEvent* event) = 0;
  virtual void decrementNullConfigs() = 0;
  virtual void incrementNullConfigs() = 0;
  // Enters the default state; false when the object does not live on.
  virtual bool startBehavior() = 0;
  // `offered`: whether the event reached the statechart.
  virtual void eventNotConsumed(IKivEvent* event, bool offered) = 0;
  // Processes the event synchronously in the calling thread.
  virtual void handleEventNow(IKivEvent* event) = 0;
  // A timeout for this object due after `delay` ms, owned by the timer
  // manager; null when none could be had.
  virtual OMTimeout* addTimeout(std::int32_t delay, std::int32_t value) = 0;
  virtual OMThread* getThread() const = 0;
  virtual void setThread(OMThread* thread) = 0;
  virtual IKivEvent* getCurrentEvent() const = 0;

 protected:
  IKivReactive() = default;
  IKivReactive(const IKivReactive&) = default;
  IKivReactive& operator=(const IKivReactive&) = default;
};

#endif  // KIV_FRAMEWORK_IKIV_REACTIVE_H
