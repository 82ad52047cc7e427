// What listener callbacks saw, for tests: changed under one lock, with a
// wait for a condition on it.
#ifndef KIV_TESTS_SUPPORT_LISTENER_EVENTS_H
#define KIV_TESTS_SUPPORT_LISTENER_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kiv::test {

struct Events {
  std::mutex mutex;
  std::condition_variable changed;

  bool wait(const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, done);
  }
  // Notifies under the lock: a waiter that returns may end the test and
  // destroy this object, which must not happen while the notify runs.
  void update(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(mutex);
    change();
    changed.notify_all();
  }
};

}  // namespace kiv::test

#endif  // KIV_TESTS_SUPPORT_LISTENER_EVENTS_H
