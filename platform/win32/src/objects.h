// Internal objects of the Windows-API layer: reference-counted kernel
// objects, the handle table, waits and the per-thread record.
#ifndef KIV_PLATFORM_WIN32_OBJECTS_H
#define KIV_PLATFORM_WIN32_OBJECTS_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <mutex>
#include <utility>

#include "win32_api.h"

namespace kiv::win32 {

// A thread is never stopped by SuspendThread while it holds one of the
// layer's locks, or one of the C library's (a condition variable's internal
// lock in a notification, the allocator's in new and delete): that could
// block the very call that resumes it, or a terminated thread on its way
// out. A stop that arrives meanwhile takes effect when the outermost region
// ends. Every call of the layer is thus one step for a suspender, as on
// Windows, except where it blocks.
class NoSuspend {
 public:
  NoSuspend();
  ~NoSuspend();
  NoSuspend(const NoSuspend&) = delete;
  NoSuspend& operator=(const NoSuspend&) = delete;
};

// The layer's own blocking calls are no cancellation points: a termination
// reaches a thread blocked there through its request (see waitOn), and no
// cancellation unwinds out of the layer's locks and records.
class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~NoCancel() { pthread_setcancelstate(previous_, nullptr); }
  NoCancel(const NoCancel&) = delete;
  NoCancel& operator=(const NoCancel&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_DISABLE;
};

enum class Kind { kThread, kEvent, kSemaphore, kProcess, kCriticalSection, kSleeper };

class Object {
 public:
  explicit Object(Kind kind) : kind_(kind) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  Kind kind() const { return kind_; }
  // Whether a thread may keep the object in its handle cache (see
  // lookupCached): only where holding on to a closed object a little longer
  // changes nothing anyone can see.
  virtual bool cacheable() const { return false; }
  void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Takes a reference only while the object is still alive (count > 0).
  bool tryAddRef();
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      NoSuspend region;  // the allocator's lock
      delete this;
    }
  }

 private:
  const Kind kind_;
  std::atomic<long> refs_{1};
};

// Owning pointer that holds one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adopts a reference the caller already holds.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref retain(T* p) {
    if (p != nullptr) p->addRef();
    return adopt(p);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

class Thread;

