#include "rtps_mutator.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kiv::fastdds::fuzz {

namespace {

constexpr std::size_t header_size = 20;
constexpr std::size_t max_body = 0xffff;
constexpr std::size_t max_pool = 4096;

enum : std::uint8_t {
  PAD = 0x01,
  ACKNACK = 0x06,
  HEARTBEAT = 0x07,
  GAP = 0x08,
  INFO_TS = 0x09,
  INFO_SRC = 0x0c,
  INFO_REPLY_IP4 = 0x0d,
  INFO_DST = 0x0e,
  INFO_REPLY = 0x0f,
  NACK_FRAG = 0x12,
  HEARTBEAT_FRAG = 0x13,
  DATA = 0x15,
  DATA_FRAG = 0x16,
  STATISTICS = 0x80,
};

const std::uint8_t known_ids[] = {
    PAD,        ACKNACK,   HEARTBEAT,      GAP,  INFO_TS,   INFO_SRC,  INFO_REPLY_IP4, INFO_DST,
    INFO_REPLY, NACK_FRAG, HEARTBEAT_FRAG, DATA, DATA_FRAG, STATISTICS};

// Built-in entity ids (participant, discovery, liveliness, type lookup) and
// the unknown one.
const std::array<std::uint8_t, 4> builtin_entities[] = {
    {0, 0, 0, 0},    {0, 0, 1, 0xc1}, {0, 1, 0, 0xc2},       {0, 1, 0, 0xc7},
    {0, 0, 3, 0xc2}, {0, 0, 3, 0xc7}, {0, 0, 4, 0xc2},       {0, 0, 4, 0xc7},
    {0, 2, 0, 0xc2}, {0, 2, 0, 0xc7}, {0, 3, 0, 0xc3},       {0, 3, 0, 0xc4},
    {0, 3, 1, 0xc3}, {0, 3, 1, 0xc4}, {0xff, 0x01, 0, 0xc2}, {0, 0, 2, 0xc2}};

const std::uint16_t known_parameters[] = {
    0x0000, 0x0001, 0x0002, 0x0005, 0x0007, 0x000f, 0x0015, 0x0016, 0x001a, 0x001b, 0x001d,
    0x001e, 0x001f, 0x0023, 0x0025, 0x0027, 0x0029, 0x002b, 0x002c, 0x002d, 0x002e, 0x0031,
    0x0032, 0x0033, 0x0034, 0x0035, 0x0040, 0x0041, 0x0043, 0x0044, 0x0048, 0x0050, 0x0052,
    0x0053, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005a, 0x0060, 0x0061, 0x0062, 0x0070,
    0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0077, 0x0083, 0x0069, 0x1001, 0x1002, 0x1004,
    0x1005, 0x4014, 0x8002, 0x8005, 0x8006, 0x8007, 0x800f, 0x8010, 0x8011, 0x8012};

// A field of a submessage body Fast DDS reads.
enum class Kind { U16, U32, SequenceNumber, Entity, Prefix };
struct Field {
  std::size_t offset;
  Kind kind;
};

std::vector<Field> fields_of(std::uint8_t id) {
  using K = Kind;
  switch (id) {
    case ACKNACK:
      return {{0, K::Entity}, {4, K::Entity}, {8, K::SequenceNumber}, {16, K::U32}, {20, K::U32}};
    case HEARTBEAT:
      return {{0, K::Entity},
              {4, K::Entity},
              {8, K::SequenceNumber},
              {16, K::SequenceNumber},
              {24, K::U32}};
    case GAP:
      return {{0, K::Entity},          {4, K::Entity}, {8, K::SequenceNumber},
              {16, K::SequenceNumber}, {24, K::U32},   {28, K::U32}};
    case INFO_TS:
      return {{0, K::U32}, {4, K::U32}};
    case INFO_SRC:
      return {{0, K::U32}, {4, K::U16}, {6, K::U16}, {8, K::Prefix}};
    case INFO_REPLY_IP4:
      return {{0, K::U32}, {4, K::U32}, {8, K::U32}, {12, K::U32}};
    case INFO_DST:
      return {{0, K::Prefix}};
    case INFO_REPLY:
      return {{0, K::U32}, {4, K::U32}, {8, K::U32}, {28, K::U32}};
    case NACK_FRAG:
      return {{0, K::Entity}, {4, K::Entity}, {8, K::SequenceNumber},
              {16, K::U32},   {20, K::U32},   {24, K::U32}};
    case HEARTBEAT_FRAG:
      return {{0, K::Entity}, {4, K::Entity}, {8, K::SequenceNumber}, {16, K::U32}, {20, K::U32}};
    case DATA:
      return {{0, K::U16}, {2, K::U16}, {4, K::Entity}, {8, K::Entity}, {12, K::SequenceNumber}};
    case DATA_FRAG:
      return {{0, K::U16},  {2, K::U16},  {4, K::Entity}, {8, K::Entity}, {12, K::SequenceNumber},
              {20, K::U32}, {24, K::U16}, {26, K::U16},   {28, K::U32}};
    default:
      return {};
  }
}

std::uint32_t get(const Bytes& b, std::size_t at, std::size_t width, bool little) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint32_t byte = b[at + i];
    v |= little ? byte << (8 * i) : byte << (8 * (width - 1 - i));
  }
  return v;
}

