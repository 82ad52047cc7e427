// Cost of the framework's allocation path (OMMemoryManager::staticAllocate /
// staticFree, what every framework object's new and delete go through).
// Each side allocates a batch of blocks, then releases them.
//
// Two set-ups, one per process, chosen by the first argument:
//   default    the default allocator / plain new+delete of the same size;
//   installed  an allocator (on malloc) installed before the first
//              allocation / that allocator called directly; on 1 and on 4
//              threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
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
// Read through a volatile pointer: the direct calls stay virtual calls.
IKivMemoryAllocator* volatile direct = &mallocAllocator;
constexpr int kBatch = 64;  // blocks alive at once
constexpr std::int32_t kSize = 48;

void* frameworkAllocate() { return OMMemoryManager::staticAllocate(kSize); }
void frameworkFree(void* block) { OMMemoryManager::staticFree(block, kSize); }
void* plainAllocate() { return ::operator new(static_cast<std::size_t>(kSize)); }
void plainFree(void* block) { ::operator delete(block); }
void* directAllocate() { return direct->allocate(kSize); }
void directFree(void* block) { direct->free(block, kSize); }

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

void onThreads(benchmark::internal::Benchmark* run, int threads) {
  run->Threads(threads)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  const bool installed = argc > 1 && std::strcmp(argv[1], "installed") == 0;
  if (argc > 1 && (installed || std::strcmp(argv[1], "default") == 0)) {
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  RatioBench bench;
  if (installed) {
    // Before anything is allocated: the allocator is the first in force.
    if (!OMFramework::setMemoryManager(&mallocAllocator)) return 1;
    for (const int threads : {1, 4}) {
      const std::string on = threads == 1 ? "1 thread" : "4 threads";
      bench.add("framework allocation, installed allocator / the allocator, " + on,
                "FrameworkInstalled/" + on, runBatches<frameworkAllocate, frameworkFree>,
                "AllocatorDirect/" + on, runBatches<directAllocate, directFree>,
                [threads](benchmark::internal::Benchmark* run) { onThreads(run, threads); });
    }
  } else {
    bench.add("framework allocation, default allocator / new+delete", "FrameworkDefault",
              runBatches<frameworkAllocate, frameworkFree>, "PlainNewDelete",
              runBatches<plainAllocate, plainFree>);
  }
  return bench.run(argc, argv);
}
