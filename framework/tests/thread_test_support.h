// Helpers shared by the thread, main-thread and thread-manager tests: a
// recording destination, events that count their deletion, and a thread
// that reports its end.
#ifndef KIV_FRAMEWORK_TESTS_THREAD_TEST_SUPPORT_H
#define KIV_FRAMEWORK_TESTS_THREAD_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "ikiv_reactive.h"
#include "nt_thread.h"
#include "om_event.h"
#include "om_thread.h"
#include "omos_event_generation_params.h"
#include "stub_reactive.h"
#include "win32_api.h"

namespace threadtest {

using namespace std::chrono_literals;

using kiv::test::eventually;

// An application event that counts how many of its kind were deleted.
class CountedEvent : public OMEvent {
 public:
  static std::atomic<int>& deleted() {
    static std::atomic<int> count{0};
    return count;
  }
  CountedEvent(std::int16_t id, IKivReactive* destination) : OMEvent(id, destination) {}
  ~CountedEvent() override { deleted().fetch_add(1); }
};

// A timeout as the loop sees it: identifier -2, cancelled or not.
class FakeTimeout : public CountedEvent {
 public:
  FakeTimeout(IKivReactive* destination, bool cancelled)
      : CountedEvent(OMTimeoutEventId, destination), cancelled_(cancelled) {}
  bool isCanceled() const override { return cancelled_; }

 private:
  bool cancelled_;
};

// A destination that records what it is handed and answers a set code.
class Recorder : public kiv::test::StubReactive {
 public:
  struct Handled {
    std::int16_t id;
    std::thread::id thread;
  };

  // Runs in handleEvent before the answer; may change it.
  std::function<int(IKivEvent*)> onEvent;
  int answer = OMReactiveConsumed;

  std::vector<Handled> handled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handled_;
  }
  std::vector<std::int16_t> ids() const {
    std::vector<std::int16_t> result;
    for (const Handled& h : handled()) result.push_back(h.id);
    return result;
  }
  std::size_t count() const { return handled().size(); }

  std::atomic<int> terminated{0};
  // Deleted counted events when terminate was called.
  std::atomic<int> deletedAtTerminate{-1};
  std::vector<IKivEvent*> sent;

  bool send(IKivEvent* event) override {
    sent.push_back(event);
    return true;
  }
  bool send(IKivEvent* event, const IKivEventGenerationParams&) override { return send(event); }
  void terminate() override {
    deletedAtTerminate = CountedEvent::deleted().load();
    terminated.fetch_add(1);
  }
  int handleEvent(IKivEvent* event) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handled_.push_back({event->getId(), std::this_thread::get_id()});
    }
    return onEvent ? onEvent(event) : answer;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Handled> handled_;
};

// A created thread that counts its deletion and its end.
class ProbeThread : public OMThread {
 public:
  static std::atomic<int>& destroyed() {
    static std::atomic<int> count{0};
    return count;
  }
  explicit ProbeThread(std::int32_t queueSize = 100, bool growable = true)
      : OMThread("probe", 0, 0, queueSize, growable) {}
  ~ProbeThread() override { destroyed().fetch_add(1); }
};

// Takes the handles that framework threads hand to the handle closer as they
// end themselves, so that a test can wait until those threads have really
// ended (not only deleted their objects).
class EndWatch {
 public:
  EndWatch() {
    current() = this;
    NTThread::setHandleCloserPost(&take);
  }
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;
  ~EndWatch() {
    NTThread::setHandleCloserPost(nullptr);
    current() = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (HANDLE handle : handles_) CloseHandle(handle);
  }

  int posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(handles_.size());
  }

  // True when `count` threads have posted their handles and ended.
  bool waitForEnds(int count) {
    if (!eventually([&] { return posted() >= count; })) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (HANDLE handle : handles_) {
      if (WaitForSingleObject(handle, 20000) != WAIT_OBJECT_0) return false;
    }
    return true;
  }

  std::vector<HANDLE> handles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_;
  }

 private:
  static EndWatch*& current() {
    static EndWatch* watch = nullptr;
    return watch;
  }
  static bool take(HANDLE handle) {
    EndWatch* watch = current();
    if (watch == nullptr) return false;
    std::lock_guard<std::mutex> lock(watch->mutex_);
    watch->handles_.push_back(handle);
    return true;
  }

  mutable std::mutex mutex_;
  std::vector<HANDLE> handles_;
};

inline bool post(OMThread& thread, OMEvent* event) {
  const OMOSEventGenerationParams params;
  return thread.postEvent(event, params);
}

}  // namespace threadtest

#endif  // KIV_FRAMEWORK_TESTS_THREAD_TEST_SUPPORT_H
