/*
 * Checks the ordered map by comparing its inner tree, its walks and its look-ups with expected
 * results. The helpers reach the root through the map's first position, turn a tree into text for
 * comparison with hand-written shapes, and collect the values that an iterator yields. Fixed cases
 * cover small trees, equal keys, absent keys and clearing. The last test runs seeded random
 * insertions and removals against a sorted vector and, after each step, verifies links, ranks,
 * order, count and depth. Walks end at the first null value, so the values stored here are
 * non-null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "om_container_iterator.h"
#include "om_map.h"

namespace {

using Map = OMMap<unsigned long, void*>;
using Item = Map::Item;

// Makes a pointer out of a number purely as an identity to compare; it must not be dereferenced.
// An id of 0 would give null, which walk() takes as the end of the map.
void* valueFor(std::uintptr_t id) { return reinterpret_cast<void*>(id); }

// Relies on a position being the address of an item in disguise. It starts at the item with the
// smallest key and climbs the parent links; an empty map leaves the position at 0, so the result
// is null.
Item* rootOf(const Map& map) {
  OMPosition position = 0;
  map.firstPosition(position);
  auto* item = reinterpret_cast<Item*>(position);
  while (item != nullptr && item->parent != nullptr) item = item->parent;
  return item;
}

// "key:height(left,right)", "-" for a missing child, leaves without brackets.
std::string shape(const Item* item) {
  if (item == nullptr) return "-";
  std::string text = std::to_string(item->key) + ":" + std::to_string(item->height);
  if (item->left != nullptr || item->right != nullptr) {
    text += "(" + shape(item->left) + "," + shape(item->right) + ")";
  }
  return text;
}

// One row of the shape table: the keys are inserted in the given order, then removed in the given
// order. Each key to remove must be present, because the count check subtracts the number of
// removals from the number of insertions.
struct ShapeCase {
  const char* name;
  std::vector<unsigned long> inserts;
  std::vector<unsigned long> removes;
  const char* expected;
};

// The exact shapes pin down rotations and the choice of replacement, which an in-order walk can't
// show. Inserting 7 down to 1 gives the mirror image of 1 to 7: the root is 6 instead of 2, with
// the larger subtree on the left. In "2:2(1:1,4:2(...))" the child 4 has the same height as its
// parent, so height is a balancing rank and not the number of levels.
TEST(Map, InsertionsAndRemovalsGiveTheExpectedShapes) {
  const ShapeCase cases[] = {
      {"1 to 3", {1, 2, 3}, {}, "2:1(1:1,3:1)"},
      {"1 to 7", {1, 2, 3, 4, 5, 6, 7}, {}, "2:2(1:1,4:2(3:1,6:1(5:1,7:1)))"},
      {"7 down to 1", {7, 6, 5, 4, 3, 2, 1}, {}, "6:2(4:2(2:1(1:1,3:1),5:1),7:1)"},
      {"1 to 7, remove 2", {1, 2, 3, 4, 5, 6, 7}, {2}, "3:2(1:1,6:2(4:1(-,5:1),7:1))"},
      {"1 to 7, remove 2 and 4", {1, 2, 3, 4, 5, 6, 7}, {2, 4}, "3:2(1:1,6:2(5:1,7:1))"},
      {"10 5 15 3 7", {10, 5, 15, 3, 7}, {}, "10:2(5:1(3:1,7:1),15:1)"},
      {"10 5 15 3 7, remove 10", {10, 5, 15, 3, 7}, {10}, "5:2(3:1,15:1(7:1,-))"},
  };
  for (const ShapeCase& c : cases) {
    Map map;
    for (unsigned long key : c.inserts) map.insert(key, valueFor(key));
    for (unsigned long key : c.removes) map.remove(key);
    EXPECT_EQ(shape(rootOf(map)), c.expected) << c.name;
    EXPECT_EQ(map.getCount(), static_cast<std::int32_t>(c.inserts.size() - c.removes.size()))
        << c.name;
  }
}

// Goes through the public iterator, not the item links, so it tests the order a user of the map
// sees. A null value stored in the map would cut the walk short.
std::vector<void*> walk(const Map& map) {
  std::vector<void*> values;
  for (OMContainerIterator<void*> i(map); i.value() != nullptr; i.advance()) {
    values.push_back(i.value());
  }
  return values;
}

// Four items under one key make the order among equals visible. After the insertions b stands
// above the others, so lookUp(5) finds it although d is the newest and comes first in the walk.
// Removing the key takes out just that one item, leaving d, c, a.
TEST(Map, EqualKeysStandTogetherMostRecentFirst) {
  char a = 'a', b = 'b', c = 'c', d = 'd';
  Map map;
  for (char* value : {&a, &b, &c, &d}) map.insert(5, value);
  EXPECT_EQ(map.getCount(), 4);
  EXPECT_EQ(walk(map), (std::vector<void*>{&d, &c, &b, &a}));
  EXPECT_EQ(map.lookUp(5), &b);  // the item met first from the top
  map.remove(5);
  EXPECT_EQ(walk(map), (std::vector<void*>{&d, &c, &a}));
  EXPECT_EQ(map.lookUp(5), &c);
  EXPECT_EQ(map.getCount(), 3);
}

TEST(Map, AbsentKeysAndEmptyMaps) {
  Map map;
  EXPECT_EQ(map.find(3), nullptr);
  EXPECT_EQ(map.lookUp(3), nullptr);
  EXPECT_EQ(map.valueAt(0), nullptr);
  EXPECT_TRUE(walk(map).empty());
  map.remove(3);
  EXPECT_EQ(map.getCount(), 0);

  // Key 3 falls between the two stored keys, so the search has to run off the tree below an
  // existing item, unlike the search in the empty map above.
  map.insert(2, valueFor(2));
  map.insert(9, valueFor(9));
  EXPECT_EQ(map.lookUp(3), nullptr);
  map.remove(3);
  EXPECT_EQ(map.getCount(), 2);
  EXPECT_EQ(map.find(9)->value, valueFor(9));
}

TEST(Map, IteratorYieldsValuesInAscendingKeyOrder) {
  Map map;
  // The key 0xFFFFFFF0 would be negative as a signed 32-bit number and come first; the expected
  // order has it last, so keys must compare as unsigned. Values are key + 1, so a walk that
  // yielded keys instead would fail.
  for (unsigned long key : {40ul, 10ul, 30ul, 0xFFFFFFF0ul, 20ul, 50ul}) {
    map.insert(key, valueFor(key + 1));
  }
  EXPECT_EQ(walk(map), (std::vector<void*>{valueFor(11), valueFor(21), valueFor(31), valueFor(41),
                                           valueFor(51), valueFor(0xFFFFFFF1ul)}));
}

TEST(Map, ClearEmptiesAnyMapForReuse) {
  for (int size : {0, 1, 2, 100}) {
    Map map;
    // The keys repeat after 13 insertions, so size 100 also clears a tree full of equal keys. Key
    // 4 occurs there too (8 * 7 % 13), with value 1; finding value 4 after the clear shows that
    // the old items are gone.
    for (int i = 0; i < size; ++i) map.insert(static_cast<unsigned long>(i * 7 % 13), valueFor(1));
    map.clear();
    EXPECT_EQ(map.getCount(), 0) << size;
    EXPECT_EQ(rootOf(map), nullptr) << size;
    EXPECT_TRUE(walk(map).empty()) << size;
    map.insert(4, valueFor(4));
    EXPECT_EQ(map.lookUp(4), valueFor(4)) << size;
    EXPECT_EQ(map.getCount(), 1) << size;
  }
}

// Walks the whole tree: checks parent links and the rank rules that keep it
// shallow, and collects the in-order (key, value) sequence. Returns what is
// wrong, or an empty text.
std::string checkTree(const Item* item, const Item* parent,
                      std::vector<std::pair<unsigned long, void*>>& inOrder, int depth,
                      int& maxDepth) {
  if (item == nullptr) return {};
  const auto where = [item] { return "item " + std::to_string(item->key) + ": "; };
  if (item->parent != parent) return where() + "wrong parent link";
  maxDepth = std::max(maxDepth, depth);
  // A missing child counts as rank 0, so an item of height 1 may be a leaf, while one of height 2
  // or more can't pass the rank check without both children.
  const auto rank = [](const Item* child) { return child == nullptr ? 0 : child->height; };
  for (const Item* child : {item->left, item->right}) {
    // A child is at most one rank lower, never higher, and no grandchild
    // shares the item's rank.
    if (rank(child) != item->height && rank(child) + 1 != item->height) {
      return where() + "child rank out of step";
    }
    if (child != nullptr &&
        (rank(child->left) >= item->height || rank(child->right) >= item->height)) {
      return where() + "grandchild of the same rank";
    }
  }
  if (item->height >= 2 && (item->left == nullptr || item->right == nullptr)) {
    return where() + "rank 2 or more with a missing child";
  }
  // Left subtree, item, right subtree: this order makes inOrder come out sorted by key, and by
  // recency among equal keys. The first problem found ends the walk, so inOrder is complete only
  // when the result is empty.
  std::string problem = checkTree(item->left, item, inOrder, depth + 1, maxDepth);
  if (!problem.empty()) return problem;
  inOrder.emplace_back(item->key, item->value);
  return checkTree(item->right, item, inOrder, depth + 1, maxDepth);
}

TEST(Map, RandomInsertionsAndRemovalsKeepOrderLinksCountAndBalance) {
  using Entry = std::pair<unsigned long, void*>;
  // lower_bound passes the element first and the searched key second, which allows comparing an
  // entry with a bare key.
  const auto keyBelow = [](const Entry& entry, unsigned long key) { return entry.first < key; };
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    Map map;
    // The expected in-order sequence. Keys come from a small range, so equal
    // keys are frequent; among equal keys the most recent insertion is first.
    std::vector<Entry> model;
    std::uintptr_t nextValue = 1;
    std::vector<Entry> inOrder;
    for (int step = 0; step < 3000; ++step) {
      const unsigned long key = random() % 300;
      const bool insert = random() % 100 < (step < 1500 ? 65 : 35);  // grow, then shrink
      // Points at the first entry with this key, or at the place where it belongs. Inserting there
      // puts a new entry ahead of its equals, matching the map's most-recent-first order.
      auto equalKeys = std::lower_bound(model.begin(), model.end(), key, keyBelow);
      const bool present = equalKeys != model.end() && equalKeys->first == key;
      if (insert) {
        void* value = valueFor(nextValue++);
        map.insert(key, value);
        model.insert(equalKeys, Entry(key, value));
      } else {
        Item* found = map.find(key);
        ASSERT_EQ(found != nullptr, present) << "key " << key;
        if (found != nullptr) {
          // The map may remove any one of several equal items, so the model drops the one that
          // find() returns, which remove() is expected to take. Values are unique, so the pair
          // identifies one entry. This must happen before map.remove(), while the found item still
          // exists.
          model.erase(std::find(equalKeys, model.end(), Entry(key, found->value)));
        }
        map.remove(key);
      }

      inOrder.clear();
      int maxDepth = 0;
      ASSERT_EQ(checkTree(rootOf(map), nullptr, inOrder, 1, maxDepth), "")
          << "seed " << seed << " step " << step;
      ASSERT_TRUE(inOrder == model) << "seed " << seed << " step " << step;
      ASSERT_EQ(map.getCount(), static_cast<std::int32_t>(model.size()));
      // Two steps down lower the rank by at least one, and a root of rank r has at least 2^r - 1
      // items, so depth stays within 2 * log2(n + 1); the extra 1 is slack. For 7 items the limit
      // is 2 * 3 + 1 = 7.
      ASSERT_LE(maxDepth, 2 * std::log2(model.size() + 1) + 1) << "seed " << seed;
    }
  }
}

}  // namespace
