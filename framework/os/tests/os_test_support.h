// Helpers shared by the thread and timer tests of the operating-system
// layer: the factory, a wait for a condition, and KIV_ASAN (with the leak
// checker's interface) when AddressSanitizer is on.
#ifndef KIV_FRAMEWORK_OS_TESTS_OS_TEST_SUPPORT_H
#define KIV_FRAMEWORK_OS_TESTS_OS_TEST_SUPPORT_H

#include "eventually.h"
#include "omos.h"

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

using kiv::test::eventually;

}  // namespace ostest

#endif  // KIV_FRAMEWORK_OS_TESTS_OS_TEST_SUPPORT_H
