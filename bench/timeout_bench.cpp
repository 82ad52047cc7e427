// Timeouts, in interleaved rounds against what one would write with the
// standard library:
// - storage from the timeout pool (allocate + release) beside plain
//   new/delete of the same size;
// - insert + fire per timeout on a started timer manager (its heap guard
//   taken as in a running program; the benchmark drives the ticks instead of
//   an operating-system timer) with 10, 1k or 100k pending, beside a
//   std::priority_queue of new'd entries under a std::mutex. Each iteration
//   inserts one timeout with a random delay of 1 to 2 * pending ticks and
//   ticks once, delivering whatever is due, so about `pending` stay pending.
//   The heap keeps each due time beside its pointer, as the timer manager's
//   does. A second baseline takes the lock pairs the framework takes: one
//   for an insert, two for a tick (advancing the time, then delivering), and
//   one each for taking and returning a timeout's storage, which comes from
//   a free list under its own lock as the timeout pool's does (5 in all).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <string>
#include <vector>

#include "ikiv_reactive.h"
#include "om_framework.h"
#include "om_timeout.h"
#include "om_timer_factory.h"
#include "om_timer_manager.h"
#include "omos_event_generation_params.h"
#include "ratio_reporter.h"
#include "stub_reactive.h"

namespace {

constexpr int kBatch = 64;  // blocks alive at once

void PoolAllocateRelease(benchmark::State& state) {
  OMTimeout::setPoolBlockSize(kBatch);
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& block : blocks) block = OMTimeout::allocateStorage(sizeof(OMTimeout));
    benchmark::DoNotOptimize(blocks);
    for (void* block : blocks) OMTimeout::releaseStorage(block);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void PlainNewDelete(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& block : blocks) block = ::operator new(sizeof(OMTimeout));
    benchmark::DoNotOptimize(blocks);
    for (void* block : blocks) ::operator delete(block);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Consumes what it is sent, as its thread would after dispatch.
class Sink : public kiv::test::StubReactive {
 public:
  bool send(IKivEvent* event) override { return send(event, OMOSEventGenerationParams()); }
  bool send(IKivEvent* event, const IKivEventGenerationParams&) override {
    static_cast<OMTimeout*>(event)->setDestination(nullptr);
    event->consume();
    return true;
  }
};

// No operating-system timer: the benchmark ticks.
class NoTimers : public OMTimerFactory {
 public:
  OMOSTimer* createTickTimer(std::uint32_t, OMTimerCallback, void*) override { return nullptr; }
  OMOSTimer* createIdleTimer(OMTimerCallback, void*) override { return nullptr; }
};

// The same delays on both sides: 1 to 2 * pending ticks.
class Delays {
 public:
  explicit Delays(std::int32_t pending) : span_(2u * static_cast<std::uint32_t>(pending)) {}
  std::int32_t next() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return static_cast<std::int32_t>(1u + (seed_ >> 8) % span_);
  }

 private:
  std::uint32_t span_;
  std::uint32_t seed_ = 1;
};

// Room for the pending count to wander above its mean.
std::int32_t capacityFor(std::int32_t pending) { return 2 * pending + 64; }

void frameworkTimeouts(benchmark::State& state, std::int32_t pending) {
  static NoTimers noTimers;
  static const bool installed = OMFramework::setTimerFactory(&noTimers);
  benchmark::DoNotOptimize(installed);
  OMTimerManager manager(1, capacityFor(pending), true);
  manager.createTimer();
  Sink sink;
  Delays delays(pending);
  for (std::int32_t i = 0; i < pending; ++i) {
    manager.insert(new OMTimeout(&sink, delays.next(), 0));
  }
  for (auto _ : state) {
    auto* timeout = new OMTimeout(&sink, delays.next(), 0);
    if (timeout == nullptr || !manager.insert(timeout)) {
      state.SkipWithError("timeout refused");
      delete timeout;
      break;
    }
    manager.tick();
  }
  state.SetItemsProcessed(state.iterations());
}

// The baseline's timeout: its due time and the rest of a timeout's size.
struct PlainTimeout {
  std::uint32_t due;
  unsigned char rest[sizeof(OMTimeout) - sizeof(std::uint32_t)];
};

