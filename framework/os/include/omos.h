// Abstract operating-system layer of the framework. The framework holds only
// pointers to these classes and obtains every object from the one factory
// returned by OMOSFactory::getInstance.
#ifndef KIV_FRAMEWORK_OS_OMOS_H
#define KIV_FRAMEWORK_OS_OMOS_H

#include <cstdint>

template <class T>
class OMList;
class IKivEventGenerationParams;

// Entry routine of an operating-system thread: gets the argument given at
// creation and returns the thread's exit code.
using OMOSThreadProcedure = unsigned int (*)(void* argument);
// Ends the thread that the given operating-system handle designates.
using OMOSThreadEndRoutine = void (*)(void* handle);
// Called by a timer at every period with the argument given at creation.
using OMOSTimerCallback = void (*)(void* argument);

class OMOSThread {
 public:
  virtual ~OMOSThread();

  virtual void reservedAction1();
  virtual void reservedAction2();
  // True exactly when called on the thread that this object stands for.
  virtual bool isCurrentThread() const;
  virtual std::uint32_t getAffinity() const = 0;
  // Writes the thread's handle and returns its id.
  virtual std::uint32_t getHandle(void*& handle) const = 0;
  virtual std::uint32_t getId() const = 0;
  virtual std::int32_t reservedQuery() const = 0;
  // The routine that ends this thread: for the thread itself when onItself is
  // set, from another thread otherwise. handle points at the object's own
  // handle field, so a caller that destroys the object copies it out first.
  virtual void getEndRoutine(OMOSThreadEndRoutine& routine, void**& handle, bool onItself) = 0;
  virtual void reservedSetter(std::uint32_t value);
  virtual void resume() = 0;
  virtual void setAffinity(std::uint32_t mask) = 0;
  virtual void setEndOnDestroy(bool endOnDestroy) = 0;
  virtual void setPriority(std::int32_t priority) = 0;
  virtual void setSchedulingValue(std::uint32_t value) = 0;
  virtual void start() = 0;
  virtual void suspend() = 0;

  // Hands the handle of a thread that is ending itself to the handle closer,
  // which waits for the thread and then closes that handle. False when no
  // closer takes it; the thread then closes it itself.
  using HandleCloserPost = bool (*)(void* handle);
  // The way to the handle closer; null (the default) when there is none.
  static void setHandleCloserPost(HandleCloserPost post);
  // Waits without limit for the thread of the handle to end, then closes
  // the handle.
  static void waitAndCloseHandle(void* handle);

 protected:
  OMOSThread() = default;
  OMOSThread(const OMOSThread&) = delete;
  OMOSThread& operator=(const OMOSThread&) = delete;
};

// Recursive: the holder may lock again and unlocks as often as it locked.
class OMOSMutex {
 public:
  virtual ~OMOSMutex();
  virtual void* getHandle() = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;

 protected:
  OMOSMutex() = default;
  OMOSMutex(const OMOSMutex&) = delete;
  OMOSMutex& operator=(const OMOSMutex&) = delete;
};

class OMOSSemaphore {
 public:
  virtual ~OMOSSemaphore();
  virtual void* getHandle() = 0;
  virtual void release() = 0;
  // Negative: without limit. True when the semaphore was obtained.
  virtual bool wait(std::int64_t milliseconds) = 0;

 protected:
  OMOSSemaphore() = default;
  OMOSSemaphore(const OMOSSemaphore&) = delete;
  OMOSSemaphore& operator=(const OMOSSemaphore&) = delete;
};

// A signal releases one waiter or stays pending until the next wait.
class OMOSEventFlag {
 public:
  virtual ~OMOSEventFlag();
  virtual void* getHandle() = 0;
  virtual void reset() = 0;
  virtual void signal() = 0;
  // -1: without limit.
  virtual void wait(std::int32_t milliseconds) = 0;

