// Heap: malloc-family storage behind a per-request size cap and a test hook
// that refuses a chosen allocation.
#include "dds_heap.h"

#include <atomic>
#include <cstdlib>

#include "dds_heap_test_seam.h"

namespace {

std::atomic<std::size_t> g_maxAllocation{KIV_HEAP_DEFAULT_MAX_ALLOCATION};
// Allocations still to go before the injected failure; 0 = none pending.
std::atomic<unsigned long> g_failCountdown{0};

// Whether a request of size bytes may be served: within the cap and not the
// one chosen to fail.
bool granted(std::size_t size) {
  if (size > g_maxAllocation.load(std::memory_order_relaxed)) return false;
  unsigned long remaining = g_failCountdown.load(std::memory_order_relaxed);
  while (remaining != 0) {
    if (g_failCountdown.compare_exchange_weak(remaining, remaining - 1,
                                              std::memory_order_relaxed)) {
      return remaining != 1;
    }
  }
  return true;
}

}  // namespace

std::size_t KivHeap_setMaxAllocationSize(std::size_t maxBytes) {
  return g_maxAllocation.exchange(maxBytes);
}

std::size_t KivHeap_getMaxAllocationSize() { return g_maxAllocation.load(); }

void KivHeap_failNthAllocation(unsigned long n) { g_failCountdown.store(n); }

void* RTIOsapiHeap_allocateZeroed(std::size_t size) {
  if (!granted(size)) return nullptr;
  return std::calloc(size != 0 ? size : 1, 1);
}

void RTIOsapiHeap_free(void* block) { std::free(block); }

void* RTIOsapiHeap_allocateBufferAligned(std::size_t size, std::size_t alignment) {
  if (!granted(size)) return nullptr;
  if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  void* buffer = nullptr;
  if (posix_memalign(&buffer, alignment, size != 0 ? size : 1) != 0) return nullptr;
  return buffer;
}

void RTIOsapiHeap_freeBufferAligned(void* buffer) { std::free(buffer); }