void put(Bytes& b, std::size_t at, std::size_t width, bool little, std::uint32_t v) {
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = little ? 8 * i : 8 * (width - 1 - i);
    b[at + i] = static_cast<std::uint8_t>(v >> shift);
  }
}

std::size_t pick(std::minstd_rand& random, std::size_t n) {
  return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

bool chance(std::minstd_rand& random, unsigned in) { return pick(random, in) == 0; }

std::uint32_t interesting32(std::minstd_rand& random, std::uint32_t old) {
  const std::uint32_t values[] = {
      0,          1,          2,          3,          0x7fffffff,   0x80000000,
      0xffffffff, 0xfffffffe, 0xfff00000, 0x10000000, 0xffff,       0x10000,
      0x100,      old + 1,    old - 1,    old * 2,    old + 0x10000};
  if (chance(random, 6)) return static_cast<std::uint32_t>(random());
  return values[pick(random, sizeof values / sizeof values[0])];
}

std::uint16_t interesting16(std::minstd_rand& random, std::uint16_t old) {
  const std::uint16_t values[] = {0,
                                  1,
                                  2,
                                  4,
                                  8,
                                  0xffff,
                                  0x8000,
                                  0x7fff,
                                  0x100,
                                  1024,
                                  static_cast<std::uint16_t>(old + 1),
                                  static_cast<std::uint16_t>(old - 1),
                                  static_cast<std::uint16_t>(old + 4)};
  if (chance(random, 6)) return static_cast<std::uint16_t>(random());
  return values[pick(random, sizeof values / sizeof values[0])];
}

// A sequence number is a signed high word and an unsigned low word.
std::pair<std::uint32_t, std::uint32_t> interesting_sn(std::minstd_rand& random, std::uint32_t high,
                                                       std::uint32_t low) {
  const std::pair<std::uint32_t, std::uint32_t> values[] = {{0, 0},
                                                            {0, 1},
                                                            {0, 2},
                                                            {0xffffffff, 0},
                                                            {0xffffffff, 0xffffffff},
                                                            {0x7fffffff, 0xffffffff},
                                                            {0x80000000, 0},
                                                            {0, 0xffffffff},
                                                            {1, 0},
                                                            {0x7fffffff, 0},
                                                            {high, low + 1},
                                                            {high, low - 1},
                                                            {high + 1, low},
                                                            {high, low + 256},
                                                            {high, low + 0x10000},
                                                            {high, low + 0x10001},
                                                            {high, low + 0x1000000},
                                                            {0, 0x1000000}};
  return values[pick(random, sizeof values / sizeof values[0])];
}

// Where the parameter lists of a DATA or DATA_FRAG start: its inline QoS
// (when the Q flag is set), and the serialised payload of a DATA whose
// encapsulation is a parameter list.
struct ParameterList {
  std::size_t offset;
  bool little;
};

std::vector<ParameterList> parameter_lists(const Submessage& s) {
  std::vector<ParameterList> lists;
  if ((s.id != DATA && s.id != DATA_FRAG) || s.body.size() < 4) return lists;
  const std::size_t inline_qos = 4 + get(s.body, 2, 2, s.little_endian());
  if ((s.flags & 0x02) != 0 && inline_qos < s.body.size()) {
    lists.push_back({inline_qos, s.little_endian()});
  }
  // The payload follows the inline QoS: find its end by walking it.
  std::size_t payload = inline_qos;
  if ((s.flags & 0x02) != 0) {
    while (payload + 4 <= s.body.size()) {
      const std::uint16_t pid =
          static_cast<std::uint16_t>(get(s.body, payload, 2, s.little_endian()));
      const std::size_t length = get(s.body, payload + 2, 2, s.little_endian());
      payload += 4 + length;
      if (pid == 1) break;
    }
  }
  if (payload + 4 <= s.body.size() && s.body[payload] == 0 &&
      (s.body[payload + 1] == 2 || s.body[payload + 1] == 3)) {
    lists.push_back({payload + 4, s.body[payload + 1] == 3});
  }
  return lists;
}

}  // namespace

