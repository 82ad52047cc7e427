// Test main for every test that starts a DDS participant: unless the caller
// chose a profile of their own, participants use the project's loopback
// profile, so no test sends DDS traffic off the machine.
#include <gtest/gtest.h>

#include <cstdlib>

// Fast DDS 2.9.1 deletes some of its own objects through a base of another
// size (its statistics reader wrapper); AddressSanitizer would stop every
// test that deletes a participant. The check stays on for everything else.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

int main(int argc, char** argv) {
  setenv("FASTRTPS_DEFAULT_PROFILES_FILE", KIV_LOOPBACK_PROFILE, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
