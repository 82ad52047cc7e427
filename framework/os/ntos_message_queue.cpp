#include "ntos_message_queue.h"

namespace {
// Holds an NTMutex for one scope.
class Lock {
 public:
  explicit Lock(NTMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { mutex_.unlock(); }

 private:
  NTMutex& mutex_;
};
}  // namespace

NTOSMessageQueue::NTOSMessageQueue(bool growable, std::int32_t size) : queue_(growable, size) {}

void* NTOSMessageQueue::get() {
  Lock lock(mutex_);
  if (queue_.isEmpty()) {
    return nullptr;
  }
  void* item = queue_.get();
  if (queue_.isEmpty()) {
    notEmpty_.reset();
  }
  return item;
}

// The flag is signalled by the put that finds the queue empty, so a put that
// lands between pend's emptiness test and its wait is not lost. It is
// signalled after the unlock, so that the woken owner does not find the
// mutex still held and sleep again. The owner may meanwhile have taken the
// item and even destroyed the queue: the signal goes through the event's
// handle, read under the lock, which is simply refused once closed. A late
// signal can only make a later pend return with nothing to get.
bool NTOSMessageQueue::put(void* item, bool /*flag*/) {
  bool wasEmpty;
  bool queued;
  HANDLE notEmpty;
  {
    Lock lock(mutex_);
    wasEmpty = queue_.isEmpty();
    queued = queue_.put(item);
    notEmpty = notEmpty_.getEventHandle();
  }
  if (wasEmpty) {
    SetEvent(notEmpty);
  }
  return queued;
}

void NTOSMessageQueue::pend() {
  if (queue_.isEmpty()) {
    notEmpty_.wait(-1);
  }
}

// Under the lock: a put may replace the slot array.
void NTOSMessageQueue::copyInto(OMList<void*>& list) {
  Lock lock(mutex_);
  queue_.copyNewestFirst(list);
}

void NTOSMessageQueue::visitQueued(ItemVisitor visit, void* context) {
  if (visit == nullptr) {
    return;
  }
  Lock lock(mutex_);
  queue_.forEachNewestFirst([visit, context](void* item) { visit(item, context); });
}