Message parse(const std::uint8_t* data, std::size_t size) {
  Message m;
  m.header.assign(data, data + std::min(size, header_size));
  if (size < header_size || std::memcmp(data, "RTPS", 4) != 0) {
    if (size > header_size) m.rest.assign(data + header_size, data + size);
    return m;
  }
  std::size_t pos = header_size;
  while (size - pos >= 4) {
    Submessage s;
    s.id = data[pos];
    s.flags = data[pos + 1];
    const bool little = (s.flags & 1) != 0;
    std::size_t length =
        little ? (data[pos + 2] | (data[pos + 3] << 8)) : ((data[pos + 2] << 8) | data[pos + 3]);
    const std::size_t remaining = size - pos - 4;
    if (length == 0 && s.id != PAD && s.id != INFO_TS) length = remaining;
    if (length > remaining) break;
    s.body.assign(data + pos + 4, data + pos + 4 + length);
    m.submessages.push_back(std::move(s));
    pos += 4 + length;
  }
  m.rest.assign(data + pos, data + size);
  return m;
}

Bytes serialize(const Message& message) {
  Bytes out = message.header;
  for (const Submessage& s : message.submessages) {
    const std::size_t body = std::min(s.body.size(), max_body);
    const std::uint16_t length = s.length ? *s.length : static_cast<std::uint16_t>(body);
    out.push_back(s.id);
    out.push_back(s.flags);
    out.resize(out.size() + 2);
    put(out, out.size() - 2, 2, s.little_endian(), length);
    out.insert(out.end(), s.body.begin(), s.body.begin() + static_cast<std::ptrdiff_t>(body));
  }
  out.insert(out.end(), message.rest.begin(), message.rest.end());
  return out;
}

