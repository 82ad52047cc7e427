// The guard's per-writer source times: whatever a writer's samples claim,
// those passed have times that rise strictly with their sequence numbers,
// which is what Fast DDS's reader history needs to keep them in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "guard/fastdds_sample_times.h"

namespace {

using kiv::fastdds::SampleTimes;
const SampleTimes::Writer writer{1, 2, 3};
const SampleTimes::Writer other{4, 5, 6};

TEST(SampleTimes, ASampleMustFitBetweenItsWritersNeighbours) {
  SampleTimes times(16, 4);
  ASSERT_TRUE(times.admit(writer, 2, 200));
  ASSERT_TRUE(times.admit(writer, 5, 500));
  struct Row {
    const char* name;
    std::int64_t sequence;
    std::int64_t time;
    bool passes;
  } rows[] = {
      {"the next number, later", 6, 600, true},
      {"the next number at the same time as the one before", 7, 600, false},
      {"the next number, earlier", 7, 100, false},
      {"a missing number between its neighbours", 3, 300, true},
      {"a missing number later than the one above it", 4, 550, false},
      {"a missing number as late as the one above it", 4, 500, false},
      {"a missing number earlier than the one below it", 4, 250, false},
      {"a number passed again at its time", 5, 500, true},
      {"a number passed again at another time", 5, 501, false},
      {"a number below all passed, earlier", 1, 100, true},
      {"another writer's number, any time", 3, 0, true},
  };
  for (const Row& r : rows) {
    const SampleTimes::Writer& w = r.time == 0 ? other : writer;
    EXPECT_EQ(times.admit(w, r.sequence, r.time), r.passes) << r.name;
  }
}

TEST(SampleTimes, BelowTheWindowOnlyTheHighestForgottenTimeIsKnown) {
  SampleTimes times(16, 2);
  ASSERT_TRUE(times.admit(writer, 10, 1000));
  ASSERT_TRUE(times.admit(writer, 20, 2000));
  ASSERT_TRUE(times.admit(writer, 30, 3000));  // forgets 10
  EXPECT_FALSE(times.admit(writer, 10, 1000)) << "a forgotten number";
  EXPECT_FALSE(times.admit(writer, 5, 500)) << "below the window";
  EXPECT_FALSE(times.admit(writer, 15, 900)) << "not after the highest forgotten time";
  EXPECT_TRUE(times.admit(writer, 15, 1500)) << "between the forgotten and the kept";
}

// Random claims of two writers, a small window: of each writer, the samples
// passed (a number once, at the time it first passed) have times that rise
// strictly with their numbers.
TEST(SampleTimes, PassedTimesRiseWithNumbers) {
  SampleTimes times(2, 8);
  std::mt19937 random(7);
  std::map<std::int64_t, std::int64_t> passed[2];
  for (int i = 0; i < 20000; ++i) {
    const int w = static_cast<int>(random() % 2);
    const std::int64_t sequence = 1 + static_cast<std::int64_t>(random() % 200);
    const std::int64_t time = static_cast<std::int64_t>(random() % 400);
    if (times.admit(w == 0 ? writer : other, sequence, time)) {
      const auto [at, fresh] = passed[w].emplace(sequence, time);
      ASSERT_TRUE(fresh || at->second == time) << "a number passed at two times";
    }
  }
  for (const auto& samples : passed) {
    ASSERT_GT(samples.size(), 10u);
    std::int64_t last = -1;
    for (const auto& [sequence, time] : samples) {
      EXPECT_LT(last, time) << "number " << sequence;
      last = time;
    }
  }
}

}  // namespace
