// Cost of the framework's allocation path (OMMemoryManager::staticAllocate /
// staticFree, which return every block to the allocator that gave it) against
// calling allocate/free on the allocator in force, for the default allocator
// and for an installed one (whose blocks are remembered). Prints each ratio
// against its baseline from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "OMFramework.h"
#include "OMMemoryManager.h"
#include "ratio_reporter.h"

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* subject, const char* baseline) {
    double value = 0.0;
    if (reporter.ratio(subject, baseline, value)) {
      std::printf("ratio %s / %s: %.2f\n", subject, baseline, value);
    }
  };
  ratio("FrameworkDefault", "InForceDefault");
  ratio("FrameworkInstalled", "InForceInstalled");
  benchmark::Shutdown();
  return 0;
}