std::optional<Message> as_fragments(const Message& message, std::size_t fragment_size) {
  Message out;
  out.header = message.header;
  out.rest = message.rest;
  bool cut = false;
  for (const Submessage& s : message.submessages) {
    const bool little = s.little_endian();
    const bool inline_qos = (s.flags & 0x02) != 0;
    if (s.id != DATA || (s.flags & 0x04) == 0 || s.body.size() < 20) {
      out.submessages.push_back(s);
      continue;
    }
    std::size_t payload = 4 + get(s.body, 2, 2, little);
    if (inline_qos) {
      while (payload + 4 <= s.body.size()) {
        const bool sentinel = get(s.body, payload, 2, little) == 1;
        payload += 4 + get(s.body, payload + 2, 2, little);
        if (sentinel) break;
      }
    }
    if (payload >= s.body.size()) {
      out.submessages.push_back(s);
      continue;
    }
    const std::size_t qos_begin = 4 + get(s.body, 2, 2, little);
    const Bytes qos(s.body.begin() + static_cast<std::ptrdiff_t>(qos_begin),
                    s.body.begin() + static_cast<std::ptrdiff_t>(payload));
    const std::size_t sample = s.body.size() - payload;
    std::uint32_t number = 1;
    for (std::size_t at = payload; at < s.body.size(); at += fragment_size, ++number) {
      const std::size_t size = std::min(fragment_size, s.body.size() - at);
      Submessage f;
      f.id = DATA_FRAG;
      f.flags = static_cast<std::uint8_t>(s.flags & 0x03);
      f.body.assign(32, 0);
      put(f.body, 2, 2, little, 28);
      std::copy(s.body.begin() + 4, s.body.begin() + 20, f.body.begin() + 4);
      put(f.body, 20, 4, little, number);
      put(f.body, 24, 2, little, 1);
      put(f.body, 26, 2, little, static_cast<std::uint32_t>(fragment_size));
      put(f.body, 28, 4, little, static_cast<std::uint32_t>(sample));
      if (inline_qos) f.body.insert(f.body.end(), qos.begin(), qos.end());
      f.body.insert(f.body.end(), s.body.begin() + static_cast<std::ptrdiff_t>(at),
                    s.body.begin() + static_cast<std::ptrdiff_t>(at + size));
      out.submessages.push_back(std::move(f));
    }
    cut = true;
  }
  if (!cut) return std::nullopt;
  return out;
}

void MutationPool::learn(const Message& message) {
  std::minstd_rand random(
      static_cast<std::uint32_t>(message.submessages.size() * 7919 + message.rest.size()));
  for (const Submessage& s : message.submessages) {
    if (submessages_.size() < max_pool) {
      submessages_.push_back(s);
    } else {
      submessages_[pick(random, max_pool)] = s;
    }
    for (const Field& f : fields_of(s.id)) {
      if (f.kind != Kind::Entity || f.offset + 4 > s.body.size()) continue;
      std::array<std::uint8_t, 4> e;
      std::copy(s.body.begin() + static_cast<std::ptrdiff_t>(f.offset),
                s.body.begin() + static_cast<std::ptrdiff_t>(f.offset + 4), e.begin());
      if (std::find(entities_.begin(), entities_.end(), e) == entities_.end() &&
          entities_.size() < 256) {
        entities_.push_back(e);
      }
    }
    for (const ParameterList& list : parameter_lists(s)) {
      for (std::size_t at = list.offset; at + 4 <= s.body.size();) {
        const auto pid = static_cast<std::uint16_t>(get(s.body, at, 2, list.little));
        if (std::find(parameter_ids_.begin(), parameter_ids_.end(), pid) == parameter_ids_.end() &&
            parameter_ids_.size() < 256) {
          parameter_ids_.push_back(pid);
        }
        if (pid == 1) break;
        at += 4 + get(s.body, at + 2, 2, list.little);
      }
    }
  }
}

