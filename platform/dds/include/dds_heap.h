// Heap of the DDS platform layer. Structures and arrays come zero-filled,
// buffers with a requested alignment; every allocation yields null when the
// heap refuses it. The heap refuses any single request above a size cap
// (tests lower it, or make a chosen allocation fail, through
// test_seam/dds_heap_test_seam.h).
#ifndef KIV_PLATFORM_DDS_DDS_HEAP_H
#define KIV_PLATFORM_DDS_DDS_HEAP_H

#include <cstddef>
#include <type_traits>

#include "dds_basic.h"

// Largest single request the heap grants: 4 GiB - 1, the range of the
// platform's 32-bit sizes.
inline constexpr std::size_t KIV_HEAP_DEFAULT_MAX_ALLOCATION = 0xffffffffu;

// Raw zero-filled block behind the typed operations below (size 0 is granted
// as a 1-byte block); null when refused. RTIOsapiHeap_free ignores null.
void* RTIOsapiHeap_allocateZeroed(std::size_t size);
void RTIOsapiHeap_free(void* block);

// Zero-filled storage for one T (a plain record) into *out; FALSE and
// *out null when the heap refuses.
template <typename T>
KivBool RTIOsapiHeap_allocateStructure(T** out) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "heap structures are plain records");
  *out = static_cast<T*>(RTIOsapiHeap_allocateZeroed(sizeof(T)));
  return *out != nullptr ? KIV_TRUE : KIV_FALSE;
}
// Returns storage from RTIOsapiHeap_allocateStructure; null is ignored.
template <typename T>
void RTIOsapiHeap_freeStructure(T* structure) {
  RTIOsapiHeap_free(structure);
}

// Zero-filled storage for count elements of T into *out; FALSE and *out null
// when the heap refuses, also when count * sizeof(T) overflows or passes the
// cap.
template <typename T>
KivBool RTIOsapiHeap_allocateArray(T** out, std::size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "heap arrays hold plain records");
  *out = nullptr;
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) return KIV_FALSE;
  *out = static_cast<T*>(RTIOsapiHeap_allocateZeroed(count * sizeof(T)));
  return *out != nullptr ? KIV_TRUE : KIV_FALSE;
}
template <typename T>
void RTIOsapiHeap_freeArray(T* array) {
  RTIOsapiHeap_free(array);
}

// A buffer of size bytes aligned to alignment (a power of two; smaller than
// the natural alignment means the natural one); null when refused. Content is
// not initialised.
void* RTIOsapiHeap_allocateBufferAligned(std::size_t size, std::size_t alignment);
void RTIOsapiHeap_freeBufferAligned(void* buffer);

#endif  // KIV_PLATFORM_DDS_DDS_HEAP_H
