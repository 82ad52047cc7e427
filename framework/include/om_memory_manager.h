#ifndef KIV_FRAMEWORK_OM_MEMORY_MANAGER_H
#define KIV_FRAMEWORK_OM_MEMORY_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "ikiv_memory_allocator.h"

// The default framework allocator, on the general heap, and the static entry
// points through which every framework allocation and release goes.
//
// The allocator in force is the one installed with
// OMFramework::setMemoryManager before the framework's first allocation, or
// else the default instance, which the first allocation installs.
//
// Framework code allocates only through staticAllocate/staticFree (or the
// OM_FRAMEWORK_ALLOCATED operators below), never by calling allocate/free on
// getMemoryManager() directly: staticFree returns memory to the allocator that
// gave it, even when OMFramework::cleanUp has since let another one be
// installed.
class OMMemoryManager : public IKivMemoryAllocator {
 public:
  OMMemoryManager();
  ~OMMemoryManager() override;
  OMMemoryManager(const OMMemoryManager&) = delete;
  OMMemoryManager& operator=(const OMMemoryManager&) = delete;

  // Array allocation from the general heap; null for a negative size or when
  // the heap is exhausted.
  void* allocate(std::int32_t size) override;
  // Array release; the size is not needed.
  void free(void* memory, std::int32_t size) override;

  // The default instance. It stays usable during static destruction at
  // process exit: used after its destruction it is rebuilt in place (and not
  // destroyed a second time).
  static OMMemoryManager* getDefaultInstance();

  // The allocator in force, never null; installs the default instance when
  // nothing is installed.
  static IKivMemoryAllocator* getMemoryManager();

  // `size` bytes from the allocator in force.
  static void* staticAllocate(std::int32_t size);

  // Releases memory from staticAllocate to the allocator that gave it, with
  // `size` passed on (0 for objects, the byte size for element storage).
  static void staticFree(void* memory, std::int32_t size);
};

// Class-specific allocation for framework objects: storage comes from the
// allocator in force with the object's size and goes back with size 0. A
// refused allocation makes the new-expression yield null. Placement forms stay
// available for objects built in place. Put it first in the class body: it
// leaves the access at public.
#define OM_FRAMEWORK_ALLOCATED                                                   \
 public:                                                                         \
  static void* operator new(std::size_t size) noexcept {                         \
    return OMMemoryManager::staticAllocate(static_cast<std::int32_t>(size));     \
  }                                                                              \
  static void operator delete(void* memory) noexcept {                           \
    if (memory != nullptr) OMMemoryManager::staticFree(memory, 0);               \
  }                                                                              \
  static void* operator new(std::size_t, void* place) noexcept { return place; } \
  static void operator delete(void*, void*) noexcept {}

#endif