std::array<std::uint8_t, 4> MutationPool::entity(std::minstd_rand& random) const {
  if (!entities_.empty() && chance(random, 2)) return entities_[pick(random, entities_.size())];
  if (chance(random, 10)) {
    return {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
            static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
  }
  return builtin_entities[pick(random, sizeof builtin_entities / sizeof builtin_entities[0])];
}

std::array<std::uint8_t, 12> MutationPool::prefix(std::minstd_rand& random) const {
  switch (pick(random, 5)) {
    case 0:
    case 1:
      return peer_;
    case 2:
      return target_;
    case 3:
      return {};  // unknown
    default: {
      std::array<std::uint8_t, 12> p = peer_;
      p[11 - pick(random, 4)] ^= static_cast<std::uint8_t>(1 + pick(random, 255));
      return p;
    }
  }
}

void MutationPool::mutate_field(Submessage& s, std::minstd_rand& random) const {
  std::vector<Field> fields = fields_of(s.id);
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [&](const Field& f) {
                                const std::size_t width = f.kind == Kind::U16              ? 2
                                                          : f.kind == Kind::SequenceNumber ? 8
                                                          : f.kind == Kind::Prefix         ? 12
                                                                                           : 4;
                                return f.offset + width > s.body.size();
                              }),
               fields.end());
  if (fields.empty()) {
    if (!s.body.empty()) s.body[pick(random, s.body.size())] = static_cast<std::uint8_t>(random());
    return;
  }
  const Field f = fields[pick(random, fields.size())];
  const bool little = s.little_endian();
  switch (f.kind) {
    case Kind::U16:
      put(s.body, f.offset, 2, little,
          interesting16(random, static_cast<std::uint16_t>(get(s.body, f.offset, 2, little))));
      break;
    case Kind::U32:
      put(s.body, f.offset, 4, little, interesting32(random, get(s.body, f.offset, 4, little)));
      break;
    case Kind::SequenceNumber: {
      const auto sn = interesting_sn(random, get(s.body, f.offset, 4, little),
                                     get(s.body, f.offset + 4, 4, little));
      put(s.body, f.offset, 4, little, sn.first);
      put(s.body, f.offset + 4, 4, little, sn.second);
      break;
    }
    case Kind::Entity: {
      const auto e = entity(random);
      std::copy(e.begin(), e.end(), s.body.begin() + static_cast<std::ptrdiff_t>(f.offset));
      break;
    }
    case Kind::Prefix: {
      const auto p = prefix(random);
      std::copy(p.begin(), p.end(), s.body.begin() + static_cast<std::ptrdiff_t>(f.offset));
      break;
    }
  }
}

void MutationPool::mutate_parameters(Submessage& s, std::minstd_rand& random) const {
  const std::vector<ParameterList> lists = parameter_lists(s);
  if (lists.empty()) {
    mutate_field(s, random);
    return;
  }
  const ParameterList list = lists[pick(random, lists.size())];
  std::vector<std::size_t> starts;
  for (std::size_t at = list.offset; at + 4 <= s.body.size();) {
    starts.push_back(at);
    if (get(s.body, at, 2, list.little) == 1) break;
    at += 4 + get(s.body, at + 2, 2, list.little);
  }
  if (starts.empty()) return;
  const std::size_t at = starts[pick(random, starts.size())];
  const std::uint16_t length = static_cast<std::uint16_t>(get(s.body, at + 2, 2, list.little));
  switch (pick(random, 7)) {
    case 0:  // another parameter id
      put(s.body, at, 2, list.little,
          !parameter_ids_.empty() && chance(random, 2)
              ? parameter_ids_[pick(random, parameter_ids_.size())]
              : known_parameters[pick(random,
                                      sizeof known_parameters / sizeof known_parameters[0])]);
      break;
    case 1:  // another length
      put(s.body, at + 2, 2, list.little, interesting16(random, length));
      break;
    case 2: {  // the parameter dropped (the sentinel too, sometimes)
      const std::size_t end = std::min(s.body.size(), at + 4 + length);
      s.body.erase(s.body.begin() + static_cast<std::ptrdiff_t>(at),
                   s.body.begin() + static_cast<std::ptrdiff_t>(end));
      break;
    }
    case 3: {  // the parameter repeated
      const std::size_t end = std::min(s.body.size(), at + 4 + length);
      const Bytes copy(s.body.begin() + static_cast<std::ptrdiff_t>(at),
                       s.body.begin() + static_cast<std::ptrdiff_t>(end));
      s.body.insert(s.body.begin() + static_cast<std::ptrdiff_t>(end), copy.begin(), copy.end());
      break;
    }
    case 4: {  // a new parameter of a known id and a few bytes
      Bytes p(4 + 4 * pick(random, 7));
      put(p, 0, 2, list.little,
          known_parameters[pick(random, sizeof known_parameters / sizeof known_parameters[0])]);
      put(p, 2, 2, list.little, static_cast<std::uint32_t>(p.size() - 4));
      for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(random());
      s.body.insert(s.body.begin() + static_cast<std::ptrdiff_t>(at), p.begin(), p.end());
      break;
    }
    case 5:  // a length or count inside the value (strings, sequences, tokens)
      if (length >= 4 && at + 8 <= s.body.size()) {
        const std::size_t word =
            at + 4 + 4 * pick(random, std::min<std::size_t>(length, s.body.size() - at - 4) / 4);
        const std::uint32_t lengths[] = {0xffffffff,
                                         0xfffffffc,
                                         0x7fffffff,
                                         0x10000,
                                         static_cast<std::uint32_t>(length),
                                         static_cast<std::uint32_t>(length) + 1,
                                         1};
        if (word + 4 <= s.body.size()) {
          put(s.body, word, 4, list.little, lengths[pick(random, sizeof lengths / 4)]);
        }
      }
      break;
    default:  // a byte of the value
      if (length > 0 && at + 4 < s.body.size()) {
        s.body[at + 4 + pick(random, std::min<std::size_t>(length, s.body.size() - at - 4))] =
            static_cast<std::uint8_t>(random());
      }
      break;
  }
}

