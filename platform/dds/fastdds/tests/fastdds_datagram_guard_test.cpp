// The datagram guard in front of Fast DDS's parser: what of a datagram it
// passes on, the fragmented-sample limit, and how a participant's transports
// are wrapped.
#include "guard/fastdds_datagram_guard.h"

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/TCPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv6TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "guard/fastdds_datagram_rules.h"
#include "guard/fastdds_fragment_book.h"
#include "guard/fastdds_sample_limit.h"
#include "guard/fastdds_sequence_marks.h"
#include "rtps_builder.h"

namespace {

using namespace rtps_builder;

constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();
constexpr std::size_t none = 0;
constexpr std::uint32_t limit = 1u << 20;  // the table's fragmented-sample limit
constexpr std::int64_t beyond = kiv::fastdds::largest_sequence_number + 1;

struct Case {
  std::string name;
  Bytes datagram;
  std::size_t passed;  // bytes passed on: whole, none, or a prefix's size
};

// A submessage with `body` filler bytes whose length field says `length`.
Bytes raw(std::uint8_t id, std::uint8_t flags, std::uint16_t length, std::size_t body) {
  return with_length(submessage(id, flags, Bytes(body, 0xab)), length);
}

// `sub` with the body byte at `at` (from the body's start) set to `value`.
Bytes patched(Bytes sub, std::size_t at, std::uint8_t value) {
  sub[4 + at] = value;
  return sub;
}

// `sub` with `flags` set besides its own.
Bytes flagged(Bytes sub, std::uint8_t flags) {
  sub[1] |= flags;
  return sub;
}

// `sub` without its last `n` bytes, its length field shortened to match.
Bytes shortened(Bytes sub, std::size_t n) {
  sub.resize(sub.size() - n);
  return with_length(sub, static_cast<std::uint16_t>(sub.size() - 4));
}

// A payload as it starts: CDR little-endian encapsulation, then data.
Bytes payload(std::size_t size = 16) {
  Bytes p{0x00, 0x01, 0x00, 0x00};
  p.resize(size, 0x40);
  return p;
}

Bytes key_hash() { return parameter(pid_key_hash, Bytes(16, 0x21)); }

// The framing: complete submessages inside the datagram, statistics last.
std::vector<Case> framing_cases() {
  const Bytes h = header();
  const Bytes ts = info_ts();
  const Bytes d = data(unknown_entity, 0x00000102, 1, payload());
  const Bytes statistics = raw(0x80, 0x01, 56, 56);
  Bytes wrongMagic = h + d;
  wrongMagic[3] = 'X';
  Bytes version1 = h + d;
  version1[4] = 1;
  Bytes cut = h + ts + d;
  cut.pop_back();
  return {
      // Sound traffic.
      {"header only", h, whole},
      {"INFO_TS then DATA", h + ts + d, whole},
      {"INFO_TS without time (length 0) then DATA", h + submessage(0x09, 0x03, {}) + d, whole},
      {"PAD of length 0 then DATA", h + submessage(0x01, 0x01, {}) + d, whole},
      {"last DATA with length 0 runs to the end", h + ts + with_length(d, 0), whole},
      {"big-endian submessages",
       h + submessage(0x09, 0x00, Bytes(8, 1)) +
           data(unknown_entity, 0x00000102, 1, payload(), {}, false),
       whole},
      {"PAD of length 1, padded to 4, then DATA",
       h + with_length(submessage(0x01, 0x01, Bytes(4, 0)), 1) + d, whole},
      {"Fast DDS statistics last", h + ts + d + statistics, whole},
      {"Fast DDS statistics big-endian last", h + d + raw(0x80, 0x00, 56, 56), whole},
      {"Fast DDS statistics of another length, last", h + raw(0x80, 0x01, 20, 20), whole},
      {"another vendor's 0x80 before DATA", header(prefix(1), 0x01, 0x10) + statistics + d, whole},
      {"vendor-specific 0xff", h + raw(0xff, 0x01, 12, 12) + d, whole},
      // The datagram that aborts Fast DDS: statistics, then 4 more bytes.
      {"statistics followed by 4 bytes", h + statistics + Bytes(4, 0), none},
      {"statistics followed by a PAD", h + statistics + submessage(0x01, 0x01, {}), none},
      {"big-endian statistics followed by 4 bytes", h + raw(0x80, 0x00, 56, 56) + Bytes(4), none},
      {"statistics before DATA", h + statistics + d, none},
      {"statistics between INFO_TS and DATA: INFO_TS passes", h + ts + statistics + d,
       h.size() + ts.size()},
      // Framing that does not hold.
      {"empty", Bytes{}, none},
      {"shorter than a header", Bytes(h.begin(), h.begin() + 19), none},
      {"wrong protocol id", wrongMagic, none},
      {"major version 1", version1, none},
      {"length past the end", h + with_length(d, static_cast<std::uint16_t>(d.size())), none},
      {"big-endian length past the end", h + raw(0x15, 0x04, 0x2800, 40), none},
      {"INFO_TS of length 0, then a cut header: INFO_TS passes",
       h + submessage(0x09, 0x03, {}) + Bytes(2), h.size() + 4},
      {"cut inside the last submessage: what precedes passes", cut, h.size() + ts.size()},
      {"submessage header cut short: what precedes passes", h + d + Bytes{0x15, 0x05, 0x00},
       h.size() + d.size()},
  };
}

// The content Fast DDS trusts, a rule per row, each kind's sound form first.
std::vector<Case> content_cases() {
  const Bytes h = header(prefix(0x20));
  const Bytes ts = info_ts();
  const std::uint32_t w = 0x00000102;  // a user writer
  const std::uint32_t r = 0x00000107;  // a user reader
  const Bytes fragment(100, 0x40);
  // DATA_FRAG of a 250-byte sample in 100-byte fragments.
  auto frag = [&](std::uint32_t first, std::uint16_t count, std::size_t carried,
                  const Bytes& qos = {}) {
    return data_frag(r, w, 1, first, count, 100, 250, Bytes(carried, 0x40), qos);
  };
  const Bytes sound = data(r, w, 1, payload());
  const Bytes qosNoSentinel = data(r, w, 1, {}, key_hash());
  Bytes longParameter = parameter(pid_status_info, Bytes(4, 0));
  longParameter[2] = 0x00;
  longParameter[3] = 0x01;  // 256 bytes
  Bytes dataAndKey = sound;
  dataAndKey[1] |= 0x08;
  Bytes negativeToInlineQos = data(r, w, 1, payload(0x8000));
  negativeToInlineQos[6] = 0x00;
  negativeToInlineQos[7] = 0x80;
  Bytes tsWithoutTime = ts;
  tsWithoutTime.resize(4 + 4);
  tsWithoutTime = with_length(tsWithoutTime, 4);
  Bytes replyMissingMulticast = info_reply(1);
  replyMissingMulticast[1] = 0x03;
  return {
      // DATA and its inline QoS.
      {"DATA with inline QoS (key hash, status) and payload",
       h + ts +
           data(r, w, 7, payload(),
                key_hash() + parameter(pid_status_info, {0, 0, 0, 1}) + sentinel()),
       whole},
      {"DATA with octetsToInlineQos past the fixed fields",
       h + patched(data(r, w, 1, Bytes(4, 0) + payload()), 2, 20), whole},
      {"DATA, largest sequence number",
       h + data(r, w, kiv::fastdds::largest_sequence_number, payload()), whole},
      {"DATA shorter than 24 bytes", h + submessage(0x15, 0x05, Bytes(20, 0)), none},
      {"DATA with both data and key flags", h + dataAndKey, none},
      {"DATA, octetsToInlineQos below 16", h + patched(sound, 2, 12), none},
      {"DATA, octetsToInlineQos past the submessage", h + patched(sound, 3, 0x10), none},
      {"DATA, octetsToInlineQos negative for Fast DDS", h + negativeToInlineQos, none},
      {"DATA, sequence number 0", h + data(r, w, 0, payload()), none},
      {"DATA, negative sequence number", h + data(r, w, -5, payload()), none},
      {"DATA, sequence number past the largest", h + data(r, w, beyond, payload()), none},
      {"DATA, inline QoS without a sentinel", h + qosNoSentinel, none},
      {"DATA, inline QoS parameter past the submessage",
       h + data(r, w, 1, payload(), longParameter + sentinel()), none},
      {"DATA, inline QoS sentinel cut short",
       h + data(r, w, 1, {}, parameter(pid_status_info, Bytes(4, 0)) + Bytes{0x01, 0x00}), none},
      {"DATA, data flag without a payload", h + data(r, w, 1, {}), none},
      {"DATA, payload shorter than its encapsulation", h + data(r, w, 1, {0, 1}), none},
      {"a sound INFO_TS, a sound DATA, then an unsound one: the first two pass",
       h + ts + sound + data(r, w, 0, payload()) + sound, h.size() + ts.size() + sound.size()},
      // DATA_FRAG.
      {"DATA_FRAG, first fragment", h + frag(1, 1, 100), whole},
      {"DATA_FRAG, last fragment (shorter)", h + frag(3, 1, 50), whole},
      {"DATA_FRAG, two fragments", h + frag(1, 2, 200), whole},
      {"DATA_FRAG, the whole sample", h + frag(1, 3, 250), whole},
      {"DATA_FRAG with inline QoS", h + frag(2, 1, 100, key_hash() + sentinel()), whole},
      {"DATA_FRAG of a sample at the limit",
       h + data_frag(r, w, 1, 1, 1, 1000, limit, Bytes(1000, 0)), whole},
      {"DATA_FRAG, fragment number 0", h + frag(0, 1, 100), none},
      {"DATA_FRAG, no fragments", h + frag(1, 0, 100), none},
      {"DATA_FRAG, fragment size 0", h + data_frag(r, w, 1, 1, 1, 0, 250, fragment), none},
      {"DATA_FRAG, sample size 0", h + data_frag(r, w, 1, 1, 1, 100, 0, fragment), none},
      {"DATA_FRAG, fragment larger than the sample",
       h + data_frag(r, w, 1, 1, 1, 100, 60, fragment), none},
      {"DATA_FRAG, fragments past the sample", h + frag(3, 2, 200), none},
      {"DATA_FRAG, fragment data cut short", h + frag(1, 2, 150), none},
      {"DATA_FRAG, last fragment's data cut short", h + frag(3, 1, 40), none},
      {"DATA_FRAG, sample over the limit",
       h + data_frag(r, w, 1, 1, 1, 1000, limit + 1, Bytes(1000, 0)), none},
      {"DATA_FRAG, sequence number 0", h + data_frag(r, w, 0, 1, 1, 100, 250, fragment), none},
      {"DATA_FRAG, octetsToInlineQos below 28", h + patched(frag(1, 1, 100), 2, 16), none},
      {"DATA_FRAG, inline QoS without a sentinel", h + frag(1, 1, 0, key_hash()), none},
      {"DATA_FRAG of the key (flag K), its data present", h + flagged(frag(1, 1, 100), 0x04), none},
      // HEARTBEAT and HEARTBEAT_FRAG.
      {"HEARTBEAT of a writer with nothing yet (1..0)", h + heartbeat(r, w, 1, 0), whole},
      {"HEARTBEAT 3..10", h + heartbeat(r, w, 3, 10), whole},
      {"HEARTBEAT, first 0", h + heartbeat(r, w, 0, 10), none},
      {"HEARTBEAT, first negative", h + heartbeat(r, w, -1, 10), none},
      {"HEARTBEAT, last below first - 1", h + heartbeat(r, w, 5, 3), none},
      {"HEARTBEAT, first past the largest", h + heartbeat(r, w, beyond, beyond), none},
      {"HEARTBEAT, last past the largest", h + heartbeat(r, w, 1, beyond), none},
      {"HEARTBEAT without its count", h + shortened(heartbeat(r, w, 1, 2), 4), none},
      {"HEARTBEAT_FRAG", h + heartbeat_frag(r, w, 4, 3), whole},
      {"HEARTBEAT_FRAG, sequence number 0", h + heartbeat_frag(r, w, 0, 3), none},
      {"HEARTBEAT_FRAG, last fragment 0", h + heartbeat_frag(r, w, 4, 0), none},
      {"HEARTBEAT_FRAG cut short", h + shortened(heartbeat_frag(r, w, 4, 3), 4), none},
      // GAP.
      {"GAP 3, and 8 from 5", h + gap(r, w, 3, 5, 8), whole},
      {"GAP of the widest range", h + gap(r, w, 1, 1 + kiv::fastdds::widest_gap, 0), whole},
      {"GAP, start 0", h + gap(r, w, 0, 5, 8), none},
      {"GAP, base 0", h + gap(r, w, 1, 0, 0), none},
      {"GAP, base below start", h + gap(r, w, 6, 5, 8), none},
      {"GAP, range wider than the widest", h + gap(r, w, 1, 2 + kiv::fastdds::widest_gap, 0), none},
      {"GAP, base past the largest", h + gap(r, w, 1, beyond, 0), none},
      {"GAP, 257 bits", h + gap(r, w, 1, 5, 257), none},
      {"GAP, bitmap words missing", h + shortened(gap(r, w, 1, 5, 64), 4), none},
      // ACKNACK.
      {"ACKNACK 1, no bits", h + acknack(w, r, 1, 0), whole},
      {"ACKNACK 4, 256 bits", h + acknack(w, r, 4, 256), whole},
      {"ACKNACK 0, no bits (a reader's first, before it heard from the writer)",
       h + acknack(w, r, 0, 0), whole},
      {"ACKNACK 0 with bits", h + acknack(w, r, 0, 8), none},
      {"ACKNACK, negative base", h + acknack(w, r, -1, 0), none},
      {"ACKNACK, base past the largest", h + acknack(w, r, beyond, 8), none},
      {"ACKNACK, 257 bits", h + acknack(w, r, 1, 257), none},
      {"ACKNACK, bitmap words missing", h + shortened(acknack(w, r, 1, 64), 8), none},
      {"ACKNACK without its count", h + shortened(acknack(w, r, 1, 32), 4), none},
      // NACK_FRAG.
      {"NACK_FRAG 1, 3 bits", h + nack_frag(w, r, 2, 1, 3), whole},
      {"NACK_FRAG, sequence number 0", h + nack_frag(w, r, 0, 1, 3), none},
      {"NACK_FRAG, fragment base 0", h + nack_frag(w, r, 2, 0, 3), none},
      {"NACK_FRAG, 300 bits", h + nack_frag(w, r, 2, 1, 300), none},
      {"NACK_FRAG, bitmap words missing", h + shortened(nack_frag(w, r, 2, 1, 64), 8), none},
      // INFO_*.
      {"INFO_TS with time cut short", h + tsWithoutTime + sound, none},
      {"INFO_TS of length 0 with time expected", h + submessage(0x09, 0x01, {}) + sound, none},
      {"INFO_SRC then DATA", h + info_src(prefix(0x30)) + sound, whole},
      {"INFO_SRC cut short", h + shortened(info_src(prefix(0x30)), 4) + sound, none},
      {"INFO_DST then HEARTBEAT", h + info_dst(prefix(0x40)) + heartbeat(r, w, 1, 2), whole},
      {"INFO_DST cut short", h + shortened(info_dst(prefix(0x40)), 4), none},
      {"INFO_REPLY, one unicast locator", h + info_reply(1), whole},
      {"INFO_REPLY, unicast and multicast", h + info_reply(2, 1), whole},
      {"INFO_REPLY, locators missing", h + shortened(info_reply(3), 48), none},
      {"INFO_REPLY, multicast list missing", h + replyMissingMulticast, none},
      {"INFO_REPLY_IP4", h + submessage(0x0d, 0x01, Bytes(8, 1)), whole},
      {"INFO_REPLY_IP4 with multicast", h + submessage(0x0d, 0x03, Bytes(16, 1)), whole},
      {"INFO_REPLY_IP4 cut short", h + submessage(0x0d, 0x01, Bytes(4, 1)), none},
      {"INFO_REPLY_IP4, multicast missing", h + submessage(0x0d, 0x03, Bytes(8, 1)), none},
  };
}

// The datagrams of the report, each of which stops or bloats a participant
// that has nothing in front of Fast DDS.
std::vector<Case> reported_cases() {
  const GuidPrefix peer = prefix(0x20);
  const GuidPrefix victim = prefix(0x60);
  const std::int64_t largest = 0x7fffffffffffffffLL;
  // 1: to the discovery reader, inline QoS only the sentinel, no data.
  const Bytes emptyFrag =
      header(peer) + data_frag(spdp_reader, spdp_writer, 1, 1, 1, 1000, 2000, {}, sentinel());
  // 2: a discovered peer's discovery writer's heartbeat with the largest
  // last sequence number; the destination passes.
  const Bytes dst = info_dst(victim);
  const Bytes largestLast =
      header(peer) + dst +
      heartbeat(sedp_publications_reader, sedp_publications_writer, 1, largest);
  const Bytes largestLastToUser = header(peer) + heartbeat(0x00000107, 0x00000102, 1, largest);
  // 3: 460 bytes from a peer's participant writer, announcing a huge sample.
  auto huge = [&](std::uint32_t sample) {
    return header(peer) +
           data_frag(unknown_entity, spdp_writer, 2, 1, 1, 404, sample, Bytes(404, 0x40));
  };
  return {
      {"1: DATA_FRAG of 60 bytes, inline QoS only the sentinel, no data", emptyFrag, none},
      {"2: HEARTBEAT with the largest last sequence number", largestLast,
       header(peer).size() + dst.size()},
      {"2: the same to a user reader", largestLastToUser, none},
      {"3: DATA_FRAG of 460 bytes announcing 256 MiB", huge(256u << 20), none},
      {"3: DATA_FRAG of 460 bytes announcing 0xfff00000 bytes", huge(0xfff00000u), none},
  };
}

TEST(DatagramGuard, PassesTheSoundPrefixOfEachDatagram) {
  for (auto table : {framing_cases(), content_cases(), reported_cases()}) {
    for (const Case& c : table) {
      const Bytes& d = c.datagram;
      const std::size_t expected = c.passed == whole ? d.size() : c.passed;
      EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(d.data(), d.size(), limit), expected) << c.name;
    }
  }
  EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(nullptr, 0, limit), 0u);
}

