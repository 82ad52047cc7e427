// The guard's per-writer marks: no datagram makes a reader walk more than
// widest_walk numbers, nor skip numbers its writer never showed, and a
// writer whose history starts far on is still caught up to.
#include <gtest/gtest.h>

#include <cstdint>

#include "guard/fastdds_sequence_marks.h"

namespace {

using kiv::fastdds::SequenceMarks;
constexpr std::int64_t walk = SequenceMarks::widest_walk;
const SequenceMarks::Writer writer{1, 2, 3};
constexpr std::uint32_t reader = 0x00000107;

TEST(SequenceMarks, HeartbeatsMayNotSkipWhatTheWriterNeverShowed) {
  SequenceMarks marks;
  marks.sample(writer, 5);
  struct Row {
    const char* name;
    std::int64_t first;
    std::int64_t passed;  // 0: dropped
  } rows[] = {
      {"first at the writer's next sample: nothing declared lost", 6, 6},
      {"first beyond it", 7, 0},
      {"first 2^24", 1 << 24, 0},
      {"first back at 1", 1, 1},
  };
  std::uint32_t count = 1;
  for (const Row& r : rows) {
    EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, reader, r.first, count++), r.passed)
        << r.name;
  }
}

TEST(SequenceMarks, AWriterFarOnIsCaughtUpToInStepsOfOneWalk) {
  SequenceMarks marks;
  const std::int64_t oldest = 4 * walk + 10;  // a long-running writer's history
  marks.sample(writer, oldest + 3);
  std::uint32_t count = 1;
  std::int64_t reached = 0;
  for (int step = 1; step <= 4; ++step) {
    reached = marks.heartbeat(marks.begin_datagram(), writer, reader, oldest, count++);
    EXPECT_EQ(reached, step * walk + 1) << step;
  }
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, reader, oldest, count++), oldest);
  // Two HEARTBEATs in one datagram walk no further than one.
  SequenceMarks other;
  other.sample(writer, oldest + 3);
  const std::uint64_t datagram = other.begin_datagram();
  EXPECT_EQ(other.heartbeat(datagram, writer, reader, oldest, 1), walk + 1);
  EXPECT_EQ(other.heartbeat(datagram, writer, reader, oldest, 2), walk + 1);
  EXPECT_EQ(other.heartbeat(datagram, writer, 0, oldest, 3), walk + 1);
}

// A count below one passed is dropped; the highest count passed again (the
// writer's HEARTBEAT on its way to another participant of the process) goes
// on, held to the same limit, and moves no mark.
TEST(SequenceMarks, HeartbeatCountsMayNotFallAndARepeatMovesNoMark) {
  SequenceMarks marks;
  marks.sample(writer, 10);
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, reader, 1, 7), 1);
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, reader, 1, 7), 1);
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, 0, 1, 6), 0);
  // Fast DDS counts per reader: another reader has not seen 7.
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, 0x207, 1, 5), 1);
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, 0, 1, 7), 1);
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, 0, 1, 8), 1);
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, reader, 1, 7), 0);
  EXPECT_EQ(marks.heartbeat(marks.begin_datagram(), writer, reader, 1, 0), 0);

  SequenceMarks far;
  far.sample(writer, 3 * walk);
  EXPECT_EQ(far.heartbeat(far.begin_datagram(), writer, reader, 3 * walk, 1), walk + 1);
  // The repeat is held to the limit from where the first left the reader;
  // had it moved the mark, the next count would reach 3 * walk.
  EXPECT_EQ(far.heartbeat(far.begin_datagram(), writer, reader, 3 * walk, 1), 2 * walk + 1);
  EXPECT_EQ(far.heartbeat(far.begin_datagram(), writer, reader, 3 * walk, 2), 2 * walk + 1);
}

TEST(SequenceMarks, GapsStayWithinOneWalkAndWhatTheWriterShowed) {
  struct Row {
    const char* name;
    std::int64_t shown;
    std::int64_t start, base, last;
    bool passed;
  } rows[] = {
      {"numbers the writer showed", 20, 3, 10, 9, true},
      {"with a bitmap up to what it showed", 20, 3, 10, 20, true},
      {"a bitmap beyond", 20, 3, 10, 21, false},
      {"up to the next sample", 20, 3, 22, 21, false},
      {"wider than one walk", 2 * walk, 1, walk + 2, walk + 1, false},
      {"one walk wide", 2 * walk, 1, walk + 1, walk, true},
      {"2^24 far", 20, 3, 1 << 24, (1 << 24) - 1, false},
  };
  for (const Row& r : rows) {
    SequenceMarks marks;
    marks.sample(writer, r.shown);
    EXPECT_EQ(marks.gap(marks.begin_datagram(), writer, reader, r.start, r.base, r.last), r.passed)
        << r.name;
  }
  // A contiguous GAP moves the reader on: the next may start from there.
  SequenceMarks marks;
  marks.sample(writer, 3 * walk);
  EXPECT_TRUE(marks.gap(marks.begin_datagram(), writer, reader, 1, walk + 1, walk));
  EXPECT_TRUE(marks.gap(marks.begin_datagram(), writer, reader, walk + 1, 2 * walk + 1, 2 * walk));
  EXPECT_FALSE(marks.gap(marks.begin_datagram(), writer, reader, 1, 3 * walk + 1, 3 * walk));
}

}  // namespace
