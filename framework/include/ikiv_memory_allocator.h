#ifndef KIV_FRAMEWORK_IKIV_MEMORY_ALLOCATOR_H
#define KIV_FRAMEWORK_IKIV_MEMORY_ALLOCATOR_H

#include <cstdint>

// The allocator through which the framework obtains and releases the storage
// of its objects, events, container nodes and container element arrays.
// Implementations must be safe for concurrent use from every framework thread
// and from the timer context.
class IKivMemoryAllocator {
 public:
  virtual ~IKivMemoryAllocator() = default;

  // At least `size` bytes, or null when the memory cannot be had.
  virtual void* allocate(std::int32_t size) = 0;

  // Releases memory that allocate gave. `size` is 0 for objects and the byte
  // size of the array for element storage.
  virtual void free(void* memory, std::int32_t size) = 0;
};

#endif
