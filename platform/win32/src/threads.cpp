// Threads: creation, start gate, self-ending, termination, suspension,
// priorities and affinity.
//
// Self-ending: every thread created here runs its procedure from
// runProcedure, which sets a jump point first. _endthreadex and a
// termination jump back to it with longjmp: the frames in between are
// abandoned without unwinding (no destructors run, as on Windows), so it is
// safe from inside a noexcept destructor. The start routine then records the
// exit code and releases the waiters.
//
// Termination of another thread: the request is flagged and the target is
// woken wherever it blocks in the layer (waitingOn); the target notices the
// flag at the wait point, drops its locks and references there and ends
// itself as above. Outside the layer the target is cancelled as well
// (pthread_cancel): at its next cancellation point of the C library (at once
// when it blocks in one, say poll or read) it is unwound, which the C
// library's own state survives, up to callProcedure, which lets go of its
// record; the layer's own waits are no cancellation points (NoCancel).
// TerminateThread returns TRUE once the target has left its procedure, so
// the objects the target was using can be freed. It waits for that a
// bounded time (terminateWait): a target busy outside the layer and every
// cancellation point for longer keeps the request and ends at its next wait
// or cancellation point, and the call returns FALSE, so that the caller
// frees nothing the target still uses.
//
// Suspension of a running thread: a real-time signal whose handler blocks
// (futex on the suspend count) until the count is back to 0. A thread
// suspended inside a wait takes nothing until resumed (TakeAttempt).
#include <cxxabi.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>

#include "objects.h"

#if defined(__SANITIZE_THREAD__)
#define KIV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIV_THREAD_SANITIZER 1
#endif
#endif
#ifndef KIV_THREAD_SANITIZER
#define KIV_THREAD_SANITIZER 0
#endif
#if KIV_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace kiv::win32 {

__thread Thread* tlsSelf = nullptr;
__thread DWORD tlsThreadId = 0;

namespace {

// Read in the suspend signal handler: initial-exec TLS is signal-safe.
#define KIV_SIGNAL_TLS thread_local __attribute__((tls_model("initial-exec")))
KIV_SIGNAL_TLS volatile sig_atomic_t tlsNoSuspendDepth = 0;
KIV_SIGNAL_TLS volatile sig_atomic_t tlsStopPending = 0;
// Set while a wait takes its object (TakeAttempt): a stop that comes then is
// acknowledged once the take is done.
KIV_SIGNAL_TLS volatile sig_atomic_t tlsTaking = 0;
KIV_SIGNAL_TLS volatile sig_atomic_t tlsAckPending = 0;

std::atomic<DWORD> nextThreadId{1};

DWORD newThreadId() {
  DWORD id;
  do {
    id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);
  return id;
}

long futexWait(std::atomic<int>* word, int expected) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
                 nullptr, 0);
}
void futexWakeAll(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr,
          0);
}

void acknowledgeEnd(Thread* t);

// ---- Foreign threads -----------------------------------------------------------

pthread_key_t foreignKey;

// Runs when a foreign thread ends: its waiters are released.
void foreignThreadEnded(void* p) {
  auto* t = static_cast<Thread*>(p);
  {
    NoSuspend region;  // the notification
    {
      Lock lock(t->mu);
      t->ended = true;
      t->exitCode = t->exitValue;
      acknowledgeEnd(t);
    }
    t->cv.notify_all();
  }
  tlsSelf = nullptr;
  tlsThreadId = 0;
  t->release();
}

void createForeignKey() {
  if (pthread_key_create(&foreignKey, foreignThreadEnded) != 0) std::abort();
}

// ---- Suspension signal ------------------------------------------------------------

int suspendSignal() { return SIGRTMIN + 3; }

// The suspend word (Thread::suspendCount): the count and the change number.
constexpr int kCountMask = 0xff;
constexpr int kChangeShift = 8;
constexpr int kChangeMask = 0x7fffff;