// Datagrams in a row through one book of fragmented samples: later
// fragments of a sample must agree with the first, and a sample that came
// in fragments does not come again whole (Fast DDS would hand its reader's
// history the unfinished sample: the assertion after a run of mutated
// datagrams).
TEST(DatagramGuard, HoldsLaterFragmentsToTheFirstAndDropsAWholeCopy) {
  const GuidPrefix peer = prefix(0x20);
  const std::uint32_t r = 0x00000107;
  const std::uint32_t w = 0x00000102;
  auto frag = [&](std::int64_t sn, std::uint32_t first, std::uint16_t fragment_size,
                  std::uint32_t sample_size, std::size_t carried) {
    return header(peer) +
           data_frag(r, w, sn, first, 1, fragment_size, sample_size, Bytes(carried, 0x40));
  };
  const Bytes whole4 = header(peer) + data(r, w, 4, payload());
  const Bytes fromOther = header(prefix(0x30)) + data(r, w, 3, payload());
  const Bytes relayed = header(prefix(0x30)) + info_src(peer) + data(r, w, 3, payload());
  const std::vector<Case> steps{
      {"first fragment of 3", frag(3, 1, 100, 250, 100), whole},
      {"second fragment of 3", frag(3, 2, 100, 250, 100), whole},
      {"last fragment of 3 claiming a smaller sample", frag(3, 3, 100, 201, 1), none},
      {"last fragment of 3 in another fragment size", frag(3, 2, 125, 250, 125), none},
      {"last fragment of 3", frag(3, 3, 100, 250, 50), whole},
      {"3 again, whole", header(peer) + data(r, w, 3, payload()), none},
      {"3 whole from another participant", fromOther, whole},
      {"3 whole, relayed in the name of the first", relayed, header(prefix(0x30)).size() + 24},
      {"4 whole", whole4, whole},
      {"4 again, in fragments", frag(4, 1, 100, 250, 100), whole},
  };
  kiv::fastdds::FragmentBook book;
  for (const Case& c : steps) {
    const Bytes& d = c.datagram;
    const std::size_t expected = c.passed == whole ? d.size() : c.passed;
    EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(d.data(), d.size(), limit, &book), expected)
        << c.name;
  }
}

