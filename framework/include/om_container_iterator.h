#ifndef KIV_FRAMEWORK_OM_CONTAINER_ITERATOR_H
#define KIV_FRAMEWORK_OM_CONTAINER_ITERATOR_H

#include "om_abstract_container.h"

// Forward iterator over any framework container. The usual walk over a
// container of pointers reads value() and stops at the first null:
//
//   for (OMContainerIterator<T*> i(list); i.value() != nullptr; i.advance()) ...
//
// An iterator must not outlive its container, and its position becomes
// invalid when the element it refers to is removed.
template <class T>
class OMContainerIterator {
 public:
  explicit OMContainerIterator(const OMAbstractContainer<T>* container = nullptr)
      : container_(container) {
    reset();
  }
  explicit OMContainerIterator(const OMAbstractContainer<T>& container)
      : OMContainerIterator(&container) {}

  // Back to the container's first position.
  void reset() {
    if (container_ != nullptr) container_->firstPosition(position_);
  }

  // The element at the position; the dummy element without a container.
  T& value() const {
    if (container_ == nullptr) return OMAbstractContainer<T>::dummyElement();
    return container_->valueAt(position_);
  }

  OMContainerIterator& advance() {
    if (container_ != nullptr) container_->nextPosition(position_);
    return *this;
  }

  // Postfix form: a copy as the iterator was, then the iterator advances.
  OMContainerIterator advance(int) {
    OMContainerIterator before(*this);
    advance();
    return before;
  }

  T& operator*() const { return value(); }
  OMContainerIterator& operator++() { return advance(); }
  OMContainerIterator operator++(int) { return advance(0); }

 private:
  OMPosition position_ = 0;
  const OMAbstractContainer<T>* container_;
};

#endif
