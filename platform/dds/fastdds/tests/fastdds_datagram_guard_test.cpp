// The datagram check in front of Fast DDS's parser, and how a participant's
// transports are wrapped.
#include "fastdds_datagram_guard.h"

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/TCPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv6TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An RTPS 2.3 header from `vendor`.
Bytes header(std::uint8_t vendor0 = 0x01, std::uint8_t vendor1 = 0x0f) {
  Bytes out{'R', 'T', 'P', 'S', 2, 3, vendor0, vendor1};
  for (std::uint8_t i = 1; i <= 12; ++i) out.push_back(i);
  return out;
}

// A submessage header with `length` in the byte order its E flag names,
// then `body` bytes (which may differ from `length`).
Bytes submessage(std::uint8_t id, std::uint8_t flags, std::uint16_t length, std::size_t body) {
  Bytes out{id, flags};
  if ((flags & 1) != 0) {
    out.push_back(static_cast<std::uint8_t>(length & 0xff));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
  } else {
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xff));
  }
  out.resize(out.size() + body, 0xab);
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  Bytes datagram;
  bool fits;
};

std::vector<Case> cases() {
  const Bytes h = header();
  const Bytes infoTs = submessage(0x09, 0x01, 8, 8);
  const Bytes data = submessage(0x15, 0x05, 40, 40);
  const Bytes statistics = submessage(0x80, 0x01, 56, 56);
  Bytes wrongMagic = h + data;
  wrongMagic[3] = 'X';
  Bytes version1 = h + data;
  version1[4] = 1;
  Bytes cut = h + infoTs + data;
  cut.pop_back();
  return {
      // Sound traffic.
      {"header only", h, true},
      {"INFO_TS then DATA", h + infoTs + data, true},
      {"INFO_TS without time (length 0) then DATA", h + submessage(0x09, 0x03, 0, 0) + data, true},
      {"PAD of length 0 then DATA", h + submessage(0x01, 0x01, 0, 0) + data, true},
      {"last DATA with length 0 runs to the end", h + infoTs + submessage(0x15, 0x05, 0, 36), true},
      {"big-endian submessages", h + submessage(0x09, 0x00, 8, 8) + submessage(0x15, 0x04, 40, 40),
       true},
      {"DATA_FRAG and HEARTBEAT_FRAG",
       h + submessage(0x16, 0x01, 52, 52) + submessage(0x13, 0x01, 24, 24), true},
      {"Fast DDS statistics last", h + infoTs + data + statistics, true},
      {"Fast DDS statistics big-endian last", h + data + submessage(0x80, 0x00, 56, 56), true},
      {"Fast DDS statistics of another length, last", h + submessage(0x80, 0x01, 20, 20), true},
      {"another vendor's 0x80 before DATA", header(0x01, 0x10) + statistics + data, true},
      {"vendor-specific 0xff", h + submessage(0xff, 0x01, 12, 12) + data, true},
      // The datagram that aborts Fast DDS: statistics, then 4 more bytes.
      {"statistics followed by 4 bytes", h + statistics + Bytes(4, 0), false},
      {"statistics followed by a PAD", h + statistics + submessage(0x01, 0x01, 0, 0), false},
      {"big-endian statistics followed by 4 bytes", h + submessage(0x80, 0x00, 56, 56) + Bytes(4),
       false},
      {"statistics before DATA", h + statistics + data, false},
      // Framing that does not hold.
      {"empty", Bytes{}, false},
      {"shorter than a header", Bytes(h.begin(), h.begin() + 19), false},
      {"wrong protocol id", wrongMagic, false},
      {"major version 1", version1, false},
      {"length past the end", h + submessage(0x15, 0x05, 41, 40), false},
      {"big-endian length past the end", h + submessage(0x15, 0x04, 0x2800, 40), false},
      {"INFO_TS of length 0 followed by a cut header", h + submessage(0x09, 0x03, 0, 0) + Bytes(2),
       false},
      {"cut inside the last submessage", cut, false},
      {"submessage header cut short", h + data + Bytes{0x15, 0x05, 0x00}, false},
  };
}

TEST(DatagramGuard, AcceptsSoundFramingAndRejectsTheRest) {
  for (const Case& c : cases()) {
    const Bytes& d = c.datagram;
    EXPECT_EQ(kiv::fastdds::rtps_datagram_fits(d.data(), d.size()), c.fits) << c.name;
  }
  EXPECT_FALSE(kiv::fastdds::rtps_datagram_fits(nullptr, 0));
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
  void keep_value(const std::uint8_t writer[16], std::int64_t sequence, const std::uint8_t* payload,
                  std::size_t size) override {
    kept.emplace_back(writer, writer + 16);
    kept.back().insert(kept.back().end(), payload, payload + size);
    sequences.push_back(sequence);
  }

  bool knows_key = true;
  std::vector<Bytes> keyed;  // writer GUID, then the payload
  std::vector<Bytes> kept;
  std::vector<std::int64_t> sequences;
};

// A little-endian DATA submessage from writer entity 0a0b0c0d, sequence
// number 2^32 + 7, with status info `status` (none when 0) and `payload`;
// `flags` adds the data (0x04) or key (0x08) flag. `declared`: the length
// field as sent (0: "to the end").
Bytes data_submessage(std::uint8_t flags, std::uint8_t status, const Bytes& payload,
                      bool to_the_end = false) {
  Bytes body{0, 0, 16, 0, 0, 0, 0, 0, 0x0a, 0x0b, 0x0c, 0x0d, 1, 0, 0, 0, 7, 0, 0, 0};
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
  const Bytes trailer = submessage(0x09, 0x01, 8, 8);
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

// A write-dispose's value is kept with its writer and sequence number; the
// datagram goes on as it is. So do samples the guard has nothing to do with.
TEST(DisposeHandling, OtherDatagramsGoOnAsTheyAre) {
  const Bytes value{0x00, 0x01, 0x00, 0x00, 9, 9, 9, 9, 9, 9, 9, 9};
  struct DisposeCase {
    const char* name;
    Bytes datagram;
    bool knows_key;
    std::size_t keyed;
  };
  Bytes inline_qos_past_the_end = header() + data_submessage(0x08, 0x01, value);
  inline_qos_past_the_end[20 + 4 + 20 + 2] = 0xff;  // the status info's length
  const DisposeCase dispose_cases[] = {
      {"write-dispose", header() + data_submessage(0x04, 0x01, value), true, 0},
      {"plain sample", header() + data_submessage(0x04, 0, value), true, 0},
      {"unregistration with data", header() + data_submessage(0x04, 0x02, value), true, 0},
      {"key of an unknown writer", header() + data_submessage(0x08, 0x01, value), false, 1},
      {"inline QoS past the end", inline_qos_past_the_end, true, 0},
      {"no payload", header() + data_submessage(0x08, 0x01, {}), true, 0},
  };
  for (const DisposeCase& c : dispose_cases) {
    SCOPED_TRACE(c.name);
    RecordingSupport support;
    support.knows_key = c.knows_key;
    Bytes out{1, 2, 3};
    EXPECT_FALSE(kiv::fastdds::handle_disposes(c.datagram.data(), c.datagram.size(), support, out));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_EQ(support.keyed.size(), c.keyed);
    if (std::string(c.name) == "write-dispose") {
      ASSERT_EQ(support.kept.size(), 1u);
      EXPECT_EQ(support.kept[0], guid(1) + value);
      EXPECT_EQ(support.sequences, (std::vector<std::int64_t>{(std::int64_t{1} << 32) + 7}));
    } else {
      EXPECT_TRUE(support.kept.empty());
    }
  }
}

}  // namespace