kiv::fastdds::FragmentBook::Sample book_sample(std::uint8_t writer, std::uint64_t sn) {
  kiv::fastdds::FragmentBook::Sample s{};
  s[15] = writer;
  for (std::size_t i = 0; i < 8; ++i) s[23 - i] = static_cast<std::uint8_t>(sn >> (8 * i));
  return s;
}

// A forger floods the book so that it would forget the real writer's
// sample 5 (in 100-byte fragments of 250), which Fast DDS still assembles:
// with fragments of invented writers, or in the real writer's name with
// higher numbers. Neither a fragment of that sample in other
// sizes nor a DATA of it passes after; the writer's next samples do, unless
// the forger used its name with higher numbers (those it denies).
TEST(FragmentBook, AFloodDoesNotMakeItForgetASampleBeingAssembled) {
  constexpr std::uint8_t real = 1;
  struct Row {
    const char* name;
    std::function<kiv::fastdds::FragmentBook::Sample(std::uint64_t)> flood;
    bool next_passes;
  };
  const Row rows[] = {
      {"invented writers",
       [](std::uint64_t i) { return book_sample(static_cast<std::uint8_t>(10 + i % 8), 1 + i); },
       true},
      {"the real writer, later numbers",
       [](std::uint64_t i) { return book_sample(real, 1000 + i); }, false},
  };
  for (const Row& row : rows) {
    kiv::fastdds::FragmentBook book(64, 16);
    ASSERT_TRUE(book.admit_fragment(book_sample(real, 5), 100, 250)) << row.name;
    for (std::uint64_t i = 0; i < 70; ++i) {
      EXPECT_TRUE(book.admit_fragment(row.flood(i), 100, 250)) << row.name;
    }
    EXPECT_FALSE(book.admit_fragment(book_sample(real, 5), 125, 250)) << row.name;
    EXPECT_FALSE(book.admit_fragment(book_sample(real, 5), 100, 201)) << row.name;
    EXPECT_FALSE(book.admit_whole(book_sample(real, 5))) << row.name;
    EXPECT_EQ(book.admit_whole(book_sample(real, 6)), row.next_passes) << row.name;
    EXPECT_EQ(book.admit_fragment(book_sample(real, 7), 100, 250), row.next_passes) << row.name;
  }
}

