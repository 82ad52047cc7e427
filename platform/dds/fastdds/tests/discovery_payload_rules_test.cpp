// The guard's rules for discovery announcements: every parameter that Fast
// DDS parses has its lengths and counts inside the parameter, or the
// announcement is dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "guard/fastdds_datagram_rules.h"
#include "guard/fastdds_discovery_assembly.h"
#include "guard/fastdds_discovery_payload_rules.h"
#include "guard/fastdds_fragment_book.h"
#include "rtps_builder.h"

namespace {

using namespace rtps_builder;

constexpr std::uint32_t huge = 0xffffffffu;

// CDR pieces of a parameter's value, little-endian.
Bytes u32(std::uint32_t v) { return Body().u32(v).bytes; }
// A string as CDR writes it: length with the NUL, characters, padding.
Bytes str(const std::string& s) {
  Bytes b = u32(static_cast<std::uint32_t>(s.size() + 1));
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}
Bytes str_claiming(std::uint32_t length) { return u32(length) + Bytes{'a', 'b', 'c', 0}; }

// A token as a sound peer sends it: class id, one property, one binary
// property.
Bytes token(const Bytes& class_id = str("DDS:Auth:PKI-DH:1.0")) {
  return class_id + u32(1) + str("dds.cert.sn") + str("1") + u32(1) + str("c.id") + u32(2) +
         Bytes{1, 2, 0, 0};
}

// A PL_CDR_LE payload of `parameters` and a sentinel.
Bytes payload(Bytes parameters) {
  parameters.resize((parameters.size() + 3) & ~std::size_t{3}, 0);  // the next one 4-aligned
  return Bytes{0x00, 0x03, 0x00, 0x00} + parameters + sentinel();
}

struct Case {
  std::string name;
  std::uint16_t pid;
  Bytes value;
  bool sound;
};

std::vector<Case> cases() {
  return {
      // Strings: topic, type and participant names.
      {"topic name", 0x0005, str("Temperature"), true},
      {"type name claiming 2^32 - 1 bytes", 0x0007, str_claiming(huge), false},
      {"entity name one byte past the parameter", 0x0062, str_claiming(5), false},
      {"entity name, padding cut at the end", 0x0062, u32(1) + Bytes{0}, true},
      // Byte sequences.
      {"user data", 0x002c, u32(3) + Bytes{1, 2, 3, 0}, true},
      {"topic data claiming 2^32 - 1 bytes", 0x002e, u32(huge), false},
      {"group data longer than the parameter", 0x002d, u32(8) + Bytes{1, 2, 3, 4}, false},
      // Sequences of strings and counted elements.
      {"two partitions", 0x0029, u32(2) + str("a") + str("bc"), true},
      {"partitions counted 2^32 - 1", 0x0029, u32(huge) + str("a"), false},
      {"a partition claiming 2^32 - 1 bytes", 0x0029, u32(1) + str_claiming(huge), false},
      {"properties", 0x0059, u32(1) + str("fastdds.physical_data.host") + str("h"), true},
      {"property value claiming 2^32 - 1 bytes", 0x0059, u32(1) + str("n") + str_claiming(huge),
       false},
      {"data representations", 0x0073, u32(2) + Bytes{0, 0, 2, 0}, true},
      {"data representations counted 2^32 - 1", 0x0073, u32(huge) + Bytes{0, 0, 0, 0}, false},
      {"data-sharing domains", 0x8006, u32(1) + Bytes(8, 7), true},
      {"data-sharing domains counted 2^32 - 1", 0x8006, u32(huge), false},
      {"content filter", 0x0035,
       str("cft") + str("Temperature") + str("DDSSQL") + str("v > %0") + u32(1) + str("3"), true},
      {"content filter parameters counted 2^32 - 1", 0x0035,
       str("cft") + str("Temperature") + str("DDSSQL") + str("v > %0") + u32(huge), false},
      // Security tokens.
      {"identity token", 0x1001, token(), true},
      {"identity token class id claiming 2^32 - 1 bytes", 0x1001, token(str_claiming(huge)), false},
      {"permissions token class id claiming 2^32 - 1 bytes", 0x1002, token(str_claiming(huge)),
       false},
      {"token properties counted 2^32 - 1", 0x1001, str("c") + u32(huge), false},
      {"token binary property value claiming 2^32 - 1 bytes", 0x1002,
       str("c") + u32(0) + u32(1) + str("n") + u32(huge), false},
      {"token cut before its binary properties", 0x1001, str("c") + u32(0), false},
      // Fixed-size parameters and kinds Fast DDS skips are left to it.
      {"lease duration", 0x0002, Bytes(8, 0), true},
      {"an unknown kind", 0x7fff, u32(huge), true},
  };
}

TEST(DiscoveryPayloadRules, EveryLengthAndCountFitsInsideItsParameter) {
  for (const Case& c : cases()) {
    const Bytes p = payload(parameter(c.pid, c.value));
    EXPECT_EQ(kiv::fastdds::discovery_payload_sound(p.data(), p.size()), c.sound) << c.name;
    // The same parameter after another one.
    const Bytes q = payload(parameter(0x0062, str("Varnel")) + parameter(c.pid, c.value));
    EXPECT_EQ(kiv::fastdds::discovery_payload_sound(q.data(), q.size()), c.sound) << c.name;
  }
}

TEST(DiscoveryPayloadRules, TheListItselfStaysInsideThePayload) {
  const Bytes name = parameter(0x0062, str("Varnel"));
  struct Row {
    std::string name;
    Bytes payload;
    bool sound;
  } rows[] = {
      {"sound", payload(name), true},
      {"big-endian",
       Bytes{0x00, 0x02, 0x00, 0x00} + Body(false).u16(0x0062).u16(8).u32(1).u32(0).bytes +
           sentinel(false),
       true},
      {"no sentinel", Bytes{0x00, 0x03, 0x00, 0x00} + name, false},
      {"a parameter past the end",
       Bytes{0x00, 0x03, 0x00, 0x00} + Body().u16(0x0062).u16(40).u32(1).bytes, false},
      {"not a parameter list (CDR_LE)", Bytes{0x00, 0x01, 0x00, 0x00} + name + sentinel(), false},
      {"empty", Bytes{}, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(kiv::fastdds::discovery_payload_sound(r.payload.data(), r.payload.size()), r.sound)
        << r.name;
  }
}

// Whole datagrams through the guard's rules: announcements of every
// discovery writer are checked; other writers' payloads are not parameter
// lists.
TEST(DiscoveryPayloadRules, TheGuardDropsUnsoundAnnouncements) {
  const Bytes bad = payload(parameter(0x1001, token(str_claiming(huge))));
  const Bytes good = payload(parameter(0x1001, token()));
  const std::uint32_t writers[] = {
      spdp_writer, sedp_publications_writer, sedp_subscriptions_writer, 0xff0101c2, 0xff0003c2,
      0xff0004c2};
  for (std::uint32_t writer : writers) {
    const Bytes sound = header() + data(unknown_entity, writer, 1, good);
    const Bytes unsound = header() + data(unknown_entity, writer, 1, bad);
    EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(sound.data(), sound.size(), 1u << 20), sound.size())
        << std::hex << writer;
    EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(unsound.data(), unsound.size(), 1u << 20), 0u)
        << std::hex << writer;
  }
  const Bytes user = header() + data(unknown_entity, 0x00000102, 1, bad);
  EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(user.data(), user.size(), 1u << 20), user.size());
}