int suspensions(int word) { return word & kCountMask; }
// The word with a new count and the next change number.
int changedWord(int word, int count) {
  return (((word >> kChangeShift) + 1) & kChangeMask) << kChangeShift | count;
}

int changeOf(int word) { return (word >> kChangeShift) & kChangeMask; }
// Whether change number `a` is `b` or a later one (the numbers wrap).
bool atOrAfter(int a, int b) { return ((a - b) & kChangeMask) <= kChangeMask / 2; }

// Publishes that the thread saw itself suspended in the suspend word `word`.
// A suspender waits for the change number its own suspension made: a count
// of acknowledgements would let one made for an earlier suspension, seen
// just before a resume, pass for the new one while the thread goes on.
void acknowledgeStop(Thread* t, int word) {
  const int change = changeOf(word);
  int seen = t->suspendAcks.load(std::memory_order_relaxed);
  // Never backwards: a stop nested in a stop may acknowledge a later word
  // before the outer one acknowledges the word it read earlier.
  while (!atOrAfter(seen, change) &&
         !t->suspendAcks.compare_exchange_weak(seen, change, std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
  }
  futexWakeAll(&t->suspendAcks);
}

// Called under t->mu as the thread ends: every suspension made so far counts
// as seen (none can follow: SuspendThread refuses an ended thread), so that a
// suspender whose signal the thread never handled still returns.
void acknowledgeEnd(Thread* t) {
  acknowledgeStop(t, t->suspendCount.load(std::memory_order_relaxed));
}

// Whether the calling thread t is to stop for a suspension now.
bool stopsForSuspension(Thread* t) {
  if (t->created && !t->inProcedure.load(std::memory_order_relaxed)) return false;
  if (t->terminateRequested.load(std::memory_order_acquire)) return false;
  return suspensions(t->suspendCount.load(std::memory_order_acquire)) > 0;
}

// Blocks the calling thread while its suspend count is above 0. A created
// thread that has left its procedure only finishes: it is not stopped.
//
// Every look that finds the thread suspended acknowledges the word it saw: a
// resume and a new suspension may both have come since the last look, and
// the new suspension's signal cannot reach a thread that is still in the
// handler (the signal is blocked there), so its caller waits for this.
void stopWhileSuspended(Thread* t) {
  if (t->created && !t->inProcedure.load(std::memory_order_relaxed)) return;
  for (;;) {
    int w = t->suspendCount.load(std::memory_order_acquire);
    if (suspensions(w) == 0 || t->terminateRequested.load(std::memory_order_acquire)) break;
    acknowledgeStop(t, w);
    futexWait(&t->suspendCount, w);
  }
}

void suspendHandler(int) {
  const int savedErrno = errno;
  Thread* t = tlsSelf;
  if (t != nullptr) {
    const bool defer = tlsNoSuspendDepth > 0;
    if (defer) tlsStopPending = 1;
    if (tlsTaking != 0) {
      tlsAckPending = 1;
    } else {
      // Acknowledged at once: from here on the thread runs no code of its
      // caller until it is resumed.
      acknowledgeStop(t, t->suspendCount.load(std::memory_order_acquire));
    }
    if (!defer) stopWhileSuspended(t);
  }
  errno = savedErrno;
}

// The suspend signal must reach every thread we may stop, whatever mask it
// inherited from its creator.
void unblockSuspendSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, suspendSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void installSuspendHandler() {
  struct sigaction sa {};
  sa.sa_handler = suspendHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(suspendSignal(), &sa, nullptr);
}

// ---- Created threads --------------------------------------------------------------

// A thread cancelled inside a blocking call that ThreadSanitizer intercepts
// (poll, read, ...) never leaves that interceptor: from there on the
// sanitizer sees none of the thread's synchronisation (its locks and
// atomics). While such a thread lets go of the layer, its accesses go
// unchecked, and what it did before is handed over by hand to the next
// holder of its record's lock. Elsewhere this does nothing.
class CancelledUnderThreadSanitizer {
 public:
  explicit CancelledUnderThreadSanitizer(bool cancelled) : active_(cancelled && kActive) {
#if KIV_THREAD_SANITIZER
    if (active_) __tsan_ignore_thread_begin();
#endif
  }
  ~CancelledUnderThreadSanitizer() {
#if KIV_THREAD_SANITIZER
    if (active_) __tsan_ignore_thread_end();
#endif
  }
  CancelledUnderThreadSanitizer(const CancelledUnderThreadSanitizer&) = delete;
  CancelledUnderThreadSanitizer& operator=(const CancelledUnderThreadSanitizer&) = delete;

  bool active() const { return active_; }
  // Called with m locked.
  void handOver([[maybe_unused]] std::mutex& m) const {
#if KIV_THREAD_SANITIZER
    if (active_) __tsan_release(&m);
#endif
  }

 private:
  static constexpr bool kActive = KIV_THREAD_SANITIZER != 0;
  const bool active_;
};

// The thread has left its procedure: its waiters are released and it lets
// go of its record. Cancelled, it takes its exit code here.
void leaveLayer(Thread* t, bool cancelled) {
  const CancelledUnderThreadSanitizer unseen(cancelled);
  // The objects it holds go now, while their owners still hold them too:
  // the sanitizer could not tell who frees them last.
  if (unseen.active()) dropHandleCache();
  {
    NoSuspend region;  // the notification (a created thread out of its procedure never stops)
    {
      Lock lock(t->mu);
      if (cancelled) {
        // Else pthread_exit, from code that knows nothing of the layer.
        t->exitValue = t->terminateRequested.load() ? t->terminateCode : 0;
      }
      t->ended = true;
      t->exitCode = t->exitValue;
      t->waitingOn = nullptr;
      acknowledgeEnd(t);
      unseen.handOver(t->mu);
    }
    t->cv.notify_all();
  }
  tlsSelf = nullptr;
  tlsThreadId = 0;
  t->release();
}

// The procedure, cancellable outside the layer's own calls (see
// TerminateThread). A cancellation unwinds it; the thread has then left its
// procedure, and the unwinding goes on to the thread's end.
void callProcedure(Thread* t) {
  try {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    t->exitValue = t->proc(t->arg);
  } catch (abi::__forced_unwind&) {
    t->inProcedure.store(false, std::memory_order_relaxed);
    leaveLayer(t, true);
    throw;
  }
}

// Called with inProcedure set (see threadStart).
__attribute__((noinline)) void runProcedure(Thread* t) {
  if (setjmp(t->exitJump) == 0) {
    // Terminated while stopped between the start gate and here: the
    // procedure never runs.
    if (t->terminateRequested.load(std::memory_order_acquire)) exitTerminated(t);
    callProcedure(t);
  }
  // Returned or jumped back here: the rest is the layer's.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  t->inProcedure.store(false, std::memory_order_relaxed);
}

void* threadStart(void* p) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);  // enabled in the procedure only
  auto* t = static_cast<Thread*>(p);
  tlsSelf = t;
  tlsThreadId = t->id;
  prepareHandleCache();
  unblockSuspendSignal();
  bool run;
  {
    Lock lock(t->mu);
    t->cv.wait(lock.get(), [t] {
      return suspensions(t->suspendCount.load(std::memory_order_acquire)) == 0 ||
             t->terminateRequested.load(std::memory_order_acquire);
    });
    t->started = true;
    run = !t->terminateRequested.load(std::memory_order_acquire);
    // Marked in the procedure in the same step as started: a suspension
    // that sees the thread started stops it, at the latest where this
    // region ends, before the procedure's first step.
    if (run) t->inProcedure.store(true, std::memory_order_relaxed);
    if (!run) t->exitValue = t->terminateCode;  // never started: the procedure never runs
  }
  if (run) runProcedure(t);
  leaveLayer(t, false);
  return nullptr;
}