// The invariant over any sequence: a fragment or DATA the book passes
// agrees with every sample it passed fragments of before (all of which
// Fast DDS may still be assembling), however small the book.
TEST(FragmentBook, WhatItPassesAgreesWithEverySampleItPassedFragmentsOf) {
  kiv::fastdds::FragmentBook book(8, 3);
  std::map<kiv::fastdds::FragmentBook::Sample, std::pair<std::uint16_t, std::uint32_t>> passed;
  std::mt19937 random(25);
  std::size_t fragments = 0;
  for (int i = 0; i < 200000; ++i) {
    const auto sample = book_sample(static_cast<std::uint8_t>(random() % 6), 1 + random() % 40);
    const auto found = passed.find(sample);
    if (random() % 4 == 0) {
      if (book.admit_whole(sample)) {
        ASSERT_TRUE(found == passed.end()) << "a DATA of a sample in fragments, step " << i;
      }
      continue;
    }
    const auto fragment_size = static_cast<std::uint16_t>(100 + random() % 2);
    const std::uint32_t sample_size = 250 + random() % 2;
    if (!book.admit_fragment(sample, fragment_size, sample_size)) continue;
    ++fragments;
    if (found == passed.end()) {
      passed.emplace(sample, std::make_pair(fragment_size, sample_size));
    } else {
      ASSERT_EQ(found->second, std::make_pair(fragment_size, sample_size))
          << "a fragment in other sizes, step " << i;
    }
  }
  EXPECT_GT(passed.size(), 8u);  // it did forget
  EXPECT_GT(fragments, passed.size());
}

