// The framework's clock and every pending timeout of the process. One
// manager per process; its operating-system timer calls the tick from the
// timer context, which delivers the due timeouts into their destinations'
// queues.
//
// Framework time is an unsigned 32-bit count of milliseconds from 0. Due
// times compare as unsigned values; when the clock reaches 2^31 the clock
// and every pending due time lose bit 31. A timeout falls due at the first
// tick at which the clock has reached its due time, so delays are rounded up
// to whole ticks.
//
// Lock order: the heap guard before the busy guard, and the heap guard before
// a destination queue's mutex (delivery sends while holding the heap guard).
#ifndef KIV_FRAMEWORK_OM_TIMER_MANAGER_H
#define KIV_FRAMEWORK_OM_TIMER_MANAGER_H

#include <atomic>
#include <cstdint>

#include "om_heap.h"
#include "omos.h"

class IKivReactive;
class IKivTimeout;
class OMOSTimer;
class OMThread;
class OMTimeout;

class IKivAnimTimerManager {
 public:
  virtual ~IKivAnimTimerManager() = default;
  virtual void jumpToNextTimeout() = 0;
  virtual std::uint32_t getTime() const = 0;
  virtual bool getControlFlag() const = 0;
  virtual void scheduleFor(IKivReactive* destination, std::int32_t delay, OMTimeout*& timeout,
                           std::uint32_t& time) = 0;
  virtual void clearPaused() = 0;
  virtual void setPaused() = 0;

 protected:
  IKivAnimTimerManager() = default;
  IKivAnimTimerManager(const IKivAnimTimerManager&) = default;
  IKivAnimTimerManager& operator=(const IKivAnimTimerManager&) = default;
};

class OMTimerManager : public IKivAnimTimerManager {
 public:
  // The process-wide manager: built by the first call that may create, with
  // that call's settings (later ones are ignored); null when none was created
  // and create is false, and for good once it has been destroyed.
  static OMTimerManager* getInstance(std::int32_t tick, std::int32_t maxTimeouts, bool realTime,
                                     bool create);
  static OMTimerManager* getExistingInstance();
  // Creates and starts the manager (guards and timer) once; null and no
  // change when it is started already. Started again after clear.
  static OMTimerManager* createTimerManager(std::int32_t tick, std::int32_t maxTimeouts,
                                            bool realTime);
  // End path: destroys the instance in place (destroy-on-shutdown, the
  // default) or only clears it.
  static void shutdownInstance();
  // Handed to the operating-system timer: `manager` is the manager.
  static void tickCallback(void* manager);
  static void advanceCallback(void* manager, std::uint32_t time);
  // Once per process: makes the timeout pool add its first block.
  static void warmTimeoutPool();
  static bool getDestroyOnShutdown();
  static void setDestroyOnShutdown(bool destroyOnShutdown);
  static void setControlFlag(bool controlFlag);

  // The pending timeouts are kept in a heap of at most maxTimeouts.
  OMTimerManager(std::int32_t tick, std::int32_t maxTimeouts, bool realTime);
  OMTimerManager(const OMTimerManager&) = delete;
  OMTimerManager& operator=(const OMTimerManager&) = delete;
  ~OMTimerManager() override;

  // IKivAnimTimerManager
  void jumpToNextTimeout() override;
  std::uint32_t getTime() const override { return currentTime_.load(std::memory_order_relaxed); }
  bool getControlFlag() const override;
  // A pool timeout for `destination` due after `delay`, inserted; `time`
  // receives the clock. `timeout` is null when the pool had none; a timeout
  // that the heap refused is handed back to the caller all the same.
  void scheduleFor(IKivReactive* destination, std::int32_t delay, OMTimeout*& timeout,
                   std::uint32_t& time) override;
  void clearPaused() override { paused_.store(false, std::memory_order_relaxed); }
  void setPaused() override { paused_.store(true, std::memory_order_relaxed); }

  // Creates the guards and the operating-system timer.
  virtual void createTimer();
  // Delivers one due timeout; runs under the heap guard.
  virtual void fire(IKivTimeout* timeout);

  // Schedules the timeout: its due time becomes delay + current time (also
  // when refused). False when the heap is full and holds nothing cancelled;
  // the timeout then stays with the caller.
  bool insert(IKivTimeout* timeout);

  std::int32_t getTick() const { return tick_; }
  bool isRealTime() const { return realTime_; }
  bool isPaused() const { return paused_.load(std::memory_order_relaxed); }
  // Whether an operating-system timer drives the tick.
  bool hasTimer() const { return timer_.load(std::memory_order_acquire) != nullptr; }

  // Simulated time only: how many framework threads are working.
  void busyIncrement();
  void busyDecrement();
  std::int64_t getBusyCount() const;
  void setBusyCount(std::int64_t count);

  // Simulated time only: blocks until the simulated processor of the thread
  // (the main thread when none is given) has granted `time` ms.
  void requestCpuTime(std::int32_t time, std::int32_t unused, OMThread* thread);

  // One tick of the timer context.
  void tick();
  // Delivers every due timeout, then wraps the clock when needed.
  void processDue();
  // Consumes cancelled timeouts at the top and moves the clock to the first
  // remaining due time; the caller holds the heap guard.
  void skipToNextDue();
  // The first due time of a timeout that is not cancelled; the clock when
  // there is none.
  std::uint32_t getNextDueTime();
  void setTime(std::uint32_t time);
  void advanceTo(std::uint32_t time);
  // Removes and consumes every cancelled timeout; whether any was removed.
  bool purgeCanceled(bool takeGuard);
  bool isHeapFull() const;
  void setDueTimeOf(IKivTimeout* timeout);
  // Clears bit 31 of the clock and of every pending due time; the caller
  // holds the heap guard.
  void wrapTime();
  // Stops and empties the manager; it can be started again. The guards stay
  // until the manager is destroyed.
  void clear();
  // Stops the timer, waiting for a tick in progress; the pending timeouts
  // stay until clear. No timeout is delivered by the timer after the return.
  void stopTimer();

  // Inline: every insert and tick takes the heap guard twice or more.
  void lockHeap() const {
    if (OMOSMutex* guard = heapGuard_.load(std::memory_order_acquire)) guard->lock();
  }
  void unlockHeap() const {
    if (OMOSMutex* guard = heapGuard_.load(std::memory_order_acquire)) guard->unlock();
  }
  void lockBusy() const;
  void unlockBusy() const;

  // The pending timeouts (for inspection; lock the heap to read them).
  const OMHeap<IKivTimeout>& getHeap() const { return heap_; }

 private:
  // The destructor's steps, also run in place by shutdownInstance.
  void teardown();

  std::atomic<std::uint32_t> currentTime_{0};
  std::int32_t tick_;
  bool realTime_;
  std::atomic<bool> paused_{false};
  OMHeap<IKivTimeout> heap_;
  std::atomic<std::int64_t> busyCount_{0};      // changed under the busy guard
  std::atomic<OMOSMutex*> heapGuard_{nullptr};  // owned
  std::atomic<OMOSMutex*> busyGuard_{nullptr};  // owned
  std::atomic<OMOSTimer*> timer_{nullptr};      // owned
  std::atomic<bool> tornDown_{false};           // changed under the heap guard
};

#endif  // KIV_FRAMEWORK_OM_TIMER_MANAGER_H