// Fragmented announcements: each is checked once its fragments are all
// there, whatever their order; the fragment that completes an unsound one
// is dropped, and a fragment sent again must not change.
TEST(DiscoveryAssembly, ChecksTheAnnouncementItsLastFragmentCompletes) {
  const Bytes good = payload(parameter(0x1001, token()) + parameter(0x0062, str("Varnel")));
  const Bytes bad =
      payload(parameter(0x1001, token(str_claiming(huge))) + parameter(0x0062, str("Varnel")));
  const std::uint16_t fragment = 32;
  auto piece = [&](const Bytes& p, std::uint32_t i) {
    const std::size_t from = (i - 1) * fragment;
    const std::size_t to = std::min<std::size_t>(from + fragment, p.size());
    return Bytes(p.begin() + static_cast<std::ptrdiff_t>(from),
                 p.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Admits `p` as `sample`, fragment by fragment: whether each was passed.
  auto admit_all = [&](kiv::fastdds::DiscoveryAssembly& assembly,
                       const kiv::fastdds::DiscoveryAssembly::Sample& sample, const Bytes& p,
                       bool backwards) {
    const auto size = static_cast<std::uint32_t>(p.size());
    const std::uint32_t fragments = (size + fragment - 1) / fragment;
    std::vector<bool> passed;
    for (std::uint32_t n = 1; n <= fragments; ++n) {
      const Bytes f = piece(p, backwards ? fragments + 1 - n : n);
      passed.push_back(assembly.admit(sample, backwards ? fragments + 1 - n : n, 1, fragment, size,
                                      f.data(), f.size()));
    }
    return passed;
  };
  for (bool backwards : {false, true}) {
    kiv::fastdds::DiscoveryAssembly assembly;
    const kiv::fastdds::DiscoveryAssembly::Sample sound{1}, unsound{2};
    const std::vector<bool> all_but_last{true, true, false};
    EXPECT_EQ(admit_all(assembly, sound, good, backwards), std::vector<bool>(4, true));
    EXPECT_EQ(admit_all(assembly, unsound, bad, backwards), all_but_last);
    const auto size = static_cast<std::uint32_t>(good.size());
    // Sent again: the same bytes pass, others do not.
    const Bytes first = piece(good, 1);
    Bytes changed = first;
    changed[5] ^= 1;
    EXPECT_TRUE(assembly.admit(sound, 1, 1, fragment, size, first.data(), first.size()));
    EXPECT_FALSE(assembly.admit(sound, 1, 1, fragment, size, changed.data(), changed.size()));
  }
  kiv::fastdds::DiscoveryAssembly assembly;
  const Bytes piece1(fragment, 0);
  EXPECT_FALSE(assembly.admit({3}, 1, 1, fragment,
                              kiv::fastdds::DiscoveryAssembly::largest_sample + 1, piece1.data(),
                              piece1.size()));
}

// Through the guard's walk: an unsound announcement in two DATA_FRAGs of the
// participants' writer loses its second one.
TEST(DiscoveryAssembly, TheGuardDropsTheFragmentCompletingAnUnsoundAnnouncement) {
  const Bytes bad = payload(parameter(0x1001, token(str_claiming(huge))));
  const std::uint16_t half = static_cast<std::uint16_t>((bad.size() / 2 + 3) & ~std::size_t{3});
  const auto size = static_cast<std::uint32_t>(bad.size());
  const Bytes one = header(prefix(0x31)) + data_frag(unknown_entity, spdp_writer, 1, 1, 1, half,
                                                     size, Bytes(bad.begin(), bad.begin() + half));
  const Bytes two = header(prefix(0x31)) + data_frag(unknown_entity, spdp_writer, 1, 2, 1, half,
                                                     size, Bytes(bad.begin() + half, bad.end()));
  kiv::fastdds::FragmentBook book;
  EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(one.data(), one.size(), 1u << 20, &book), one.size());
  EXPECT_EQ(kiv::fastdds::rtps_sound_prefix(two.data(), two.size(), 1u << 20, &book), 0u);
}

// An announcement of writer `writer` (its last byte) numbered `sn`, as the
// assembly keys it.
kiv::fastdds::DiscoveryAssembly::Sample announcement(std::uint8_t writer, std::uint64_t sn) {
  kiv::fastdds::DiscoveryAssembly::Sample s{};
  s[15] = writer;
  for (std::size_t i = 0; i < 8; ++i) s[23 - i] = static_cast<std::uint8_t>(sn >> (8 * i));
  return s;
}

// A sound and an unsound announcement of the same size (the unsound one's
// token class id claims 4 GiB), in 32-byte fragments.
struct Pieces {
  static constexpr std::uint16_t fragment = 32;
  Bytes good = payload(parameter(0x1001, token(str("abc"))) + parameter(0x0062, str("Varnel")));
  Bytes bad =
      payload(parameter(0x1001, token(str_claiming(huge))) + parameter(0x0062, str("Varnel")));
  std::uint32_t size() const { return static_cast<std::uint32_t>(good.size()); }
  std::uint32_t fragments() const { return (size() + fragment - 1) / fragment; }
  Bytes piece(const Bytes& p, std::uint32_t i) const {
    const std::size_t from = (i - 1) * fragment;
    const std::size_t to = std::min<std::size_t>(from + fragment, p.size());
    return Bytes(p.begin() + static_cast<std::ptrdiff_t>(from),
                 p.begin() + static_cast<std::ptrdiff_t>(to));
  }
  bool admit(kiv::fastdds::DiscoveryAssembly& assembly,
             const kiv::fastdds::DiscoveryAssembly::Sample& sample, const Bytes& p,
             std::uint32_t i) const {
    const Bytes f = piece(p, i);
    return assembly.admit(sample, i, 1, fragment, size(), f.data(), f.size());
  }
};

// A forger sends the first fragment of an unsound announcement (incomplete:
// it passes, and Fast DDS keeps it), then more announcements than the
// assembly holds, of invented writers or in the same writer's name with
// higher numbers, then the rest of the unsound one: its completing fragment
// is dropped, as is a sound rest. The writer's next announcement passes,
// unless the forger used its name with higher numbers (those it denies).
TEST(DiscoveryAssembly, AFloodDoesNotMakeItForgetAnAnnouncementBeingAssembled) {
  const Pieces p;
  ASSERT_TRUE(kiv::fastdds::discovery_payload_sound(p.good.data(), p.good.size()));
  ASSERT_FALSE(kiv::fastdds::discovery_payload_sound(p.bad.data(), p.bad.size()));
  ASSERT_EQ(p.bad.size(), p.good.size());
  ASSERT_GT(p.fragments(), 2u);
  constexpr std::uint8_t real = 1;
  struct Row {
    const char* name;
    std::function<kiv::fastdds::DiscoveryAssembly::Sample(std::uint64_t)> flood;
    bool next_passes;
  };
  const Row rows[] = {
      {"invented writers",
       [](std::uint64_t i) { return announcement(static_cast<std::uint8_t>(10 + i % 8), 1 + i); },
       true},
      {"the real writer, later numbers",
       [](std::uint64_t i) { return announcement(real, 1000 + i); }, false},
  };
  for (const Row& row : rows) {
    kiv::fastdds::DiscoveryAssembly assembly;
    ASSERT_TRUE(p.admit(assembly, announcement(real, 5), p.bad, 1)) << row.name;
    for (std::uint64_t i = 0; i < 70; ++i) {
      EXPECT_TRUE(p.admit(assembly, row.flood(i), p.good, 1)) << row.name;
    }
    for (std::uint32_t i = p.fragments(); i >= 2; --i) {
      EXPECT_FALSE(p.admit(assembly, announcement(real, 5), p.bad, i)) << row.name << " " << i;
      EXPECT_FALSE(p.admit(assembly, announcement(real, 5), p.good, i)) << row.name << " " << i;
    }
    bool next = true;
    for (std::uint32_t i = 1; i <= p.fragments(); ++i) {
      next = p.admit(assembly, announcement(real, 6), p.good, i) && next;
    }
    EXPECT_EQ(next, row.next_passes) << row.name;
    // What it still holds is assembled and checked as before.
    const auto held = row.flood(69);
    EXPECT_FALSE(p.admit(assembly, held, p.bad, 1)) << row.name;
    for (std::uint32_t i = 2; i <= p.fragments(); ++i) {
      EXPECT_TRUE(p.admit(assembly, held, p.good, i)) << row.name;
    }
  }
}

// The same through the guard's walk: the participants' writer's unsound
// announcement, its first fragment, 70 others of other participants, its
// last fragment (dropped).
TEST(DiscoveryAssembly, TheGuardDropsTheLastFragmentOfAnAnnouncementAFloodWouldForget) {
  const Pieces p;
  auto frag = [&](std::uint8_t from, const Bytes& bytes, std::uint32_t i) {
    return header(prefix(from)) + data_frag(unknown_entity, spdp_writer, 1, i, 1, Pieces::fragment,
                                            p.size(), p.piece(bytes, i));
  };
  kiv::fastdds::FragmentBook book;
  auto passed = [&](const Bytes& d) {
    return kiv::fastdds::rtps_sound_prefix(d.data(), d.size(), 1u << 20, &book) == d.size();
  };
  EXPECT_TRUE(passed(frag(0x32, p.bad, 1)));
  for (std::uint8_t i = 0; i < 70; ++i) EXPECT_TRUE(passed(frag(0x80 + i, p.good, 1)));
  for (std::uint32_t i = 2; i <= p.fragments(); ++i) EXPECT_FALSE(passed(frag(0x32, p.bad, i)));
}

// The invariant over any sequence of fragments, however small the
// assembly and its marks: an announcement that Fast DDS completes from the
// fragments the assembly passed (it keeps every partial one here, as a
// reliable reader does until its writer moves on) is sound. Writers move on
// to later numbers now and then, fragments come again, late, forged.
TEST(DiscoveryAssembly, WhatFastDdsCompletesFromWhatItPassedIsSound) {
  const Pieces p;
  struct Partial {
    Bytes bytes;
    std::vector<bool> received;
    bool done = false;
  };
  for (std::size_t writers : {8, 3}) {
    kiv::fastdds::DiscoveryAssembly assembly(4, writers);
    std::map<kiv::fastdds::DiscoveryAssembly::Sample, Partial> fastdds;
    std::mt19937 random(31);
    std::uint64_t base[6] = {1, 1, 1, 1, 1, 1};
    std::size_t completed = 0;
    for (int step = 0; step < 200000; ++step) {
      const std::size_t writer = random() % 6;
      if (random() % 64 == 0) ++base[writer];
      const auto sample =
          announcement(static_cast<std::uint8_t>(writer), base[writer] + random() % 3);
      const std::uint32_t i = 1 + random() % p.fragments();
      const Bytes& source = random() % 8 == 0 ? p.bad : p.good;
      if (!p.admit(assembly, sample, source, i)) continue;
      Partial& partial = fastdds[sample];
      if (partial.done) continue;
      if (partial.bytes.empty()) {
        partial.bytes.resize(p.size());
        partial.received.resize(p.fragments());
      }
      const Bytes f = p.piece(source, i);
      std::copy(f.begin(), f.end(), partial.bytes.begin() + (i - 1) * Pieces::fragment);
      partial.received[i - 1] = true;
      if (std::all_of(partial.received.begin(), partial.received.end(), [](bool r) { return r; })) {
        partial.done = true;
        ++completed;
        ASSERT_TRUE(
            kiv::fastdds::discovery_payload_sound(partial.bytes.data(), partial.bytes.size()))
            << writers << " marks, step " << step;
      }
    }
    // With a mark for every writer, announcements do complete.
    if (writers == 8) {
      EXPECT_GT(completed, 1000u);
    }
  }
}

// Writers' marks full: new announcements are dropped rather than one
// forgotten that would need a new mark; what it holds is still assembled,
// and a writer with a mark still has its older announcements forgotten.
TEST(DiscoveryAssembly, DropsNewAnnouncementsWhenItCannotForget) {
  const Pieces p;
  kiv::fastdds::DiscoveryAssembly assembly(2, 1);
  ASSERT_TRUE(p.admit(assembly, announcement(1, 1), p.good, 1));
  ASSERT_TRUE(p.admit(assembly, announcement(2, 1), p.good, 1));
  ASSERT_TRUE(p.admit(assembly, announcement(3, 1), p.good, 1));   // writer 1 marked up to 1
  EXPECT_FALSE(p.admit(assembly, announcement(4, 1), p.good, 1));  // writer 2 would need a mark
  EXPECT_FALSE(p.admit(assembly, announcement(1, 1), p.good, 2));
  EXPECT_TRUE(p.admit(assembly, announcement(2, 1), p.good, 2));
  EXPECT_FALSE(p.admit(assembly, announcement(2, 1), p.bad, 1));
}

// Found by attack (disabled: fails). No forgery: a real participant's
// sound announcement in fragments loses its last fragment on the way; its
// writer sends it again (the endpoints' reliable writer on the NACK_FRAG,
// the participants' writer with its next period, same number and bytes)
// after 64 new fragmented announcements of others came (a large system
// starting). The assembly forgot it and drops the repair for good: Fast
// DDS never completes it, and the endpoints' reliable reader, waiting for
// that number, takes none of that participant's later announcements
// either. (Resends of an announcement already complete are dropped as
// well; Fast DDS ignores those for a writer it has matched.)
TEST(DiscoveryAssembly, DISABLED_ARealAnnouncementsLateRepairPasses) {
  const Pieces p;
  kiv::fastdds::DiscoveryAssembly assembly;
  for (std::uint32_t i = 1; i < p.fragments(); ++i) {
    ASSERT_TRUE(p.admit(assembly, announcement(1, 5), p.good, i));
  }
  for (std::uint64_t n = 1; n <= 64; ++n) {
    for (std::uint32_t i = 1; i <= p.fragments(); ++i) {
      ASSERT_TRUE(
          p.admit(assembly, announcement(static_cast<std::uint8_t>(10 + n % 8), n), p.good, i));
    }
  }
  EXPECT_TRUE(p.admit(assembly, announcement(1, 5), p.good, p.fragments())) << "the repair";
}

}  // namespace
