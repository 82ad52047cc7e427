// Timeouts: creating and deleting one from the timeout pool beside an event
// of the same size from the framework allocator; and the timer manager's
// insertion and delivery per timeout with 64 and with 4096 pending, which
// grows with the logarithm of the count, not with the count. Prints each
// ratio against its baseline from the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "IKivReactive.h"
#include "OMEvent.h"
#include "OMOSEventGenerationParams.h"
#include "OMTimeout.h"
#include "OMTimerManager.h"
#include "ratio_reporter.h"

namespace {

constexpr int kBatch = 64;  // alive at once

// An event of a timeout's size from the framework allocator.
struct SameSizeEvent : OMEvent {
  SameSizeEvent() : OMEvent(1, nullptr) {}
  unsigned char padding[sizeof(OMTimeout) - sizeof(OMEvent)] = {};
};
static_assert(sizeof(SameSizeEvent) == sizeof(OMTimeout), "same size as a timeout");

template <class T>
void createAndDelete(benchmark::State& state) {
  OMTimeout::setPoolBlockSize(kBatch);
  T* items[kBatch];
  for (auto _ : state) {
    for (T*& item : items) item = new T();
    benchmark::DoNotOptimize(items);
    for (T* item : items) delete item;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void EventFromAllocator(benchmark::State& state) { createAndDelete<SameSizeEvent>(state); }
void TimeoutFromPool(benchmark::State& state) { createAndDelete<OMTimeout>(state); }

// Consumes what it is sent, as its thread would after dispatch.
class Sink : public IKivReactive {
 public:
  bool send(IKivEvent* event) override { return send(event, OMOSEventGenerationParams()); }
  bool send(IKivEvent* event, const IKivEventGenerationParams&) override {
    static_cast<OMTimeout*>(event)->setDestination(nullptr);
    event->consume();
    return true;
  }
  bool onTimeoutGone(OMTimeout*) override { return false; }
  void terminate() override {}
  void requestTermination() override {}
  int handleEvent(IKivEvent*) override { return 0; }
  void decrementNullConfigs() override {}
  void incrementNullConfigs() override {}
  bool startBehavior() override { return true; }
  void eventNotConsumed(IKivEvent*, bool) override {}
  void handleEventNow(IKivEvent*) override {}
  OMTimeout* addTimeout(std::int32_t, std::int32_t) override { return nullptr; }
  OMThread* getThread() const override { return nullptr; }
  void setThread(OMThread*) override {}
  IKivEvent* getCurrentEvent() const override { return nullptr; }
};

// Inserts `pending` timeouts with spread delays, then ticks until all are
// delivered; time per timeout.
void scheduleAndDeliver(benchmark::State& state, std::int32_t pending) {
  OMTimerManager manager(10, pending, true);
  Sink sink;
  std::uint32_t seed = 1;
  for (auto _ : state) {
    for (std::int32_t i = 0; i < pending; ++i) {
      seed = seed * 1664525u + 1013904223u;
      manager.insert(new OMTimeout(&sink, static_cast<std::int32_t>(seed % 1000u), 0));
    }
    while (!manager.getHeap().isEmpty()) manager.tick();
  }
  state.SetItemsProcessed(state.iterations() * pending);
}

void Pending64(benchmark::State& state) { scheduleAndDeliver(state, 64); }
void Pending4096(benchmark::State& state) { scheduleAndDeliver(state, 4096); }

BENCHMARK(EventFromAllocator);
BENCHMARK(TimeoutFromPool);
BENCHMARK(Pending64);
BENCHMARK(Pending4096);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* subject, const char* baseline, std::int32_t divisor) {
    double value = 0.0;
    if (reporter.ratio(subject, baseline, value)) {
      // Per timeout: each run handles `divisor` times as many as the baseline's.
      std::printf("ratio %s / %s: %.2f\n", subject, baseline, value / divisor);
    }
  };
  ratio("TimeoutFromPool", "EventFromAllocator", 1);
  ratio("Pending4096", "Pending64", 4096 / 64);
  benchmark::Shutdown();
  return 0;
}
