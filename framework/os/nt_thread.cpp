#include "nt_thread.h"

#include <mutex>

namespace {

// Who still holds each thread handle that may need closing: the NTThread that
// owns it, and the waitForThread calls in progress on it. Deciding under one
// lock who closes a handle is what keeps it from being closed twice.
class HandleLedger {
 public:
  using Claim = NTThread::HandleClaim;

  // Never destroyed: threads may still end while statics go at exit.
  static HandleLedger& instance() {
    static HandleLedger* ledger = new HandleLedger;
    return *ledger;
  }

  void adopt(Claim& owner, HANDLE handle) {
    owner.handle = handle;
    owner.owner = true;
    std::lock_guard<std::mutex> lock(mutex_);
    link(owner);
  }

  // The owner passes the handle on to the thread's own end routine.
  void handOff(Claim& owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    unlink(owner);
  }

  // The owner is done with the handle.
  void releaseOwned(Claim& owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unlink(owner)) {
      closeOrLeaveToWaiters(owner.handle);
    }
  }

  // A thread that ends itself lets go of its handle; an owner that still
  // holds it closes it later.
  void releaseUnowned(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isOwned(handle)) {
      closeOrLeaveToWaiters(handle);
    }
  }

  void enterWait(Claim& waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    link(waiter);
  }

  // The last waiter to leave closes a handle that the thread's end made
  // closable, unless an owner still holds it.
  void leaveWait(Claim& waiter, bool ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    unlink(waiter);
    if ((ended || waiter.closePending) && !isOwned(waiter.handle)) {
      closeOrLeaveToWaiters(waiter.handle);
    }
  }

 private:
  void link(Claim& claim) {
    claim.next = head_;
    head_ = &claim;
  }

  bool unlink(Claim& claim) {
    for (Claim** at = &head_; *at != nullptr; at = &(*at)->next) {
      if (*at == &claim) {
        *at = claim.next;
        claim.next = nullptr;
        return true;
      }
    }
    return false;
  }

  bool isOwned(HANDLE handle) const {
    for (const Claim* claim = head_; claim != nullptr; claim = claim->next) {
      if (claim->handle == handle && claim->owner) {
        return true;
      }
    }
    return false;
  }

  void closeOrLeaveToWaiters(HANDLE handle) {
    bool waited = false;
    for (Claim* claim = head_; claim != nullptr; claim = claim->next) {
      if (claim->handle == handle && !claim->owner) {
        claim->closePending = true;
        waited = true;
      }
    }
    if (!waited) {
      CloseHandle(handle);
    }
  }

  std::mutex mutex_;
  Claim* head_ = nullptr;
};

std::atomic<OMOSThread::HandleCloserPost>& handleCloserPost() {
  static std::atomic<OMOSThread::HandleCloserPost> post{nullptr};
  return post;
}

constexpr DWORD kAllThreadAccess = 0x1FFFFF;

}  // namespace

NTThread::NTThread(OMOSThreadProcedure procedure, void* argument, std::int32_t stackSize)
    : wrapper_(false) {
  const unsigned int stack = stackSize > 0 ? static_cast<unsigned int>(stackSize) : 0U;
  handle_ = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, stack, procedure, argument, CREATE_SUSPENDED, &id_));
  if (handle_ != nullptr) {
    HandleLedger::instance().adopt(claim_, handle_);
    captureAffinity();
  }
}

NTThread::NTThread(std::uint32_t threadId) : id_(threadId), wrapper_(true) {
  HANDLE handle = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle,
                      kAllThreadAccess, FALSE, 0) &&
      handle != nullptr) {
    handle_ = handle;
    HandleLedger::instance().adopt(claim_, handle_);
    captureAffinity();
  }
}

