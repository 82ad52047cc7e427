// RTPS messages built byte by byte, for the tests and benchmarks that feed
// the datagram guard or a participant crafted traffic. Submessages are
// little-endian unless asked otherwise; a submessage's length is its body's.
#ifndef KIV_TESTS_SUPPORT_RTPS_BUILDER_H
#define KIV_TESTS_SUPPORT_RTPS_BUILDER_H

#include <array>
#include <cstdint>
#include <vector>

namespace rtps_builder {

using Bytes = std::vector<std::uint8_t>;
using GuidPrefix = std::array<std::uint8_t, 12>;

// Built-in endpoints' entity ids.
constexpr std::uint32_t spdp_writer = 0x000100c2;
constexpr std::uint32_t spdp_reader = 0x000100c7;
constexpr std::uint32_t sedp_publications_writer = 0x000003c2;
constexpr std::uint32_t sedp_publications_reader = 0x000003c7;
constexpr std::uint32_t sedp_subscriptions_writer = 0x000004c2;
constexpr std::uint32_t sedp_subscriptions_reader = 0x000004c7;
constexpr std::uint32_t unknown_entity = 0;

constexpr std::uint16_t pid_sentinel = 0x0001;
constexpr std::uint16_t pid_key_hash = 0x0070;
constexpr std::uint16_t pid_status_info = 0x0071;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A field writer in one byte order.
class Body {
 public:
  explicit Body(bool little_endian = true) : little_(little_endian) {}

  Body& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Body& u16(std::uint16_t v) { return little_ ? u8(v & 0xff).u8(v >> 8) : u8(v >> 8).u8(v & 0xff); }
  Body& u32(std::uint32_t v) {
    return little_ ? u16(v & 0xffff).u16(v >> 16) : u16(v >> 16).u16(v & 0xffff);
  }
  // A sequence number: high word (signed), then low word.
  Body& sn(std::int64_t v) {
    return u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32))
        .u32(static_cast<std::uint32_t>(v));
  }
  // Entity ids are byte arrays: key, then kind, in either byte order.
  Body& entity(std::uint32_t id) {
    return u8(id >> 24).u8((id >> 16) & 0xff).u8((id >> 8) & 0xff).u8(id & 0xff);
  }
  Body& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Body& fill(std::size_t n, std::uint8_t v) {
    bytes.insert(bytes.end(), n, v);
    return *this;
  }

  Bytes bytes;

 private:
  bool little_;
};

inline GuidPrefix prefix(std::uint8_t first) {
  GuidPrefix p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(first + i);
  return p;
}

// An RTPS 2.3 header from `sender`, from Fast DDS's vendor unless said.
inline Bytes header(const GuidPrefix& sender = prefix(1), std::uint8_t vendor0 = 0x01,
                    std::uint8_t vendor1 = 0x0f) {
  Body b;
  b.u8('R').u8('T').u8('P').u8('S').u8(2).u8(3).u8(vendor0).u8(vendor1);
  for (std::uint8_t byte : sender) b.u8(byte);
  return b.bytes;
}

// A submessage header (length in the byte order of the E flag) and `body`.
inline Bytes submessage(std::uint8_t id, std::uint8_t flags, const Bytes& body) {
  Body h((flags & 1) != 0);
  h.u8(id).u8(flags).u16(static_cast<std::uint16_t>(body.size()));
  return h.bytes + body;
}

// `sub` with its length field set to `length`.
inline Bytes with_length(Bytes sub, std::uint16_t length) {
  Body h((sub[1] & 1) != 0);
  h.u16(length);
  sub[2] = h.bytes[0];
  sub[3] = h.bytes[1];
  return sub;
}

inline Bytes parameter(std::uint16_t pid, const Bytes& value, bool little = true) {
  Body b(little);
  b.u16(pid).u16(static_cast<std::uint16_t>(value.size())).raw(value);
  return b.bytes;
}

inline Bytes sentinel(bool little = true) {
  Body b(little);
  b.u16(pid_sentinel).u16(0);
  return b.bytes;
}

// DATA with a payload (D flag), and inline QoS when `inline_qos` is not
// empty.
inline Bytes data(std::uint32_t reader, std::uint32_t writer, std::int64_t sn, const Bytes& payload,
                  const Bytes& inline_qos = {}, bool little = true) {
  Body b(little);
  b.u16(0).u16(16).entity(reader).entity(writer).sn(sn).raw(inline_qos).raw(payload);
  const std::uint8_t flags =
      static_cast<std::uint8_t>((little ? 0x01 : 0) | 0x04 | (inline_qos.empty() ? 0 : 0x02));
  return submessage(0x15, flags, b.bytes);
}

