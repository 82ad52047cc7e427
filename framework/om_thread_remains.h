// What is left of a framework thread that a termination from outside could
// not end within its bound (a handler busy or blocked outside every wait
// point of the layer and cancellation point of the C library): it is freed
// once the OS thread has ended, since until
// then the thread may still use it. One watcher thread serves every such
// thread; it is joined at exit, and what is left of a thread still running
// then is never freed.
#ifndef KIV_FRAMEWORK_OM_THREAD_REMAINS_H
#define KIV_FRAMEWORK_OM_THREAD_REMAINS_H

#include <atomic>

class OMEvent;
class OMOSMutex;
class OMOSThread;
class OMThread;

class OMThreadRemains {
 public:
  // Says on the standard error that a thread was given up on.
  static void sayGivenUp();

  // A whole thread object that destroyAll gave up on: ended (endThread) once
  // its OS thread has ended.
  static void endOnceEnded(OMThread* thread);

  // The storage of a thread object deleted from outside while its OS thread
  // still runs, with what that thread may still use: its OS thread object,
  // its guard's mutex and the slot of the event it dispatches. Freed when
  // both the OS thread has ended and release() was called (at the end of
  // the deleting operator delete); the event still in the slot then is
  // consumed.
  static OMThreadRemains* keepUntilEnded(void* storage, OMOSThread* osThread, OMOSMutex* mutex,
                                         OMEvent* const* dispatching);
  void release();

  OMThreadRemains(const OMThreadRemains&) = delete;
  OMThreadRemains& operator=(const OMThreadRemains&) = delete;

  void* storage() const { return storage_; }

 private:
  OMThreadRemains(void* storage, OMOSThread* osThread, OMOSMutex* mutex,
                  OMEvent* const* dispatching)
      : storage_(storage), osThread_(osThread), mutex_(mutex), dispatching_(dispatching) {}
  ~OMThreadRemains() = default;

  void threadEnded();

  void* const storage_;
  OMOSThread* const osThread_;
  OMOSMutex* const mutex_;
  OMEvent* const* const dispatching_;
  std::atomic<int> holders_{2};  // the deletion and the watcher
};

#endif  // KIV_FRAMEWORK_OM_THREAD_REMAINS_H
