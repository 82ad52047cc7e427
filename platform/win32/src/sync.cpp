// Events, semaphores and critical sections.
#include <atomic>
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

class Event final : public NamedObject {
 public:
  Event(bool manual, bool initial)
      : NamedObject(Kind::kEvent), manualReset(manual), signalled(initial) {}
  bool tryAcquireLocked(Thread*) override {
    if (!signalled) return false;
    if (!manualReset) signalled = false;
    return true;
  }
  const bool manualReset;
  bool signalled;  // guarded by mu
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

// Critical section: recursive, owned by a thread id. Uncontended entry and
// exit take no lock: the owner is claimed by compare-and-swap; contenders
// block in waitOn (a wait point) and are counted, so that an exit notifies
// only when someone waits.
class CriticalSection final : public Waitable {
 public:
  CriticalSection() : Waitable(Kind::kCriticalSection) {}
  bool tryAcquireLocked(Thread* self) override { return tryClaim(self->id); }
  bool tryClaim(DWORD id) {
    DWORD expected = 0;
    if (!owner.compare_exchange_strong(expected, id, std::memory_order_seq_cst)) return false;
    recursion = 1;
    return true;
  }
  std::atomic<DWORD> owner{0};
  long recursion = 0;              // touched by the owner only
  std::atomic<int> contenders{0};  // threads on the slow path of entry
};

constexpr int kCriticalSectionSpins = 100;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

CriticalSection* impl(LPCRITICAL_SECTION cs) {
  return cs == nullptr ? nullptr : static_cast<CriticalSection*>(cs->impl);
}

}  // namespace

}  // namespace kiv::win32

using namespace kiv::win32;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES /*lpEventAttributes*/, BOOL bManualReset,
                    BOOL bInitialState, LPCSTR lpName) {
  auto* e = new (std::nothrow) Event(bManualReset != FALSE, bInitialState != FALSE);
  if (e == nullptr) return nullptr;
  return createNamed(e, lpName);
}

BOOL SetEvent(HANDLE hEvent) {
  Ref<Event> e = lookupAs<Event>(hEvent, Kind::kEvent);
  if (!e) return FALSE;
  bool wake;
  {
    Lock lock(e->mu);
    e->signalled = true;
    wake = e->waiters > 0;
  }
  if (wake) e->cv.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  Ref<Event> e = lookupAs<Event>(hEvent, Kind::kEvent);
  if (!e) return FALSE;
  Lock lock(e->mu);
  e->signalled = false;
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES /*lpSemaphoreAttributes*/, LONG lInitialCount,
                        LONG lMaximumCount, LPCSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) return nullptr;
  auto* s = new (std::nothrow) Semaphore(lInitialCount, lMaximumCount);
  if (s == nullptr) return nullptr;
  return createNamed(s, lpName);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  if (lReleaseCount <= 0) return FALSE;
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
  lpCriticalSection->impl = new CriticalSection;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalSection* cs = impl(lpCriticalSection);
  if (cs == nullptr) return;
  Thread* self = currentThread();
  if (cs->owner.load(std::memory_order_relaxed) == self->id) {
    ++cs->recursion;
    return;
  }
  // Sections are short: spin briefly before blocking, as Windows does with
  // a spin count.
  for (int spin = 0; spin < kCriticalSectionSpins; ++spin) {
    if (cs->owner.load(std::memory_order_relaxed) == 0 && cs->tryClaim(self->id)) return;
    cpuRelax();
  }
  WaitResult r;
  {
    Ref<CriticalSection> hold = Ref<CriticalSection>::retain(cs);
    // Counted before the claim is retried under the lock: an exit that
    // sees no contender happened before that retry, which then succeeds.
    cs->contenders.fetch_add(1, std::memory_order_seq_cst);
    r = waitOn(*cs, self, INFINITE);
    cs->contenders.fetch_sub(1, std::memory_order_relaxed);
  }
  if (r == WaitResult::kTerminated) exitTerminated(self);
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalSection* cs = impl(lpCriticalSection);
  if (cs == nullptr) return;
  if (cs->owner.load(std::memory_order_relaxed) != currentThread()->id) return;  // not ours
  if (--cs->recursion > 0) return;
  cs->owner.store(0, std::memory_order_seq_cst);
  if (cs->contenders.load(std::memory_order_seq_cst) > 0) {
    { Lock lock(cs->mu); }  // orders the release before a contender's wait
    cs->cv.notify_all();
  }
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalSection* cs = impl(lpCriticalSection);
  if (cs == nullptr) return;
  lpCriticalSection->impl = nullptr;
  cs->release();  // a terminating waiter may still hold a reference
}
