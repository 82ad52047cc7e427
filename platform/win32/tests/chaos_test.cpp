// Random mixes of suspension, resumption and termination against threads
// that wait on and signal the layer's objects. Every call returns, a
// suspended thread takes no step until it is resumed, a terminated thread
// ends with its code, and what was given and taken adds up.
//
// The threads allocate nothing of their own while they run: a thread
// stopped inside the allocator would block the others there, on Windows as
// well. A watchdog fails the test when a thread makes no progress at all for
// a long while (a hang), never on speed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "test_util.h"
#include "win32_api.h"

namespace kiv::win32::test {
namespace {

// What a target does in one step (a bit set in a mix).
enum Step : unsigned {
  kWaitEvent = 1u << 0,  // waits on an event for 0 to 2 ms
  kSetEvent = 1u << 1,   // sets an event
  kTakeUnit = 1u << 2,   // takes a semaphore unit, waiting up to 2 ms
  kGiveUnit = 1u << 3,   // gives a unit back
  kMutex = 1u << 4,      // holds a binary semaphore for a moment
  kCritical = 1u << 5,   // holds a critical section for a moment
  kSleep = 1u << 6,      // sleeps 0 or 1 ms
  kStepKinds = 7,
};
constexpr unsigned kEvents = kWaitEvent | kSetEvent;
constexpr unsigned kUnits = kTakeUnit | kGiveUnit;
constexpr unsigned kEverything = (1u << kStepKinds) - 1;

struct Mix {
  const char* name;
  unsigned seed;
  int targets;
  int controllers;
  int rounds;
  int operations;  // per controller and round
  unsigned steps;  // what targets (and controllers, between their stops) do
  int terminatePercent;
};

std::ostream& operator<<(std::ostream& os, const Mix& m) { return os << m.name; }

constexpr int kEventCount = 3;
constexpr DWORD kTerminated = 0xDEAD;
// No progress at all of a thread for this long is a hang.
constexpr auto kStallLimit = std::chrono::seconds(20);

// A thread of the mix and the count of its steps (its progress).
struct Worker {
  Job job;
  HANDLE handle = nullptr;
  std::atomic<long> progress{0};
  std::atomic<bool> terminating{false};  // set before any TerminateThread of it
};

// What one round shares; counted, and checked by the main thread.
struct Round {
  explicit Round(const Mix& m) : mix(m) {
    for (HANDLE& e : events) e = CreateEventA(nullptr, (&e - events) % 2, FALSE, nullptr);
    units = CreateSemaphoreA(nullptr, 0, 1000000, nullptr);
    mutex = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    InitializeCriticalSection(&critical);
  }
  ~Round() {
    for (HANDLE e : events) CloseHandle(e);
    CloseHandle(units);
    CloseHandle(mutex);
    DeleteCriticalSection(&critical);
  }
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  const Mix& mix;
  HANDLE events[kEventCount]{};
  HANDLE units = nullptr;
  HANDLE mutex = nullptr;
  CRITICAL_SECTION critical{};
  std::atomic<bool> stop{false};

  std::atomic<long> given{0};
  std::atomic<long> taken{0};
  std::atomic<int> inMutex{0};
  std::atomic<int> inCritical{0};
  std::atomic<long> exclusionBroken{0};
  std::atomic<long> movedWhileSuspended{0};
  std::atomic<long> stops{0};
  std::atomic<long> terminations{0};
  std::atomic<long> terminateGaveUp{0};
};

void exclusive(Round& r, std::atomic<int>& inside) {
  if (inside.fetch_add(1) != 0) ++r.exclusionBroken;
  inside.fetch_sub(1);
}

// One step of the kinds in `kinds`, chosen by rng.
void step(Round& r, std::minstd_rand& rng, unsigned kinds) {
  unsigned kind;
  do {
    kind = 1u << (rng() % kStepKinds);
  } while ((kinds & kind) == 0);
  HANDLE event = r.events[rng() % kEventCount];
  switch (kind) {
    case kWaitEvent:
      WaitForSingleObject(event, rng() % 3);
      break;
    case kSetEvent:
      SetEvent(event);
      break;
    case kTakeUnit:
      if (WaitForSingleObject(r.units, rng() % 3) == WAIT_OBJECT_0) ++r.taken;
      break;
    case kGiveUnit:
      if (ReleaseSemaphore(r.units, 1, nullptr)) ++r.given;
      break;
    case kMutex:
      WaitForSingleObject(r.mutex, INFINITE);
      exclusive(r, r.inMutex);
      ReleaseSemaphore(r.mutex, 1, nullptr);
      break;
    case kCritical:
      EnterCriticalSection(&r.critical);
      exclusive(r, r.inCritical);
      LeaveCriticalSection(&r.critical);
      break;
    default:
      Sleep(rng() % 2);
      break;
  }
}

// Steps that never wait for a target: what a controller does while it holds
// a target stopped (a stopped target may hold the mutex or the section).
constexpr unsigned kNonBlocking = kSetEvent | kGiveUnit;

void control(Round& r, std::vector<Worker>& targets, std::minstd_rand& rng, Worker& self) {
  for (int op = 0; op < r.mix.operations; ++op) {
    Worker& t = targets[rng() % targets.size()];
    const int pick = static_cast<int>(rng() % 100);
    if (pick < r.mix.terminatePercent) {
      t.terminating = true;
      if (TerminateThread(t.handle, kTerminated)) {
        ++r.terminations;
      } else {
        ++r.terminateGaveUp;
      }
    } else if (pick < 60) {
      const DWORD previous = SuspendThread(t.handle);
      if (previous != static_cast<DWORD>(-1)) {
        ++r.stops;
        const long before = t.progress.load();
        for (int i = 0; i < 3; ++i) {
          step(r, rng, r.mix.steps & kNonBlocking ? r.mix.steps & kNonBlocking : kSetEvent);
        }
        std::this_thread::yield();
        const long after = t.progress.load();
        // A termination lets a stopped target run on to its next wait point.
        if (after != before && !t.terminating.load()) ++r.movedWhileSuspended;
        ResumeThread(t.handle);
      }
    } else {
      step(r, rng, r.mix.steps);
    }
    ++self.progress;
  }
}

// Waits until every worker has ended; aborts the process when one of them
// makes no progress for kStallLimit (a hang cannot be undone).
void awaitAll(const Round& r, int round, std::vector<Worker>& workers, const char* what) {
  using Clock = std::chrono::steady_clock;
  std::vector<long> seen(workers.size(), -1);
  std::vector<Clock::time_point> since(workers.size(), Clock::now());
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < workers.size(); ++i) {
      if (WaitForSingleObject(workers[i].handle, 10) == WAIT_OBJECT_0) continue;
      all = false;
      const long p = workers[i].progress.load();
      if (p != seen[i]) {
        seen[i] = p;
        since[i] = Clock::now();
      } else if (Clock::now() - since[i] > kStallLimit) {
        std::fprintf(stderr, "mix %s, round %d: %s %zu made no progress (at %ld steps): hung\n",
                     r.mix.name, round, what, i, p);
        std::fflush(stderr);
        std::abort();
      }
    }
    if (all) return;
  }
}