 protected:
  OMOSEventFlag() = default;
  OMOSEventFlag(const OMOSEventFlag&) = delete;
  OMOSEventFlag& operator=(const OMOSEventFlag&) = delete;
};

// The queue through which a thread receives its events: any thread puts,
// the owning thread gets and pends. Stores pointers; owns no item.
class OMOSMessageQueue {
 public:
  virtual ~OMOSMessageQueue();
  // The oldest item, null when empty.
  virtual void* get() = 0;
  // Empties the list, then appends the queued items newest first.
  virtual void copyInto(OMList<void*>& list) = 0;
  virtual std::uint32_t getHandle() = 0;
  virtual bool isEmpty() const = 0;
  virtual bool isFull() const = 0;
  // Blocks while the queue is empty.
  virtual void pend() = 0;
  virtual bool put(void* item, bool flag);
  bool put(void* item, const IKivEventGenerationParams& params);
  virtual void setOwner(std::uint32_t threadId);
  // Calls visit for every queued item, newest first, while no put or get can
  // run on the queue, so that an item seen here is still queued while it is
  // visited (its owner has not taken it out, let alone deleted it): the way
  // to mark queued events cancelled from another thread. visit must not put
  // into or get from this queue.
  using ItemVisitor = void (*)(void* item, void* context);
  virtual void visitQueued(ItemVisitor visit, void* context) = 0;

 protected:
  OMOSMessageQueue() = default;
  OMOSMessageQueue(const OMOSMessageQueue&) = delete;
  OMOSMessageQueue& operator=(const OMOSMessageQueue&) = delete;
};

class OMOSTimer {
 public:
  virtual ~OMOSTimer();
  // The timer's own thread, null when it has none.
  virtual void* getThreadHandle() = 0;
  virtual void setAffinity(std::uint32_t mask) = 0;

 protected:
  OMOSTimer() = default;
  OMOSTimer(const OMOSTimer&) = delete;
  OMOSTimer& operator=(const OMOSTimer&) = delete;
};

// Creates the operating-system objects. Every create operation returns an
// object that belongs to the caller, or null when it could not be allocated.
class OMOSFactory {
 public:
  // The one factory of the process, built on the first call.
  static OMOSFactory* getInstance();

  virtual ~OMOSFactory();
  virtual void* unsupportedCreate() = 0;
  virtual OMOSEventFlag* createEventFlag() = 0;
  virtual OMOSTimer* createIdleTimer(OMOSTimerCallback callback, void* argument) = 0;
  virtual OMOSMessageQueue* createMessageQueue(bool growable, std::int32_t size) = 0;
  virtual OMOSMutex* createMutex() = 0;
  virtual OMOSSemaphore* createSemaphore(std::uint64_t unused, std::int64_t initialCount,
                                         std::int64_t maximumCount, const char* name) = 0;
  // A new thread that runs procedure(argument) only after start or resume.
  virtual OMOSThread* createThread(OMOSThreadProcedure procedure, void* argument, const char* name,
                                   std::int32_t stackSize) = 0;
  virtual OMOSTimer* createTickTimer(std::uint32_t tick, OMOSTimerCallback callback,
                                     void* argument) = 0;
  // An object for the calling thread; 0 stands for the caller's id.
  virtual OMOSThread* wrapCurrentThread(std::uint32_t threadId) = 0;
  virtual void sleep(std::uint32_t milliseconds) = 0;
  virtual std::uint32_t getCurrentThreadId() = 0;
  // True when the thread ended within the time; its handle is then closed
  // (by this call, or by the thread object that still owns it).
  virtual bool waitForThread(void* handle, std::uint32_t milliseconds) = 0;

 protected:
  OMOSFactory() = default;
  OMOSFactory(const OMOSFactory&) = delete;
  OMOSFactory& operator=(const OMOSFactory&) = delete;
};

#endif  // KIV_FRAMEWORK_OS_OMOS_H
