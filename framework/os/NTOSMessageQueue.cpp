#include "NTOSMessageQueue.h"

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
// lands between pend's emptiness test and its wait is not lost.
bool NTOSMessageQueue::put(void* item, bool /*flag*/) {
  Lock lock(mutex_);
  const bool wasEmpty = queue_.isEmpty();
  const bool queued = queue_.put(item);
  if (wasEmpty) {
    notEmpty_.signal();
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
