// The framework's ring queue and growable array: ring, growth, copies and
// walks of a wrapped ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "om_container_iterator.h"
#include "om_list.h"
#include "om_queue.h"
#include "om_static_array.h"
#include "pointer_items.h"

namespace {

using kiv::test::item;
using kiv::test::listed;
using kiv::test::number;

// Reads the queue through an iterator and leaves its content in place, whereas drain() empties it.
// Items must be non-zero, as a null value ends the walk.
std::vector<std::intptr_t> walked(const OMQueue<void*>& queue) {
  std::vector<std::intptr_t> out;
  OMContainerIterator<void*> it(queue);
  for (; it.value() != nullptr; it.advance()) out.push_back(number(it.value()));
  return out;
}

std::vector<std::intptr_t> drain(OMQueue<void*>& queue) {
  std::vector<std::intptr_t> out;
  while (!queue.isEmpty()) out.push_back(number(queue.get()));
  return out;
}

// An index equal to the count appends and raises the count, a lower one overwrites, and anything
// else is ignored, so the used slots have no gaps.
TEST(StaticArray, EmptyAndOutOfRangeSlotsYieldTheNullDummy) {
  OMStaticArray<void*> none(0);
  EXPECT_EQ(none.itemAtIndex(0), nullptr);
  EXPECT_EQ(none.itemAtIndex(-1), nullptr);

  OMCollection<void*> c(3);
  c.setAt(1, item(9));  // above count: ignored
  EXPECT_EQ(c.getCount(), 0);
  c.setAt(0, item(1));
  c.setAt(1, item(2));
  c.setAt(2, item(3));
  c.setAt(3, item(4));  // count == size: ignored
  c.setAt(-1, item(5));
  c.setAt(0, item(7));  // overwrites
  EXPECT_EQ(c.getCount(), 3);
  EXPECT_EQ(c.getSize(), 3);
  EXPECT_EQ(number(c.itemAtIndex(0)), 7);
  EXPECT_EQ(number(c.itemAtIndex(2)), 3);
  EXPECT_EQ(c.itemAtIndex(3), nullptr);

  std::vector<std::intptr_t> seen;
  for (OMContainerIterator<void*> it(c); it.value() != nullptr; it.advance()) {
    seen.push_back(number(it.value()));
  }
  EXPECT_EQ(seen, (std::vector<std::intptr_t>{7, 2, 3}));
}

TEST(StaticArray, GrowKeepsTheUsedSlots) {
  OMCollection<void*> c(2);
  c.setAt(0, item(1));
  c.setAt(1, item(2));
  c.grow(0);  // as grow(1): count + 1
  EXPECT_EQ(c.getSize(), 3);
  // The growth adds to the size of 3, giving 5, although just two slots have been filled.
  c.grow(2);
  EXPECT_EQ(c.getSize(), 5);
  EXPECT_EQ(number(c.itemAtIndex(0)), 1);
  EXPECT_EQ(number(c.itemAtIndex(1)), 2);
}

// One slot stays empty so that a full ring can be told from an empty one. With n = 3, items 1 and
// 2 fill the queue, taking out 1 makes room for 3, and the drain gives 2, 3. The refused 99 must
// leave no trace in that result.
TEST(Queue, FixedQueueOfSizeNHoldsNMinusOne) {
  for (std::int32_t n : {2, 3, 5, 100}) {
    SCOPED_TRACE(n);
    OMQueue<void*> q(false, n);
    for (std::int32_t i = 1; i < n; ++i) ASSERT_TRUE(q.put(item(i)));
    EXPECT_TRUE(q.isFull());
    EXPECT_FALSE(q.put(item(99)));
    EXPECT_EQ(number(q.get()), 1);
    EXPECT_FALSE(q.isFull());
    EXPECT_TRUE(q.put(item(n)));  // wraps
    EXPECT_FALSE(q.put(item(99)));
    std::vector<std::intptr_t> expected;
    for (std::int32_t i = 2; i <= n; ++i) expected.push_back(i);
    EXPECT_EQ(drain(q), expected);
    EXPECT_EQ(q.get(), nullptr);
  }
}

// A fixed queue of size 1 has no usable slot, so it refuses its first item while still being
// empty. The growable one goes from 1 to 2 * 1 + 1 = 3 slots on its first item and then has room
// for the second.
TEST(Queue, SizeBelowOneIsTakenAsOne) {
  OMQueue<void*> fixed(false, 0);
  EXPECT_FALSE(fixed.put(item(1)));
  EXPECT_TRUE(fixed.isEmpty());
  OMQueue<void*> growable(true, -4);
  EXPECT_TRUE(growable.put(item(1)));
  EXPECT_TRUE(growable.put(item(2)));
  EXPECT_EQ(drain(growable), (std::vector<std::intptr_t>{1, 2}));
}

// Size 4 has room for three items, so the fourth triggers growth to 2 * 4 + 1 = 9.
TEST(Queue, GrowsTo2NPlus1WhenTheNthItemArrives) {
  OMQueue<void*> q(true, 4);
  for (int i = 1; i <= 3; ++i) q.put(item(i));
  EXPECT_EQ(q.getSize(), 4);
  q.put(item(4));
  EXPECT_EQ(q.getSize(), 9);
  EXPECT_FALSE(q.isFull());
  EXPECT_EQ(drain(q), (std::vector<std::intptr_t>{1, 2, 3, 4}));
}

// The worked example: growth of a wrapped ring keeps the arrival order.
TEST(Queue, GrowthOfAWrappedRingKeepsArrivalOrder) {
  OMQueue<void*> q(true, 4);
  for (char c : {'a', 'b', 'c', 'd'}) q.put(item(c));
  EXPECT_EQ(q.getSize(), 9);
  EXPECT_EQ(number(q.get()), 'a');
  EXPECT_EQ(number(q.get()), 'b');
  // After a and b are taken out the head is at slot 2; e to i fill slots 4 to 8 and j wraps. The
  // ring then holds 8 items, the most that 9 slots allow. Copying the slots to the larger array in
  // index order would put j ahead of c, so growth has to start copying at the head.
  for (char c : {'e', 'f', 'g', 'h', 'i', 'j'}) q.put(item(c));
  EXPECT_EQ(q.getSize(), 9);  // j went to slot 0
  q.put(item('k'));           // tail meets head: grows and unwraps
  EXPECT_EQ(q.getSize(), 19);
  const std::vector<std::intptr_t> order{'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'};
  EXPECT_EQ(walked(q), order);
  EXPECT_EQ(drain(q), order);
}

TEST(Queue, CopiesAndWalksOfAWrappedRing) {
  // Counting from slot 0, items 1 to 4 take slots 0 to 3, 5 takes slot 4, and 6 wraps to slot 0
  // over the old 1. The live range is then 3, 4, 5, 6, and the one free slot still holds the stale
  // 2.
  OMQueue<void*> q(false, 5);
  for (int i = 1; i <= 4; ++i) q.put(item(i));
  q.get();
  q.get();
  q.put(item(5));
  q.put(item(6));  // slots: 5 6 _ 3 4 with head at 2... wrapped
  OMList<void*> list;
  list.append(item(77));  // emptied first
  q.copyNewestFirst(list);
  EXPECT_EQ(listed(list), (std::vector<std::intptr_t>{6, 5, 4, 3}));
  // The list still holds the four items of the previous copy, so this also shows that the
  // oldest-first copy empties it.
  q.copyOldestFirst(list);
  EXPECT_EQ(listed(list), (std::vector<std::intptr_t>{3, 4, 5, 6}));
  EXPECT_EQ(walked(q), (std::vector<std::intptr_t>{3, 4, 5, 6}));

  // Slots outside the live range read as null although they hold stale items.
  OMPosition position = 0;
  q.firstPosition(position);
  EXPECT_EQ(number(q.valueAt(position)), 3);
  for (OMPosition p = 0; p < 5; ++p) {
    // Any position may be asked for, not just those an iterator reaches. The stale 2 is below 3,
    // so returning it instead of null would fail the check.
    if (q.valueAt(p) != nullptr) {
      EXPECT_GE(number(q.valueAt(p)), 3);
    }
  }
  EXPECT_EQ(q.valueAt(q.getSize()), nullptr);

  drain(q);
  // The list holds 3 to 6 from the last copy; copying an empty queue must still clear it.
  q.copyNewestFirst(list);
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(walked(q), std::vector<std::intptr_t>{});
}

}  // namespace
