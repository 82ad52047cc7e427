#ifndef KIV_FRAMEWORK_OM_MAP_H
#define KIV_FRAMEWORK_OM_MAP_H

#include <cstdint>

#include "om_abstract_container.h"
#include "om_memory_manager.h"

// Ordered map from K (an unsigned integer) to V (a pointer type): a search
// tree whose items carry parent links and a rank ("height") that the
// rebalancing after every insertion and removal keeps within bounds, so that
// every path stays logarithmic. Equal keys are allowed; they stand together,
// the most recently inserted first. The map owns its items, which come from
// the framework allocator, but not what their values point to. An iterator
// walks it in key order.
template <class K, class V>
class OMMap : public OMAbstractContainer<V> {
 public:
  class Item {
    OM_FRAMEWORK_ALLOCATED

    Item(const K& itemKey, const V& itemValue) : value(itemValue), key(itemKey) {}
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // Deletes the whole subtree, the left side first.
    virtual ~Item() {
      delete left;
      left = nullptr;
      delete right;
      right = nullptr;
    }

    void setLeft(Item* child) {
      left = child;
      if (child != nullptr) child->parent = this;
    }

    void setRight(Item* child) {
      right = child;
      if (child != nullptr) child->parent = this;
    }

    // `other` takes this item's place under its parent (or becomes parentless
    // when this item has none). This item's own parent link is left alone.
    void replaceInParent(Item* other) {
      if (parent == nullptr) {
        if (other != nullptr) other->parent = nullptr;
      } else if (parent->left == this) {
        parent->setLeft(other);
      } else {
        parent->setRight(other);
      }
    }

    Item* findBelow(const K& wanted) {
      Item* item = this;
      while (item != nullptr && !(wanted == item->key)) {
        item = wanted < item->key ? item->left : item->right;
      }
      return item;
    }

    // Attaches `item` at the first missing child on its way down (right when
    // its key is greater, else left) and rebalances.
    void insertBelow(Item* item) {
      Item* at = this;
      for (;;) {
        if (at->key < item->key) {
          if (at->right == nullptr) {
            at->setRight(item);
            break;
          }
          at = at->right;
        } else {
          if (at->left == nullptr) {
            at->setLeft(item);
            break;
          }
          at = at->left;
        }
      }
      item->rebalanceAfterInsert();
    }

    // On a new leaf, or an item whose rank just grew.
    void rebalanceAfterInsert() {
      Item* x = this;
      for (;;) {
        Item* p = x->parent;
        if (p == nullptr) return;
        Item* g = p->parent;
        if (g == nullptr) return;
        if (g->height == x->height + 1) return;
        if (g->left != nullptr && g->right != nullptr && g->left->height == g->right->height) {
          ++g->height;
          x = g;
          continue;
        }
        bool xOutside = (p == g->left) == (x == p->left);
        if (xOutside) {
          rotate(g, p);
        } else {
          rotateDouble(g, p, x);
        }
        return;
      }
    }

    // On an item whose subtree lost an item.
    void rebalanceAfterRemove() {
      Item* n = this;
      while (n != nullptr) {
        const std::int32_t h = n->height;
        Item* l = n->left;
        Item* r = n->right;
        const std::int32_t m =
            (l != nullptr && r != nullptr) ? (l->height < r->height ? l->height : r->height) : 0;
        if (h < m + 2) return;
        const bool tallIsRight = l == nullptr || l->height + 2 == h;
        Item* c = tallIsRight ? r : l;
        Item* inner = tallIsRight ? c->left : c->right;
        Item* outer = tallIsRight ? c->right : c->left;
        if (c->height == h) {
          rotate(n, c);
          continue;  // n is now below c; look at it again
        }
        const bool outerLow = outer == nullptr || outer->height == h - 2;
        if (inner == nullptr || inner->height == h - 2) {
          if (outerLow) {
            --n->height;
            n = n->parent;
            continue;
          }
          rotate(n, c);
          --n->height;
          ++c->height;
        } else if (outerLow) {
          rotateDouble(n, c, inner);
          --n->height;
          ++inner->height;
        } else {
          rotate(n, c);
          --n->height;
          ++c->height;
        }
        return;
      }
    }

    // Takes this item out of the tree, leaving it without links.
    void unlink() {
      if (left != nullptr) {
        Item* replacement = left;
        if (right != nullptr) {
          replacement = right;
          while (replacement->left != nullptr) replacement = replacement->left;
        }
        swapPositions(replacement);
      }
      replaceInParent(right);
      if (parent != nullptr) parent->rebalanceAfterRemove();
      parent = nullptr;
      left = nullptr;
      right = nullptr;
    }

