// An active thread of the framework: an operating-system thread (created, or
// the calling thread wrapped) with its own event queue and a dispatch loop
// that hands one event at a time to the event's destination. A thread ends
// through a two-step end-thread protocol carried by an event embedded in it.
#ifndef KIV_FRAMEWORK_OM_THREAD_H
#define KIV_FRAMEWORK_OM_THREAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ikiv_active.h"
#include "om_event.h"
#include "om_event_queue.h"
#include "om_protected.h"
#include "omos.h"

class IKivReactive;
class OMCore;
class OMTimerManager;

class OMThread : public IKivActive {
 public:
  // A new thread, suspended until start.
  OMThread(const char* name, std::int32_t priority, std::int32_t stackSize, std::int32_t queueSize,
           bool growable);
  // Wraps the calling thread when wrap is set; otherwise a new unnamed
  // thread. Default stack, a growable queue of 100 events.
  explicit OMThread(bool wrap);
  // A new thread with an affinity and a scheduling value.
  OMThread(std::uint32_t affinityMask, std::uint32_t schedulingValue, const char* name,
           std::int32_t priority, std::int32_t stackSize, std::int32_t queueSize, bool growable);
  OMThread(const OMThread&) = delete;
  OMThread& operator=(const OMThread&) = delete;
  // Deleting its own object from a handler ends the calling thread: after
  // the storage was released when the object came from new, else within
  // the destructor. The event being dispatched is consumed first.
  // Deleted from another thread, the thread is ended at its next wait point
  // of the layer or cancellation point of the C library, and has ended when
  // the deletion returns: a handler blocked in a system call such as poll
  // or read ends there at once, its frames unwound (their destructors run
  // then, after the derived parts were destroyed). A handler outside every
  // such point for longer than the termination's bound (a busy loop, a
  // wait for a C library mutex) is not ended: the deletion says so and
  // returns, and the thread ends at its next such point or when the handler
  // returns; the object's storage is kept until then, but derived parts are
  // destroyed already and must not be used.
  // A thread without delete-on-end whose loop was stopped cleans itself up;
  // a deletion meanwhile waits for that.
  ~OMThread() override;

  // Ordinary global allocation. A thread that deletes its own object ends
  // here, once the storage is released.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory) noexcept;

  // IKivActive
  void stopDispatching() override;
  bool postEvent(OMEvent* event, const IKivEventGenerationParams& params) override;
  void start(bool flag) override;
  int dispatchEvent(OMEvent* event) override;

  virtual bool isDeleteOnEnd() const { return deleteOnEnd_.load(std::memory_order_acquire); }
  virtual void cancelEvent(OMEvent* event);
  virtual void cancelEventsFor(IKivReactive* reactive);
  // Marks the event cancelled (identifier -3) and clears its destination.
  virtual void markCanceled(OMEvent* event);
  virtual void markCanceledFor(IKivReactive* reactive);
  // After the loop has ended: deletes the object when delete-on-end is set,
  // else cleans it up.
  virtual void endThread();
  virtual OMProtected& getGuard() { return guard_; }
  virtual void start(int value);
  // Ends the OS thread (from another thread) and frees what it used. Runs
  // once: a second caller, at the same time or later, waits for the first
  // and returns.
  virtual void cleanUp();
  // The dispatch loop; returns 0 when it ends.
  virtual int runEventLoop();

  // Sets the thread up again after a clean-up.
  void reinit(bool wrap, const char* name, std::int32_t stackSize, std::int32_t queueSize,
              bool growable);

  void setAffinity(std::uint32_t mask);
  void setPriority(std::int32_t priority);
  void suspend();
  void resume();
  void getEndRoutine(OMOSThreadEndRoutine& routine, void**& handle, bool onItself);
  void setEndOnDestroy(bool endOnDestroy);
  // 0 without an OS thread.
  std::uint32_t getOSThreadId() const;
  // Writes the OS thread's handle and returns its id; 0 (handle untouched)
  // without an OS thread.
  std::uint32_t getOSThreadHandle(void*& handle) const;
  void lockGuard();
  void unlockGuard();

  void setDeleteOnEnd(bool deleteOnEnd) {
    deleteOnEnd_.store(deleteOnEnd, std::memory_order_release);
  }
  bool isGuarded() const { return guarded_.load(std::memory_order_acquire); }
  void setGuarded(bool guarded) { guarded_.store(guarded, std::memory_order_release); }
  bool isAcceptingEvents() const { return acceptingEvents_.load(std::memory_order_acquire); }
  OMOSThread* getOSThread() const { return osThread_.load(std::memory_order_acquire); }
  void setOSThread(OMOSThread* osThread) {
    osThreadId_.store(osThread == nullptr ? 0 : osThread->getId(), std::memory_order_release);
    osThread_.store(osThread, std::memory_order_release);
  }
  OMCore* getCore() const { return core_.load(std::memory_order_acquire); }
  // Null leaves the core unchanged.
  void setCore(OMCore* core);
  OMEventQueue& getEventQueue() { return eventQueue_; }

