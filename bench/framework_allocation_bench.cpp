// Cost of the framework's allocation path (OMMemoryManager::staticAllocate /
// staticFree, what every framework object's new and delete go through)
// against plain new/delete of the same size: with the default allocator, and
// with an installed allocator (on malloc) whose blocks the framework
// remembers. Each side allocates a batch of blocks, then releases them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "om_framework.h"
#include "om_memory_manager.h"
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

// cleanUp opens the installation point again, so each run can choose.
void install(IKivMemoryAllocator* allocator) {
  OMFramework::cleanUp();
  OMFramework::setMemoryManager(allocator);
}

void* frameworkAllocate() { return OMMemoryManager::staticAllocate(kSize); }
void frameworkFree(void* block) { OMMemoryManager::staticFree(block, 0); }
void* plainAllocate() { return ::operator new(static_cast<std::size_t>(kSize)); }
void plainFree(void* block) { ::operator delete(block); }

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

void FrameworkDefault(benchmark::State& state) {
  install(nullptr);
  runBatches<frameworkAllocate, frameworkFree>(state);
}

void FrameworkInstalled(benchmark::State& state) {
  install(&mallocAllocator);
  runBatches<frameworkAllocate, frameworkFree>(state);
}

void PlainNewDelete(benchmark::State& state) { runBatches<plainAllocate, plainFree>(state); }

}  // namespace

int main(int argc, char** argv) {
  RatioBench bench;
  bench.add("framework allocation, default allocator / new+delete", "FrameworkDefault",
            FrameworkDefault, "PlainNewDelete", PlainNewDelete);
  bench.add("framework allocation, installed allocator / new+delete", "FrameworkInstalled",
            FrameworkInstalled, "PlainNewDelete", PlainNewDelete);
  return bench.run(argc, argv);
}
