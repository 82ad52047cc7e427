#include "om_main_thread.h"

#include <new>

#include "om_framework.h"
#include "om_thread_manager.h"

OMMainThread::OMMainThread() : OMThread(true) {}

OMMainThread::~OMMainThread() = default;

// Never destroyed: after start(true) its loop may still run while the
// statics go at exit (a process that ends without cleanUp).
OMMainThread& OMMainThread::instance() {
  alignas(OMMainThread) static unsigned char storage[sizeof(OMMainThread)];
  static OMMainThread* const mainThread = ::new (storage) OMMainThread;
  return *mainThread;
}

OMThread* OMMainThread::getMainThread(bool create) {
  if (OMThread* registered = OMFramework::getRegisteredMainThread()) {
    return registered;
  }
  if (!create) {
    return nullptr;
  }
  OMMainThread& mainThread = instance();
  OMFramework::registerMainThread(&mainThread);
  mainThread.revive();
  if (OMFramework::mainThreadAffinityMask != 0) {
    mainThread.setAffinity(OMFramework::mainThreadAffinityMask);
  }
  return &mainThread;
}

void OMMainThread::setStackSize(std::int32_t stackSize) {
  OMFramework::mainThreadStackSize = stackSize;
}

// A cleaned-up object (no OS thread, not registered) is set up again, also
// when it was cleaned up without being stopped first: otherwise it would be
// left without a thread and a queue to dispatch from.
void OMMainThread::revive() {
  OMThreadManager* manager = OMThreadManager::getInstance();
  if (getOSThread() == nullptr && (manager == nullptr || !manager->contains(this))) {
    reinit(true, nullptr, OMFramework::defaultStackSize, OMFramework::defaultEventQueueSize, true);
  }
}

void OMMainThread::start(bool inNewThread) {
  if (!inNewThread) {
    runEventLoop();
    return;
  }
  OMOSThread* const old = getOSThread();
  OMOSThread* const created = OMOSFactory::getInstance()->createThread(
      &OMThread::threadProcedure, this, "mainThread", OMFramework::mainThreadStackSize);
  setOSThread(created);
  setWrapping(false);
  if (created != nullptr && OMFramework::mainThreadAffinityMask != 0) {
    created->setAffinity(OMFramework::mainThreadAffinityMask);
  }
  delete old;
  if (OMOSThread* osThread = getOSThread()) {
    osThread->start();
  }
}

void OMMainThread::endThread() { cleanUp(); }