bool validPriority(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

NoSuspend::NoSuspend() {
  tlsNoSuspendDepth = tlsNoSuspendDepth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

NoSuspend::~NoSuspend() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tlsNoSuspendDepth = tlsNoSuspendDepth - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (tlsNoSuspendDepth == 0 && tlsStopPending != 0) {
    tlsStopPending = 0;
    if (tlsSelf != nullptr) stopWhileSuspended(tlsSelf);
  }
}

TakeAttempt::TakeAttempt(Thread* self) : self_(self) {
  tlsTaking = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

TakeAttempt::~TakeAttempt() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tlsTaking = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (tlsAckPending != 0) {
    tlsAckPending = 0;
    acknowledgeStop(self_, self_->suspendCount.load(std::memory_order_acquire));
  }
}

bool TakeAttempt::suspended() const { return stopsForSuspension(self_); }

void stopIfSuspended(Thread* self) { stopWhileSuspended(self); }

Thread::Thread(bool createdHere, _beginthreadex_proc_type procedure, void* argument)
    : Waitable(Kind::kThread),
      id(newThreadId()),
      created(createdHere),
      proc(procedure),
      arg(argument),
      sleeper(Ref<Sleeper>::adopt(new Sleeper)) {}

Thread::~Thread() = default;

// Runs before the thread can be suspended (nobody holds a handle to it yet),
// so its allocations and set-up are safe.
Thread* registerForeignThread() {
  if (tlsSelf != nullptr) return tlsSelf;
  prepareHandleCache();
  static std::once_flag once;
  std::call_once(once, createForeignKey);
  auto* t = new Thread(false, nullptr, nullptr);
  t->pthread = pthread_self();
  t->started = true;
  // The key holds the thread's own reference until the thread ends.
  pthread_setspecific(foreignKey, t);
  tlsSelf = t;
  tlsThreadId = t->id;
  unblockSuspendSignal();
  return t;
}

void exitCurrentThread(DWORD code) {
  Thread* t = tlsSelf;
  if (t != nullptr) {
    t->exitValue = code;
    if (t->created && t->inProcedure.load(std::memory_order_relaxed)) {
      std::longjmp(t->exitJump, 1);
    }
  }
  pthread_exit(nullptr);
}

void exitTerminated(Thread* self) {
  DWORD code;
  {
    Lock lock(self->mu);
    code = self->terminateCode;
  }
  exitCurrentThread(code);
}

}  // namespace kiv::win32

