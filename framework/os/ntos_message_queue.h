// The thread's message queue on Windows: a ring of pointers guarded by a
// mutex, with an event flag on which the owner waits while it is empty.
#ifndef KIV_FRAMEWORK_OS_NTOS_MESSAGE_QUEUE_H
#define KIV_FRAMEWORK_OS_NTOS_MESSAGE_QUEUE_H

#include <cstdint>

#include "nt_sync.h"
#include "om_memory_manager.h"
#include "om_queue.h"
#include "omos.h"

class NTOSMessageQueue : public OMOSMessageQueue {
 public:
  OM_FRAMEWORK_ALLOCATED
  NTOSMessageQueue(bool growable, std::int32_t size);
  // Queued items are left alone.
  ~NTOSMessageQueue() override = default;

  void* get() override;
  void copyInto(OMList<void*>& list) override;
  std::uint32_t getHandle() override { return 0; }
  bool isEmpty() const override { return queue_.isEmpty(); }
  bool isFull() const override { return queue_.isFull(); }
  void pend() override;
  using OMOSMessageQueue::put;
  bool put(void* item, bool flag) override;
  void visitQueued(ItemVisitor visit, void* context) override;

 protected:
  OMQueue<void*> queue_;
  NTMutex mutex_;
  NTOSEventFlag notEmpty_;
};

#endif  // KIV_FRAMEWORK_OS_NTOS_MESSAGE_QUEUE_H
