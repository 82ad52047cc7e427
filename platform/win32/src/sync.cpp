// Events, semaphores and critical sections.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <new>
#include <string>

#include "objects.h"

namespace kiv::win32 {

namespace {

class NamedObject;

// Process-wide names of events and semaphores. Entries do not keep their
// objects alive: an object leaves the registry when it is destroyed.
class NameRegistry {
 public:
  // The live object of that name with one more reference, or null.
  Object* find(const std::string& name) {
    Lock lock(mu_);
    auto it = byName_.find(name);
    if (it == byName_.end() || !it->second->tryAddRef()) return nullptr;
    return it->second;
  }
  // Registers obj unless a live object holds the name; returns that object
  // (with a new reference) in that case, else null.
  Object* addOrFind(const std::string& name, Object* obj) {
    Lock lock(mu_);
    auto [it, inserted] = byName_.try_emplace(name, obj);
    if (!inserted) {
      if (it->second->tryAddRef()) return it->second;
      it->second = obj;  // the old one is on its way out
    }
    return nullptr;
  }
  void remove(const std::string& name, const Object* obj) {
    Lock lock(mu_);
    auto it = byName_.find(name);
    if (it != byName_.end() && it->second == obj) byName_.erase(it);
  }

 private:
  std::mutex mu_;
  std::map<std::string, Object*> byName_;
};

NameRegistry& names() {
  static auto* r = new NameRegistry;  // never destroyed: objects may outlive statics
  return *r;
}

class NamedObject : public Waitable {
 public:
  using Waitable::Waitable;
  ~NamedObject() override {
    if (!name.empty()) names().remove(name, this);
  }
  std::string name;
};

// The signal is an atomic flag, so that setting, resetting and taking it
// need no lock; mu and cv serve only the threads that block. A setter reads
// `waiters` after its store and a waiter tests the flag after counting
// itself (both sequentially consistent), so either the setter sees the
// waiter and notifies it under mu, or the waiter sees the signal.
class Event final : public NamedObject {
 public:
  Event(bool manual, bool initial)
      : NamedObject(Kind::kEvent), manualReset(manual), signalled(initial) {}
  // An unnamed event kept alive a little longer is seen by nobody; a named
  // one would still be found by its name.
  bool cacheable() const override { return name.empty(); }
  bool tryAcquireLocked(Thread* self) override { return tryAcquire(self); }
  bool spinsBeforeBlocking() const override { return true; }
  bool tryAcquire(Thread*) override {
    if (!signalled.load(std::memory_order_seq_cst)) return false;
    if (manualReset) return true;
    bool expected = true;
    return signalled.compare_exchange_strong(expected, false, std::memory_order_seq_cst);
  }
  void set() {
    // One step: a setter stopped between the signal and the notification
    // would leave the blocked waiters asleep until it is resumed.
    NoSuspend region;
    signalled.store(true, std::memory_order_seq_cst);
    if (waiters.load(std::memory_order_seq_cst) > 0) wakeAll();
  }
  void reset() { signalled.store(false, std::memory_order_relaxed); }

  const bool manualReset;
  std::atomic<bool> signalled;
};

class Semaphore final : public NamedObject {
 public:
  Semaphore(LONG initial, LONG maximum)
      : NamedObject(Kind::kSemaphore), count(initial), maximumCount(maximum) {}
  bool tryAcquireLocked(Thread*) override {
    if (count <= 0) return false;
    --count;
    return true;
  }
  LONG count;  // guarded by mu
  const LONG maximumCount;
};

// Creates obj under a handle, or, when the name is taken by a live object of
// the same kind, a new handle to that object instead (obj is discarded).
HANDLE createNamed(NamedObject* obj, LPCSTR name) {
  if (name != nullptr && name[0] != '\0') {
    obj->name = name;
    if (Object* existing = names().addOrFind(obj->name, obj)) {
      const Kind wanted = obj->kind();
      obj->name.clear();  // never registered
      obj->release();
      if (existing->kind() != wanted) {
        existing->release();
        return nullptr;
      }
      return insertHandle(existing);
    }
  }
  return insertHandle(obj);
}

void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}
void futexWake(std::atomic<std::uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}

// Critical section: recursive, owned by a thread id, over one futex word.
// Entry and exit cost one atomic operation each when nobody else wants the
// section. A contender sleeps on the word at once (a wait point): spinning
// on it would pull the line away from the holder, which then leaves late.
//
// The word: kLocked while owned; kContended while a contender may sleep (the
// exit then wakes one; the woken one claims the section with kContended set
// again, since others may still sleep; an exit that finds it clear makes no
// system call); above those a wake count that a termination bumps, so that
// a contender about to sleep sees the word changed and checks its
// termination request instead.
class CriticalSection final : public Waitable {
 public:
  static constexpr std::uint32_t kLocked = 1;
  static constexpr std::uint32_t kContended = 2;
  static constexpr std::uint32_t kWakeUnit = 4;