// A submessage of a kind Fast DDS parses, with the fields its kind needs.
Submessage MutationPool::fresh(std::minstd_rand& random) const {
  Submessage s;
  s.id = known_ids[pick(random, sizeof known_ids / sizeof known_ids[0])];
  s.flags = 0x01;
  std::size_t size = 0;
  switch (s.id) {
    case ACKNACK:
      size = 28 + 4 * pick(random, 9);
      break;
    case HEARTBEAT:
      size = 28;
      break;
    case GAP:
      size = 28 + 4 * pick(random, 9);
      break;
    case INFO_TS:
      size = 8;
      break;
    case INFO_SRC:
      size = 20;
      break;
    case INFO_DST:
      size = 12;
      break;
    case INFO_REPLY:
      size = 4 + 24 * pick(random, 3);
      break;
    case NACK_FRAG:
      size = 28 + 4 * pick(random, 9);
      break;
    case HEARTBEAT_FRAG:
      size = 24;
      break;
    case DATA:
      size = 20 + 4 * pick(random, 16);
      s.flags |= 0x04;
      break;
    case DATA_FRAG:
      size = 36 + 4 * pick(random, 16);
      break;
    default:
      size = 4 * pick(random, 16);
      break;
  }
  s.body.assign(size, 0);
  if (s.id == DATA || s.id == DATA_FRAG) {
    put(s.body, 2, 2, true, 16);
    if (s.id == DATA_FRAG) {
      put(s.body, 20, 4, true, 1);
      put(s.body, 24, 2, true, 1);
      put(s.body, 26, 2, true, static_cast<std::uint32_t>(size - 32));
      put(s.body, 28, 4, true, static_cast<std::uint32_t>(size - 32));
    }
    put(s.body, 16, 4, true, 1);
  }
  for (int i = 0; i < 3; ++i) mutate_field(s, random);
  return s;
}

