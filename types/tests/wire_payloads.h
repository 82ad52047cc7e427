// Raw samples of "TemperatureTopicStruct" as a foreign writer sends them:
// good ones interleaved with payloads that the plug-in must refuse and
// odd ones that it accepts, each with what the plug-in decodes from it.
// Lengths are multiples of 4: RTPS pads every payload to one.
#ifndef KIV_TYPES_TESTS_WIRE_PAYLOADS_H
#define KIV_TYPES_TESTS_WIRE_PAYLOADS_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kiv::test {

struct WirePayload {
  const char* name;
  std::vector<std::uint8_t> bytes;
  double writer_key;  // the instance the foreign writer files it under
  bool accepted;
  double temperature;  // decoded, when accepted
  double timestamp;
};

namespace wire {

inline std::vector<std::uint8_t> header(std::uint16_t identifier) {
  return {static_cast<std::uint8_t>(identifier >> 8), static_cast<std::uint8_t>(identifier), 0, 0};
}

inline void put(std::vector<std::uint8_t>& out, double value, bool big_endian) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<std::uint8_t>(bits >> (big_endian ? 56 - 8 * i : 8 * i)));
  }
}

inline std::vector<std::uint8_t> sample(std::uint16_t identifier, double temperature,
                                        double timestamp) {
  std::vector<std::uint8_t> out = header(identifier);
  const bool big_endian = identifier == 0 || identifier == 2;
  put(out, temperature, big_endian);
  put(out, timestamp, big_endian);
  return out;
}

inline std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

inline std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes, std::size_t extra) {
  bytes.insert(bytes.end(), extra, 0xEE);
  return bytes;
}

constexpr std::uint16_t kCdrBe = 0;
constexpr std::uint16_t kCdrLe = 1;
constexpr std::uint16_t kPlCdrLe = 3;

}  // namespace wire

inline const std::vector<WirePayload>& wire_payloads() {
  using namespace wire;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  static const std::vector<WirePayload> payloads = {
      {"good", sample(kCdrLe, 7.3, 2.0), 2.0, true, 7.3, 2.0},
      {"unknown identifier", sample(7, 1.1, 2.0), 2.0, false, 0, 0},
      {"good", sample(kCdrLe, 5.3, 1.0), 1.0, true, 5.3, 1.0},
      {"header only", header(kCdrLe), 0.0, true, 0.0, 0.0},
      {"good", sample(kCdrLe, 9.5, 4.0), 4.0, true, 9.5, 4.0},
      {"cut inside the first member", cut(sample(kCdrLe, 1.2, 4.0), 8), 4.0, false, 0, 0},
      {"good", sample(kCdrLe, 1.5, 5.0), 5.0, true, 1.5, 5.0},
      {"longer than 20 bytes", padded(sample(kCdrLe, 2.5, 6.0), 12), 6.0, true, 2.5, 6.0},
      {"big-endian", sample(kCdrBe, 3.5, 7.0), 7.0, true, 3.5, 7.0},
      {"not a number", sample(kCdrLe, nan, 8.0), 8.0, true, nan, 8.0},
      {"infinities", sample(kCdrBe, inf, -inf), -inf, true, inf, -inf},
      {"cut inside the second member", cut(sample(kCdrLe, 1.3, 7.0), 16), 7.0, false, 0, 0},
      {"second member missing", cut(sample(kCdrLe, 4.5, 11.0), 12), 0.0, true, 4.5, 0.0},
      {"parameter-list identifier", sample(kPlCdrLe, 6.5, 9.0), 9.0, true, 6.5, 9.0},
      {"good", sample(kCdrLe, 8.5, 10.0), 10.0, true, 8.5, 10.0},
  };
  return payloads;
}

}  // namespace kiv::test

#endif  // KIV_TYPES_TESTS_WIRE_PAYLOADS_H