  CriticalSection() : Waitable(Kind::kCriticalSection) {}
  // Unused: contenders wait on the word, not through waitOn.
  bool tryAcquireLocked(Thread*) override { return false; }
  void wakeAll() override {
    word.fetch_add(kWakeUnit, std::memory_order_seq_cst);
    futexWake(&word, INT32_MAX);
  }

  bool tryClaim() {
    // Guess the free, uncontended word: one exchange on the line, no read
    // before it that would fetch the line shared first.
    std::uint32_t w = 0;
    while ((w & kLocked) == 0) {
      if (word.compare_exchange_weak(w, w | kLocked, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  // Contended entry; false when a termination request stopped it.
  bool enterSlow(Thread* self) {
    const bool terminable = self->created;
    // Published before sleeping so that TerminateThread can wake us; it
    // sets the request before it reads this (both under self->mu).
    if (terminable) {
      Lock lock(self->mu);
      self->waitingOn = this;
    }
    bool claimed = false;
    for (;;) {
      std::uint32_t w = word.load(std::memory_order_seq_cst);
      // Read after the word: a termination bumps the word after setting
      // its request, so a sleep on a word read before that returns at once.
      if (terminable && self->terminateRequested.load(std::memory_order_seq_cst)) break;
      if ((w & kLocked) == 0) {
        if (word.compare_exchange_weak(w, w | kLocked | kContended, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
          claimed = true;
          break;
        }
        continue;
      }
      if ((w & kContended) == 0) {
        if (!word.compare_exchange_weak(w, w | kContended, std::memory_order_relaxed)) continue;
        w |= kContended;
      }
      futexWait(&word, w);
    }
    if (terminable) {
      Lock lock(self->mu);
      self->waitingOn = nullptr;
    }
    // A wake-up meant for a contender may have reached us: pass it on.
    if (!claimed) futexWake(&word, 1);
    return claimed;
  }

  void leave() {
    // One step: a thread stopped between giving up the word and waking a
    // contender would leave the contender asleep on a free section.
    NoSuspend region;
    owner.store(0, std::memory_order_relaxed);
    // kLocked is set while we own the word: subtracting it is one exchange
    // (fetch_and would be a compare-exchange loop). A contender that claims
    // the word before kContended is cleared below only keeps a wake-up that
    // was due anyway; the one woken here sets kContended again if it has to
    // sleep once more.
    const std::uint32_t old = word.fetch_sub(kLocked, std::memory_order_release);
    if ((old & kContended) != 0) {
      word.fetch_and(~kContended, std::memory_order_relaxed);
      futexWake(&word, 1);
    }
  }

  // Entry and exit touch only these, kept on a cache line of their own.
  alignas(64) std::atomic<std::uint32_t> word{0};
  // Set by the owner after claiming the word, cleared before giving it up;
  // only compared with the reader's own id, so relaxed order suffices.
  std::atomic<DWORD> owner{0};
  long recursion = 0;  // touched by the owner only
  char pad_[64 - 2 * sizeof(std::uint32_t) - sizeof(long)]{};
};

// The record's impl field is read by every entry and cleared by the
// deletion, possibly while a contender that read it sleeps on the section:
// atomic accesses (plain loads and stores on common processors).
CriticalSection* impl(LPCRITICAL_SECTION cs) {
  return cs == nullptr
             ? nullptr
             : static_cast<CriticalSection*>(__atomic_load_n(&cs->impl, __ATOMIC_ACQUIRE));
}
void setImpl(LPCRITICAL_SECTION cs, CriticalSection* to) {
  __atomic_store_n(&cs->impl, static_cast<void*>(to), __ATOMIC_RELEASE);
}

// Entry when the claim failed: recursive or contended. Kept out of line so
// that the uncontended path stays a leaf.
__attribute__((noinline)) void enterHeld(CriticalSection* cs, DWORD me) {
  if (cs->owner.load(std::memory_order_relaxed) == me) {
    ++cs->recursion;
    return;
  }
  Thread* self = currentThread();
  // Held until the owner fields are written: the section may have been
  // deleted while we slept on it, and then this is the last reference.
  Ref<CriticalSection> hold = Ref<CriticalSection>::retain(cs);
  if (!cs->enterSlow(self)) {
    hold.reset();  // the exit below skips destructors
    exitTerminated(self);
  }
  cs->owner.store(me, std::memory_order_relaxed);
  cs->recursion = 1;
}

}  // namespace

}  // namespace kiv::win32

using namespace kiv::win32;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES /*lpEventAttributes*/, BOOL bManualReset,
                    BOOL bInitialState, LPCSTR lpName) {
  NoSuspend region;  // the allocations
  auto* e = new (std::nothrow) Event(bManualReset != FALSE, bInitialState != FALSE);
  if (e == nullptr) return nullptr;
  return createNamed(e, lpName);
}

BOOL SetEvent(HANDLE hEvent) {
  Ref<Object> hold;
  Event* e = lookupCachedAs<Event>(hEvent, Kind::kEvent, hold);
  if (e == nullptr) return FALSE;
  e->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  Ref<Object> hold;
  Event* e = lookupCachedAs<Event>(hEvent, Kind::kEvent, hold);
  if (e == nullptr) return FALSE;
  e->reset();
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES /*lpSemaphoreAttributes*/, LONG lInitialCount,
                        LONG lMaximumCount, LPCSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) return nullptr;
  NoSuspend region;  // the allocations
  auto* s = new (std::nothrow) Semaphore(lInitialCount, lMaximumCount);
  if (s == nullptr) return nullptr;
  return createNamed(s, lpName);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  if (lReleaseCount <= 0) return FALSE;
  NoSuspend region;  // the release and its notification are one step
  Ref<Semaphore> s = lookupAs<Semaphore>(hSemaphore, Kind::kSemaphore);
  if (!s) return FALSE;
  bool wake;
  {
    Lock lock(s->mu);
    // A release past the maximum changes nothing.
    if (lReleaseCount > s->maximumCount - s->count) return FALSE;
    if (lpPreviousCount != nullptr) *lpPreviousCount = s->count;
    s->count += lReleaseCount;
    wake = s->waiters > 0;
  }
  if (wake) s->cv.notify_all();
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return;
  // Like Windows, there is no way to report the (improbable) failure.
  NoSuspend region;  // the allocation
  setImpl(lpCriticalSection, new CriticalSection);
}

// The uncontended path touches only the section's line and the caller's
// cached id: one atomic operation to claim, one to give up.
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalSection* cs = impl(lpCriticalSection);
  if (cs == nullptr) return;
  const DWORD me = currentThreadId();
  // Claim first: the owner test touches the section's line as well, and it
  // is only needed when the claim fails.
  if (cs->tryClaim()) {
    cs->owner.store(me, std::memory_order_relaxed);
    cs->recursion = 1;
    return;
  }
  enterHeld(cs, me);
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalSection* cs = impl(lpCriticalSection);
  if (cs == nullptr) return;
  if (cs->owner.load(std::memory_order_relaxed) != currentThreadId()) return;  // not ours
  if (--cs->recursion > 0) return;
  cs->leave();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalSection* cs = impl(lpCriticalSection);
  if (cs == nullptr) return;
  setImpl(lpCriticalSection, nullptr);
  cs->release();  // a terminating waiter may still hold a reference
}
