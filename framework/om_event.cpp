/*
 * Keeps an event's id, destination and handling flags, with id and destination held as atomics.
 * The derived constructors start from id 0 and no destination, then set an id of their own.
 * Whoever is done with an event calls consume, which deletes it or leaves it alive depending on
 * one flag.
 */
#include "om_event.h"

OMEvent::OMEvent(std::int16_t id, IKivReactive* destination) : id_(id), destination_(destination) {}

OMEvent::OMEvent(const OMEvent& other)
    : IKivTimeout(other),
      id_(other.getId()),
      deleteWhenConsumed_(other.deleteWhenConsumed_),
      internalEvent_(other.internalEvent_),
      extraValue_(other.extraValue_),
      synchronous_(other.synchronous_),
      destination_(other.getDestination()) {}

OMEvent& OMEvent::operator=(const OMEvent& other) {
  if (this != &other) {
    id_.store(other.getId(), std::memory_order_relaxed);
    deleteWhenConsumed_ = other.deleteWhenConsumed_;
    internalEvent_ = other.internalEvent_;
    extraValue_ = other.extraValue_;
    synchronous_ = other.synchronous_;
    destination_.store(other.getDestination(), std::memory_order_relaxed);
  }
  return *this;
}

OMEvent::~OMEvent() { destination_.store(nullptr, std::memory_order_relaxed); }

// With the flag set the object deletes itself, so it must have come from new, and the caller must
// not touch it afterwards.
void OMEvent::consume() {
  if (deleteWhenConsumed_) {
    delete this;
  }
}

// Leaves the delete flag as it was, whereas OMReactiveTerminationEvent turns it off.
void OMEvent::setAsTerminationEvent() {
  setId(OMReactiveTerminationEventId);
  internalEvent_ = true;
}

OMStartBehaviorEvent::OMStartBehaviorEvent() : OMEvent(0, nullptr) {
  setId(startBehaviorId);
  setDeleteWhenConsumed(false);
}

OMEndThreadEvent::OMEndThreadEvent() : OMEvent(0, nullptr) {
  setId(endThreadId);
  setDeleteWhenConsumed(false);
}

OMNullEvent::OMNullEvent() : OMEvent(0, nullptr) { setId(nullEventId); }

OMCloseHandleEvent::OMCloseHandleEvent(void* handle) : OMEvent(0, nullptr), handle_(handle) {
  setId(closeHandleId);
}

OMReactiveTerminationEvent::OMReactiveTerminationEvent() : OMEvent(0, nullptr) {
  setId(reactiveTerminationId);
  setDeleteWhenConsumed(false);
}

evGetBusy::evGetBusy(std::int32_t amount, OMOSEventFlag* requester)
    : OMEvent(0, nullptr), amount_(amount), requester_(requester) {
  setId(getBusyId);
}
