// Test items for the framework's pointer containers: small integers
// disguised as pointers, and a list's items read back as those integers.
#ifndef KIV_TESTS_SUPPORT_POINTER_ITEMS_H
#define KIV_TESTS_SUPPORT_POINTER_ITEMS_H

#include <cstdint>
#include <vector>

#include "om_list.h"

namespace kiv::test {

inline void* item(std::intptr_t n) { return reinterpret_cast<void*>(n); }
inline std::intptr_t number(void* p) { return reinterpret_cast<std::intptr_t>(p); }

inline std::vector<std::intptr_t> listed(const OMList<void*>& list) {
  std::vector<std::intptr_t> out;
  for (std::int32_t i = 0; i < list.getCount(); ++i) out.push_back(number(list.itemAtIndex(i)));
  return out;
}

}  // namespace kiv::test

#endif  // KIV_TESTS_SUPPORT_POINTER_ITEMS_H
