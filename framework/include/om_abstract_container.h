#ifndef KIV_FRAMEWORK_OM_ABSTRACT_CONTAINER_H
#define KIV_FRAMEWORK_OM_ABSTRACT_CONTAINER_H

#include <cstdint>

// A place in a container, meaningful only to the container that issued it:
// a node or item address for the lists and the map (0 is none), an index for
// the array-based containers.
using OMPosition = std::intptr_t;

// Common interface of the framework's containers: position-based traversal
// that OMContainerIterator walks. Containers lock nothing; their users
// serialise access.
template <class T>
class OMAbstractContainer {
 public:
  virtual ~OMAbstractContainer() = default;

  // The element at `position`; the dummy element when it holds none.
  virtual T& valueAt(OMPosition position) const = 0;
  // The position of the first element.
  virtual void firstPosition(OMPosition& position) const = 0;
  // The position after `position`.
  virtual void nextPosition(OMPosition& position) const = 0;

  // What every container of T hands out for a position that holds no element:
  // one zero-filled static block shared by all containers and iterators of T.
  // Read as a pointer element it is null. Callers only read through it.
  static T& dummyElement() {
    // Static storage is zero before any code runs and nothing writes it, so it
    // needs no first-use filling (and no lock).
    alignas(alignof(T) > alignof(std::intptr_t) ? alignof(T)
                                                : alignof(std::intptr_t)) static unsigned char
        block[sizeof(T) > kDummySize ? sizeof(T) : kDummySize];
    return *reinterpret_cast<T*>(block);
  }

 private:
  static constexpr unsigned kDummySize = 11;
};

#endif
