// The framework's main thread: one OMThread per process that wraps the
// thread which initialises the framework. Reactive objects created without a
// thread of their own live on it.
#ifndef KIV_FRAMEWORK_OM_MAIN_THREAD_H
#define KIV_FRAMEWORK_OM_MAIN_THREAD_H

#include <cstdint>

#include "om_thread.h"

class OMMainThread : public OMThread {
 public:
  // The registered main thread; when none is registered and create is set,
  // the static object (wrapping the caller on its first use), registered and
  // revived when it had been stopped and cleaned up. Null otherwise.
  static OMThread* getMainThread(bool create);
  // The static object, constructed on the first call and never destroyed.
  static OMMainThread& instance();
  // Stack size for a later start in a new thread.
  static void setStackSize(std::int32_t stackSize);

  ~OMMainThread() override;

  // False: runs the loop in the calling thread and returns when it ends.
  // True: moves the loop to a new thread "mainThread" and returns at once.
  void start(bool inNewThread) override;
  using OMThread::start;
  // Cleans up only; the static object is never deleted.
  void endThread() override;

  // Sets the object up again, wrapping the caller, after it was stopped and
  // cleaned up.
  void revive();

 private:
  OMMainThread();
};

#endif  // KIV_FRAMEWORK_OM_MAIN_THREAD_H
