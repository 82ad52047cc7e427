// Waiting in tests for what another thread or process brings about.
#ifndef KIV_TESTS_SUPPORT_EVENTUALLY_H
#define KIV_TESTS_SUPPORT_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace kiv::test {

// Polls until `pred` holds or a generous `limit` passes; returns pred().
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kiv::test

#endif  // KIV_TESTS_SUPPORT_EVENTUALLY_H
