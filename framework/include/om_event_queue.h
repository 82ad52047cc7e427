// A thread's event queue: a thin layer over the operating-system message
// queue. Any thread puts; the owning thread gets and pends.
#ifndef KIV_FRAMEWORK_OM_EVENT_QUEUE_H
#define KIV_FRAMEWORK_OM_EVENT_QUEUE_H

#include <atomic>
#include <cstdint>

#include "om_memory_manager.h"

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
  // Events still queued are consumed without being dispatched.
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
  OMOSMessageQueue* getOSQueue() const { return osQueue_.load(std::memory_order_acquire); }
  // Deletes the OS queue once no other thread is inside put or copyInto; its
  // events are consumed without being dispatched.
  void deleteOSQueue();

  // Calls visit for every queued event, newest first, under the queue's lock
  // (see OMOSMessageQueue::visitQueued); safe against a concurrent
  // deleteOSQueue.
  void visitQueued(void (*visit)(void* item, void* context), void* context);

 private:
  // Counts a caller from another thread in, unless the queue is being deleted.
  bool enter();
  void leave() { users_.fetch_sub(1, std::memory_order_release); }

  std::atomic<OMOSMessageQueue*> osQueue_{nullptr};  // owned
  // Callers from other threads currently using the OS queue, and whether it
  // is being deleted: a poster may still be leaving the queue's lock when
  // the owner has already taken its event and ends.
  std::atomic<int> users_{0};
  std::atomic<bool> deleting_{false};
};

#endif  // KIV_FRAMEWORK_OM_EVENT_QUEUE_H
