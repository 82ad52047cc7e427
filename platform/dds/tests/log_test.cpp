// Logger and print facility: format, gating by verbosity and category, cut
// at 1024 characters.
#include <gtest/gtest.h>

#include <string>

#include "dds_log.h"

namespace {

// Captures standard output and compares it with the exact text the logger and the print calls
// should produce. Verbosity and category mask are shared by the whole process, so the fixture puts
// the defaults back after each test. The test of the defaults depends on that when it runs after
// others.
struct LogFixture : ::testing::Test {
  void TearDown() override {
    DDSLog_setVerbosity(NDDS_CONFIG_LOG_VERBOSITY_ERROR);
    DDSLog_setCategoryMask(DDS_LOG_CATEGORY_MASK_DEFAULT);
  }
};

TEST_F(LogFixture, DefaultsPrintErrorsButNotLocalStatus) {
  EXPECT_EQ(DDSLog_getVerbosity(), NDDS_CONFIG_LOG_VERBOSITY_ERROR);
  EXPECT_EQ(DDSLog_getCategoryMask(), 0x00ffffffu);
  ::testing::internal::CaptureStdout();
  // The error passes both gates and comes out as context, colon and formatted text. The status
  // message after it is above the ERROR verbosity, so it adds nothing to the captured output.
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT,
             "TTypeSupport::register_type", "ERROR: Bad parameter: %s\n", "participant");
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_STATUS_LOCAL, DDS_LOG_CATEGORY_SEQUENCE, "ctx",
             "memory allocation: original %d, new %d\n", 2, 10);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "TTypeSupport::register_type:ERROR: Bad parameter: participant\n");
}

// A message is printed when its level is within the verbosity and its category bit is set in the
// mask; failing either one silences it.
TEST_F(LogFixture, SilentWhenVerbosityOrCategoryIsOff) {
  struct Case {
    KivLogVerbosity verbosity;
    DDS_UnsignedLong mask;
    KivLogVerbosity level;
    DDS_UnsignedLong category;
    bool printed;
  };
  // Mask 0x00ffffef lacks just the bit 0x10, and 0x01000000 lies outside the default mask. WARNING
  // does not reach local status messages, whereas STATUS_ALL still includes errors.
  const Case cases[] = {
      {NDDS_CONFIG_LOG_VERBOSITY_SILENT, 0x00ffffff, NDDS_CONFIG_LOG_VERBOSITY_ERROR, 0x10, false},
      {NDDS_CONFIG_LOG_VERBOSITY_ERROR, 0x00ffffef, NDDS_CONFIG_LOG_VERBOSITY_ERROR, 0x10, false},
      {NDDS_CONFIG_LOG_VERBOSITY_ERROR, 0x00ffffff, NDDS_CONFIG_LOG_VERBOSITY_ERROR, 0x01000000,
       false},
      {NDDS_CONFIG_LOG_VERBOSITY_WARNING, 0x1, NDDS_CONFIG_LOG_VERBOSITY_STATUS_LOCAL, 0x1, false},
      {NDDS_CONFIG_LOG_VERBOSITY_STATUS_LOCAL, 0x1, NDDS_CONFIG_LOG_VERBOSITY_STATUS_LOCAL, 0x1,
       true},
      {NDDS_CONFIG_LOG_VERBOSITY_STATUS_ALL, 0x10, NDDS_CONFIG_LOG_VERBOSITY_ERROR, 0x10, true},
  };
  for (const Case& c : cases) {
    DDSLog_setVerbosity(c.verbosity);
    DDSLog_setCategoryMask(c.mask);
    ::testing::internal::CaptureStdout();
    DDSLog_log(c.level, c.category, "ctx", "msg %d\n", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed ? "ctx:msg 1\n" : "")
        << c.verbosity << " " << c.mask << " " << c.level << " " << c.category;
  }
}

// The cut applies to the formatted text: the "c:" prefix comes on top of the 1024 characters.
// Nothing is added after a cut, so the outputs of both calls follow each other directly.
TEST_F(LogFixture, MessagesAreCutAt1024Characters) {
  const std::string longText(3000, 'x');
  ::testing::internal::CaptureStdout();
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, 0x1, "c", "%s", longText.c_str());
  DDSLog_print("%s", longText.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "c:" + std::string(1024, 'x') + std::string(1024, 'x'));
}

TEST_F(LogFixture, PrintFacilityIndentsAndFormatsDoubles) {
  const DDS_Double value = 7.3;
  ::testing::internal::CaptureStdout();
  // Each indent level is three spaces, so 2 gives six. Zero and negative levels print nothing.
  DDSLog_printIndent(2);
  DDSLog_print("%s:\n", "x");
  DDSLog_printIndent(0);
  DDSLog_printIndent(-3);
  // The double is passed by address and printed with six decimals, after its indent, name and
  // colon.
  DDSLog_printDouble(&value, "temperature", 1);
  DDSLog_printDouble(&value, "t", 0);
  // Printing ignores the logger's settings.
  DDSLog_setVerbosity(NDDS_CONFIG_LOG_VERBOSITY_SILENT);
  DDSLog_print("still\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "      x:\n   temperature: 7.300000\nt: 7.300000\nstill\n");
}

}  // namespace