// Tells the processor that the caller spins (a pause between two polls).
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One attempt of a wait to take its object (an auto-reset signal, a
// semaphore unit, ...), by the calling thread `self`. A suspended thread
// takes nothing: it leaves the object to the threads that run, as on
// Windows, and stops first. For a suspender the check and the take are one
// step: a stop that reaches the thread in between is acknowledged only once
// the take is done, so a SuspendThread that has returned knows that the
// thread takes nothing more until it is resumed.
class TakeAttempt {
 public:
  explicit TakeAttempt(Thread* self);
  ~TakeAttempt();
  TakeAttempt(const TakeAttempt&) = delete;
  TakeAttempt& operator=(const TakeAttempt&) = delete;
  // Whether the thread is to stop for a suspension (and take nothing).
  bool suspended() const;

 private:
  NoSuspend region_;  // declared first: a stop takes effect after the attempt
  Thread* const self_;
};

// Stops the calling thread `self` while it is suspended. Only outside every
// lock of the layer.
void stopIfSuspended(Thread* self);

// The layer's lock: a std::unique_lock inside a NoSuspend region.
class Lock {
 public:
  explicit Lock(std::mutex& m) : lock_(m) {}
  std::unique_lock<std::mutex>& get() { return lock_; }

 private:
  NoSuspend region_;  // declared first: ends after the unlock
  std::unique_lock<std::mutex> lock_;
};

// An object a thread can block on. Its state is guarded by mu; every change
// that may satisfy a waiter notifies cv.
class Waitable : public Object {
 public:
  using Object::Object;
  // Called with mu held: true when a wait by `self` is satisfied now; takes
  // what the wait consumes (an auto-reset signal, a semaphore unit, ...).
  virtual bool tryAcquireLocked(Thread* self) = 0;
  // The first attempt of a wait, before it blocks: the same under mu, unless
  // the object can do without the lock.
  virtual bool tryAcquire(Thread* self) {
    Lock lock(mu);
    return tryAcquireLocked(self);
  }
  // Whether a wait polls the object for a moment before it blocks: worth it
  // where a signal tends to follow soon (an event between two busy threads).
  virtual bool spinsBeforeBlocking() const { return false; }
  // Wakes every thread blocked on the object, so that each checks again
  // (for a termination request).
  virtual void wakeAll() {
    NoSuspend region;   // the notification takes the condition variable's lock
    { Lock lock(mu); }  // orders what the caller changed before the waiters' next check
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  // Threads blocked in waitOn; changed under mu. Signallers that change the
  // state without mu read it after their change and notify only when it is
  // above 0.
  std::atomic<int> waiters{0};
};

enum class WaitResult { kAcquired, kTimedOut, kTerminated };

// Blocks `self` on w until acquired, ms elapsed (INFINITE: never) or a
// termination of self is requested. Holds no lock on return.
WaitResult waitOn(Waitable& w, Thread* self, DWORD ms);

// Never-satisfied waitable a thread sleeps on.
class Sleeper final : public Waitable {
 public:
  Sleeper() : Waitable(Kind::kSleeper) {}
  bool tryAcquireLocked(Thread*) override { return false; }
};

// One per thread: created by _beginthreadex, or on first use for a thread the
// layer did not create (a "foreign" thread). Waitable until the thread ends.
class Thread final : public Waitable {
 public:
  Thread(bool created, _beginthreadex_proc_type proc, void* arg);
  ~Thread() override;
  bool tryAcquireLocked(Thread*) override { return ended; }

  const DWORD id;
  const bool created;  // by _beginthreadex (else a foreign thread)
  _beginthreadex_proc_type const proc;
  void* const arg;
  pthread_t pthread{};
  Ref<Sleeper> sleeper;

  // Guarded by mu.
  bool started = false;  // left the start gate (or was a foreign thread)
  bool ended = false;    // left its procedure; the pthread is leaving
  DWORD exitCode = STILL_ACTIVE;
  Waitable* waitingOn = nullptr;  // where the thread blocks now (for termination)
  DWORD terminateCode = 0;

  // Suspension: also read in the suspend signal handler, so atomic (futex
  // words); changed under mu. The suspend count sits in the low byte (it
  // never exceeds 127); above it a change number that every suspend and
  // resume bumps, so that a stopped thread asleep on the word wakes even
  // for a resume followed at once by a new suspension (0 is still "not
  // suspended", whatever the change number).
  std::atomic<int> suspendCount{0};
  // The latest change number of the suspend word that the thread has seen
  // while suspended: set in the handler, and again whenever it wakes while
  // still (or again) suspended.
  std::atomic<int> suspendAcks{0};
  // The change number of the suspension that began the current stop of a
  // started thread (guarded by mu): later suspensions wait for it as well.
  int stopChange = 0;
  std::atomic<bool> terminateRequested{false};

  // Owned by the thread itself.
  std::jmp_buf exitJump{};
  std::atomic<bool> inProcedure{false};  // also read in the suspend signal handler
  DWORD exitValue = 0;
};

// The calling thread's record and id, cached per thread (initial-exec TLS,
// also read in the suspend signal handler). Null and 0 until the thread's
// first call into the layer (foreign threads) or its start (created ones).
extern __thread Thread* tlsSelf __attribute__((tls_model("initial-exec")));
extern __thread DWORD tlsThreadId __attribute__((tls_model("initial-exec")));

// Creates the record of a foreign thread on its first use.
Thread* registerForeignThread();

// The calling thread's record (created on first use for foreign threads).
inline Thread* currentThread() {
  Thread* t = tlsSelf;
  return t != nullptr ? t : registerForeignThread();
}

// Its id, without touching the record once known.
inline DWORD currentThreadId() {
  const DWORD id = tlsThreadId;
  return id != 0 ? id : registerForeignThread()->id;
}

// Ends the calling thread with the code: jumps back to the layer's start
// routine on threads the layer created, pthread_exit elsewhere.
[[noreturn]] void exitCurrentThread(DWORD code);

// Process object behind the process pseudo-handle.
Object* processObject();

// Handle table.
HANDLE insertHandle(Object* obj);  // takes over one reference
Ref<Object> lookupHandle(HANDLE h);
bool closeHandle(HANDLE h);

// The object behind h as lookupHandle finds it, but through a small cache
// of the calling thread, which holds a reference to each cacheable object it
// has found: repeated use of the same handle then takes no lock and writes
// no shared memory. Every handle closed anywhere invalidates every cache, so
// a closed handle is never found. A cached object stays valid until the
// calling thread's next lookupCached (or its end); any other is returned
// with its reference in `hold`.
Object* lookupCached(HANDLE h, Ref<Object>& hold);

// Sets up the calling thread's handle cache: its first use registers a
// thread-exit destructor, which allocates. Done as a thread joins the layer,
// before anyone can suspend it.
void prepareHandleCache();
// Lets go of what the calling thread's handle cache holds.
void dropHandleCache();

template <class T>
T* lookupCachedAs(HANDLE h, Kind kind, Ref<Object>& hold) {
  Object* o = lookupCached(h, hold);
  return o != nullptr && o->kind() == kind ? static_cast<T*>(o) : nullptr;
}

template <class T>
Ref<T> lookupAs(HANDLE h, Kind kind) {
  Ref<Object> o = lookupHandle(h);
  if (!o || o->kind() != kind) return {};
  return Ref<T>::adopt(static_cast<T*>(o.detach()));
}

// Ends the calling thread (which must be self) after a termination request
// reached it at a wait point.
[[noreturn]] void exitTerminated(Thread* self);

}  // namespace kiv::win32

#endif  // KIV_PLATFORM_WIN32_OBJECTS_H
