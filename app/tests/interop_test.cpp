// Interoperability: a plain subscriber written on another DDS implementation
// (Cyclone DDS with a plain loopback-only configuration) receives Varnel's
// samples over RTPS. Both sides announce themselves on the standard multicast
// discovery group and usually match before the first sample is written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "delivery_count.h"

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
  ChildProcess varnel(KIV_VARNEL_PATH);
  ASSERT_TRUE(varnel.started());
  DeliveryCount count(varnel);
  const auto collect = [&] {
    std::string sample;
    while (subscriber.readLine(sample, 0ms)) received.push_back(sample);
    count.received(received.size());
  };
  int lines = 0;
  while (lines < 20 && varnel.readLine(line, 20s, collect)) {
    count.line(line);
    ++lines;
  }
  EXPECT_EQ(lines, 20);
  // The last sample's way to the subscriber: it has come once the
  // subscriber has printed the last sample it must have.
  const auto complete = [&] {
    return count.matched() && static_cast<int>(received.size()) >= count.mustArrive();
  };
  for (int i = 0; i < 200 && !complete(); ++i) varnel.collectFor(100ms, collect);
  varnel.kill();
  subscriber.kill();

  // Samples written before the two sides were matched are not delivered;
  // every one written after the first that arrived is.
  ASSERT_TRUE(count.matched()) << "no sample arrived";
  EXPECT_GE(static_cast<int>(received.size()), count.mustArrive());
  EXPECT_LE(received.size(), 10u);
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
