// Helpers shared by the thread and timer tests of the operating-system
// layer: the factory, a wait for a condition, and KIV_ASAN (with the leak
// checker's interface) when AddressSanitizer is on.
#ifndef KIV_FRAMEWORK_OS_TESTS_OS_TEST_SUPPORT_H
#define KIV_FRAMEWORK_OS_TESTS_OS_TEST_SUPPORT_H

#include <chrono>
#include <thread>

#include "OMOS.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ASAN 1
#endif
#endif
#ifdef KIV_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace ostest {

inline OMOSFactory& factory() { return *OMOSFactory::getInstance(); }

// True once `pred` holds; false if it still does not after `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ostest

#endif  // KIV_FRAMEWORK_OS_TESTS_OS_TEST_SUPPORT_H
