// Events from one thread to another through the framework's message queue
// (put; the receiver pends and gets), beside a minimal std::mutex +
// std::condition_variable queue doing the same, in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OMEvent.h"
#include "OMOS.h"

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

// The benchmark thread sends; a receiver thread pends, gets and consumes
// like a dispatch loop until it has the stop event.
template <class Queue>
void sendEvents(benchmark::State& state) {
  Queue queue;
  OMEvent event(1, nullptr);
  event.setDeleteWhenConsumed(false);
  OMEvent stop(2, nullptr);
  stop.setDeleteWhenConsumed(false);
  // Counted by the receiver on its own and handed over at its end: a shared
  // counter written per event would sit on the sender's stack beside the
  // queue and charge the sender a cache miss per put.
  long received = 0;
  std::thread receiver([&] {
    long count = 0;
    for (;;) {
      queue.pend();
      while (void* item = queue.get()) {
        auto* e = static_cast<OMEvent*>(item);
        if (e == &stop) {
          received = count;
          return;
        }
        e->consume();
        ++count;
      }
    }
  });
  // The clock runs until the receiver has consumed the last event: a backlog
  // left in the queue when the sender stops would otherwise go unmeasured.
  long sent = 0;
  for (auto _ : state) {
    queue.put(&event);
    if (++sent == state.max_iterations) {
      queue.put(&stop);
      receiver.join();
    }
  }
  if (received != sent) state.SkipWithError("events lost");
  state.SetItemsProcessed(sent);
}

void FrameworkMessageQueue(benchmark::State& state) { sendEvents<FrameworkQueue>(state); }
void StdMutexConditionQueue(benchmark::State& state) { sendEvents<StdQueue>(state); }

// The receiver is part of what is measured: wall-clock time. Two threads
// handing items over are sensitive to scheduling, so each is run several
// times and the medians are compared.
BENCHMARK(FrameworkMessageQueue)->UseRealTime()->MinTime(0.3)->Repetitions(7);
BENCHMARK(StdMutexConditionQueue)->UseRealTime()->MinTime(0.3)->Repetitions(7);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio(const std::string& framework, const std::string& baseline) const {
    const auto f = times_.find(framework);
    const auto b = times_.find(baseline);
    if (f == times_.end() || b == times_.end() || b->second <= 0.0) return;
    std::printf(
        "event hand-over ratio framework queue / std::mutex+condition_variable, medians: %.3f "
        "(%s)\n",
        f->second / b->second, f->second <= b->second ? "framework no slower" : "framework slower");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("FrameworkMessageQueue", "StdMutexConditionQueue");
  benchmark::Shutdown();
  return 0;
}
