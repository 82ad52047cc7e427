#include "om_thread_manager.h"

#include <atomic>

#include "ikiv_reactive.h"
#include "om_core.h"
#include "om_event.h"
#include "om_framework.h"
#include "om_main_thread.h"
#include "om_thread.h"
#include "om_thread_remains.h"
#include "omos.h"
#include "omos_event_generation_params.h"

namespace {

std::atomic<bool> managerDestroyed{false};
std::atomic<const OMThreadManager*> singleton{nullptr};

// Built before main, so that it outlives the thread manager, whose
// destructor deletes the cores in it.
OMThreadManager::CoreMap& coreMapAtStartUp = OMThreadManager::getCoreMap();

}  // namespace

// At exit: what the process-wide manager's destructor would do (the cores
// go, the registry is emptied), without destroying the manager itself.
class OMThreadManager::ExitCleanUp {
 public:
  explicit ExitCleanUp(OMThreadManager* manager) : manager_(manager) {}
  ExitCleanUp(const ExitCleanUp&) = delete;
  ExitCleanUp& operator=(const ExitCleanUp&) = delete;
  ~ExitCleanUp() { manager_->closeDown(); }

 private:
  OMThreadManager* const manager_;
};

// Never destroyed: a framework thread may still unregister itself, under the
// registry's guard, while the statics are destroyed at exit.
OMThreadManager* OMThreadManager::getInstance() {
  static OMThreadManager* const manager = new OMThreadManager;
  static const bool recorded = (singleton.store(manager, std::memory_order_release), true);
  static_cast<void>(recorded);
  static const ExitCleanUp exitCleanUp(manager);
  return managerDestroyed.load(std::memory_order_acquire) ? nullptr : manager;
}

OMThreadManager::CoreMap& OMThreadManager::getCoreMap() {
  static CoreMap coreMap;
  return coreMap;
}

OMThreadManager::OMThreadManager() {
  // The core map must exist before the manager so that it is destroyed after it.
  static_cast<void>(getCoreMap());
  static_cast<void>(coreMapAtStartUp);
}

OMThreadManager::~OMThreadManager() { closeDown(); }

// The cores go first, while the registry and its guard still exist: each
// core's thread unregisters itself when it is destroyed.
void OMThreadManager::closeDown() {
  CoreMap& coreMap = getCoreMap();
  for (;;) {
    OMPosition position = 0;
    coreMap.firstPosition(position);
    while (position != 0 && coreMap.valueAt(position) == nullptr) {
      coreMap.nextPosition(position);
    }
    if (position == 0) {
      break;
    }
    OMCore* core = coreMap.valueAt(position);
    coreMap.removeItem(reinterpret_cast<CoreMap::Item*>(position));
    delete core;
  }
  coreMap.clear();
  // Emptied under the guard: the threads unregistered themselves under it.
  removeAll();
  if (this == singleton.load(std::memory_order_acquire)) {
    managerDestroyed.store(true, std::memory_order_release);
  }
}

void OMThreadManager::registerThread(OMThread* thread) {
  if (thread == nullptr) {
    return;
  }
  const OMResourceGuard<OMProtected> lock(getGuard());
  if (!registry_.contains(thread)) {
    registry_.append(thread);
  }
}

void OMThreadManager::unregisterThread(OMThread* thread) {
  const OMResourceGuard<OMProtected> lock(getGuard());
  registry_.remove(thread);
}

// Locked, like every other read and change of the registry: threads register
// and unregister themselves from their own threads at any time.
bool OMThreadManager::contains(OMThread* thread) const {
  const OMResourceGuard<OMProtected> lock(guard_);
  return registry_.contains(thread);
}

void OMThreadManager::removeAll() {
  const OMResourceGuard<OMProtected> lock(getGuard());
  registry_.removeAll();
}

OMContainerIterator<OMThread*> OMThreadManager::getIterator() const {
  return OMContainerIterator<OMThread*>(registry_);
}