using namespace kiv::win32;

std::uintptr_t _beginthreadex(void* /*security*/, unsigned stack_size,
                              _beginthreadex_proc_type start_address, void* arglist,
                              unsigned initflag, unsigned* thrdaddr) {
  if (start_address == nullptr) return 0;
  NoSuspend region;  // allocations and pthread_create take the C library's locks
  auto* t = new (std::nothrow) Thread(true, start_address, arglist);
  if (t == nullptr) return 0;
  t->suspendCount.store((initflag & CREATE_SUSPENDED) != 0 ? 1 : 0);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Like Windows, a size below the default still gets the default stack.
  std::size_t defaultSize = 0;
  pthread_attr_getstacksize(&attr, &defaultSize);
  if (stack_size > defaultSize) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    pthread_attr_setstacksize(&attr, (stack_size + p - 1) / p * p);
  }
  t->addRef();  // held by the running thread
  pthread_t pt;
  const int rc = pthread_create(&pt, &attr, threadStart, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    t->release();
    t->release();
    return 0;
  }
  {
    Lock lock(t->mu);
    t->pthread = pt;
  }
  t->addRef();  // kept while the handle is handed out
  HANDLE h = insertHandle(t);
  if (h == nullptr) {
    // No handle to give: end the thread before it runs (a thread created
    // running ends at its first wait point).
    {
      Lock lock(t->mu);
      t->terminateRequested.store(true, std::memory_order_release);
    }
    t->cv.notify_all();
  } else if (thrdaddr != nullptr) {
    *thrdaddr = t->id;
  }
  t->release();
  return reinterpret_cast<std::uintptr_t>(h);
}

