// Small helpers shared by the layer's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "src/objects.h"
#include "win32_api.h"

namespace kiv::win32::test {

// Runs a std::function as a layer thread procedure.
struct Job {
  std::function<unsigned()> body;
  static unsigned WINAPI run(void* p) { return static_cast<Job*>(p)->body(); }
};

inline HANDLE startThread(Job& job, unsigned flags = 0, unsigned* id = nullptr) {
  unsigned tid = 0;
  auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Job::run, &job, flags, &tid));
  if (id != nullptr) *id = tid;
  return h;
}

// Polls until pred holds or a generous limit passes; returns pred().
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the layer thread behind h has committed to block in one of the
// layer's wait points (it may not be asleep yet, but it cannot go elsewhere).
inline bool isWaiting(HANDLE thread) {
  Ref<Thread> t = lookupAs<Thread>(thread, Kind::kThread);
  if (!t) return false;
  Lock lock(t->mu);
  return t->waitingOn != nullptr;
}

// Threads blocked on the event, semaphore or thread behind h.
inline int waitersOn(HANDLE h) {
  Ref<Object> o = lookupHandle(h);
  if (!o) return 0;
  switch (o->kind()) {
    case Kind::kEvent:
    case Kind::kSemaphore:
    case Kind::kThread:
      return static_cast<Waitable*>(o.get())->waiters.load();
    default:
      return 0;
  }
}

}  // namespace kiv::win32::test
