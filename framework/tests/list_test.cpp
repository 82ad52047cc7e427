/*
 * Checks the linked list OMList, the iterator that walks it, and the dummy element handed out when
 * there is no item to return. Most tests fill a list with addresses of the fixture's ints, change
 * it and pass it to expectItems, which compares the walk, count, indexing and both ends with one
 * expected sequence. Null doubles as the end mark of a walk, so lists given to expectItems must
 * not hold null items. The last tests compare addresses, because the dummy is recognised by where
 * it lies.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "om_container_iterator.h"
#include "om_list.h"
#include "om_map.h"

namespace {

using List = OMList<int*>;

class ListTest : public testing::Test {
 protected:
  // Only the addresses matter; the equal values show that items are told apart by pointer and not
  // by what they point to.
  int a = 0, b = 0, c = 0, d = 0;

  // The items met by a walk that stops at the first null value.
  static std::vector<int*> walk(const List& list) {
    std::vector<int*> items;
    for (OMContainerIterator<int*> i(list); i.value() != nullptr; i.advance()) {
      items.push_back(i.value());
    }
    return items;
  }

  // Checks count, order, emptiness, indexing, head and tail together.
  static void expectItems(const List& list, std::initializer_list<int*> expected) {
    const std::vector<int*> items(expected);
    EXPECT_EQ(walk(list), items);
    EXPECT_EQ(list.getCount(), static_cast<std::int32_t>(items.size()));
    EXPECT_EQ(list.isEmpty(), items.empty());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(list.itemAtIndex(static_cast<std::int32_t>(i)), items[i]);
    }
    OMPosition first = 0;
    OMPosition last = 0;
    list.firstPosition(first);
    list.lastPosition(last);
    // The emptiness test comes first because front() and back() are undefined on an empty vector;
    // for an empty list, both positions must lead to null.
    EXPECT_EQ(list.valueAt(first), items.empty() ? nullptr : items.front());
    EXPECT_EQ(list.valueAt(last), items.empty() ? nullptr : items.back());
    if (!items.empty()) {
      // nextPosition changes its argument in place, so a copy is advanced. Position 0 marks the
      // end, and a tail that still linked onward would fail here.
      OMPosition afterLast = last;
      list.nextPosition(afterLast);
      EXPECT_EQ(afterLast, 0);
    }
  }
};

TEST_F(ListTest, EmptyListHoldsNothingAndIgnoresRemovals) {
  List list;
  expectItems(list, {});
  // Starts at a value other than 0, so the 0 expected below must have been written by
  // firstPosition.
  OMPosition position = 1;
  list.firstPosition(position);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(list.valueAt(0), nullptr);
  EXPECT_EQ(list.itemAtIndex(0), nullptr);
  EXPECT_FALSE(list.contains(&a));
  list.removeFirst();
  list.remove(&a);
  list.removeAll();
  expectItems(list, {});
}

TEST_F(ListTest, AppendAndRemovalsKeepHeadTailAndCount) {
  List list;
  list.append(&a);
  // Removing the only item has to reset the tail as well as the head, or the next append would
  // link behind a node that is gone.
  list.removeFirst();
  expectItems(list, {});
  list.append(&b);
  expectItems(list, {&b});

  list.remove(&b);
  expectItems(list, {});
  list.append(&a);
  list.append(&b);
  list.append(&c);
  expectItems(list, {&a, &b, &c});

  list.remove(&c);  // the tail: its predecessor becomes the tail
  expectItems(list, {&a, &b});
  // Appending right after the tail was removed shows that the tail moved back to &b; with a stale
  // tail, &d would not be reachable from the head.
  list.append(&d);
  expectItems(list, {&a, &b, &d});

  list.remove(&b);  // a middle item
  expectItems(list, {&a, &d});
  list.remove(&c);  // absent
  expectItems(list, {&a, &d});
  list.remove(&a);  // the head
  expectItems(list, {&d});
  EXPECT_TRUE(list.contains(&d));
  EXPECT_FALSE(list.contains(&a));

  list.append(&a);
  list.removeAll();
  expectItems(list, {});
  list.append(&c);
  expectItems(list, {&c});
}

TEST_F(ListTest, RemoveTakesOnlyTheOccurrenceNearestTheHead) {
  List list;
  for (int* item : {&a, &b, &c, &b, &d}) list.append(item);
  // &b sits at indexes 1 and 3. This call takes index 1, which moves the other one to index 2,
  // where the second call finds it.
  list.remove(&b);
  expectItems(list, {&a, &c, &b, &d});
  list.remove(&b);
  expectItems(list, {&a, &c, &d});

  // Here the duplicates are the head and the tail themselves; after one removal the remaining node
  // must serve as both.
  List pair;
  pair.append(&a);
  pair.append(&a);
  pair.remove(&a);
  expectItems(pair, {&a});
}

TEST_F(ListTest, ItemAtIndexOutsideTheItems) {
  List list;
  for (int* item : {&a, &b, &c}) list.append(item);
  struct Case {
    std::int32_t index;
    int* expected;
  };
  // With three items the valid indexes are 0 to 2. A negative index gives the head, while an index
  // from 3 up gives null.
  const Case cases[] = {{-5, &a}, {-1, &a}, {0, &a}, {2, &c}, {3, nullptr}, {100, nullptr}};
  for (const Case& k : cases) EXPECT_EQ(list.itemAtIndex(k.index), k.expected) << k.index;
}

TEST_F(ListTest, CopyHasItsOwnNodes) {
  List source;
  for (int* item : {&a, &b, &c}) source.append(item);
  List copy(source);
  expectItems(copy, {&a, &b, &c});
  // One removal and one append on the copy would show up in the source if the two lists shared
  // nodes.
  copy.remove(&b);
  copy.append(&d);
  expectItems(copy, {&a, &c, &d});
  expectItems(source, {&a, &b, &c});

  const List empty;
  List emptyCopy(empty);
  expectItems(emptyCopy, {});
}

TEST_F(ListTest, IteratorsWithoutElementsYieldNullAtOnce) {
  List empty;
  OMContainerIterator<int*> overEmpty(empty);
  EXPECT_EQ(overEmpty.value(), nullptr);
  // A default-constructed iterator has no container, so advance and reset must cope with having
  // nothing to move over.
  OMContainerIterator<int*> overNothing;
  EXPECT_EQ(overNothing.value(), nullptr);
  overNothing.advance();
  overNothing.reset();
  EXPECT_EQ(overNothing.value(), nullptr);
}

TEST_F(ListTest, IteratorStepsAndCopies) {
  List list;
  for (int* item : {&a, &b, &c}) list.append(item);
  OMContainerIterator<int*> i(list);
  // The argument only selects the postfix overload, as with operator++(int); it is not a step
  // count, and the iterator still moves by one.
  OMContainerIterator<int*> before = i.advance(0);  // postfix: the old place, then a step
  EXPECT_EQ(before.value(), &a);
  EXPECT_EQ(i.value(), &b);
  OMContainerIterator<int*> copy(i);
  EXPECT_EQ(&i.advance(), &i);  // prefix returns the iterator itself
  EXPECT_EQ(i.value(), &c);
  EXPECT_EQ(copy.value(), &b);  // copies move independently
  EXPECT_EQ(*(before++), &a);
  EXPECT_EQ(*before, &b);
  i.advance();
  EXPECT_EQ(i.value(), nullptr);
  i.advance();  // past the end it stays there
  EXPECT_EQ(i.value(), nullptr);
  i.reset();
  EXPECT_EQ(i.value(), &a);
}

// A null item is stored and counted like the others, yet it cuts a value-driven loop short: the
// walk yields one item although the count is 3. Code that must see the items behind it has to go
// by count and index.
TEST_F(ListTest, WalkStopsAtANullItem) {
  List list;
  list.append(&a);
  list.append(nullptr);
  list.append(&b);
  EXPECT_EQ(walk(list), (std::vector<int*>{&a}));
  EXPECT_EQ(list.getCount(), 3);
  EXPECT_EQ(list.itemAtIndex(2), &b);
}

TEST_F(ListTest, DummyElementIsOneNullBlockPerElementType) {
  List list;
  // itemAtIndex returns a reference, so even a miss needs an object to refer to. Writing through
  // it would change the null that other misses of the same element type return.
  int*& first = list.itemAtIndex(0);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(&first, &OMAbstractContainer<int*>::dummyElement());
  list.append(&a);
  EXPECT_EQ(&list.itemAtIndex(1), &first);
  EXPECT_EQ(list.itemAtIndex(1), nullptr);
  EXPECT_EQ(OMContainerIterator<int*>().value(), nullptr);

  // Shared by every container of that element type, the map included.
  OMList<void*> pointers;
  OMMap<unsigned long, void*> map;
  // The two containers differ in kind and key but both hold void*, so a list miss and a lookup of
  // the absent key 7 give the same address.
  EXPECT_EQ(&pointers.itemAtIndex(0), &map.lookUp(7));
  EXPECT_EQ(&pointers.valueAt(0), &OMAbstractContainer<void*>::dummyElement());
  EXPECT_EQ(map.lookUp(7), nullptr);
}

// An element type that is not a pointer, as the timeout heap uses: the
// dummy element is a zero block that loops recognise by its address.
class AbstractElement {
 public:
  virtual ~AbstractElement() = default;
  virtual void run() = 0;
};

TEST(DummyElement, OfANonPointerTypeIsAZeroBlockAtOneAddress) {
  // The class is abstract, so no object of exactly this type can exist behind the reference. Use
  // it only for its address: a virtual call such as run() would go through zero bytes instead of a
  // vtable pointer.
  AbstractElement& dummy = OMAbstractContainer<AbstractElement>::dummyElement();
  EXPECT_EQ(&dummy, &OMAbstractContainer<AbstractElement>::dummyElement());
  // Reading through unsigned char is the permitted way to look at raw storage, and it avoids
  // treating the block as a live object.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&dummy);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

}  // namespace