void _endthreadex(unsigned retval) { exitCurrentThread(retval); }

DWORD GetCurrentThreadId() { return currentThread()->id; }

DWORD ResumeThread(HANDLE hThread) {
  NoSuspend region;  // the notification: a resumer stopped inside it blocks the start gate
  Ref<Thread> t = lookupAs<Thread>(hThread, Kind::kThread);
  if (!t) return static_cast<DWORD>(-1);
  int prev;
  {
    Lock lock(t->mu);
    const int w = t->suspendCount.load();
    prev = suspensions(w);
    if (prev > 0) t->suspendCount.store(changedWord(w, prev - 1), std::memory_order_release);
  }
  if (prev == 1) {
    t->cv.notify_all();  // the start gate
    futexWakeAll(&t->suspendCount);
  }
  return static_cast<DWORD>(prev);
}

DWORD SuspendThread(HANDLE hThread) {
  constexpr int kMaximumSuspendCount = 127;
  Ref<Thread> t = lookupAs<Thread>(hThread, Kind::kThread);
  if (!t) return static_cast<DWORD>(-1);
  {
    NoSuspend region;  // a stop inside the once would block every other suspender
    static std::once_flag once;
    std::call_once(once, installSuspendHandler);
  }
  const bool onSelf = t.get() == currentThread();
  int prev;
  bool stopIt = false;
  int change = 0;
  {
    Lock lock(t->mu);
    if (t->ended) return static_cast<DWORD>(-1);
    const int w = t->suspendCount.load();
    prev = suspensions(w);
    if (prev >= kMaximumSuspendCount) return static_cast<DWORD>(-1);
    const int suspended = changedWord(w, prev + 1);
    change = changeOf(suspended);
    t->suspendCount.store(suspended, std::memory_order_release);
    // A thread still in its start gate stays there by the count alone.
    if (prev > 0 && t->started && !t->terminateRequested.load() && !onSelf) {
      // Already suspended, but perhaps not stopped yet (the signal of the
      // suspension that began it still on the way): wait, like that
      // suspension, for the thread to see it.
      stopIt = true;
      change = t->stopChange;
    } else if (prev == 0 && t->started && !t->terminateRequested.load()) {
      t->stopChange = change;
      // Under mu the thread has not ended, so its pthread is still valid.
      if (!onSelf) {
        stopIt = pthread_kill(t->pthread, suspendSignal()) == 0;
        // A thread resumed a moment ago may not have left the handler yet:
        // woken, it finds the count changed and acknowledges from there.
        if (stopIt) futexWakeAll(&t->suspendCount);
      } else {
        stopIt = true;
      }
    }
  }
  if (stopIt && onSelf) {
    // Outside every lock of ours: stops right here until resumed.
    stopWhileSuspended(t.get());
    return static_cast<DWORD>(prev);
  }
  // Return only once the other thread has seen this suspension (or a later
  // change: then someone resumed it meanwhile).
  if (stopIt) {
    for (;;) {
      int n = t->suspendAcks.load(std::memory_order_acquire);
      if (atOrAfter(n, change)) break;
      futexWait(&t->suspendAcks, n);
    }
  }
  return static_cast<DWORD>(prev);
}