NTThread::~NTThread() {
  HANDLE handle = handle_;
  if (handle != nullptr) {
    if (wrapper_) {
      HandleLedger::instance().releaseOwned(claim_);
    } else if (endOnDestroy_.load(std::memory_order_acquire)) {
      OMOSThreadEndRoutine routine = nullptr;
      void** handleField = nullptr;
      const bool onItself = isCurrentThread();
      getEndRoutine(routine, handleField, onItself);
      if (onItself) {
        // The handle goes with the end routine; this thread ends inside the
        // call and nothing after it runs.
        HandleLedger::instance().handOff(claim_);
        handle_ = nullptr;
        routine(handle);
      } else {
        // Terminated: the thread can no longer use what it held.
        routine(handle);
        HandleLedger::instance().releaseOwned(claim_);
      }
    } else {
      // The thread goes on and ends itself with its own copy of the handle.
      HandleLedger::instance().handOff(claim_);
    }
  }
  handle_ = nullptr;
}

// The mask is read by setting one and putting the previous one back, which
// is done only here: the thread is either not started yet or the caller.
void NTThread::captureAffinity() {
  const DWORD_PTR inForce = SetThreadAffinityMask(handle_, ~DWORD_PTR{0});
  if (inForce != 0) {
    SetThreadAffinityMask(handle_, inForce);
    affinity_.store(static_cast<std::uint32_t>(inForce), std::memory_order_relaxed);
  }
}

std::uint32_t NTThread::getAffinity() const { return affinity_.load(std::memory_order_relaxed); }

// Setting the same mask a second time changes nothing and reports the mask
// that the first call put in force (processors that do not exist drop out).
void NTThread::setAffinity(std::uint32_t mask) {
  if (SetThreadAffinityMask(handle_, mask) != 0) {
    const DWORD_PTR inForce = SetThreadAffinityMask(handle_, mask);
    if (inForce != 0) {
      affinity_.store(static_cast<std::uint32_t>(inForce), std::memory_order_relaxed);
    }
  }
}

std::uint32_t NTThread::getHandle(void*& handle) const {
  handle = handle_;
  return id_;
}

void NTThread::getEndRoutine(OMOSThreadEndRoutine& routine, void**& handle, bool onItself) {
  routine = onItself ? &NTThread::endCurrentThread : &NTThread::terminateThread;
  handle = &handle_;
}

void NTThread::resume() { ResumeThread(handle_); }

void NTThread::suspend() { SuspendThread(handle_); }

void NTThread::setEndOnDestroy(bool endOnDestroy) {
  endOnDestroy_.store(endOnDestroy, std::memory_order_release);
}

void NTThread::setPriority(std::int32_t priority) { SetThreadPriority(handle_, priority); }

// The closer gets a handle of its own, so that it closes only what it was
// given, whoever else waits for the thread.
void NTThread::endCurrentThread(void* handle) {
  if (handle != nullptr) {
    const HandleCloserPost post = handleCloserPost().load(std::memory_order_acquire);
    HANDLE forCloser = nullptr;
    if (post != nullptr &&
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &forCloser, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) &&
        forCloser != nullptr && !post(forCloser)) {
      CloseHandle(forCloser);
    }
    HandleLedger::instance().releaseUnowned(handle);
  }
  _endthreadex(0);
}

void NTThread::terminateThread(void* handle) { TerminateThread(handle, 0); }

// The closer's post gets a duplicate handle made for the closer alone
// (endCurrentThread); when it refuses, that duplicate is closed there.
void OMOSThread::setHandleCloserPost(HandleCloserPost post) {
  handleCloserPost().store(post, std::memory_order_release);
}

void OMOSThread::waitAndCloseHandle(void* handle) {
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

bool NTThread::waitForThread(HANDLE handle, std::uint32_t milliseconds) {
  if (handle == nullptr) {
    return false;
  }
  // On the heap: a thread terminated inside the wait abandons its stack, and
  // the ledger must not be left pointing into it.
  auto* waiter = new HandleClaim;
  waiter->handle = handle;
  HandleLedger::instance().enterWait(*waiter);
  DWORD exitCode = 0;
  const bool ended = WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0 &&
                     GetExitCodeThread(handle, &exitCode);
  HandleLedger::instance().leaveWait(*waiter, ended);
  delete waiter;
  return ended;
}
