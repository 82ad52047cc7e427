// Interoperability: a plain subscriber written on another DDS implementation
// (Cyclone DDS with a plain loopback-only configuration) receives Varnel's
// samples over RTPS. Both sides announce themselves on the standard multicast
// discovery group, so they match before the first samples are written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

using namespace std::chrono_literals;

namespace {

TEST(Interop, CycloneSubscriberReceivesVarnelsSamples) {
  setenv("CYCLONEDDS_URI", "file://" KIV_CYCLONEDDS_CONFIG, 1);
  ChildProcess subscriber(KIV_CYCLONE_SUBSCRIBER_PATH, {"10", "60"});
  ASSERT_TRUE(subscriber.started());
  std::string line;
  ASSERT_TRUE(subscriber.readLine(line, 20s));
  ASSERT_EQ(line, "ready");

  std::vector<std::string> received;
  const auto collect = [&] {
    std::string sample;
    while (subscriber.readLine(sample, 0ms)) received.push_back(sample);
  };
  ChildProcess varnel(KIV_VARNEL_PATH);
  ASSERT_TRUE(varnel.started());
  int lines = 0;
  while (lines < 20 && varnel.readLine(line, 20s, collect)) ++lines;
  EXPECT_EQ(lines, 20);
  // The last sample's way to the subscriber.
  varnel.collectFor(1500ms, collect);
  varnel.kill();
  subscriber.kill();

  // Samples written before the two sides were matched are not delivered;
  // with discovery at once that is the first one at most.
  EXPECT_GE(received.size(), 9u);
  for (const std::string& text : received) {
    std::istringstream in(text);
    double temperature = 0;
    double timestamp = 0;
    in >> temperature >> timestamp;
    EXPECT_EQ(temperature, 7.3) << text;
    EXPECT_EQ(timestamp, 2.0) << text;
  }
}

}  // namespace