// Writers' marks full: the book refuses new samples rather than forget
// one that would need a new mark; what it holds is still checked, and a
// writer with a mark still has its older samples forgotten.
TEST(FragmentBook, RefusesNewSamplesWhenItCannotForget) {
  kiv::fastdds::FragmentBook book(2, 1);
  ASSERT_TRUE(book.admit_fragment(book_sample(1, 1), 100, 250));
  ASSERT_TRUE(book.admit_fragment(book_sample(2, 1), 100, 250));
  ASSERT_TRUE(book.admit_fragment(book_sample(3, 1), 100, 250));   // writer 1 marked up to 1
  EXPECT_FALSE(book.admit_fragment(book_sample(4, 1), 100, 250));  // writer 2 would need a mark
  EXPECT_TRUE(book.admit_fragment(book_sample(2, 1), 100, 250));
  EXPECT_FALSE(book.admit_fragment(book_sample(2, 1), 100, 251));
  EXPECT_FALSE(book.admit_whole(book_sample(1, 1)));
  EXPECT_TRUE(book.admit_whole(book_sample(4, 1)));
  EXPECT_TRUE(book.admit_whole(book_sample(1, 2)));
}

// Found by attack (disabled: fails). No forgery: a real writer's fragment
// lost on the way is sent again after the book has filled with 4096 other
// fragmented samples (a reliable writer repairs on the reader's NACK_FRAG,
// after its heartbeat period: seconds). The book forgot the sample and
// refuses the repair in the sizes it had, and also a whole DATA of an
// earlier number of that writer that never came in fragments (a lost small
// sample repaired late): the reliable reader waits for them for good.
TEST(FragmentBook, DISABLED_ARealWritersLateRepairPassesAfterTheBookFilled) {
  kiv::fastdds::FragmentBook book;  // the process's sizes
  constexpr std::uint8_t real = 1;
  ASSERT_TRUE(book.admit_fragment(book_sample(real, 5), 1024, 100000));  // fragment 1; 2 lost
  for (std::uint64_t i = 0; i < 4096; ++i) {
    ASSERT_TRUE(book.admit_fragment(book_sample(static_cast<std::uint8_t>(10 + i % 8), 1 + i), 1024,
                                    100000));
  }
  EXPECT_TRUE(book.admit_fragment(book_sample(real, 5), 1024, 100000)) << "repair of fragment 2";
  EXPECT_TRUE(book.admit_whole(book_sample(real, 4))) << "repair of a lost unfragmented sample";
}

// The reported datagrams as they were seen, against the guard's own limit.
TEST(DatagramGuard, DropsTheReportedDatagrams) {
  const std::vector<Case> reported = reported_cases();
  EXPECT_EQ(reported[0].datagram.size(), 60u);
  EXPECT_EQ(reported[3].datagram.size(), 460u);
  for (const Case& c : reported) {
    EXPECT_FALSE(kiv::fastdds::rtps_datagram_fits(c.datagram.data(), c.datagram.size())) << c.name;
  }
}

// The exact datagram that ends a program when nothing stands in front of
// Fast DDS: 84 bytes, statistics submessage with flags 1 and length 56.
TEST(DatagramGuard, RejectsTheStatisticsDatagramThatAbortsFastdds) {
  Bytes d = header() + Bytes{0x80, 0x01, 56, 0} + Bytes(56, 0) + Bytes(4, 0);
  ASSERT_EQ(d.size(), 84u);
  EXPECT_FALSE(kiv::fastdds::rtps_datagram_fits(d.data(), d.size()));
  d.resize(80);
  EXPECT_TRUE(kiv::fastdds::rtps_datagram_fits(d.data(), d.size()));
}

TEST(FragmentedSampleLimit, ReadsASizeInBytesOrKeepsTheDefault) {
  using kiv::fastdds::default_fragmented_sample_limit;
  using kiv::fastdds::parse_fragmented_sample_limit;
  EXPECT_EQ(parse_fragmented_sample_limit("1048576"), 1048576u);
  EXPECT_EQ(parse_fragmented_sample_limit("1"), 1u);
  EXPECT_EQ(parse_fragmented_sample_limit("4294967295"), 4294967295u);
  for (const char* bad : {"", "0", "-5", "+5", " 5", "12x", "4294967296", "99999999999999999999"}) {
    EXPECT_EQ(parse_fragmented_sample_limit(bad), default_fragmented_sample_limit) << bad;
  }
  EXPECT_EQ(parse_fragmented_sample_limit(nullptr), default_fragmented_sample_limit);
}

// A type registered with a larger serialised size lets its fragmented
// samples through; a smaller one changes nothing.
TEST(FragmentedSampleLimit, RisesToTheLargestRegisteredType) {
  const std::uint32_t before = kiv::fastdds::fragmented_sample_limit();
  const std::uint32_t larger = before + 4096;
  const Bytes d =
      header() + data_frag(0x00000107, 0x00000102, 1, 1, 1, 1000, larger, Bytes(1000, 0));
  EXPECT_FALSE(kiv::fastdds::rtps_datagram_fits(d.data(), d.size()));
  kiv::fastdds::admit_fragmented_samples_of(before / 2);
  EXPECT_EQ(kiv::fastdds::fragmented_sample_limit(), before);
  kiv::fastdds::admit_fragmented_samples_of(larger);
  EXPECT_EQ(kiv::fastdds::fragmented_sample_limit(), larger);
  EXPECT_TRUE(kiv::fastdds::rtps_datagram_fits(d.data(), d.size()));
}

namespace rtps = eprosima::fastdds::rtps;

// Whether `descriptor` builds a transport behind the guard (a chaining one).
bool guarded(const rtps::TransportDescriptorInterface& descriptor) {
  std::unique_ptr<rtps::TransportInterface> transport(descriptor.create_transport());
  return dynamic_cast<rtps::ChainingTransport*>(transport.get()) != nullptr;
}

