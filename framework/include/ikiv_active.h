// Interface of active objects: a thread with an event queue and a dispatch
// loop that hands each queued event to its destination.
#ifndef KIV_FRAMEWORK_IKIV_ACTIVE_H
#define KIV_FRAMEWORK_IKIV_ACTIVE_H

class IKivEventGenerationParams;
class OMEvent;

class IKivActive {
 public:
  virtual ~IKivActive() = default;
  // Stops accepting events and asks the loop to end.
  virtual void stopDispatching() = 0;
  // Queues the event; false when the queue refused it (the caller keeps it).
  virtual bool postEvent(OMEvent* event, const IKivEventGenerationParams& params) = 0;
  // Lets the thread run its dispatch loop.
  virtual void start(bool flag) = 0;
  // Hands the event to its destination and consumes it; the destination's
  // result code (0 not consumed, 1 consumed, 2 absorbed, 3 terminate).
  virtual int dispatchEvent(OMEvent* event) = 0;

 protected:
  IKivActive() = default;
  IKivActive(const IKivActive&) = default;
  IKivActive& operator=(const IKivActive&) = default;
};

#endif  // KIV_FRAMEWORK_IKIV_ACTIVE_H