    // This item and `other` (an item below it) exchange their places in the
    // tree; `other` takes over this item's rank.
    void swapPositions(Item* other) {
      Item* const myParent = parent;
      Item* const myLeft = left;
      Item* const myRight = right;
      Item* const otherParent = other->parent;
      Item* const otherLeft = other->left;
      Item* const otherRight = other->right;
      const bool otherWasLeft = otherParent != nullptr && otherParent->left == other;

      replaceInParent(other);
      other->parent = myParent;
      other->setLeft(myLeft == other ? this : myLeft);
      other->setRight(myRight == other ? this : myRight);
      other->height = height;

      if (otherParent != this) {
        if (otherWasLeft) {
          otherParent->setLeft(this);
        } else if (otherParent != nullptr) {
          otherParent->setRight(this);
        }
      }
      setLeft(otherLeft);
      setRight(otherRight);
    }

    V value;
    K key;
    Item* right = nullptr;
    Item* parent = nullptr;
    std::int32_t height = 1;
    Item* left = nullptr;

   private:
    // Child `c` of `n` takes n's place; c's inner child moves over to n.
    static void rotate(Item* n, Item* c) {
      n->replaceInParent(c);
      if (c == n->right) {
        n->setRight(c->left);
        c->setLeft(n);
      } else {
        n->setLeft(c->right);
        c->setRight(n);
      }
    }

    // Inner grandchild `i` (child of `c` on n's side) takes n's place, with c
    // and n as its children.
    static void rotateDouble(Item* n, Item* c, Item* i) {
      n->replaceInParent(i);
      if (c == n->left) {
        c->setRight(i->left);
        i->setLeft(c);
        n->setLeft(i->right);
        i->setRight(n);
      } else {
        c->setLeft(i->right);
        i->setRight(c);
        n->setRight(i->left);
        i->setLeft(n);
      }
    }
  };

  OMMap() = default;
  OMMap(const OMMap&) = delete;
  OMMap& operator=(const OMMap&) = delete;
  ~OMMap() override { clear(); }

  // Adds an item, also when the key is present already.
  void insert(const K& key, const V& value) {
    Item* item = new Item(key, value);
    if (item == nullptr) return;  // the allocator refused
    if (root_ == nullptr) {
      root_ = item;
    } else {
      root_->insertBelow(item);
      climbToTop();
    }
    ++count_;
  }

  // The first item with that key on the way down from the root, or null.
  Item* find(const K& key) const { return root_ == nullptr ? nullptr : root_->findBelow(key); }

  // The value of find(key); the dummy element (null) when there is none.
  V& lookUp(const K& key) const {
    Item* item = find(key);
    return item == nullptr ? OMAbstractContainer<V>::dummyElement() : item->value;
  }

  void remove(const K& key) {
    Item* item = find(key);
    if (item != nullptr) removeItem(item);
  }

  // Takes an item of this map out of the tree and deletes it.
  void removeItem(Item* item) {
    Item* top = root_;
    if (item == root_) top = item->left != nullptr ? item->left : item->right;
    item->unlink();
    delete item;
    --count_;
    root_ = top;
    climbToTop();
  }

  void clear() {
    if (root_ == nullptr) return;
    delete root_;
    root_ = nullptr;
    count_ = 0;
  }

  std::int32_t getCount() const { return count_; }

  V& valueAt(OMPosition position) const override {
    if (position == 0) return OMAbstractContainer<V>::dummyElement();
    return reinterpret_cast<Item*>(position)->value;
  }

  // The leftmost item (smallest key), or none.
  void firstPosition(OMPosition& position) const override {
    Item* item = root_;
    while (item != nullptr && item->left != nullptr) item = item->left;
    position = reinterpret_cast<OMPosition>(item);
  }

  // The in-order successor, or none after the last item; none stays none.
  void nextPosition(OMPosition& position) const override {
    Item* item = reinterpret_cast<Item*>(position);
    if (item == nullptr) return;
    if (item->right != nullptr) {
      item = item->right;
      while (item->left != nullptr) item = item->left;
    } else {
      Item* from = item;
      item = item->parent;
      while (item != nullptr && from == item->right) {
        from = item;
        item = item->parent;
      }
    }
    position = reinterpret_cast<OMPosition>(item);
  }

 private:
  void climbToTop() {
    while (root_ != nullptr && root_->parent != nullptr) root_ = root_->parent;
  }

  std::int32_t count_ = 0;
  Item* root_ = nullptr;
};

#endif
