// Handle table, waits and handle operations.
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <shared_mutex>
#include <vector>

#include "objects.h"

namespace kiv::win32 {

static_assert(sizeof(void*) == 8, "handles carry a 32-bit generation above a 32-bit index");

bool Object::tryAddRef() {
  long n = refs_.load(std::memory_order_relaxed);
  while (n > 0) {
    if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

namespace {

constexpr std::uintptr_t kProcessPseudo = static_cast<std::uintptr_t>(-1);
constexpr std::uintptr_t kThreadPseudo = static_cast<std::uintptr_t>(-2);
constexpr std::uint32_t kMaxGeneration = 0x7FFFFFFFu;

// A handle is (generation << 32) | (slot index + 1). Closing a handle bumps
// its slot's generation, so a stale copy never matches the slot again even
// after the slot is reused.
class HandleTable {
 public:
  HANDLE insert(Object* obj) {
    NoSuspend region;
    std::unique_lock lock(mu_);
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return nullptr;
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(Slot{});
    }
    Slot& s = slots_[index];
    s.obj = obj;
    return encode(s.generation, index);
  }

  Ref<Object> lookup(HANDLE h) {
    std::uint32_t generation, index;
    if (!decode(h, generation, index)) return {};
    NoSuspend region;
    std::shared_lock lock(mu_);
    if (index >= slots_.size()) return {};
    const Slot& s = slots_[index];
    if (s.generation != generation || s.obj == nullptr) return {};
    return Ref<Object>::retain(s.obj);
  }

  // Removes the handle; the caller releases the returned reference.
  Object* remove(HANDLE h) {
    std::uint32_t generation, index;
    if (!decode(h, generation, index)) return nullptr;
    NoSuspend region;
    std::unique_lock lock(mu_);
    if (index >= slots_.size()) return nullptr;
    Slot& s = slots_[index];
    if (s.generation != generation || s.obj == nullptr) return nullptr;
    Object* obj = std::exchange(s.obj, nullptr);
    s.generation = s.generation == kMaxGeneration ? 1 : s.generation + 1;
    free_.push_back(index);
    return obj;
  }

 private:
  struct Slot {
    std::uint32_t generation = 1;
    Object* obj = nullptr;
  };

  static HANDLE encode(std::uint32_t generation, std::uint32_t index) {
    return reinterpret_cast<HANDLE>((static_cast<std::uintptr_t>(generation) << 32) |
                                    (static_cast<std::uintptr_t>(index) + 1));
  }
  static bool decode(HANDLE h, std::uint32_t& generation, std::uint32_t& index) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    generation = static_cast<std::uint32_t>(v >> 32);
    auto low = static_cast<std::uint32_t>(v);
    if (generation == 0 || generation > kMaxGeneration || low == 0) return false;
    index = low - 1;
    return true;
  }

  std::shared_mutex mu_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
};

// Never deleted: handles may be used from static destructors.
HandleTable& table() {
  static auto* t = new HandleTable;
  return *t;
}

class Process final : public Waitable {
 public:
  Process() : Waitable(Kind::kProcess) {}
  // The process is signalled when it ends, which no caller can see.
  bool tryAcquireLocked(Thread*) override { return false; }
};

bool isCurrentProcess(HANDLE h) {
  if (reinterpret_cast<std::uintptr_t>(h) == kProcessPseudo) return true;
  Ref<Object> o = lookupHandle(h);
  return o && o->kind() == Kind::kProcess;
}

}  // namespace

Object* processObject() {
  static auto* p = new Process;  // lives for the whole process
  return p;
}

HANDLE insertHandle(Object* obj) {
  HANDLE h = table().insert(obj);
  if (h == nullptr) obj->release();
  return h;
}

Ref<Object> lookupHandle(HANDLE h) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == kThreadPseudo) return Ref<Object>::retain(currentThread());
  if (v == kProcessPseudo) return Ref<Object>::retain(processObject());
  return table().lookup(h);
}

