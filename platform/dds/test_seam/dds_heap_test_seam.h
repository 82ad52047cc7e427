// Test seam of the DDS platform layer's heap (dds_heap.h): tests lower the
// size cap or make a chosen allocation fail, to drive the refusal paths of
// the code above the heap. Not part of the layer's interface: only tests
// include it (target kiv_dds_test_seam).
#ifndef KIV_PLATFORM_DDS_TEST_SEAM_DDS_HEAP_TEST_SEAM_H
#define KIV_PLATFORM_DDS_TEST_SEAM_DDS_HEAP_TEST_SEAM_H

#include <cstddef>

#include "dds_heap.h"

// Sets the largest single request the heap grants (bytes); larger ones are
// refused. Returns the previous cap (at start KIV_HEAP_DEFAULT_MAX_ALLOCATION).
std::size_t KivHeap_setMaxAllocationSize(std::size_t maxBytes);
std::size_t KivHeap_getMaxAllocationSize();

// The n-th allocation from now (1 = the next one) is refused; later ones are
// granted again. 0 switches it off.
void KivHeap_failNthAllocation(unsigned long n);

#endif  // KIV_PLATFORM_DDS_TEST_SEAM_DDS_HEAP_TEST_SEAM_H
