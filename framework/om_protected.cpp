/*
 * Creates and deletes the one mutex an object owns; repeating either step changes nothing.
 */
#include "om_protected.h"

#include "omos.h"

OMProtected::OMProtected() { createMutex(); }

OMProtected::OMProtected(bool createNow) {
  if (createNow) {
    createMutex();
  }
}

// The copy gets its own mutex; sharing the pointer would delete it twice.
OMProtected::OMProtected(const OMProtected& other) {
  if (other.mutex_ != nullptr) {
    createMutex();
  }
}

OMProtected::~OMProtected() { deleteMutex(); }

void OMProtected::createMutex() {
  if (mutex_ == nullptr) {
    mutex_ = OMOSFactory::getInstance()->createMutex();
  }
}

void OMProtected::deleteMutex() {
  if (mutex_ != nullptr) {
    delete mutex_;
    mutex_ = nullptr;
  }
}