namespace {

// Bumped after every handle is removed from the table.
std::atomic<std::uint64_t> closeCount{0};

class HandleCache {
 public:
  HandleCache() = default;
  HandleCache(const HandleCache&) = delete;
  HandleCache& operator=(const HandleCache&) = delete;
  ~HandleCache();

  void drop() { clear(); }

  Object* find(HANDLE h, Ref<Object>& hold) {
    // Read before any look-up below: a close after it invalidates what that
    // look-up adds.
    const std::uint64_t closes = closeCount.load(std::memory_order_acquire);
    if (closes != closes_) {
      clear();
      closes_ = closes;
    }
    Entry& e = entries_[slotOf(h)];
    if (e.obj && e.handle == h) return e.obj.get();
    Ref<Object> obj = lookupHandle(h);
    if (!obj) return nullptr;
    if (!obj->cacheable()) {
      hold = std::move(obj);
      return hold.get();
    }
    e.handle = h;
    e.obj = std::move(obj);
    return e.obj.get();
  }

 private:
  static constexpr std::size_t kEntries = 8;
  struct Entry {
    HANDLE handle = nullptr;
    Ref<Object> obj;
  };
  static std::size_t slotOf(HANDLE h) {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(h) % kEntries);
  }
  void clear() {
    for (Entry& e : entries_) {
      e.obj.reset();
      e.handle = nullptr;
    }
  }

  std::uint64_t closes_ = 0;
  Entry entries_[kEntries];
};

// Set once the thread's cache is gone (thread-exit destructors that run
// after it look up without it).
thread_local bool handleCacheGone = false;
thread_local HandleCache handleCache;

HandleCache::~HandleCache() {
  clear();
  handleCacheGone = true;
}

}  // namespace

void prepareHandleCache() {
  NoSuspend region;
  if (!handleCacheGone) static_cast<void>(&handleCache);
}

void dropHandleCache() {
  if (!handleCacheGone) handleCache.drop();
}

bool closeHandle(HANDLE h) {
  Object* obj = table().remove(h);
  if (obj == nullptr) return false;
  closeCount.fetch_add(1, std::memory_order_release);
  obj->release();
  return true;
}

Object* lookupCached(HANDLE h, Ref<Object>& hold) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == kThreadPseudo) return currentThread();
  if (v == kProcessPseudo) return processObject();
  if (handleCacheGone) {
    hold = table().lookup(h);
    return hold.get();
  }
  return handleCache.find(h, hold);
}

constexpr int kWaitSpins = 100;

// Spinning pays only when the signaller can run meanwhile on another CPU;
// on one it just burns the slice the signaller needs. Read once: what counts
// is the affinity the process was started with (taskset and the like).
bool spinningPays() {
  static const bool pays = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
    return CPU_COUNT(&cpus) > 1;
  }();
  return pays;
}

namespace {

enum class Attempt { kTaken, kMissed, kSuspended };

// One attempt to take w; none while self is suspended (see TakeAttempt).
Attempt attemptTake(Waitable& w, Thread* self, bool locked) {
  TakeAttempt attempt(self);
  if (attempt.suspended()) return Attempt::kSuspended;
  const bool taken = locked ? w.tryAcquireLocked(self) : w.tryAcquire(self);
  return taken ? Attempt::kTaken : Attempt::kMissed;
}

}  // namespace