void MutationPool::mutate_once(Message& m, std::minstd_rand& random) const {
  auto& subs = m.submessages;
  const std::size_t n = subs.size();
  Submessage* s = n == 0 ? nullptr : &subs[pick(random, n)];
  switch (pick(random, 18)) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (s != nullptr) mutate_field(*s, random);
      break;
    case 4:
    case 5:
      if (s != nullptr) mutate_parameters(*s, random);
      break;
    case 6:  // a flag
      if (s != nullptr) s->flags ^= static_cast<std::uint8_t>(1u << pick(random, 8));
      break;
    case 7:  // another kind
      if (s != nullptr) s->id = known_ids[pick(random, sizeof known_ids / sizeof known_ids[0])];
      break;
    case 8:  // a length that does not match the body
      if (s != nullptr) {
        const std::uint16_t sizes[] = {0, 4, static_cast<std::uint16_t>(s->body.size() - 1),
                                       static_cast<std::uint16_t>(s->body.size() + 4), 0xffff};
        s->length = sizes[pick(random, 5)];
      }
      break;
    case 9:  // the body cut or grown
      if (s != nullptr) s->body.resize(pick(random, s->body.size() + 16));
      break;
    case 10:  // a submessage dropped or repeated
      if (n > 0 && chance(random, 2)) {
        subs.erase(subs.begin() + static_cast<std::ptrdiff_t>(pick(random, n)));
      } else if (n > 0 && n < 64) {
        const Submessage copy = *s;
        subs.insert(subs.begin() + static_cast<std::ptrdiff_t>(pick(random, n + 1)), copy);
      }
      break;
    case 11:  // two swapped
      if (n > 1) std::swap(subs[pick(random, n)], subs[pick(random, n)]);
      break;
    case 12:  // one from another input
      if (!submessages_.empty() && n < 64) {
        subs.insert(subs.begin() + static_cast<std::ptrdiff_t>(pick(random, n + 1)),
                    submessages_[pick(random, submessages_.size())]);
      }
      break;
    case 13:  // a fresh one
      if (n < 64) {
        subs.insert(subs.begin() + static_cast<std::ptrdiff_t>(pick(random, n + 1)), fresh(random));
      }
      break;
    case 14: {  // the sender or destination changed
      if (m.header.size() == header_size && chance(random, 2)) {
        const auto p = prefix(random);
        std::copy(p.begin(), p.end(), m.header.begin() + 8);
      } else if (n < 64) {
        Submessage d;
        d.id = chance(random, 2) ? INFO_DST : INFO_SRC;
        d.flags = 0x01;
        d.body.assign(d.id == INFO_DST ? 12 : 20, 0);
        if (d.id == INFO_SRC) {
          d.body[4] = 2;
          d.body[5] = 3;
          d.body[6] = 1;
          d.body[7] = 0x0f;
        }
        const auto p = prefix(random);
        std::copy(p.begin(), p.end(), d.body.end() - 12);
        subs.insert(subs.begin() + static_cast<std::ptrdiff_t>(pick(random, n + 1)), d);
      }
      break;
    }
    case 16:
    case 17:
      add_key_only(m, random);
      break;
    default:  // a byte of the header (version, vendor)
      if (m.header.size() == header_size) {
        m.header[4 + pick(random, 4)] = static_cast<std::uint8_t>(random());
      }
      break;
  }
}