// DATA_FRAG carrying `fragments` bytes of fragment data.
inline Bytes data_frag(std::uint32_t reader, std::uint32_t writer, std::int64_t sn,
                       std::uint32_t first, std::uint16_t count, std::uint16_t fragment_size,
                       std::uint32_t sample_size, const Bytes& fragments,
                       const Bytes& inline_qos = {}, bool little = true) {
  Body b(little);
  b.u16(0).u16(28).entity(reader).entity(writer).sn(sn);
  b.u32(first).u16(count).u16(fragment_size).u32(sample_size).raw(inline_qos).raw(fragments);
  const std::uint8_t flags =
      static_cast<std::uint8_t>((little ? 0x01 : 0) | (inline_qos.empty() ? 0 : 0x02));
  return submessage(0x16, flags, b.bytes);
}

inline Bytes heartbeat(std::uint32_t reader, std::uint32_t writer, std::int64_t first,
                       std::int64_t last, std::uint32_t count = 1, bool little = true) {
  Body b(little);
  b.entity(reader).entity(writer).sn(first).sn(last).u32(count);
  return submessage(0x07, little ? 0x01 : 0x00, b.bytes);
}

inline Bytes heartbeat_frag(std::uint32_t reader, std::uint32_t writer, std::int64_t sn,
                            std::uint32_t last_fragment) {
  Body b;
  b.entity(reader).entity(writer).sn(sn).u32(last_fragment).u32(1);
  return submessage(0x13, 0x01, b.bytes);
}

// A bitmap of `bits` bits, all set, in (bits + 31) / 32 words.
inline Body& bitmap(Body& b, std::uint32_t bits) {
  for (std::uint32_t i = 0; i < (bits + 31) / 32; ++i) b.u32(0xffffffff);
  return b;
}

inline Bytes gap(std::uint32_t reader, std::uint32_t writer, std::int64_t start, std::int64_t base,
                 std::uint32_t bits) {
  Body b;
  b.entity(reader).entity(writer).sn(start).sn(base).u32(bits);
  bitmap(b, bits);
  return submessage(0x08, 0x01, b.bytes);
}

inline Bytes acknack(std::uint32_t reader, std::uint32_t writer, std::int64_t base,
                     std::uint32_t bits, std::uint32_t count = 1) {
  Body b;
  b.entity(reader).entity(writer).sn(base).u32(bits);
  bitmap(b, bits).u32(count);
  return submessage(0x06, 0x01, b.bytes);
}

inline Bytes nack_frag(std::uint32_t reader, std::uint32_t writer, std::int64_t sn,
                       std::uint32_t base, std::uint32_t bits) {
  Body b;
  b.entity(reader).entity(writer).sn(sn).u32(base).u32(bits);
  bitmap(b, bits).u32(1);
  return submessage(0x12, 0x01, b.bytes);
}

inline Bytes info_ts(std::uint32_t seconds = 1700000000, std::uint32_t fraction = 0) {
  Body b;
  b.u32(seconds).u32(fraction);
  return submessage(0x09, 0x01, b.bytes);
}

inline Bytes info_dst(const GuidPrefix& destination) {
  return submessage(0x0e, 0x01, Bytes(destination.begin(), destination.end()));
}

inline Bytes info_src(const GuidPrefix& source) {
  Body b;
  b.u32(0).u8(2).u8(3).u8(0x01).u8(0x0f).raw(Bytes(source.begin(), source.end()));
  return submessage(0x0c, 0x01, b.bytes);
}

// INFO_REPLY with `unicast` loopback locators and, when `multicast` is not
// negative, that many multicast ones (M flag).
inline Bytes info_reply(std::uint32_t unicast, int multicast = -1) {
  Body b;
  auto locators = [&b](std::uint32_t n) {
    b.u32(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      b.u32(1).u32(7411).fill(12, 0).u8(127).u8(0).u8(0).u8(1);
    }
  };
  locators(unicast);
  if (multicast >= 0) locators(static_cast<std::uint32_t>(multicast));
  return submessage(0x0f, multicast >= 0 ? 0x03 : 0x01, b.bytes);
}

}  // namespace rtps_builder

#endif  // KIV_TESTS_SUPPORT_RTPS_BUILDER_H