WaitResult waitOn(Waitable& w, Thread* self, DWORD ms) {
  using Clock = std::chrono::steady_clock;
  const bool terminable = self->created;
  auto terminated = [&] {
    return terminable && self->terminateRequested.load(std::memory_order_acquire);
  };
  if (terminated()) return WaitResult::kTerminated;
  Attempt attempt = attemptTake(w, self, false);
  if (attempt == Attempt::kTaken) return WaitResult::kAcquired;
  // A suspended thread goes on below, where it stops before it waits.
  if (attempt == Attempt::kMissed && ms == 0) return WaitResult::kTimedOut;
  if (attempt == Attempt::kMissed && w.spinsBeforeBlocking() && spinningPays()) {
    // A few microseconds at most, far below the shortest time-out (1 ms).
    for (int spin = 0; spin < kWaitSpins; ++spin) {
      cpuRelax();
      if (terminated()) return WaitResult::kTerminated;
      attempt = attemptTake(w, self, false);
      if (attempt == Attempt::kTaken) return WaitResult::kAcquired;
      if (attempt == Attempt::kSuspended) break;
    }
  }

  const NoCancel noCancel;  // the condition variable's waits below
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // Published before blocking so that TerminateThread can wake us; set
  // outside w.mu, because lock nesting between two threads' records could
  // deadlock.
  if (terminable) {
    Lock lock(self->mu);
    self->waitingOn = &w;
  }
  WaitResult result = WaitResult::kTimedOut;
  bool suspended;
  do {
    suspended = false;
    {
      Lock lock(w.mu);
      w.waiters.fetch_add(1, std::memory_order_seq_cst);
      bool timedOut = false;
      for (;;) {
        if (terminated()) {
          result = WaitResult::kTerminated;
          break;
        }
        attempt = attemptTake(w, self, true);
        if (attempt == Attempt::kSuspended) {
          suspended = true;
          break;
        }
        if (attempt == Attempt::kTaken) {
          result = WaitResult::kAcquired;
          break;
        }
        if (timedOut) break;
        if (ms == INFINITE) {
          w.cv.wait(lock.get());
        } else {
          timedOut = w.cv.wait_until(lock.get(), deadline) == std::cv_status::timeout;
        }
      }
      w.waiters.fetch_sub(1, std::memory_order_relaxed);
    }
    // Out of every lock: the thread stops here until resumed, then waits on
    // (until the same deadline).
    if (suspended) stopIfSuspended(self);
  } while (suspended);
  if (terminable) {
    Lock lock(self->mu);
    self->waitingOn = nullptr;
  }
  return result;
}

}  // namespace kiv::win32

using namespace kiv::win32;

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(kThreadPseudo); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(kProcessPseudo); }

BOOL CloseHandle(HANDLE hObject) {
  auto v = reinterpret_cast<std::uintptr_t>(hObject);
  if (v == kThreadPseudo || v == kProcessPseudo) return TRUE;  // nothing to close
  return closeHandle(hObject) ? TRUE : FALSE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/,
                     DWORD dwOptions) {
  if (!isCurrentProcess(hSourceProcessHandle) || !isCurrentProcess(hTargetProcessHandle)) {
    return FALSE;
  }
  Ref<Object> obj = lookupHandle(hSourceHandle);
  BOOL ok = FALSE;
  if (obj && lpTargetHandle != nullptr) {
    HANDLE h = insertHandle(obj.detach());
    if (h != nullptr) {
      *lpTargetHandle = h;
      ok = TRUE;
    }
  }
  if ((dwOptions & DUPLICATE_CLOSE_SOURCE) != 0) CloseHandle(hSourceHandle);
  return ok;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  Thread* self = currentThread();
  WaitResult r;
  {
    Ref<Object> hold;
    Object* obj = lookupCached(hHandle, hold);
    if (obj == nullptr) return WAIT_FAILED;
    switch (obj->kind()) {
      case Kind::kThread:
      case Kind::kEvent:
      case Kind::kSemaphore:
      case Kind::kProcess:
        break;
      default:
        return WAIT_FAILED;
    }
    r = waitOn(static_cast<Waitable&>(*obj), self, dwMilliseconds);
  }  // no lock is held past this point, and no reference outside the cache
  switch (r) {
    case WaitResult::kAcquired:
      return WAIT_OBJECT_0;
    case WaitResult::kTimedOut:
      return WAIT_TIMEOUT;
    case WaitResult::kTerminated:
      break;
  }
  exitTerminated(self);
}