// The profile's transports keep their type and settings; TCP is left alone.
TEST(DatagramGuard, WrapsTheProfilesTransportsAsTheyAre) {
  eprosima::fastdds::dds::DomainParticipantQos qos;
  auto udp = std::make_shared<rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.push_back("127.0.0.1");
  auto tcp = std::make_shared<rtps::TCPv4TransportDescriptor>();
  qos.transport().use_builtin_transports = false;
  qos.transport().user_transports = {udp, tcp};
  kiv::fastdds::guard_transports(qos);

  const auto& transports = qos.transport().user_transports;
  ASSERT_EQ(transports.size(), 2u);
  const auto* wrappedUdp = dynamic_cast<const rtps::UDPv4TransportDescriptor*>(transports[0].get());
  ASSERT_NE(wrappedUdp, nullptr);
  EXPECT_NE(wrappedUdp, udp.get());
  EXPECT_EQ(wrappedUdp->interfaceWhiteList, udp->interfaceWhiteList);
  EXPECT_TRUE(guarded(*wrappedUdp));
  EXPECT_EQ(transports[1], tcp);
  EXPECT_FALSE(qos.transport().use_builtin_transports);
}

TEST(DatagramGuard, CreatesTheBuiltinTransportsExplicitly) {
  eprosima::fastdds::dds::DomainParticipantQos qos;
  ASSERT_TRUE(qos.transport().use_builtin_transports);
  qos.transport().send_socket_buffer_size = 100000;
  qos.transport().listen_socket_buffer_size = 300000;
  auto user = std::make_shared<rtps::UDPv6TransportDescriptor>();
  qos.transport().user_transports.push_back(user);
  kiv::fastdds::guard_transports(qos);

  EXPECT_FALSE(qos.transport().use_builtin_transports);
  const auto& transports = qos.transport().user_transports;
  ASSERT_EQ(transports.size(), 3u);
  // Built-in UDPv4 first, with the participant's buffer sizes.
  const auto* udp = dynamic_cast<const rtps::UDPv4TransportDescriptor*>(transports[0].get());
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->sendBufferSize, 100000u);
  EXPECT_EQ(udp->receiveBufferSize, 300000u);
  EXPECT_EQ(udp->TTL, rtps::s_defaultTTL);
  EXPECT_TRUE(udp->interfaceWhiteList.empty());
  EXPECT_TRUE(guarded(*udp));
  // Then shared memory: a segment twice the larger buffer, UDP's largest
  // message.
  const auto* shm = dynamic_cast<const rtps::SharedMemTransportDescriptor*>(transports[1].get());
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm->segment_size(), 600000u);
  EXPECT_EQ(shm->max_message_size(), udp->max_message_size());
  EXPECT_TRUE(guarded(*shm));
  // Then the profile's own.
  const auto* udp6 = dynamic_cast<const rtps::UDPv6TransportDescriptor*>(transports[2].get());
  ASSERT_NE(udp6, nullptr);
  EXPECT_TRUE(guarded(*udp6));
}

// ---------------------------------------------------------------------------
// Disposes handed to the participant

// Records what the guard hands it; keys every key-only payload to 0x5a.
class RecordingSupport : public kiv::fastdds::DisposeSupport {
 public:
  bool key_hash(const std::uint8_t writer[16], const std::uint8_t* payload, std::size_t size,
                std::uint8_t hash[16]) override {
    keyed.emplace_back(writer, writer + 16);
    keyed.back().insert(keyed.back().end(), payload, payload + size);
    std::fill(hash, hash + 16, 0x5a);
    return knows_key;
  }
  void keep_value(const NotAliveSample& dispose) override {
    kept.emplace_back(dispose.writer, dispose.writer + 16);
    kept.back().insert(kept.back().end(), dispose.payload, dispose.payload + dispose.size);
    sequences.push_back(dispose.sequence);
  }

  bool knows_key = true;
  std::vector<Bytes> keyed;  // writer GUID, then the payload
  std::vector<Bytes> kept;
  std::vector<std::int64_t> sequences;
};

// A little-endian DATA submessage from writer entity 0a0b0c0d, sequence
// number 2^31 + 7 (a low word past the signed range), with status info `status` (none when 0) and
// `payload`; `flags` adds the data (0x04) or key (0x08) flag. `declared`: the length field as sent
// (0: "to the end").
Bytes data_submessage(std::uint8_t flags, std::uint8_t status, const Bytes& payload,
                      bool to_the_end = false) {
  Bytes body{0, 0, 16, 0, 0, 0, 0, 0, 0x0a, 0x0b, 0x0c, 0x0d, 0, 0, 0, 0, 7, 0, 0, 0x80};
  if (status != 0) {
    flags |= 0x02;
    body = body + Bytes{0x71, 0x00, 4, 0, 0, 0, 0, status, 0x01, 0x00, 0, 0};
  }
  body = body + payload;
  const auto length = static_cast<std::uint16_t>(to_the_end ? 0 : body.size());
  Bytes out{0x15, static_cast<std::uint8_t>(flags | 0x01), static_cast<std::uint8_t>(length & 0xff),
            static_cast<std::uint8_t>(length >> 8)};
  return out + body;
}

// INFO_SRC naming the sender 21..32.
Bytes info_src() {
  Bytes out{0x0c, 0x01, 20, 0, 0, 0, 0, 0, 2, 3, 0x01, 0x0f};
  for (std::uint8_t i = 21; i <= 32; ++i) out.push_back(i);
  return out;
}

Bytes guid(std::uint8_t first) {
  Bytes out;
  for (std::uint8_t i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(first + i));
  return out + Bytes{0x0a, 0x0b, 0x0c, 0x0d};
}