class Chaos : public testing::TestWithParam<Mix> {};

TEST_P(Chaos, EveryCallReturnsStoppedThreadsStayStoppedAndCountsMatch) {
  const Mix& mix = GetParam();
  long stops = 0, terminations = 0, gaveUp = 0;
  for (int round = 0; round < mix.rounds; ++round) {
    Round r(mix);
    std::vector<Worker> targets(static_cast<std::size_t>(mix.targets));
    std::vector<Worker> controllers(static_cast<std::size_t>(mix.controllers));
    for (std::size_t i = 0; i < targets.size(); ++i) {
      Worker& w = targets[i];
      const unsigned seed = mix.seed * 7919u + static_cast<unsigned>(round * 131 + i);
      w.job.body = [&r, &w, seed] {
        std::minstd_rand rng(seed);
        while (!r.stop.load()) {
          step(r, rng, r.mix.steps);
          ++w.progress;
        }
        return 0u;
      };
    }
    for (std::size_t i = 0; i < controllers.size(); ++i) {
      Worker& w = controllers[i];
      const unsigned seed = mix.seed * 104729u + static_cast<unsigned>(round * 137 + i);
      w.job.body = [&r, &targets, &w, seed] {
        std::minstd_rand rng(seed);
        control(r, targets, rng, w);
        return 0u;
      };
    }
    // Controllers start while the targets still start: suspensions reach
    // them in their start gap as well.
    for (Worker& w : targets) ASSERT_NE(w.handle = startThread(w.job), nullptr);
    for (Worker& w : controllers) ASSERT_NE(w.handle = startThread(w.job), nullptr);
    awaitAll(r, round, controllers, "controller");
    r.stop = true;
    awaitAll(r, round, targets, "target");

    for (Worker& w : targets) {
      DWORD code = 1;
      EXPECT_TRUE(GetExitCodeThread(w.handle, &code));
      EXPECT_EQ(code, w.terminating ? kTerminated : 0u) << "round " << round;
      CloseHandle(w.handle);
    }
    for (Worker& w : controllers) CloseHandle(w.handle);
    long left = 0;
    while (WaitForSingleObject(r.units, 0) == WAIT_OBJECT_0) ++left;
    EXPECT_EQ(r.given.load(), r.taken.load() + left) << "round " << round;
    EXPECT_EQ(r.exclusionBroken.load(), 0) << "round " << round;
    EXPECT_EQ(r.movedWhileSuspended.load(), 0) << "round " << round;
    stops += r.stops;
    terminations += r.terminations;
    gaveUp += r.terminateGaveUp;
    if (HasFailure()) break;
  }
  std::printf("mix %s: %ld stops, %ld terminations, %ld given up\n", mix.name, stops, terminations,
              gaveUp);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, Chaos,
    testing::Values(Mix{"events", 11, 3, 4, 20, 120, kEvents | kSleep, 4},
                    Mix{"semaphores", 23, 3, 4, 20, 120, kUnits | kEvents, 4},
                    Mix{"locks", 37, 4, 3, 20, 120, kMutex | kCritical | kSetEvent, 4},
                    Mix{"sleeps", 41, 3, 3, 20, 120, kSleep | kSetEvent, 6},
                    Mix{"everything", 53, 3, 6, 20, 150, kEverything, 3},
                    // Many short rounds: suspensions meet targets as they start.
                    Mix{"starts", 67, 4, 4, 150, 8, kEverything, 10}),
    [](const testing::TestParamInfo<Mix>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kiv::win32::test