// How long TerminateThread waits for a running target to reach a wait or
// cancellation point.
constexpr DWORD terminateWait = 2000;  // ms

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  Ref<Thread> t = lookupAs<Thread>(hThread, Kind::kThread);
  if (!t) return FALSE;
  Thread* self = currentThread();
  if (t.get() == self) {
    t.reset();
    exitCurrentThread(dwExitCode);
  }
  if (!t->created) return FALSE;
  Ref<Waitable> wakeUp;
  {
    NoSuspend region;  // the request and its notifications are one step
    {
      Lock lock(t->mu);
      if (t->ended) return TRUE;
      if (!t->terminateRequested.load()) {
        t->terminateCode = dwExitCode;
        t->terminateRequested.store(true, std::memory_order_release);
        // Outside the layer, the thread ends at its next cancellation point
        // (at once when it blocks in one). Under mu it has not ended, so
        // its pthread is still valid.
        if (t->started) pthread_cancel(t->pthread);
      }
      // Count 0 under a new change number: a suspender waiting for the
      // acknowledgement of its own change takes the new one for it.
      const int w = t->suspendCount.load();
      t->suspendCount.store(changedWord(w, 0), std::memory_order_release);
      if (t->waitingOn != nullptr) wakeUp = Ref<Waitable>::retain(t->waitingOn);
    }
    t->cv.notify_all();              // the start gate
    futexWakeAll(&t->suspendCount);  // a suspended thread runs on to its wait point
    if (wakeUp) wakeUp->wakeAll();
  }
  // Waiting for the end is itself a wait point, so two threads that end
  // each other cannot block each other.
  const WaitResult ended = waitOn(*t, self, terminateWait);
  if (ended == WaitResult::kTerminated) {
    t.reset();
    wakeUp.reset();
    exitTerminated(self);
  }
  // Timed out: the request stands; the target may still use what it holds.
  return ended == WaitResult::kAcquired ? TRUE : FALSE;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  Ref<Thread> t = lookupAs<Thread>(hThread, Kind::kThread);
  if (!t || lpExitCode == nullptr) return FALSE;
  Lock lock(t->mu);
  *lpExitCode = t->exitCode;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  if (!validPriority(nPriority)) return FALSE;
  Ref<Thread> t = lookupAs<Thread>(hThread, Kind::kThread);
  if (!t) return FALSE;
  Lock lock(t->mu);
  if (t->ended) return FALSE;
  sched_param param{};
  param.sched_priority = 0;
  const int policy = nPriority == THREAD_PRIORITY_IDLE ? SCHED_IDLE : SCHED_OTHER;
  return pthread_setschedparam(t->pthread, policy, &param) == 0 ? TRUE : FALSE;
}

DWORD_PTR SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask) {
  constexpr int kBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
  if (dwThreadAffinityMask == 0) return 0;
  Ref<Thread> t = lookupAs<Thread>(hThread, Kind::kThread);
  if (!t) return 0;
  Lock lock(t->mu);
  if (t->ended) return 0;
  cpu_set_t current;
  CPU_ZERO(&current);
  if (pthread_getaffinity_np(t->pthread, sizeof current, &current) != 0) return 0;
  DWORD_PTR previous = 0;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  for (int cpu = 0; cpu < kBits; ++cpu) {
    if (CPU_ISSET(cpu, &current)) previous |= DWORD_PTR{1} << cpu;
    if ((dwThreadAffinityMask & (DWORD_PTR{1} << cpu)) != 0) CPU_SET(cpu, &wanted);
  }
  if (pthread_setaffinity_np(t->pthread, sizeof wanted, &wanted) != 0) return 0;
  return previous;
}

void Sleep(DWORD dwMilliseconds) {
  Thread* self = currentThread();
  if (dwMilliseconds == 0) {
    if (self->created && self->terminateRequested.load(std::memory_order_acquire)) {
      exitTerminated(self);
    }
    sched_yield();
    return;
  }
  if (waitOn(*self->sleeper, self, dwMilliseconds) == WaitResult::kTerminated) {
    exitTerminated(self);
  }
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  Ref<Object> p = lookupHandle(hProcess);
  if (!p || p->kind() != Kind::kProcess) return FALSE;
  _exit(static_cast<int>(uExitCode));
}
