// A lockable object: owns at most one recursive operating-system mutex. Without
// a mutex, lock and unlock do nothing.
#ifndef KIV_FRAMEWORK_OM_PROTECTED_H
#define KIV_FRAMEWORK_OM_PROTECTED_H

#include "omos.h"

class OMProtected {
 public:
  // Creates the mutex at once.
  OMProtected();
  explicit OMProtected(bool createNow);
  // The copy gets a mutex of its own when the other object has one.
  OMProtected(const OMProtected& other);
  OMProtected& operator=(const OMProtected&) = delete;
  virtual ~OMProtected();

  virtual OMProtected& getGuard() { return *this; }

  void createMutex();
  void deleteMutex();
  // Gives the mutex up to the caller, who deletes it; none is left here.
  OMOSMutex* releaseMutex() {
    OMOSMutex* const mutex = mutex_;
    mutex_ = nullptr;
    return mutex;
  }
  // Inline: the timeout pool and the queues take these on every operation.
  void lock() const {
    if (mutex_ != nullptr) mutex_->lock();
  }
  void unlock() const {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  // The mutex in use, null when there is none.
  OMOSMutex* getMutex() const { return mutex_; }

 private:
  OMOSMutex* mutex_ = nullptr;  // owned
};

// Holds the lock of a protected object for its own lifetime.
template <class Protected>
class OMResourceGuard {
 public:
  explicit OMResourceGuard(const Protected& object) : object_(&object) { object_->lock(); }
  OMResourceGuard(const OMResourceGuard&) = delete;
  OMResourceGuard& operator=(const OMResourceGuard&) = delete;
  virtual ~OMResourceGuard() { object_->unlock(); }

 private:
  const Protected* const object_;
};

#endif  // KIV_FRAMEWORK_OM_PROTECTED_H