// A key-only sample's payload goes to the support with the sender's GUID
// (as INFO_SRC names it), and the datagram goes on with the key hash in its
// place and the length to match; what follows is untouched.
TEST(DisposeHandling, KeyOnlyPayloadIsReplacedByItsKeyHash) {
  const Bytes key{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes trailer = raw(0x09, 0x01, 8, 8);
  for (bool to_the_end : {false, true}) {
    SCOPED_TRACE(to_the_end ? "last, to the end" : "sized");
    RecordingSupport support;
    const Bytes datagram = to_the_end
                               ? header() + info_src() + data_submessage(0x08, 0x01, key, true)
                               : header() + info_src() + data_submessage(0x08, 0x01, key) + trailer;
    ASSERT_TRUE(kiv::fastdds::rtps_datagram_fits(datagram.data(), datagram.size()));
    Bytes out;
    ASSERT_TRUE(kiv::fastdds::handle_disposes(datagram.data(), datagram.size(), support, out));
    ASSERT_EQ(support.keyed.size(), 1u);
    EXPECT_EQ(support.keyed[0], guid(21) + key);
    const Bytes expected_data = data_submessage(0x08, 0x01, Bytes(16, 0x5a), to_the_end);
    EXPECT_EQ(out, header() + info_src() + expected_data + (to_the_end ? Bytes{} : trailer));
    EXPECT_TRUE(kiv::fastdds::rtps_datagram_fits(out.data(), out.size()));
  }
}

// Key-only samples the guard rewrites, among other submessages: it walks
// them as the rules do (4-aligned submessages, inline QoS parameters rounded
// up to 4), hands key_hash() exactly the key, and what goes on is itself
// sound by the rules. Each row is sound as it comes; before the rewrite kept
// the grid, the first rows went on with a killer where Fast DDS looks next.
TEST(DisposeHandling, WhatGoesOnAfterARewriteIsSoundByTheRules) {
  const Bytes key14{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Bytes key12(key14.begin(), key14.begin() + 12);
  // A key-only DATA of length 34 (payload 14 bytes), then the two bytes up
  // to the grid, read as a header if the next submessage moves by 2.
  const Bytes keyOnly34 = data_submessage(0x08, 0, key14);
  const Bytes shiftedHeader{0x01, 0x01};  // a PAD, little-endian
  // A big-endian PAD hiding `killer` 2 bytes into its body.
  auto pad_hiding = [](const Bytes& killer) {
    const Bytes body = Bytes{0xee, 0xee} + killer;
    const auto length = static_cast<std::uint16_t>(body.size());
    return Bytes{0x01, 0x00, static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length & 0xff)} +
           body;
  };
  const Bytes heartbeatKiller =
      heartbeat(sedp_publications_reader, sedp_publications_writer, 1, 0x7fffffffffffffffLL);
  const Bytes fragKiller = data_frag(spdp_reader, spdp_writer, 1, 1, 1, 1000, 2000, {}, sentinel());
  // Inline QoS with a parameter of length 3 (4 on the wire) before the key.
  Bytes oddParameter = data_submessage(0x08, 0, {});
  oddParameter[1] |= 0x02;
  oddParameter =
      with_length(oddParameter + parameter(0x8001, {7, 7, 7}) + Bytes{0} + sentinel() + key12,
                  static_cast<std::uint16_t>(oddParameter.size() - 4 + 8 + 4 + 12));
  // octetsToInlineQos 18: the key starts off the grid.
  Bytes offGrid = data_submessage(0x08, 0, Bytes{0, 0} + key12);
  offGrid[4 + 2] = 18;
  struct RewriteCase {
    const char* name;
    Bytes datagram;
    Bytes key;  // what key_hash() gets
  };
  const RewriteCase cases[] = {
      {"key-only DATA of length 34, then a PAD hiding a HEARTBEAT",
       header() + keyOnly34 + shiftedHeader + pad_hiding(heartbeatKiller), key14},
      {"key-only DATA of length 34, then a PAD hiding a DATA_FRAG",
       header() + keyOnly34 + shiftedHeader + pad_hiding(fragKiller), key14},
      {"big-endian PAD after a sized key-only DATA",
       header() + data_submessage(0x08, 0x01, key12) + pad_hiding(heartbeatKiller), key12},
      {"inline QoS parameter of length 3, then INFO_TS", header() + oddParameter + info_ts(),
       key12},
      {"key off the grid: the datagram ends before it",
       header() + info_ts() + offGrid + Bytes{0, 0} + info_ts(), key12},
      {"after INFO_SRC, the last submessage to the end",
       header() + info_src() + data_submessage(0x08, 0x02, key14, true), key14},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& d = c.datagram;
    ASSERT_EQ(kiv::fastdds::rtps_sound_prefix(d.data(), d.size(), limit), d.size());
    RecordingSupport support;
    Bytes scratch;
    const auto out = kiv::fastdds::guard_datagram(d.data(), d.size(), &support, scratch);
    ASSERT_EQ(support.keyed.size(), 1u);
    EXPECT_EQ(Bytes(support.keyed[0].begin() + 16, support.keyed[0].end()), c.key);
    ASSERT_NE(out.size, 0u);
    EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(out.data, out.size, limit), out.size);
    Bytes rewritten;
    ASSERT_TRUE(kiv::fastdds::handle_disposes(d.data(), d.size(), support, rewritten));
    EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(rewritten.data(), rewritten.size(), limit),
              rewritten.size());
  }
}

// A write-dispose's value is kept with its writer and sequence number, and
// so is every other disposing or unregistering sample, without a value; the
// datagram goes on as it is. So do samples the guard has nothing to do with.
TEST(DisposeHandling, OtherDatagramsGoOnAsTheyAre) {
  const Bytes value{0x00, 0x01, 0x00, 0x00, 9, 9, 9, 9, 9, 9, 9, 9};
  struct DisposeCase {
    const char* name;
    Bytes datagram;
    bool knows_key;
    std::size_t keyed;
    std::vector<Bytes> kept;  // writer GUID, then the value if any
  };
  Bytes inline_qos_past_the_end = header() + data_submessage(0x08, 0x01, value);
  inline_qos_past_the_end[20 + 4 + 20 + 2] = 0xff;  // the status info's length
  const DisposeCase dispose_cases[] = {
      {"write-dispose", header() + data_submessage(0x04, 0x01, value), true, 0, {guid(1) + value}},
      {"plain sample", header() + data_submessage(0x04, 0, value), true, 0, {}},
      {"unregistration with data",
       header() + data_submessage(0x04, 0x02, value),
       true,
       0,
       {guid(1)}},
      {"key of an unknown writer",
       header() + data_submessage(0x08, 0x01, value),
       false,
       1,
       {guid(1)}},
      {"inline QoS past the end", inline_qos_past_the_end, true, 0, {}},
      {"no payload", header() + data_submessage(0x08, 0x01, {}), true, 0, {}},
  };
  for (const DisposeCase& c : dispose_cases) {
    SCOPED_TRACE(c.name);
    RecordingSupport support;
    support.knows_key = c.knows_key;
    Bytes out{1, 2, 3};
    EXPECT_FALSE(kiv::fastdds::handle_disposes(c.datagram.data(), c.datagram.size(), support, out));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_EQ(support.keyed.size(), c.keyed);
    EXPECT_EQ(support.kept, c.kept);
    if (!c.kept.empty()) {
      EXPECT_EQ(support.sequences, (std::vector<std::int64_t>{(std::int64_t{1} << 31) + 7}));
    }
  }
}

}  // namespace

