// Multimedia timers: each timer event runs its callbacks on a thread of its
// own, at absolute deadlines start + n * delay.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "objects.h"
#include "win32_api.h"

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

using Clock = std::chrono::steady_clock;

struct MmTimer {
  UINT id = 0;
  UINT delay = 0;
  LPTIMECALLBACK callback = nullptr;
  DWORD_PTR user = 0;
  bool periodic = false;
  bool killSynchronous = false;

  // 1 once killed; the timer thread sleeps on it between callbacks.
  std::atomic<std::uint32_t> killWord{0};

  std::mutex mu;
  std::condition_variable cv;  // announces the end of a callback
  bool killed = false;         // guarded by mu
  bool inCallback = false;     // guarded by mu
  std::thread::id thread;      // guarded by mu
};

class Registry {
 public:
  UINT add(const std::shared_ptr<MmTimer>& t) {
    std::lock_guard lock(mu_);
    do {
      ++last_;
    } while (last_ == 0 || timers_.count(last_) != 0);
    t->id = last_;
    timers_.emplace(last_, t);
    return last_;
  }
  std::shared_ptr<MmTimer> take(UINT id) {
    std::lock_guard lock(mu_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return nullptr;
    std::shared_ptr<MmTimer> t = std::move(it->second);
    timers_.erase(it);
    return t;
  }

 private:
  std::mutex mu_;
  std::unordered_map<UINT, std::shared_ptr<MmTimer>> timers_;
  UINT last_ = 0;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: timers may outlive statics
  return *r;
}

// Sleeps until the deadline or the kill, whichever comes first. The sleep
// holds no mutex: a condition-variable wait would take the mutex back in its
// contended state, so that every tick would pay a futex wake on the unlock.
void sleepUntil(MmTimer& t, Clock::time_point due) {
  const auto sinceEpoch = due.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec deadline{};
  deadline.tv_sec = static_cast<std::time_t>(seconds.count());
  deadline.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  // steady_clock is CLOCK_MONOTONIC, the clock of an absolute bitset wait.
  while (t.killWord.load(std::memory_order_acquire) == 0) {
    const long rc =
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&t.killWord), FUTEX_WAIT_BITSET_PRIVATE,
                0u, &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (rc != 0 && errno == ETIMEDOUT) return;
    if (Clock::now() >= due) return;
  }
}

void runTimer(const std::shared_ptr<MmTimer>& t, Clock::time_point start) {
  const auto period = std::chrono::milliseconds(t->delay);
  auto due = start + period;
  std::unique_lock lock(t->mu);
  t->thread = std::this_thread::get_id();
  for (;;) {
    lock.unlock();
    sleepUntil(*t, due);
    lock.lock();
    if (t->killed) return;
    t->inCallback = true;
    lock.unlock();
    t->callback(t->id, 0, t->user, 0, 0);
    lock.lock();
    t->inCallback = false;
    t->cv.notify_all();
    if (!t->periodic) {
      // A one-shot event is gone once it has fired.
      t->killed = true;
      lock.unlock();
      registry().take(t->id);
      return;
    }
    due += period;  // absolute: a late callback does not shift the next ones
  }
}

bool validPeriod(UINT p) { return p >= kPeriodMin && p <= kPeriodMax; }

}  // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (ptc == nullptr || cbtc != sizeof(TIMECAPS)) return TIMERR_STRUCT;
  ptc->wPeriodMin = kPeriodMin;
  ptc->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

// Timers here always run at their finest resolution, so a period request
// changes nothing; the requests are still counted per period, as on
// Windows, so that an end without a matching begin fails.
namespace {
std::mutex periodsMu;
std::unordered_map<UINT, unsigned long>& periodRequests() {
  static auto* m = new std::unordered_map<UINT, unsigned long>;  // never destroyed, like the timers
  return *m;
}
}  // namespace

MMRESULT timeBeginPeriod(UINT uPeriod) {
  if (!validPeriod(uPeriod)) return TIMERR_NOCANDO;
  kiv::win32::NoSuspend region;  // the lock and the allocation
  std::lock_guard lock(periodsMu);
  ++periodRequests()[uPeriod];
  return TIMERR_NOERROR;
}
MMRESULT timeEndPeriod(UINT uPeriod) {
  if (!validPeriod(uPeriod)) return TIMERR_NOCANDO;
  kiv::win32::NoSuspend region;  // the lock and the deallocation
  std::lock_guard lock(periodsMu);
  auto it = periodRequests().find(uPeriod);
  if (it == periodRequests().end()) return TIMERR_NOCANDO;
  if (--it->second == 0) periodRequests().erase(it);
  return TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT uDelay, UINT /*uResolution*/, LPTIMECALLBACK fptc, DWORD_PTR dwUser,
                      UINT fuEvent) {
  // Only function callbacks are supported.
  if (!validPeriod(uDelay) || fptc == nullptr ||
      (fuEvent & ~(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)) != 0) {
    return 0;
  }
  kiv::win32::NoSuspend region;  // allocations, the registry's lock, the thread's creation
  std::shared_ptr<MmTimer> t;
  try {
    t = std::make_shared<MmTimer>();
    t->delay = uDelay;
    t->callback = fptc;
    t->user = dwUser;
    t->periodic = (fuEvent & TIME_PERIODIC) != 0;
    t->killSynchronous = (fuEvent & TIME_KILL_SYNCHRONOUS) != 0;
    const UINT id = registry().add(t);
    const auto start = Clock::now();
    try {
      std::thread(runTimer, t, start).detach();
    } catch (...) {
      registry().take(id);
      return 0;
    }
    return id;
  } catch (...) {
    return 0;
  }
}

MMRESULT timeKillEvent(UINT uTimerID) {
  // The locks and the last release of the timer; a stop that comes while
  // the call waits for a callback takes effect once it returns.
  kiv::win32::NoSuspend region;
  std::shared_ptr<MmTimer> t = registry().take(uTimerID);
  if (!t) return MMSYSERR_INVALPARAM;
  std::unique_lock lock(t->mu);
  t->killed = true;
  t->killWord.store(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&t->killWord), FUTEX_WAKE_PRIVATE, INT32_MAX,
          nullptr, nullptr, 0);
  if (t->killSynchronous && t->thread != std::this_thread::get_id()) {
    const kiv::win32::NoCancel noCancel;
    t->cv.wait(lock, [&] { return !t->inCallback; });
  }
  return TIMERR_NOERROR;
}