OMThread* OMThreadManager::destroyAll() {
  OMFramework::setShuttingDown(true);
  OMThread* result = nullptr;
  OMThread* const mainThread = OMMainThread::getMainThread(false);
  const std::uint32_t callerId = OMOSFactory::getInstance()->getCurrentThreadId();
  for (;;) {
    OMThread* thread = nullptr;
    bool toEnd = false;
    {
      // Under the guard: a thread whose loop ends meanwhile and deletes
      // itself cannot get past its unregistration, which comes before its
      // destructor, so it is whole while it is looked at and claimed here.
      // Its flag is read directly, without a virtual call.
      const OMResourceGuard<OMProtected> lock(getGuard());
      if (registry_.isEmpty()) {
        break;
      }
      thread = registry_.itemAtIndex(0);
      registry_.removeFirst();
      if (thread != nullptr && thread->OMThread::isDeleteOnEnd() && thread != mainThread) {
        if (thread->getOSThreadId() == callerId) {
          result = thread;
        } else {
          // False: its loop has ended and it deletes itself.
          toEnd = thread->takeOverEnd();
        }
      }
    }
    // The OS thread ends first and the object goes only once it has: a
    // thread still busy in a handler past the termination's wait would use
    // the object still, so it is deleted only once its OS thread has ended
    // (the termination request stands: its next wait point ends it).
    if (toEnd) {
      if (thread->endOSThreadFromOutside()) {
        thread->endThread();
      } else {
        OMThreadRemains::sayGivenUp();
        OMThreadRemains::endOnceEnded(thread);
      }
    }
  }
  return result;
}

// The threads are selected and stopped under the guard: a thread that ends
// meanwhile cannot get past its unregistration, so it is still whole while
// its handle is read and its end-thread event posted.
OMThread* OMThreadManager::endAllExcept(OMThread* keep) {
  OMFramework::setShuttingDown(true);
  OMThread* result = nullptr;
  OMThread* const mainThread = OMMainThread::getMainThread(false);
  OMOSFactory* const factory = OMOSFactory::getInstance();
  const std::uint32_t callerId = factory->getCurrentThreadId();
  OMList<void*> handles;
  {
    const OMResourceGuard<OMProtected> lock(getGuard());
    OMContainerIterator<OMThread*> iterator(registry_);
    for (std::int32_t i = registry_.getCount(); i > 0; --i, iterator.advance()) {
      OMThread* const thread = iterator.value();
      if (thread == nullptr || !thread->OMThread::isDeleteOnEnd() || thread == mainThread ||
          thread == keep) {
        continue;
      }
      if (thread->getOSThreadId() == callerId) {
        result = thread;  // the caller cannot wait for its own end
        continue;
      }
      void* handle = nullptr;
      thread->getOSThreadHandle(handle);
      handles.append(handle);
      thread->stopDispatching();
    }
  }
  // Null handles stand in the list too, so it is walked by count.
  OMContainerIterator<void*> handle(handles);
  for (std::int32_t i = handles.getCount(); i > 0; --i, handle.advance()) {
    factory->waitForThread(handle.value(), 1000);
  }
  if (mainThread != nullptr && mainThread != keep && mainThread != result) {
    void* mainHandle = nullptr;
    mainThread->getOSThreadHandle(mainHandle);
    mainThread->stopDispatching();
    if (mainThread->getOSThreadId() != callerId) {
      factory->waitForThread(mainHandle, 1000);
    }
  }
  return result;
}

void OMThreadManager::notifyReactive(IKivReactive* reactive) {
  static OMEvent& notice = []() -> OMEvent& {
    static OMEvent event(OMThreadManagerNoticeEventId, nullptr);
    event.setInternalEvent(true);
    event.setDeleteWhenConsumed(false);
    return event;
  }();
  if (reactive != nullptr) {
    const OMOSEventGenerationParams params(false);
    reactive->send(&notice, params);
  }
}

void OMThreadManager::addCore(unsigned long int affinityMask, OMCore* core) {
  getCoreMap().insert(affinityMask, core);
}

OMCore* OMThreadManager::findCore(unsigned long int affinityMask) {
  return getCoreMap().lookUp(affinityMask);
}
