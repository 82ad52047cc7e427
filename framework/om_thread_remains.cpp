#include "om_thread_remains.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "om_event.h"
#include "om_framework.h"
#include "om_thread.h"
#include "omos.h"

namespace {

// One thread watches every thread given up on and runs what is due once it
// has ended. It is joined when the statics are destroyed at exit; remains of
// threads that have not ended by then are left to the process's end.
class RemainsWatcher {
 public:
  static RemainsWatcher& instance() {
    static RemainsWatcher watcher;
    return watcher;
  }

  RemainsWatcher(const RemainsWatcher&) = delete;
  RemainsWatcher& operator=(const RemainsWatcher&) = delete;

  ~RemainsWatcher() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void add(void* handle, std::function<void()> then) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(Entry{handle, std::move(then)});
      if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
      }
    }
    wake_.notify_all();
  }

 private:
  struct Entry {
    void* handle;
    std::function<void()> then;
  };

  // The layer has no wait on several threads at once: the ended ones are
  // looked for every pollPeriod while there are any.
  static constexpr std::chrono::milliseconds pollPeriod{10};

  RemainsWatcher() = default;

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (!OMOSFactory::getInstance()->waitForThread(entry->handle, 0)) {
          ++entry;
          continue;
        }
        std::function<void()> then = std::move(entry->then);
        entry = entries_.erase(entry);
        // Entries added meanwhile go to the end: the iterator stays valid.
        lock.unlock();
        then();
        lock.lock();
      }
      if (stopping_) {
        return;
      }
      if (entries_.empty()) {
        wake_.wait(lock);
      } else {
        wake_.wait_for(lock, pollPeriod);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Entry> entries_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void OMThreadRemains::sayGivenUp() {
  OMFramework::printError("A thread could not be ended in time: its object goes when it ends\n");
}

void OMThreadRemains::endOnceEnded(OMThread* thread) {
  void* handle = nullptr;
  thread->getOSThreadHandle(handle);
  // The handle stays valid: the OS thread object that owns it goes only
  // with endThread.
  RemainsWatcher::instance().add(handle, [thread] { thread->endThread(); });
}

OMThreadRemains* OMThreadRemains::keepUntilEnded(void* storage, OMOSThread* osThread,
                                                 OMOSMutex* mutex, OMEvent* const* dispatching) {
  auto* remains = new OMThreadRemains(storage, osThread, mutex, dispatching);
  void* handle = nullptr;
  osThread->getHandle(handle);
  RemainsWatcher::instance().add(handle, [remains] { remains->threadEnded(); });
  return remains;
}

void OMThreadRemains::threadEnded() {
  // Terminated inside its handler, the thread never handed its event back.
  OMEvent* const event = *dispatching_;
  if (event != nullptr && !event->hasId(OMEndThreadEventId) &&
      !event->hasId(OMReactiveTerminationEventId)) {
    event->consume();
  }
  // Ended: terminating it again returns at once, and its handle is closed.
  osThread_->setEndOnDestroy(true);
  delete osThread_;
  delete mutex_;
  release();
}

void OMThreadRemains::release() {
  if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ::operator delete(storage_);
    delete this;
  }
}
