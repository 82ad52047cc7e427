// A thread's event queue: a thin layer over the operating-system message
// queue. Any thread puts; the owning thread gets and pends.
#ifndef KIV_FRAMEWORK_OMEVENTQUEUE_H
#define KIV_FRAMEWORK_OMEVENTQUEUE_H

#include <cstdint>

#include "OMMemoryManager.h"

template <class T>
class OMList;
class IKivEventGenerationParams;
class OMEvent;
class OMOSMessageQueue;

class OMEventQueue {
  OM_FRAMEWORK_ALLOCATED

 public:
  OMEventQueue() = default;
  OMEventQueue(const OMEventQueue&) = delete;
  OMEventQueue& operator=(const OMEventQueue&) = delete;
  // Events still queued are dropped without being consumed.
  virtual ~OMEventQueue();

  // The oldest event, null when empty or without an OS queue.
  virtual OMEvent* get();
  // Empties the list, then appends the queued events, newest first, without
  // removing them.
  virtual void copyInto(OMList<OMEvent*>& list);
  virtual std::uint32_t getHandle();
  virtual bool isEmpty();
  virtual bool isFull();
  // Blocks until the queue holds an event; at once without an OS queue.
  virtual void pend();
  virtual bool put(OMEvent* event, const IKivEventGenerationParams& params);

  // Creates the OS queue once.
  void create(std::int32_t size, bool growable);
  OMOSMessageQueue* getOSQueue() const { return osQueue_; }
  // Deletes the OS queue; its events are dropped without being consumed.
  void deleteOSQueue();

 private:
  OMOSMessageQueue* osQueue_ = nullptr;  // owned
};

#endif  // KIV_FRAMEWORK_OMEVENTQUEUE_H
