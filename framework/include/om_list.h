#ifndef KIV_FRAMEWORK_OM_LIST_H
#define KIV_FRAMEWORK_OM_LIST_H

#include <cstdint>

#include "om_abstract_container.h"
#include "om_container_iterator.h"
#include "om_memory_manager.h"

// Singly linked list of T (a pointer type). The list owns its nodes, which
// come from the framework allocator, but never what its items point to.
// Items are compared by identity.
template <class T>
class OMList : public OMAbstractContainer<T> {
 public:
  struct Node {
    OM_FRAMEWORK_ALLOCATED

    explicit Node(const T& value) : item(value) {}

    T item;
    Node* next = nullptr;
  };

  OMList() = default;

  // A list of its own nodes holding the same items in the same order.
  OMList(const OMList& other) : OMAbstractContainer<T>() {
    OMContainerIterator<T> iterator(other);
    for (std::int32_t i = 0; i < other.count_; ++i) {
      append(iterator.value());
      iterator.advance();
    }
  }
  OMList& operator=(const OMList&) = delete;

  ~OMList() override { removeAll(); }

  void append(const T& item) {
    Node* node = new Node(item);
    if (node == nullptr) return;  // the allocator refused
    if (head_ == nullptr) {
      head_ = node;
    } else {
      tail_->next = node;
    }
    tail_ = node;
    ++count_;
  }

  void removeFirst() {
    Node* node = head_;
    if (node == nullptr) return;
    head_ = node->next;
    if (head_ == nullptr) tail_ = nullptr;
    delete node;
    --count_;
  }

  // Removes the first node from the head holding `item`; later ones stay.
  void remove(const T& item) {
    if (head_ == nullptr) return;
    if (head_->item == item) {
      removeFirst();
      return;
    }
    for (Node* previous = head_; previous->next != nullptr; previous = previous->next) {
      Node* node = previous->next;
      if (node->item == item) {
        previous->next = node->next;
        if (node == tail_) tail_ = previous;
        delete node;
        --count_;
        return;
      }
    }
  }

  void removeAll() {
    while (head_ != nullptr) removeFirst();
  }

  bool contains(const T& item) const {
    for (Node* node = head_; node != nullptr; node = node->next) {
      if (node->item == item) return true;
    }
    return false;
  }

  // The item at a 0-based index; the first item for an index of 0 or below,
  // the dummy element when the index is not below the count.
  T& itemAtIndex(std::int32_t index) const {
    OMPosition position = 0;
    firstPosition(position);
    for (std::int32_t steps = 0; steps < index && position != 0; ++steps) nextPosition(position);
    return valueAt(position);
  }

  bool isEmpty() const { return head_ == nullptr; }
  std::int32_t getCount() const { return count_; }

  T& valueAt(OMPosition position) const override {
    if (position == 0) return OMAbstractContainer<T>::dummyElement();
    return reinterpret_cast<Node*>(position)->item;
  }

  void firstPosition(OMPosition& position) const override {
    position = reinterpret_cast<OMPosition>(head_);
  }

  // Past the tail the position is none; advancing from none stays at none.
  void nextPosition(OMPosition& position) const override {
    if (position == 0) return;
    position = reinterpret_cast<OMPosition>(reinterpret_cast<Node*>(position)->next);
  }

  virtual void lastPosition(OMPosition& position) const {
    position = reinterpret_cast<OMPosition>(tail_);
  }

 private:
  std::int32_t count_ = 0;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

#endif