  // Entry routine of every OS thread created here; the argument is the
  // OMThread. Runs the loop, then ends or deletes the object and ends the
  // OS thread.
  static unsigned int threadProcedure(void* thread);
  // Who ends a delete-on-end thread whose loop may still run: the thread
  // itself, once its loop has ended (claimOwnEnd), or another thread that
  // destroys it (takeOverEnd). Whoever claims first ends it; the other
  // leaves the object alone.
  bool claimOwnEnd() { return claimEnd(EndClaim::self); }
  bool takeOverEnd() { return claimEnd(EndClaim::other); }
  // From another thread, after takeOverEnd: terminates the OS thread; true
  // when it has ended (or there is none to end), false when it still runs
  // and the object must be left as it is.
  bool endOSThreadFromOutside();

  // Shut-down helpers over the thread manager; both return the caller's own
  // thread object when the caller is one of the threads concerned, else null.
  static OMThread* destroyAllThreads();
  static OMThread* endAllThreadsExcept(OMThread* keep);

 protected:
  void init(bool wrap, const char* name, std::int32_t stackSize, std::int32_t queueSize,
            bool growable);
  void doCleanUp();
  // Whether the OS thread only wraps a thread the framework did not create;
  // set by init, changed by a subclass that puts a created thread in place.
  void setWrapping(bool wraps) { wraps_ = wraps; }

 private:
  static constexpr std::int32_t defaultQueueSize = 100;

  void resetFlags();
  void holdBusy(OMTimerManager* timerManager);
  void releaseBusy();
  void consumeAbandonedDispatch();
  // The clean-up, run once per OS thread; destroying when the destructor
  // runs it.
  void cleanUpOnce(bool destroying);
  void runCleanUp(bool destroying);
  void waitUntilCleanedUp() const;
  enum CleanUpState : int { notCleanedUp, cleaningUp, cleanedUp };

  // Whether the loop is in code of the application (a handler, the idle
  // hook), where it may stay outside every wait and cancellation point; a
  // deletion from
  // outside that cannot end it within the termination's bound marks it left
  // there, and the thread then ends without touching the object again.
  enum Stage : int { inLoop, inApplication, left };
  bool leaveToItsEnd(OMOSThread* osThread);
  [[noreturn]] static void endLeftThread();

  enum class EndClaim { none, self, other };
  bool claimEnd(EndClaim who) {
    EndClaim expected = EndClaim::none;
    return endClaim_.compare_exchange_strong(expected, who, std::memory_order_acq_rel);
  }

  // Flags are written by other threads (stopping, guarding) and read by the
  // loop, so they are atomic.
  std::atomic<bool> deleteOnEnd_{true};
  std::atomic<bool> guarded_{false};
  std::atomic<bool> running_{true};
  std::atomic<bool> acceptingEvents_{true};
  OMEndThreadEvent endThreadEvent_;
  std::atomic<bool> endEventSeen_{false};
  OMProtected guard_;
  OMEventQueue eventQueue_;
  std::atomic<OMOSThread*> osThread_{nullptr};  // owned
  std::atomic<OMCore*> core_{nullptr};          // not owned
  // The OS thread's id, read without the OS thread object (0 without one).
  std::atomic<std::uint32_t> osThreadId_{0};
  // The loop left the guard locked on this OS thread (it ended inside a
  // guarded batch); the clean-up on that thread releases it.
  bool loopHoldsGuard_ = false;
  // Whether deleting the OS thread object ends the OS thread (as last set).
  std::atomic<bool> endOnDestroy_{true};
  // The event the loop is dispatching now; touched by the own thread only.
  OMEvent* dispatching_ = nullptr;
  std::atomic<int> stage_{inLoop};
  // The OS thread wraps a thread the framework did not create.
  bool wraps_ = false;
  std::atomic<EndClaim> endClaim_{EndClaim::none};
  std::atomic<int> cleanUpState_{notCleanedUp};
  // The loop's batch holds a busy count of the timer manager.
  std::atomic<bool> busyHeld_{false};
  const bool fromNew_;  // the storage came from operator new
};

#endif  // KIV_FRAMEWORK_OM_THREAD_H
