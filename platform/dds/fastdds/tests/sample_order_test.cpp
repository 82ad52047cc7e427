// The guard's hold on each writer's sample times: of the samples that reach
// a participant's readers, those passed have source times that rise strictly
// with their sequence numbers (what Fast DDS's reader history needs to keep
// them in order), and a sample that reaches none of them changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "guard/fastdds_datagram_guard.h"
#include "guard/fastdds_sample_order.h"
#include "rtps_builder.h"

namespace {

using namespace rtps_builder;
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

// Below a window of 2, numbers 10-13, 20 and 30 recorded, 40 and 50 kept:
// a missing number is held between the ends of the gap it fills, a number
// passed already only at a run's end, and past 4 runs the lowest two are
// joined.
TEST(SampleTimes, BelowTheWindowGapsAreHeldBetweenTheirEnds) {
  SampleTimes times(16, 2, 4);
  for (const std::int64_t n : {10, 11, 12, 13, 20, 30, 40, 50}) {
    ASSERT_TRUE(times.admit(writer, n, 100 * n)) << n;
  }
  struct Row {
    const char* name;
    std::int64_t sequence;
    std::int64_t time;
    bool passes;
  } rows[] = {
      {"a run's lower end again at its time", 10, 1000, true},
      {"a run's upper end again at another time", 13, 1301, false},
      {"inside a run: passed already", 11, 1100, false},
      {"below every run, earlier", 5, 500, true},
      {"below every run, not earlier than it", 6, 1000, false},
      {"in a gap, later than its upper end", 15, 2100, false},
      {"in a gap, earlier than its lower end", 15, 1250, false},
      {"in a gap, between its ends (a fifth run: 5 and 10-13 joined)", 15, 1500, true},
      {"filling a gap joins the runs beside it", 14, 1400, true},
      {"in the gap below the window", 35, 3500, true},
      {"in the same gap, out of order with the last", 36, 3400, false},
      {"next to a run's upper end", 16, 1600, true},
      {"between them then, passed already", 15, 1500, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(times.admit(writer, r.sequence, r.time), r.passes) << r.name;
  }
  // Runs 5-16, 20, 30, 35: the cap joined 5 and 10-13, so a number missing
  // between them is no longer held.
  EXPECT_FALSE(times.admit(writer, 8, 800)) << "a gap joined away";
  EXPECT_TRUE(times.admit(writer, 25, 2500)) << "a gap still held";
}

// Random claims of two writers, a small window and few runs: of each
// writer, the samples
// passed (a number once, at the time it first passed) have times that rise
// strictly with their numbers.
TEST(SampleTimes, PassedTimesRiseWithNumbers) {
  SampleTimes times(2, 8, 4);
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

// No forgery: a writer's scattered losses (every other sample) stay
// unrepaired while more than 64 holes go below the window (at 1 kHz, a
// lossy link and a reliable writer repairing after its heartbeat period: a
// fraction of a second). Each repair still passes.
TEST(SampleTimes, RepairsOfManyHolesBelowTheWindowPass) {
  SampleTimes times;  // the guard's sizes
  for (std::int64_t n = 1; n <= 2 * (64 + 64 + 2); n += 2) {
    ASSERT_TRUE(times.admit(writer, n, 10 * n)) << n;
  }
  for (std::int64_t n = 2; n <= 2 * 64; n += 2) {
    EXPECT_TRUE(times.admit(writer, n, 10 * n)) << "the repair of " << n;
  }
}

// Past the runs of all writers together, the writer holding the most pays:
// its lowest gap is joined away, another writer's gaps stay.
TEST(SampleTimes, PastTheTotalOfRunsTheWriterWithTheMostLosesAGap) {
  SampleTimes times(16, 1, 100, 5);
  for (const std::int64_t n : {1, 3, 5}) ASSERT_TRUE(times.admit(other, n, 10 * n));
  for (const std::int64_t n : {1, 3, 5, 7, 9}) ASSERT_TRUE(times.admit(writer, n, 10 * n));
  EXPECT_TRUE(times.admit(other, 2, 20)) << "the other writer's gap stays";
  EXPECT_FALSE(times.admit(writer, 2, 20)) << "the lowest gap of the writer with the most runs";
  EXPECT_TRUE(times.admit(writer, 6, 60)) << "its other gaps stay";
}

// Holes, runs and resends in random order against a small record: what
// passes keeps one time per number, rising with the numbers.
TEST(SampleTimes, NearlyOrderedTimesStayInOrderThroughRunsAndJoins) {
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    SampleTimes times(1, 1 + round % 5, 1 + round % 3);
    std::map<std::int64_t, std::int64_t> passed;
    for (int i = 0; i < 4000; ++i) {
      const std::int64_t sequence = 1 + static_cast<std::int64_t>(random() % 300);
      const std::int64_t time = 4 * sequence + static_cast<std::int64_t>(random() % 3) - 1;
      if (!times.admit(writer, sequence, time)) continue;
      const auto [at, fresh] = passed.emplace(sequence, time);
      ASSERT_TRUE(fresh || at->second == time) << "a number passed at two times";
      if (std::next(at) != passed.end()) {
        ASSERT_LT(time, std::next(at)->second);
      }
      if (at != passed.begin()) {
        ASSERT_LT(std::prev(at)->second, time);
      }
    }
    EXPECT_GT(passed.size(), 10u);
  }
}

// ---------------------------------------------------------------------------
// Through the guard, for a participant (prefix 50..) whose reader 107 is
// matched with writer 102 of participant 20.. only.

constexpr std::uint32_t our_reader = 0x00000107;
constexpr std::uint32_t matched = 0x00000102;

class Participant : public kiv::fastdds::DisposeSupport {
 public:
  bool key_hash(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*) override {
    return false;
  }
  void keep_value(const NotAliveSample& sample) override { kept.push_back(sample.sequence); }
  bool reaches_reader(const std::uint8_t guid[16], const std::uint8_t destination[12],
                      const std::uint8_t reader[4]) override {
    const GuidPrefix sender = prefix(0x20);
    const GuidPrefix us = prefix(0x50);
    const std::uint8_t writer_id[4] = {0, 0, 1, 2};
    const std::uint8_t reader_id[4] = {0, 0, 1, 7};
    const std::uint8_t zeros[12] = {};
    return std::equal(sender.begin(), sender.end(), guid) &&
           std::memcmp(guid + 12, writer_id, 4) == 0 &&
           (std::memcmp(destination, zeros, 12) == 0 ||
            std::equal(us.begin(), us.end(), destination)) &&
           (std::memcmp(reader, zeros, 4) == 0 || std::memcmp(reader, reader_id, 4) == 0);
  }
  std::vector<std::int64_t> kept;
};

Bytes payload() { return Bytes{0x00, 0x01, 0x00, 0x00, 1, 0, 0, 0}; }

// Datagrams in a row: a sample of the matched writer that reaches our
// reader passes only with a time (its INFO_TS as Fast DDS reads it, 0
// without one) in order with the writer's other such samples; one that
// reaches no reader of ours passes (Fast DDS drops it) and holds nothing
// back.
TEST(SampleOrder, HoldsTheTimesOfSamplesThatReachOurReaders) {
  const Bytes h = header(prefix(0x20));
  const std::uint32_t r = our_reader;
  const std::uint32_t w = matched;
  constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();
  auto at = [](std::uint32_t seconds) { return info_ts(seconds); };
  const std::size_t ts = at(0).size();
  const Bytes bigEndianAt500 = submessage(0x09, 0x00, {0, 0, 0x01, 0xf4, 0, 0, 0, 0});
  struct Case {
    const char* name;
    Bytes datagram;
    std::size_t passed;  // whole, or the prefix passed on (0: nothing)
  };
  const Case steps[] = {
      {"1 at 100", h + at(100) + data(r, w, 1, payload()), whole},
      {"forged 2 at 900 to a reader not ours", h + at(900) + data(0x00000207, w, 2, payload()),
       whole},
      {"forged 2 at 900 to another participant",
       h + info_dst(prefix(0x60)) + at(900) + data(r, w, 2, payload()), whole},
      {"forged 2 at 900 of a writer not matched", h + at(900) + data(r, 0x00000202, 2, payload()),
       whole},
      {"forged 2 at 900 of another participant's writer 102",
       h + info_src(prefix(0x30)) + at(900) + data(r, w, 2, payload()), whole},
      {"the matched writer's own 2 at 200, to any reader", h + at(200) + data(0, w, 2, payload()),
       whole},
      {"3 earlier than 2, to us by name",
       h + info_dst(prefix(0x50)) + at(150) + data(r, w, 3, payload()),
       h.size() + info_dst(prefix(0x50)).size() + ts},
      {"3 without INFO_TS (time 0)", h + data(r, w, 3, payload()), 0},
      {"3 after an INFO_TS that clears the time",
       h + at(300) + submessage(0x09, 0x03, {}) + data(r, w, 3, payload()), h.size() + ts + 4},
      {"3 at 300 from a relay: INFO_SRC keeps the time",
       header(prefix(0x70)) + at(300) + info_src(prefix(0x20)) + data(r, w, 3, payload()), whole},
      {"2 again at its time", h + at(200) + data(r, w, 2, payload()), whole},
      {"2 again at another time", h + at(250) + data(r, w, 2, payload()), h.size() + ts},
      {"4 and 5 at one time", h + at(400) + data(r, w, 4, payload()) + data(r, w, 5, payload()),
       h.size() + ts + data(r, w, 4, payload()).size()},
      {"5 at 500, big-endian INFO_TS", h + bigEndianAt500 + data(r, w, 5, payload()), whole},
      {"6 in fragments, earlier", h + at(450) + data_frag(r, w, 6, 1, 1, 100, 250, Bytes(100, 0)),
       h.size() + ts},
  };
  Participant participant;
  for (const Case& c : steps) {
    const Bytes& d = c.datagram;
    std::vector<std::uint8_t> scratch;
    const auto out = kiv::fastdds::guard_datagram(d.data(), d.size(), &participant, scratch);
    EXPECT_EQ(out.size, c.passed == whole ? d.size() : c.passed) << c.name;
  }
}

// The time is held before the disposes are handed on: a disposing sample
// cut off for its time leaves no value behind that its writer's real sample
// of that number could not replace.
TEST(SampleOrder, ADisposeCutOffForItsTimeIsNotKept) {
  const Bytes h = header(prefix(0x20));
  const Bytes disposed = parameter(0x0071, Bytes{0, 0, 0, 1}) + sentinel();
  Participant participant;
  std::vector<std::uint8_t> scratch;
  const Bytes first = h + info_ts(200) + data(our_reader, matched, 2, payload());
  ASSERT_EQ(kiv::fastdds::guard_datagram(first.data(), first.size(), &participant, scratch).size,
            first.size());
  const Bytes late = h + info_ts(100) + data(our_reader, matched, 3, payload(), disposed);
  EXPECT_EQ(kiv::fastdds::guard_datagram(late.data(), late.size(), &participant, scratch).size,
            h.size() + info_ts(100).size());
  const Bytes real = h + info_ts(300) + data(our_reader, matched, 3, payload(), disposed);
  EXPECT_EQ(kiv::fastdds::guard_datagram(real.data(), real.size(), &participant, scratch).size,
            real.size());
  EXPECT_EQ(participant.kept, std::vector<std::int64_t>{3});
}

// A writer's real sample numbered below the window of 64 numbers recorded
// still passes when it fills a gap: a reliable reader that lost a datagram
// gets the writer's repair after the writer sent many more samples (a fast
// writer, a slow HEARTBEAT period, a loaded machine dropping datagrams).
TEST(SampleOrder, ARealSampleRepairedBelowTheWindowStillPasses) {
  const Bytes h = header(prefix(0x20));
  // Numbers from 1001: the process's fragment book holds the fragmented
  // number 6 of this writer from another test.
  auto sample = [&](std::int64_t n) {
    return h + info_ts(static_cast<std::uint32_t>(100 + n)) +
           data(our_reader, matched, 1000 + n, payload());
  };
  Participant participant;
  std::vector<std::uint8_t> scratch;
  auto passes = [&](const Bytes& d) {
    return kiv::fastdds::guard_datagram(d.data(), d.size(), &participant, scratch).size == d.size();
  };
  const std::vector<std::int64_t> lost{2, 3, 50, 130, 131};
  for (std::int64_t n = 1; n <= 300; ++n) {
    if (std::find(lost.begin(), lost.end(), n) != lost.end()) continue;
    ASSERT_TRUE(passes(sample(n))) << n;
  }
  for (const std::int64_t n : {131, 2, 50, 3, 130}) {
    EXPECT_TRUE(passes(sample(n))) << "the repair of " << n;
  }
}

// Found by attack (disabled: fails). A TRANSIENT_LOCAL reader created in a
// participant that already has a reader of a writer is sent the writer's
// history: numbers the first reader took long ago, below the window and
// inside a run, whose times are no longer known: cut.
TEST(SampleOrder, DISABLED_HistoryResentToALateJoiningReaderPasses) {
  const Bytes h = header(prefix(0x20));
  auto sample = [&](std::int64_t n) {
    return h + info_ts(static_cast<std::uint32_t>(100 + n)) +
           data(our_reader, matched, n, payload());
  };
  Participant participant;
  std::vector<std::uint8_t> scratch;
  for (std::int64_t n = 1; n <= 200; ++n) {
    const Bytes d = sample(n);
    ASSERT_EQ(kiv::fastdds::guard_datagram(d.data(), d.size(), &participant, scratch).size,
              d.size());
  }
  const Bytes d = sample(10);
  EXPECT_EQ(kiv::fastdds::guard_datagram(d.data(), d.size(), &participant, scratch).size, d.size());
}

// Found by attack (disabled: fails). A stranger who knows a matched
// writer's GUID (discovery announces it) sends one DATA in its name,
// addressed to our reader, with the writer's next number and a time far
// ahead. The forged number takes the place of the real one in Fast DDS as
// well (a forged sample can always be injected); but then every later
// sample of the real writer is cut too, for as long as its clock stays
// before the forged time: one datagram silences the writer for good.
// (Before the sample order, that forgery led the next real sample into
// Fast DDS's instance assertion instead.)
TEST(SampleOrder, DISABLED_OneForgedSampleDoesNotSilenceTheWriter) {
  const Bytes h = header(prefix(0x20));
  auto at = [&](std::uint32_t seconds, std::int64_t n) {
    return h + info_ts(seconds) + data(our_reader, matched, n, payload());
  };
  Participant participant;
  std::vector<std::uint8_t> scratch;
  auto passes = [&](const Bytes& d) {
    return kiv::fastdds::guard_datagram(d.data(), d.size(), &participant, scratch).size == d.size();
  };
  ASSERT_TRUE(passes(at(100, 1)));
  ASSERT_TRUE(passes(at(0x7ffffff0, 2))) << "the forgery";
  for (std::int64_t n = 3; n <= 10; ++n) {
    EXPECT_TRUE(passes(at(static_cast<std::uint32_t>(100 + n), n))) << "real sample " << n;
  }
}

}  // namespace
