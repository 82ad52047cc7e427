// Events from thread to thread through the framework's message queue, beside
// a minimal std::mutex + std::condition_variable queue doing the same, in
// interleaved rounds:
// - round trip: one event bounced between two threads, each pending on its
//   own queue (latency of a hand-over, both sides waking each other); also
//   beside a standard queue that waits as the framework's does: it polls a
//   while (100 pauses, when the process may use more than one processor)
//   before it blocks;
// - throughput: 1, 2, 4 or 8 producers put a fixed number of events into one
//   queue whose storage has grown beforehand, and its owner pends and gets
//   them like a dispatch loop; timed from the producers' start until the
//   owner has the last event.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "om_event.h"
#include "omos.h"
#include "ratio_reporter.h"

namespace {

// The baseline: what one would write with the standard library.
class StdQueue {
 public:
  bool put(void* item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(item);
    }
    notEmpty_.notify_one();
    return true;
  }
  void pend() {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return !items_.empty(); });
  }
  void* get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return nullptr;
    void* item = items_.front();
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::deque<void*> items_;
};

// The baseline that waits as the framework's queue does (its event spins
// before it blocks: platform/win32/src/handles.cpp).
class SpinningStdQueue {
 public:
  bool put(void* item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(item);
      size_.store(items_.size(), std::memory_order_release);
    }
    notEmpty_.notify_one();
    return true;
  }
  void pend() {
    if (spinningPays()) {
      for (int spin = 0; spin < kSpins; ++spin) {
        if (size_.load(std::memory_order_acquire) != 0) return;
        pause();
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return !items_.empty(); });
  }
  void* get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return nullptr;
    void* item = items_.front();
    items_.pop_front();
    size_.store(items_.size(), std::memory_order_release);
    return item;
  }

 private:
  static constexpr int kSpins = 100;
  static bool spinningPays() {
    static const bool pays = [] {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    }();
    return pays;
  }
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::deque<void*> items_;
  std::atomic<std::size_t> size_{0};
};

class FrameworkQueue {
 public:
  FrameworkQueue() : queue_(OMOSFactory::getInstance()->createMessageQueue(true, 100)) {}
  FrameworkQueue(const FrameworkQueue&) = delete;
  FrameworkQueue& operator=(const FrameworkQueue&) = delete;
  ~FrameworkQueue() { delete queue_; }
  bool put(void* item) { return queue_->put(item, false); }
  void pend() { queue_->pend(); }
  void* get() { return queue_->get(); }

 private:
  OMOSMessageQueue* queue_;
};

OMEvent& sharedEvent() {
  static OMEvent event(1, nullptr);
  event.setDeleteWhenConsumed(false);
  return event;
}

// Blocks until an item arrives and returns it.
template <class Queue>
void* receive(Queue& queue) {
  for (;;) {
    if (void* item = queue.get()) return item;
    queue.pend();
  }
}

template <class Queue>
void roundTrip(benchmark::State& state) {
  Queue there;
  Queue back;
  void* const ping = &sharedEvent();
  int stop = 0;
  std::thread echo([&] {
    for (;;) {
      void* item = receive(there);
      if (item == &stop) return;
      back.put(item);
    }
  });
  // One trip before the clock runs: the echo thread has started and waits.
  there.put(ping);
  if (receive(back) != ping) state.SkipWithError("wrong item");
  for (auto _ : state) {
    there.put(ping);
    if (receive(back) != ping) state.SkipWithError("wrong item");
  }
  there.put(&stop);
  echo.join();
}

constexpr long kEvents = 400000;  // per throughput run, split among the producers

template <class Queue>
void throughput(benchmark::State& state, int producers) {
  void* const event = &sharedEvent();
  const long share = kEvents / producers;
  for (auto _ : state) {
    Queue queue;
    // Grow the storage to hold every event of the run, so that the run never
    // pays for growth.
    for (long i = 0; i < kEvents; ++i) queue.put(event);
    while (queue.get() != nullptr) {
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (long i = 0; i < share; ++i) queue.put(event);
      });
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    long received = 0;
    while (received < share * producers) {
      queue.pend();
      while (queue.get() != nullptr) ++received;
    }
    const auto end = std::chrono::steady_clock::now();
    for (std::thread& thread : threads) thread.join();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * share * producers);
}

}  // namespace

int main(int argc, char** argv) {
  RatioBench bench;
  // Two threads handing items over are sensitive to scheduling: wall-clock
  // time, several rounds, medians.
  bench.add("round trip, framework / std", "FrameworkRoundTrip", roundTrip<FrameworkQueue>,
            "StdRoundTrip", roundTrip<StdQueue>,
            [](benchmark::internal::Benchmark* b) { b->UseRealTime()->MinTime(0.2); });
  bench.add("round trip, framework / std spinning before it blocks", "FrameworkRoundTrip",
            roundTrip<FrameworkQueue>, "SpinningStdRoundTrip", roundTrip<SpinningStdQueue>,
            [](benchmark::internal::Benchmark* b) { b->UseRealTime()->MinTime(0.2); });
  for (int producers : {1, 2, 4, 8}) {
    const std::string count = std::to_string(producers);
    bench.add(
        "throughput, " + count + " producers, framework / std", "FrameworkThroughput/" + count,
        [producers](benchmark::State& state) { throughput<FrameworkQueue>(state, producers); },
        "StdThroughput/" + count,
        [producers](benchmark::State& state) { throughput<StdQueue>(state, producers); },
        [](benchmark::internal::Benchmark* b) {
          b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
        });
  }
  return bench.run(argc, argv);
}
