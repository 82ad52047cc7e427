// Platform heap: zero-filled records and arrays, aligned buffers, the size
// cap and the injected failure.
#include <gtest/gtest.h>

#include <cstdint>

#include "dds_heap.h"
#include "dds_heap_test_seam.h"

namespace {

// Tests the heap's typed and aligned allocations, first as granted and then as refused by the size
// cap or an injected failure. Record mixes a double, an int and a pointer so that zero filling is
// checked on different kinds of field. Cap and failure counter outlive a single test, so the
// fixture's TearDown puts both back.
struct Record {
  double a;
  int b;
  void* c;
};

// Restores the heap's settings whatever a test changed.
struct HeapFixture : ::testing::Test {
  void TearDown() override {
    KivHeap_setMaxAllocationSize(KIV_HEAP_DEFAULT_MAX_ALLOCATION);
    KivHeap_failNthAllocation(0);
  }
};

TEST_F(HeapFixture, StructuresAndArraysComeZeroFilled) {
  Record* record = nullptr;
  ASSERT_TRUE(RTIOsapiHeap_allocateStructure(&record));
  EXPECT_EQ(record->a, 0.0);
  EXPECT_EQ(record->b, 0);
  EXPECT_EQ(record->c, nullptr);
  RTIOsapiHeap_freeStructure(record);

  Record* array = nullptr;
  ASSERT_TRUE(RTIOsapiHeap_allocateArray(&array, 5));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(array[i].b, 0);
  RTIOsapiHeap_freeArray(array);
  // Freeing a null structure must be accepted and do nothing.
  RTIOsapiHeap_freeStructure(static_cast<Record*>(nullptr));
}

TEST_F(HeapFixture, AlignedBuffersHonourTheAlignment) {
  for (std::size_t alignment : {1u, 8u, 64u, 4096u}) {
    void* buffer = RTIOsapiHeap_allocateBufferAligned(100, alignment);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % alignment, 0u);
    RTIOsapiHeap_freeBufferAligned(buffer);
  }
  EXPECT_EQ(RTIOsapiHeap_allocateBufferAligned(8, 24), nullptr);  // not a power of two
}

TEST_F(HeapFixture, RequestsAboveTheCapOrOverflowingAreRefused) {
  EXPECT_EQ(KivHeap_getMaxAllocationSize(), KIV_HEAP_DEFAULT_MAX_ALLOCATION);
  KivHeap_setMaxAllocationSize(64);
  // A pointer that is not null beforehand shows that a refused request overwrites it with null.
  Record* array = reinterpret_cast<Record*>(1);
  // With a 24-byte Record, 64 / 24 gives 2: three records need 72 bytes and are refused, while two
  // need 48 and fit.
  EXPECT_FALSE(RTIOsapiHeap_allocateArray(&array, 64 / sizeof(Record) + 1));
  EXPECT_EQ(array, nullptr);
  ASSERT_TRUE(RTIOsapiHeap_allocateArray(&array, 64 / sizeof(Record)));
  RTIOsapiHeap_freeArray(array);
  EXPECT_EQ(RTIOsapiHeap_allocateBufferAligned(65, 8), nullptr);

  // At the highest cap only the overflow check can refuse. With 64-bit sizes and a 24-byte Record,
  // the product wraps to 2^64 - 24, which is still below the cap.
  KivHeap_setMaxAllocationSize(static_cast<std::size_t>(-1));
  EXPECT_FALSE(RTIOsapiHeap_allocateArray(&array, static_cast<std::size_t>(-1) / 8));
  EXPECT_EQ(array, nullptr);
}

TEST_F(HeapFixture, OnlyTheChosenAllocationFails) {
  KivHeap_failNthAllocation(2);
  Record* first = nullptr;
  Record* second = nullptr;
  Record* third = nullptr;
  EXPECT_TRUE(RTIOsapiHeap_allocateStructure(&first));
  EXPECT_FALSE(RTIOsapiHeap_allocateStructure(&second));
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(RTIOsapiHeap_allocateStructure(&third));
  RTIOsapiHeap_freeStructure(first);
  RTIOsapiHeap_freeStructure(third);

  // Setting the counter again starts a new count, and aligned buffers are subject to it just as
  // structures are.
  KivHeap_failNthAllocation(1);
  EXPECT_EQ(RTIOsapiHeap_allocateBufferAligned(8, 8), nullptr);
  void* buffer = RTIOsapiHeap_allocateBufferAligned(8, 8);
  EXPECT_NE(buffer, nullptr);
  RTIOsapiHeap_freeBufferAligned(buffer);
}

}  // namespace
