// Small helpers shared by the layer's tests.
#ifndef KIV_PLATFORM_WIN32_TESTS_TEST_UTIL_H
#define KIV_PLATFORM_WIN32_TESTS_TEST_UTIL_H

#include <sys/syscall.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "eventually.h"
#include "objects.h"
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

using kiv::test::eventually;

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

// Whether thread `tid` of this process sleeps in the kernel on a futex word
// within [from, from + size). Read from /proc, so that the check orders
// nothing between the two threads (unlike a look at the layer's records).
inline bool sleepsOnFutexWithin(pid_t tid, const void* from, std::size_t size) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string word;
  if (!(in >> number >> word) || number != SYS_futex) return false;
  const auto address = static_cast<std::uintptr_t>(std::stoull(word, nullptr, 16));
  const auto start = reinterpret_cast<std::uintptr_t>(from);
  return address >= start && address < start + size;
}

}  // namespace kiv::win32::test

#endif  // KIV_PLATFORM_WIN32_TESTS_TEST_UTIL_H
