// Test main for every test that starts a DDS participant: unless the caller
// chose a profile of their own, participants use the project's loopback
// profile, so no test sends DDS traffic off the machine.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("FASTRTPS_DEFAULT_PROFILES_FILE", KIV_LOOPBACK_PROFILE, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
