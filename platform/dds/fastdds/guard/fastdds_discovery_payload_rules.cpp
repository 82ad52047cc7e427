#include "fastdds_discovery_payload_rules.h"

namespace kiv::fastdds {

namespace {

constexpr std::uint16_t pid_sentinel = 0x0001;
constexpr std::uint16_t pid_topic_name = 0x0005;
constexpr std::uint16_t pid_type_name = 0x0007;
constexpr std::uint16_t pid_partition = 0x0029;
constexpr std::uint16_t pid_user_data = 0x002c;
constexpr std::uint16_t pid_group_data = 0x002d;
constexpr std::uint16_t pid_topic_data = 0x002e;
constexpr std::uint16_t pid_content_filter_property = 0x0035;
constexpr std::uint16_t pid_property_list = 0x0059;
constexpr std::uint16_t pid_entity_name = 0x0062;
constexpr std::uint16_t pid_data_representation = 0x0073;
constexpr std::uint16_t pid_identity_token = 0x1001;
constexpr std::uint16_t pid_permissions_token = 0x1002;
constexpr std::uint16_t pid_data_sharing = 0x8006;

// Encapsulation kinds of a parameter list.
constexpr std::uint8_t pl_cdr_be = 0x02;
constexpr std::uint8_t pl_cdr_le = 0x03;

// One parameter's value, read in the payload's byte order. Each read checks
// that it stays inside the value; a failed read leaves the reader failed.
class Value {
 public:
  Value(const std::uint8_t* data, std::size_t size, bool little_endian)
      : data_(data), size_(size), little_(little_endian) {}

  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? size_ - pos_ : 0; }

  std::uint32_t u32() {
    if (!skip(4)) return 0;
    const std::uint8_t* p = data_ + pos_ - 4;
    const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
    return little_ ? (a | (b << 8) | (c << 16) | (d << 24))
                   : ((a << 24) | (b << 16) | (c << 8) | d);
  }
  bool skip(std::size_t count) {
    if (!ok_ || count > size_ - pos_) return ok_ = false;
    pos_ += count;
    return true;
  }
  // CDR pads what follows a string or byte sequence to 4 bytes; the
  // padding may be missing at the value's end.
  void align() {
    if (ok_) pos_ = pos_ + 3 <= size_ ? (pos_ + 3) & ~std::size_t{3} : size_;
  }
  // A string or byte sequence: its length, then that many bytes.
  bool bytes() {
    const std::size_t length = u32();
    skip(length);
    align();
    return ok_;
  }
  // A count of elements, each at least `smallest` bytes: the count must fit.
  std::uint32_t count(std::size_t smallest) {
    const std::uint32_t n = u32();
    if (ok_ && static_cast<std::uint64_t>(n) * smallest > size_ - pos_) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool little_;
  bool ok_ = true;
};

// A sequence of strings, or of (string, string) properties.
bool strings(Value& v, std::uint32_t per_element) {
  const std::uint32_t n = v.count(4 * per_element);
  for (std::uint32_t i = 0; v.ok() && i < n * per_element; ++i) v.bytes();
  return v.ok();
}

// A security token (DataHolder): class id, properties, binary properties
// (name and byte sequence each).
bool token(Value& v) {
  v.bytes();
  strings(v, 2);
  return strings(v, 2);
}

// A content filter: four strings (topic, related topic, filter class,
// expression), then the expression's parameters.
bool content_filter(Value& v) {
  for (int i = 0; i < 4; ++i) v.bytes();
  return strings(v, 1);
}

bool parameter_sound(std::uint16_t pid, Value v) {
  switch (pid) {
    case pid_topic_name:
    case pid_type_name:
    case pid_entity_name:
    case pid_user_data:
    case pid_group_data:
    case pid_topic_data:
      return v.bytes();
    case pid_partition:
      return strings(v, 1);
    case pid_property_list:
      return strings(v, 2);
    case pid_identity_token:
    case pid_permissions_token:
      return token(v);
    case pid_content_filter_property:
      return content_filter(v);
    case pid_data_representation:
      v.count(2);
      return v.ok();
    case pid_data_sharing:
      v.count(8);
      return v.ok();
    default:
      // Fixed-size parameters Fast DDS checks itself, and kinds it skips.
      return true;
  }
}

}  // namespace

bool is_discovery_writer(const std::uint8_t* entity) {
  // SPDP 0x000100c2, SEDP 0x000003c2 and 0x000004c2; secure: 0xff0101c2,
  // 0xff0003c2, 0xff0004c2.
  if (entity[3] != 0xc2) return false;
  const bool secure = entity[0] == 0xff;
  if (entity[0] != 0x00 && !secure) return false;
  if (entity[1] == 0x01 && entity[2] == (secure ? 0x01 : 0x00)) return true;
  return entity[1] == 0x00 && (entity[2] == 0x03 || entity[2] == 0x04);
}

bool discovery_payload_sound(const std::uint8_t* payload, std::size_t size) {
  if (size < 4 || (payload[1] != pl_cdr_be && payload[1] != pl_cdr_le)) return false;
  const bool little = payload[1] == pl_cdr_le;
  std::size_t pos = 4;
  for (;;) {
    if (size - pos < 4) return false;
    const std::uint8_t* p = payload + pos;
    const std::uint16_t pid =
        static_cast<std::uint16_t>(little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]);
    const std::size_t length = little ? p[2] | (p[3] << 8) : (p[2] << 8) | p[3];
    if (pid == pid_sentinel) return true;
    pos += 4;
    if (length > size - pos || !parameter_sound(pid, Value(payload + pos, length, little))) {
      return false;
    }
    // Fast DDS finds the next parameter 4-aligned.
    pos += (length + 3) & ~std::size_t{3};
    if (pos > size) return false;
  }
}

}  // namespace kiv::fastdds
