// Utility sleep blocks for the duration it is given.
#include <gtest/gtest.h>

#include <chrono>

#include "dds_sleep.h"

namespace {

TEST(UtilitySleep, BlocksAtLeastTheDuration) {
  const auto start = std::chrono::steady_clock::now();
  KivUtility::sleep(DDS_Duration_t{0, 20000000});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  KivUtility::sleep(DDS_Duration_t{-1, 0});  // returns at once
}

}  // namespace