// A heap entry: the due time beside the pointer.
struct Entry {
  std::uint32_t due;
  PlainTimeout* timeout;
};

struct LaterFirst {
  bool operator()(const Entry& a, const Entry& b) const { return a.due > b.due; }
};

// Timeout storage as the timeout pool keeps it: a free list, refilled a
// block at a time, under a lock pair on allocate and on release.
class LockedFreeList {
 public:
  PlainTimeout* allocate() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) {
      blocks_.push_back(std::make_unique<PlainTimeout[]>(kBatch));
      for (int i = 0; i < kBatch; ++i) free_.push_back(&blocks_.back()[i]);
    }
    PlainTimeout* timeout = free_.back();
    free_.pop_back();
    return timeout;
  }
  void release(PlainTimeout* timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(timeout);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PlainTimeout[]>> blocks_;
  std::vector<PlainTimeout*> free_;
};

// Plain: new/delete and one lock pair per insert and per tick (2 in all).
// SameLocks: the framework's 5 lock pairs (see the top of the file).
template <bool SameLocks>
class PlainTimers {
 public:
  explicit PlainTimers(std::int32_t capacity) {
    std::vector<Entry> storage;
    storage.reserve(static_cast<std::size_t>(capacity));
    heap_ = Heap(LaterFirst(), std::move(storage));
  }
  PlainTimers(const PlainTimers&) = delete;
  PlainTimers& operator=(const PlainTimers&) = delete;
  ~PlainTimers() {
    while (!heap_.empty()) {
      release(heap_.top().timeout);
      heap_.pop();
    }
  }
  void insert(std::int32_t delay) {
    PlainTimeout* timeout = allocate();
    std::lock_guard<std::mutex> lock(mutex_);
    timeout->due = now_ + static_cast<std::uint32_t>(delay);
    heap_.push(Entry{timeout->due, timeout});
  }
  void tick() {
    if constexpr (SameLocks) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++now_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if constexpr (!SameLocks) ++now_;
    while (!heap_.empty() && heap_.top().due <= now_) {
      release(heap_.top().timeout);
      heap_.pop();
    }
  }

 private:
  PlainTimeout* allocate() {
    if constexpr (SameLocks) return pool_.allocate();
    return new PlainTimeout;
  }
  void release(PlainTimeout* timeout) {
    if constexpr (SameLocks) {
      pool_.release(timeout);
    } else {
      delete timeout;
    }
  }

  using Heap = std::priority_queue<Entry, std::vector<Entry>, LaterFirst>;
  LockedFreeList pool_;
  std::mutex mutex_;
  Heap heap_;
  std::uint32_t now_ = 0;
};

template <bool SameLocks>
void plainTimeouts(benchmark::State& state, std::int32_t pending) {
  PlainTimers<SameLocks> timers(capacityFor(pending));
  Delays delays(pending);
  for (std::int32_t i = 0; i < pending; ++i) timers.insert(delays.next());
  for (auto _ : state) {
    timers.insert(delays.next());
    timers.tick();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  RatioBench bench;
  bench.add("timeout pool allocate+release / new+delete", "PoolAllocateRelease",
            PoolAllocateRelease, "PlainNewDelete", PlainNewDelete);
  for (std::int32_t pending : {10, 1000, 100000}) {
    const std::string count = std::to_string(pending);
    bench.add(
        "timeout insert+fire, " + count + " pending, timer manager / priority_queue",
        "TimerManager/" + count,
        [pending](benchmark::State& state) { frameworkTimeouts(state, pending); },
        "PriorityQueue/" + count,
        [pending](benchmark::State& state) { plainTimeouts<false>(state, pending); },
        [](benchmark::internal::Benchmark* b) { b->Iterations(200000); });
    bench.add(
        "timeout insert+fire, " + count +
            " pending, timer manager / priority_queue with its 5 lock pairs and a locked pool",
        "TimerManager/" + count,
        [pending](benchmark::State& state) { frameworkTimeouts(state, pending); },
        "PriorityQueueSameLocks/" + count,
        [pending](benchmark::State& state) { plainTimeouts<true>(state, pending); },
        [](benchmark::internal::Benchmark* b) { b->Iterations(200000); });
  }
  return bench.run(argc, argv);
}