// A key-only DATA (disposing, unregistering or neither) from the peer, of
// one of the peer's user writers seen in the inputs, whose key payload may
// end off the 4-byte grid; and often after it a PAD that hides another
// submessage from the pool, where a walk that misses the grid would land.
void MutationPool::add_key_only(Message& m, std::minstd_rand& random) const {
  if (m.submessages.size() >= 62) return;
  if (m.header.size() == header_size && chance(random, 2)) {
    std::copy(peer_.begin(), peer_.end(), m.header.begin() + 8);
  }
  std::vector<std::array<std::uint8_t, 4>> writers;
  for (const auto& e : entities_) {
    if ((e[3] == 0x02 || e[3] == 0x03) && e[0] == 0 && e[1] == 0) writers.push_back(e);
  }
  const std::array<std::uint8_t, 4> writer = writers.empty()
                                                 ? std::array<std::uint8_t, 4>{0, 0, 1, 0x02}
                                                 : writers[pick(random, writers.size())];
  const bool little = !chance(random, 8);
  Submessage d;
  d.id = DATA;
  d.flags = static_cast<std::uint8_t>((little ? 0x01 : 0x00) | 0x08);
  d.body.assign(20, 0);
  put(d.body, 2, 2, little, 16);
  const auto reader = chance(random, 2) ? std::array<std::uint8_t, 4>{} : entity(random);
  std::copy(reader.begin(), reader.end(), d.body.begin() + 4);
  std::copy(writer.begin(), writer.end(), d.body.begin() + 8);
  put(d.body, 16, 4, little, static_cast<std::uint32_t>(1 + pick(random, 64)));
  if (!chance(random, 3)) {
    d.flags |= 0x02;
    const std::size_t at = d.body.size();
    d.body.resize(at + 12);
    put(d.body, at, 2, little, 0x0071);
    put(d.body, at + 2, 2, little, 4);
    d.body[at + 7] = static_cast<std::uint8_t>(1 + pick(random, 3));
    put(d.body, at + 8, 2, little, 0x0001);
  }
  // CDR little-endian encapsulation, an 8-byte key, then up to 3 more bytes.
  const std::uint8_t key[] = {0x00, 0x01, 0x00, 0x00};
  d.body.insert(d.body.end(), key, key + 4);
  for (std::size_t i = 8 + pick(random, 4); i > 0; --i) {
    d.body.push_back(static_cast<std::uint8_t>(random()));
  }
  // The bytes up to the grid: Fast DDS skips them; a walk that missed the
  // grid would read them, and what follows, as the next header.
  if (d.body.size() % 4 != 0) {
    d.length = static_cast<std::uint16_t>(d.body.size());
    const std::uint8_t look_alike[] = {PAD, 0x01, INFO_TS, 0x03};
    while (d.body.size() % 4 != 0) {
      d.body.push_back(chance(random, 2) ? look_alike[d.body.size() % 4]
                                         : static_cast<std::uint8_t>(random()));
    }
  }
  const std::size_t at = pick(random, m.submessages.size() + 1);
  std::vector<Submessage> added{d};
  if (chance(random, 2)) {
    Submessage pad;
    pad.id = PAD;
    pad.flags = static_cast<std::uint8_t>(random() & 1);
    pad.body.assign(pick(random, 4), static_cast<std::uint8_t>(random()));
    Submessage hidden =
        submessages_.empty() ? fresh(random) : submessages_[pick(random, submessages_.size())];
    if (chance(random, 2)) hidden = fresh(random);
    const Bytes inner = serialize(Message{{}, {hidden}, {}});
    pad.body.insert(pad.body.end(), inner.begin(), inner.end());
    added.push_back(pad);
  }
  m.submessages.insert(m.submessages.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                       added.end());
}

void MutationPool::mutate(Message& message, std::minstd_rand& random) const {
  const std::size_t times = 1 + pick(random, 3);
  for (std::size_t i = 0; i < times; ++i) mutate_once(message, random);
}

void MutationPool::cross_over(Message& message, const Message& other,
                              std::minstd_rand& random) const {
  const std::size_t n = other.submessages.size();
  if (n == 0) return;
  const std::size_t first = pick(random, n);
  const std::size_t count = 1 + pick(random, n - first);
  const std::size_t at = pick(random, message.submessages.size() + 1);
  message.submessages.insert(
      message.submessages.begin() + static_cast<std::ptrdiff_t>(at),
      other.submessages.begin() + static_cast<std::ptrdiff_t>(first),
      other.submessages.begin() + static_cast<std::ptrdiff_t>(first + count));
  if (message.submessages.size() > 64) message.submessages.resize(64);
}

}  // namespace kiv::fastdds::fuzz
