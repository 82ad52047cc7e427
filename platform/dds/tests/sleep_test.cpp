// Utility sleep blocks for the duration it is given.
#include <gtest/gtest.h>

#include <chrono>

#include "dds_sleep.h"

namespace {

TEST(UtilitySleep, BlocksAtLeastTheDuration) {
  const auto start = std::chrono::steady_clock::now();
  KivUtility::sleep(DDS_Duration_t{0, 20000000});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// A negative duration does not sleep. Each case here, taken as unsigned or
// by its magnitude, would sleep minutes at least: the bound tells those from
// a return at once on any machine, however loaded.
TEST(UtilitySleep, NegativeDurationDoesNotSleep) {
  for (const DDS_Duration_t duration : {DDS_Duration_t{-120, 0}, DDS_Duration_t{-3600, 999999999},
                                        DDS_Duration_t{-2147483647 - 1, 0}}) {
    const auto start = std::chrono::steady_clock::now();
    KivUtility::sleep(duration);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1)) << duration.sec;
  }
}

}  // namespace
