// Cost of the framework's allocation path (OMMemoryManager::staticAllocate /
// staticFree, which return every block to the allocator that gave it) against
// calling allocate/free on the allocator in force, for the default allocator
// and for an installed one (whose blocks are remembered). Prints each ratio
// against its baseline from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "OMFramework.h"
#include "OMMemoryManager.h"

namespace {

class MallocAllocator : public IKivMemoryAllocator {
 public:
  void* allocate(std::int32_t size) override { return std::malloc(static_cast<std::size_t>(size)); }
  void free(void* memory, std::int32_t) override { std::free(memory); }
};

MallocAllocator mallocAllocator;
constexpr int kBatch = 64;  // blocks alive at once
constexpr std::int32_t kSize = 48;

void install(IKivMemoryAllocator* allocator) {
  OMFramework::cleanUp();
  OMFramework::setMemoryManager(allocator);
}

void* inForceAllocate() { return OMMemoryManager::getMemoryManager()->allocate(kSize); }
void inForceFree(void* block) { OMMemoryManager::getMemoryManager()->free(block, 0); }
void* frameworkAllocate() { return OMMemoryManager::staticAllocate(kSize); }
void frameworkFree(void* block) { OMMemoryManager::staticFree(block, 0); }

template <void* (*allocate)(), void (*release)(void*)>
void runBatches(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& block : blocks) block = allocate();
    benchmark::DoNotOptimize(blocks);
    for (void* block : blocks) release(block);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void InForceDefault(benchmark::State& state) {
  install(nullptr);
  runBatches<inForceAllocate, inForceFree>(state);
}

void FrameworkDefault(benchmark::State& state) {
  install(nullptr);
  runBatches<frameworkAllocate, frameworkFree>(state);
}

void InForceInstalled(benchmark::State& state) {
  install(&mallocAllocator);
  runBatches<inForceAllocate, inForceFree>(state);
}

void FrameworkInstalled(benchmark::State& state) {
  install(&mallocAllocator);
  runBatches<frameworkAllocate, frameworkFree>(state);
}

BENCHMARK(InForceDefault);
BENCHMARK(FrameworkDefault);
BENCHMARK(InForceInstalled);
BENCHMARK(FrameworkInstalled);

// Keeps the time per iteration of every run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        timePerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> timePerIteration;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* subject, const char* baseline) {
    auto s = reporter.timePerIteration.find(subject);
    auto b = reporter.timePerIteration.find(baseline);
    if (s == reporter.timePerIteration.end() || b == reporter.timePerIteration.end()) return;
    std::printf("ratio %s / %s: %.2f\n", subject, baseline, s->second / b->second);
  };
  ratio("FrameworkDefault", "InForceDefault");
  ratio("FrameworkInstalled", "InForceInstalled");
  benchmark::Shutdown();
  return 0;
}