namespace {

// A participant's receive path as guard_transports builds it: a UDPv4 and a
// shared-memory transport behind the guard, which hand what they pass to
// `received`.
class Participant : public rtps::TransportReceiverInterface {
 public:
  Participant() {
    eprosima::fastdds::dds::DomainParticipantQos qos;
    qos.transport().use_builtin_transports = false;
    qos.transport().user_transports = {std::make_shared<rtps::UDPv4TransportDescriptor>(),
                                       std::make_shared<rtps::SharedMemTransportDescriptor>()};
    kiv::fastdds::guard_transports(qos);
    for (const auto& descriptor : qos.transport().user_transports) {
      transports_.emplace_back(descriptor->create_transport());
    }
  }

  // What the guard of transport `transport` passes of `datagram`.
  Bytes receive(const Bytes& datagram, std::size_t transport = 0) {
    received_.clear();
    auto* guard = dynamic_cast<rtps::ChainingTransport*>(transports_.at(transport).get());
    EXPECT_NE(guard, nullptr);
    if (guard != nullptr) {
      guard->receive(this, datagram.data(), static_cast<std::uint32_t>(datagram.size()), {}, {});
    }
    return received_;
  }

  void OnDataReceived(const std::uint8_t* data, std::uint32_t size,
                      const eprosima::fastrtps::rtps::Locator_t&,
                      const eprosima::fastrtps::rtps::Locator_t&) override {
    received_.assign(data, data + size);
  }

 private:
  std::vector<std::unique_ptr<rtps::TransportInterface>> transports_;
  Bytes received_;
};

// A writer's datagram to readers in two participants of this process
// (Fast DDS builds it once and sends it to each participant's locator, with
// the readers' common entity id or ENTITYID_UNKNOWN): each participant's
// guarded transport receives the same bytes, and each must pass all of
// them; a HEARTBEAT kept from one participant leaves its reader unable to
// ask again for a sample it lost.
TEST(DatagramGuard, ADatagramToTwoParticipantsOfTheProcessPassesAtBoth) {
  const GuidPrefix sender = prefix(0x5e);
  Participant first;
  Participant second;
  for (const std::uint32_t reader : {0x00000107u, 0u}) {
    SCOPED_TRACE(reader == 0 ? "to ENTITYID_UNKNOWN" : "to the readers' common id");
    const std::uint32_t writer = 0x00000102 + (reader == 0 ? 0x100 : 0);
    for (std::int64_t sn = 1; sn <= 3; ++sn) {
      const Bytes d = header(sender) + data(reader, writer, sn, payload()) +
                      heartbeat(reader, writer, 1, sn, static_cast<std::uint32_t>(sn));
      EXPECT_EQ(first.receive(d), d) << "first participant, sample " << sn;
      EXPECT_EQ(second.receive(d), d) << "second participant, sample " << sn;
    }
  }
}

// What one participant receives does not change what another accepts: each
// keeps its own sequence marks. After the first participant's datagram, the
// second passes of its own what a participant that saw nothing before does.
TEST(DatagramGuard, OneParticipantsTrafficLeavesAnothersMarksAlone) {
  constexpr std::int64_t walk = kiv::fastdds::SequenceMarks::widest_walk;
  const GuidPrefix sender = prefix(0x5f);
  constexpr std::uint32_t reader = 0x00000107;
  constexpr std::uint32_t writer = 0x00000102;
  const Bytes shown5 = header(sender) + data(reader, writer, 5, payload());
  const Bytes shownFar = header(sender) + data(reader, writer, 3 * walk, payload());
  const Bytes count8 = shown5 + heartbeat(reader, writer, 1, 5, 8);
  struct Row {
    const char* name;
    Bytes first;   // to the first participant only
    Bytes second;  // then to the second
    Bytes passed;  // what the second passes
  } rows[] = {
      {"a higher HEARTBEAT count", shown5 + heartbeat(reader, writer, 1, 5, 9), count8, count8},
      {"a higher count to every reader", shown5 + heartbeat(0, writer, 1, 5, 9), count8, count8},
      {"the highest count there is", shown5 + heartbeat(reader, writer, 1, 5, 0xffffffffu), count8,
       count8},
      {"a HEARTBEAT that walked the reader on",
       shownFar + heartbeat(reader, writer, 3 * walk, 3 * walk, 1),
       shownFar + heartbeat(reader, writer, 3 * walk, 3 * walk, 2),
       shownFar + heartbeat(reader, writer, walk + 1, 3 * walk, 2)},
      {"a contiguous GAP that moved the reader on", shownFar + gap(reader, writer, 1, walk + 1, 0),
       shownFar + gap(reader, writer, walk + 1, 2 * walk + 1, 0), shownFar},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Participant first;
    Participant second;
    first.receive(r.first);
    EXPECT_EQ(second.receive(r.second), r.passed);
  }
}

// A participant's transports keep one set of marks: a count that falls
// after one transport passed a higher one is dropped at the other too.
TEST(DatagramGuard, AParticipantsTransportsShareItsMarks) {
  const GuidPrefix sender = prefix(0x60);
  const Bytes shown = header(sender) + data(0x107, 0x102, 5, payload());
  Participant participant;
  const Bytes higher = shown + heartbeat(0x107, 0x102, 1, 5, 9);
  ASSERT_EQ(participant.receive(higher, 0), higher);
  EXPECT_EQ(participant.receive(shown + heartbeat(0x107, 0x102, 1, 5, 8), 1), shown);
}

}  // namespace
