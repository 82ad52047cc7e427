// Varnel and Korbin end to end over real Fast DDS: each program's console
// lines, and the samples that a subscriber in the test's own participant
// receives from it. The programs never end by themselves; each test stops its
// program after the ten samples and the pause that follows them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "delivery_count.h"
#include "topic_reader.h"

using namespace std::chrono_literals;

namespace {

struct Program {
  const char* path;
  const char* banner;  // null: none
  const char* sampleLine;
  double temperature;
  double timestamp;
  unsigned char keyHashFirstBytes[2];  // big-endian timestamp; the rest is 0
  std::vector<std::string> args;
};

const Program varnel{KIV_VARNEL_PATH, nullptr, "Time: 2\t Temperature: 7.3", 7.3, 2.0,
                     {0x40, 0x00},    {}};
// Korbin is also given arguments, which it ignores.
const Program korbin{KIV_KORBIN_PATH,
                     "Publishing...",
                     "Time: 1\t Temperature: 5.3",
                     5.3,
                     1.0,
                     {0x3f, 0xf0},
                     {"--ignored", "domain=7", ""}};

// How long one line may take: the participant's start, or one write and the
// one-second pause before it (generous for sanitizer builds).
constexpr auto lineLimit = 20s;

void runProgram(const Program& program) {
  TopicReader reader;
  ASSERT_TRUE(reader.ready());

  ChildProcess child(program.path, program.args);
  ASSERT_TRUE(child.started());
  DeliveryCount count(child);
  const auto idle = [&] {
    reader.takeAvailable();
    count.received(reader.samples.size());
  };

  std::vector<std::string> expected;
  if (program.banner != nullptr) expected.push_back(program.banner);
  for (int i = 0; i < 10; ++i) {
    expected.push_back("ReturnCode: 0");
    expected.push_back(program.sampleLine);
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::string line;
    ASSERT_TRUE(child.readLine(line, lineLimit, idle)) << "no line " << i << " in time";
    count.line(line);
    EXPECT_EQ(line, expected[i]) << "line " << i;
  }

  // After the last sample's lines comes its one-second pause, then the
  // event loop: nothing more is printed and the program keeps running,
  // blocked rather than busy (well under half a processor).
  const long cpuBefore = child.cpuTicks();
  const std::string more = child.collectFor(4s, idle);
  const long cpuAfter = child.cpuTicks();
  EXPECT_EQ(more, "");
  EXPECT_TRUE(child.running()) << "wait status " << child.exitStatus();
  ASSERT_GE(cpuBefore, 0);
  EXPECT_LT(cpuAfter - cpuBefore, 2 * sysconf(_SC_CLK_TCK));
  child.kill();

  // Samples written before the subscriber was matched are not delivered;
  // the rest arrive, all the program's one instance keyed by the timestamp.
  idle();
  ASSERT_TRUE(count.matched()) << "no sample arrived";
  EXPECT_GE(reader.samples.size(), static_cast<std::size_t>(count.mustArrive()));
  EXPECT_LE(reader.samples.size(), 10u);
  for (std::size_t i = 0; i < reader.samples.size(); ++i) {
    EXPECT_EQ(reader.samples[i].temperature, program.temperature);
    EXPECT_EQ(reader.samples[i].timestamp, program.timestamp);
    const DDS_InstanceHandle_t& handle = reader.instances[i];
    EXPECT_EQ(handle.value[0], program.keyHashFirstBytes[0]);
    EXPECT_EQ(handle.value[1], program.keyHashFirstBytes[1]);
    for (int b = 2; b < 16; ++b) EXPECT_EQ(handle.value[b], 0) << "key hash byte " << b;
  }
}

TEST(Programs, VarnelPrintsAndPublishesItsTenSamplesThenWaits) { runProgram(varnel); }

TEST(Programs, KorbinPrintsItsBannerOnceThenPublishesItsTenSamplesThenWaits) { runProgram(korbin); }

}  // namespace
