#include "fastdds_datagram_rules.h"

#include <algorithm>

#include "fastdds_discovery_assembly.h"
#include "fastdds_discovery_payload_rules.h"
#include "fastdds_fragment_book.h"
#include "fastdds_sample_order.h"
#include "fastdds_sequence_marks.h"

namespace kiv::fastdds {

namespace {

constexpr std::size_t header_size = 20;
constexpr std::size_t submessage_header_size = 4;

// Submessage ids.
constexpr std::uint8_t pad_id = 0x01;
constexpr std::uint8_t acknack_id = 0x06;
constexpr std::uint8_t heartbeat_id = 0x07;
constexpr std::uint8_t gap_id = 0x08;
constexpr std::uint8_t info_ts_id = 0x09;
constexpr std::uint8_t info_src_id = 0x0c;
constexpr std::uint8_t info_reply_ip4_id = 0x0d;
constexpr std::uint8_t info_dst_id = 0x0e;
constexpr std::uint8_t info_reply_id = 0x0f;
constexpr std::uint8_t nack_frag_id = 0x12;
constexpr std::uint8_t heartbeat_frag_id = 0x13;
constexpr std::uint8_t data_id = 0x15;
constexpr std::uint8_t data_frag_id = 0x16;
// Fast DDS appends this submessage (its network statistics) to what it
// sends and, when the sender is a Fast DDS one, reads it as a fixed-size
// record that must end the message.
constexpr std::uint8_t statistics_id = 0x80;
constexpr std::uint8_t vendor_eprosima[2] = {0x01, 0x0f};

constexpr std::uint16_t pid_sentinel = 0x0001;
// The inline QoS parameters Fast DDS reads of a change, with the lengths
// it requires (it drops the change otherwise).
constexpr std::uint16_t pid_key_hash = 0x0070;
constexpr std::size_t key_hash_length = 16;
constexpr std::uint16_t pid_status_info = 0x0071;
constexpr std::size_t status_info_length = 4;
constexpr std::uint16_t pid_related_sample_identity = 0x0083;
constexpr std::size_t sample_identity_length = 24;
constexpr std::size_t max_bitmap_bits = 256;

// Flags.
constexpr std::uint8_t endianness_flag = 0x01;
constexpr std::uint8_t inline_qos_flag = 0x02;
constexpr std::uint8_t data_flag = 0x04;
constexpr std::uint8_t key_flag = 0x08;
constexpr std::uint8_t fragment_key_flag = 0x04;  // DATA_FRAG: the fragments are of the key
constexpr std::uint8_t invalidate_flag = 0x02;    // INFO_TS: no time follows
constexpr std::uint8_t multicast_flag = 0x02;     // INFO_REPLY(_IP4)

// One submessage's body, read in the byte order its E flag names. Every
// read is inside the body; callers check the sizes first.
class Body {
 public:
  Body(const std::uint8_t* data, std::size_t size, bool little_endian)
      : data_(data), size_(size), little_(little_endian) {}

  std::size_t size() const { return size_; }
  const std::uint8_t* bytes(std::size_t at) const { return data_ + at; }
  bool has(std::size_t offset, std::size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  std::uint16_t u16(std::size_t at) const {
    const std::uint16_t a = data_[at];
    const std::uint16_t b = data_[at + 1];
    return static_cast<std::uint16_t>(little_ ? (a | (b << 8)) : ((a << 8) | b));
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t a = data_[at];
    const std::uint32_t b = data_[at + 1];
    const std::uint32_t c = data_[at + 2];
    const std::uint32_t d = data_[at + 3];
    return little_ ? (a | (b << 8) | (c << 16) | (d << 24))
                   : ((a << 24) | (b << 16) | (c << 8) | d);
  }
  // A sequence number: signed high word, then low word.
  std::int64_t sequence(std::size_t at) const {
    const auto high = static_cast<std::int32_t>(u32(at));
    return static_cast<std::int64_t>(high) * 0x100000000LL + u32(at + 4);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  bool little_;
};

bool valid_sequence(std::int64_t sn) { return sn >= 1 && sn <= largest_sequence_number; }

// The size of the bitmap of a sequence-number or fragment-number set whose
// bit count is at `at`, or 0 when the count is too large or its words are
// not all there.
std::size_t bitmap_bytes(const Body& body, std::size_t at, bool& ok) {
  ok = false;
  if (!body.has(at, 4)) return 0;
  const std::uint32_t bits = body.u32(at);
  if (bits > max_bitmap_bits) return 0;
  const std::size_t bytes = (bits + 31) / 32 * 4;
  ok = body.has(at + 4, bytes);
  return bytes;
}

// An inline QoS parameter list from `at`: parameters whose lengths keep them
// in the body, ended by a sentinel in the body; those Fast DDS reads of a
// change have the lengths it requires. `size` gets its length as Fast DDS
// counts it (each parameter rounded up to 4 bytes); `fields`, if given, the
// change kind and key hash, the last of each as Fast DDS takes them.
bool parameter_list(const Body& body, std::size_t at, std::size_t& size, RtpsDataFields* fields) {
  std::size_t pos = at;
  for (;;) {
    if (!body.has(pos, 4)) return false;
    const std::uint16_t pid = body.u16(pos);
    if (pid == pid_sentinel) {
      size = pos + 4 - at;
      return true;
    }
    const std::size_t declared = body.u16(pos + 2);
    const std::size_t length = (declared + 3) & ~std::size_t{3};
    if (!body.has(pos + 4, length)) return false;
    if (pid == pid_key_hash) {
      if (declared != key_hash_length) return false;
      if (fields != nullptr) {
        fields->has_key_hash = true;
        std::copy(body.bytes(pos + 4), body.bytes(pos + 4) + key_hash_length, fields->key_hash);
      }
    } else if (pid == pid_status_info) {
      if (declared != status_info_length) return false;
      // The status is the fourth byte; other values leave the kind as it was.
      const std::uint8_t status = *body.bytes(pos + 7);
      if (fields != nullptr && status >= 1 && status <= 3) fields->kind = status;
    } else if (pid == pid_related_sample_identity && declared > sample_identity_length) {
      return false;
    }
    pos += 4 + length;
  }
}

// Where a DATA's or DATA_FRAG's inline QoS starts (octetsToInlineQos
// counts from after the field itself) and, if flagged, that it is sound;
// `payload` gets where the payload starts. Fast DDS reads octetsToInlineQos
// as signed and `fixed` is where its own fields end.
bool inline_qos_found(const Body& body, std::uint8_t flags, std::size_t fixed, std::size_t& payload,
                      RtpsDataFields* fields = nullptr) {
  const std::size_t to_inline_qos = body.u16(2);
  if (to_inline_qos < fixed - 4 || to_inline_qos > 0x7fff || !body.has(4, to_inline_qos)) {
    return false;
  }
  payload = 4 + to_inline_qos;
  if ((flags & inline_qos_flag) == 0) return true;
  std::size_t qos = 0;
  if (!parameter_list(body, payload, qos, fields)) return false;
  payload += qos;
  return true;
}

// DATA: extra flags, octetsToInlineQos, reader, writer, sequence number,
// then the inline QoS and the payload. `fields`, if given, gets what
// Fast DDS reads of the rest.
bool data_sound(const Body& body, std::uint8_t flags, RtpsDataFields* fields = nullptr) {
  constexpr std::size_t fixed = 20;
  if (body.size() < 24) return false;  // Fast DDS's smallest DATA
  if ((flags & data_flag) != 0 && (flags & key_flag) != 0) return false;
  if (!valid_sequence(body.sequence(12))) return false;
  std::size_t pos = 0;
  if (!inline_qos_found(body, flags, fixed, pos, fields)) return false;
  if (fields != nullptr) fields->payload = pos;
  // A payload starts with its 4-byte encapsulation header.
  if ((flags & (data_flag | key_flag)) != 0 && !body.has(pos, 4)) return false;
  return (flags & data_flag) == 0 || !is_discovery_writer(body.bytes(8)) ||
         discovery_payload_sound(body.bytes(pos), body.size() - pos);
}

// DATA_FRAG: as DATA up to the sequence number, then the first fragment's
// number, the fragment count, the fragment size and the sample size; then
// the inline QoS and the fragments, all of them present. Not of the key:
// Fast DDS reads no fragment data from such a DATA_FRAG and copies the
// fragment into the sample from a null pointer, or (first fragment of the
// sample) takes the sample as complete with whatever its buffer held.
bool data_frag_sound(const Body& body, std::uint8_t flags, std::uint32_t largest_sample) {
  constexpr std::size_t fixed = 32;
  if (body.size() < fixed) return false;
  if ((flags & fragment_key_flag) != 0) return false;
  if (!valid_sequence(body.sequence(12))) return false;
  const std::uint64_t first = body.u32(20);
  const std::uint64_t count = body.u16(24);
  const std::uint64_t fragment_size = body.u16(26);
  const std::uint64_t sample_size = body.u32(28);
  if (first == 0 || count == 0 || fragment_size == 0 || sample_size == 0 ||
      sample_size > largest_sample || fragment_size > sample_size) {
    return false;
  }
  const std::uint64_t fragments = (sample_size + fragment_size - 1) / fragment_size;
  const std::uint64_t last = first + count - 1;
  if (last > fragments) return false;
  std::size_t pos = 0;
  if (!inline_qos_found(body, flags, fixed, pos)) return false;
  const std::uint64_t end = last * fragment_size < sample_size ? last * fragment_size : sample_size;
  const std::uint64_t carried = end - (first - 1) * fragment_size;
  return body.has(pos, static_cast<std::size_t>(carried));
}

// HEARTBEAT: reader, writer, first and last sequence numbers, count.
bool heartbeat_sound(const Body& body) {
  if (!body.has(0, 28)) return false;
  const std::int64_t first = body.sequence(8);
  const std::int64_t last = body.sequence(16);
  return valid_sequence(first) && last >= first - 1 && last <= largest_sequence_number;
}

// HEARTBEAT_FRAG: reader, writer, sequence number, last fragment, count.
bool heartbeat_frag_sound(const Body& body) {
  return body.has(0, 24) && valid_sequence(body.sequence(8)) && body.u32(16) >= 1;
}

// GAP: reader, writer, first irrelevant number, then the set (base, bit
// count, bitmap) of further ones from the base.
bool gap_sound(const Body& body) {
  if (!body.has(0, 24)) return false;
  const std::int64_t start = body.sequence(8);
  const std::int64_t base = body.sequence(16);
  bool ok = false;
  bitmap_bytes(body, 24, ok);
  return ok && valid_sequence(start) && valid_sequence(base) && base >= start &&
         base - start <= widest_gap;
}

// ACKNACK: reader, writer, the set of numbers asked for, count. A base of 0
// with no bits is the acknowledgement a Fast DDS reader sends before it has
// heard from the writer (and the writer answers with its history), so it
// stays.
bool acknack_sound(const Body& body) {
  if (!body.has(0, 16)) return false;
  bool ok = false;
  const std::size_t bitmap = bitmap_bytes(body, 16, ok);
  if (!ok || !body.has(20 + bitmap, 4)) return false;
  const std::int64_t base = body.sequence(8);
  return valid_sequence(base) || (base == 0 && body.u32(16) == 0);
}

// NACK_FRAG: reader, writer, sequence number, the set of fragments asked
// for (base, bit count, bitmap), count.
bool nack_frag_sound(const Body& body) {
  if (!body.has(0, 24)) return false;
  bool ok = false;
  const std::size_t bitmap = bitmap_bytes(body, 20, ok);
  return ok && body.has(24 + bitmap, 4) && valid_sequence(body.sequence(8)) && body.u32(16) >= 1;
}

// INFO_REPLY: the unicast locators, then the multicast ones if flagged, each
// list a count and 24 bytes per locator.
bool info_reply_sound(const Body& body, std::uint8_t flags) {
  std::size_t pos = 0;
  for (int list = (flags & multicast_flag) != 0 ? 2 : 1; list > 0; --list) {
    if (!body.has(pos, 4)) return false;
    const std::uint64_t bytes = static_cast<std::uint64_t>(body.u32(pos)) * 24;
    if (bytes > body.size() || !body.has(pos + 4, static_cast<std::size_t>(bytes))) return false;
    pos += 4 + static_cast<std::size_t>(bytes);
  }
  return true;
}

// What a message's submessages are read against: the limit, the book of
// fragmented samples (if any) and the sender, as Fast DDS tracks it.
struct Context {
  std::uint32_t largest_fragmented_sample;
  FragmentBook* book;
  const std::uint8_t* source;  // GUID prefix
  SequenceMarks* marks;
  std::uint64_t datagram;  // of the marks
  std::vector<SequenceClamp>* clamps;
  const std::uint8_t* start;  // of the datagram
  bool little_endian;         // of the submessage
  SampleOrder* order;
  std::uint8_t destination[12];  // as INFO_DST names it; zeros: the receiver
  std::int64_t time;             // the source time Fast DDS gives a sample here
};

// The writer (source, writer id) and sequence number of a DATA or
// DATA_FRAG, as the book keys them.
FragmentBook::Sample sample_of(const Context& context, const Body& body) {
  FragmentBook::Sample sample{};
  std::copy(context.source, context.source + 12, sample.begin());
  std::copy(body.bytes(8), body.bytes(8) + 4, sample.begin() + 12);
  const auto sn = static_cast<std::uint64_t>(body.sequence(12));
  for (std::size_t i = 0; i < 8; ++i) {
    sample[16 + i] = static_cast<std::uint8_t>(sn >> (56 - 8 * i));
  }
  return sample;
}

// A DATA_FRAG of a discovery writer goes into the process's assembly of
// announcements, which checks each one once it is complete.
bool discovery_fragment_admitted(const Context& context, const Body& body, std::uint8_t flags) {
  if (context.book == nullptr || !is_discovery_writer(body.bytes(8))) return true;
  const std::uint32_t first = body.u32(20);
  const std::uint16_t count = body.u16(24);
  const std::uint16_t fragment_size = body.u16(26);
  const std::uint32_t sample_size = body.u32(28);
  std::size_t pos = 0;
  inline_qos_found(body, flags, 32, pos);  // sound: data_frag_sound found it
  const std::uint64_t last = static_cast<std::uint64_t>(first) + count - 1;
  const std::uint64_t end = std::min<std::uint64_t>(last * fragment_size, sample_size);
  const std::uint64_t carried = end - static_cast<std::uint64_t>(first - 1) * fragment_size;
  DiscoveryAssembly::Sample sample{};
  const FragmentBook::Sample key = sample_of(context, body);
  std::copy(key.begin(), key.end(), sample.begin());
  return process_discovery_assembly().admit(sample, first, count, fragment_size, sample_size,
                                            body.bytes(pos), static_cast<std::size_t>(carried));
}

SequenceMarks::Writer writer_of(const Context& context, const Body& body) {
  SequenceMarks::Writer writer{};
  std::copy(context.source, context.source + 12, writer.begin());
  std::copy(body.bytes(4), body.bytes(4) + 4, writer.begin() + 12);
  return writer;
}

std::uint32_t reader_of(const Body& body) {
  const std::uint8_t* r = body.bytes(0);
  return static_cast<std::uint32_t>(r[0] << 24 | r[1] << 16 | r[2] << 8 | r[3]);
}

// A HEARTBEAT held to the marks: passed as it is, with its first number
// brought back, or not at all.
bool heartbeat_within_marks(Context& context, const Body& body) {
  if (context.marks == nullptr) return true;
  const std::int64_t first = body.sequence(8);
  const std::int64_t passed = context.marks->heartbeat(context.datagram, writer_of(context, body),
                                                       reader_of(body), first, body.u32(24));
  if (passed == first) return true;
  if (passed == 0 || context.clamps == nullptr) return false;
  context.clamps->push_back(SequenceClamp{static_cast<std::size_t>(body.bytes(8) - context.start),
                                          passed, context.little_endian});
  return true;
}

// A DATA or DATA_FRAG sound by every other check: a user writer's passes
// only as the sample order admits it (fastdds_sample_order.h). Passed, the
// writer has shown that number.
bool sample_shown(Context& context, const Body& body) {
  SequenceMarks::Writer writer{};
  std::copy(context.source, context.source + 12, writer.begin());
  std::copy(body.bytes(8), body.bytes(8) + 4, writer.begin() + 12);
  const bool builtin = (writer[15] & 0xc0) == 0xc0;
  if (context.order != nullptr && !builtin &&
      !context.order->admit(writer.data(), context.destination, body.bytes(4), body.sequence(12),
                            context.time)) {
    return false;
  }
  if (context.marks != nullptr) {
    context.marks->sample(writer, body.sequence(12));
  }
  return true;
}

bool gap_within_marks(Context& context, const Body& body) {
  return context.marks == nullptr ||
         context.marks->gap(context.datagram, writer_of(context, body), reader_of(body),
                            body.sequence(8), body.sequence(16),
                            body.sequence(16) + body.u32(24) - 1);
}

bool submessage_sound(std::uint8_t id, std::uint8_t flags, const Body& body, Context& context) {
  switch (id) {
    case data_id:
      return data_sound(body, flags) &&
             (context.book == nullptr || context.book->admit_whole(sample_of(context, body))) &&
             sample_shown(context, body);
    case data_frag_id:
      return data_frag_sound(body, flags, context.largest_fragmented_sample) &&
             (context.book == nullptr ||
              context.book->admit_fragment(sample_of(context, body), body.u16(26), body.u32(28))) &&
             discovery_fragment_admitted(context, body, flags) && sample_shown(context, body);
    case heartbeat_id:
      return heartbeat_sound(body) && heartbeat_within_marks(context, body);
    case heartbeat_frag_id:
      return heartbeat_frag_sound(body);
    case gap_id:
      return gap_sound(body) && gap_within_marks(context, body);
    case acknack_id:
      return acknack_sound(body);
    case nack_frag_id:
      return nack_frag_sound(body);
    case info_ts_id:
      if ((flags & invalidate_flag) != 0) {
        context.time = 0;
        return true;
      }
      if (!body.has(0, 8)) return false;
      context.time = body.sequence(0);  // seconds, then fraction
      return true;
    case info_src_id:
      // unused, protocol version, vendor, GUID prefix: the sender from here.
      // Fast DDS reads no further after one of another length.
      if (body.size() != 20) return false;
      context.source = body.bytes(8);
      return true;
    case info_dst_id:
      if (!body.has(0, 12)) return false;
      // Fast DDS keeps the destination it had when this one names none.
      if (std::any_of(body.bytes(0), body.bytes(0) + 12, [](std::uint8_t b) { return b != 0; })) {
        std::copy(body.bytes(0), body.bytes(0) + 12, context.destination);
      }
      return true;
    case info_reply_id:
      return info_reply_sound(body, flags);
    case info_reply_ip4_id:
      return body.has(0, (flags & multicast_flag) != 0 ? 16 : 8);
    default:
      // PAD and kinds Fast DDS does not parse.
      return true;
  }
}

}  // namespace

void apply_clamps(std::uint8_t* data, const std::vector<SequenceClamp>& clamps) {
  for (const SequenceClamp& c : clamps) {
    const auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(c.first) >> 32);
    const auto low = static_cast<std::uint32_t>(c.first);
    for (int word = 0; word < 2; ++word) {
      const std::uint32_t v = word == 0 ? high : low;
      for (int i = 0; i < 4; ++i) {
        const int shift = c.little_endian ? 8 * i : 24 - 8 * i;
        data[c.at + 4 * static_cast<std::size_t>(word) + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(v >> shift);
      }
    }
  }
}

bool rtps_submessage_at(const std::uint8_t* data, std::size_t size, std::size_t at,
                        RtpsSubmessage& submessage) {
  if (at > size || size - at < submessage_header_size) {
    return false;
  }
  RtpsSubmessage s;
  s.at = at;
  s.id = data[at];
  s.flags = data[at + 1];
  s.length = (s.flags & endianness_flag) != 0 ? (data[at + 2] | (data[at + 3] << 8))
                                              : ((data[at + 2] << 8) | data[at + 3]);
  s.body = at + submessage_header_size;
  const std::size_t remaining = size - s.body;
  s.last = s.length == 0 && s.id != pad_id && s.id != info_ts_id;
  if (s.last) {
    s.length = remaining;
  }
  if (s.length > remaining) {
    return false;
  }
  // Fast DDS finds the next submessage 4-aligned.
  const std::size_t aligned = (s.length + 3) & ~std::size_t{3};
  s.next = aligned < remaining ? s.body + aligned : size;
  submessage = s;
  return true;
}

bool rtps_data_fields(const std::uint8_t* data, const RtpsSubmessage& submessage,
                      RtpsDataFields& fields) {
  fields = RtpsDataFields{};
  return submessage.id == data_id && data_sound(Body(data + submessage.body, submessage.length,
                                                     (submessage.flags & endianness_flag) != 0),
                                                submessage.flags, &fields);
}

std::size_t rtps_sound_prefix(const std::uint8_t* data, std::size_t size,
                              std::uint32_t largest_fragmented_sample, FragmentBook* book,
                              SequenceMarks* marks, std::vector<SequenceClamp>* clamps,
                              SampleOrder* order) {
  if (data == nullptr || size < header_size) {
    return 0;
  }
  if (data[0] != 'R' || data[1] != 'T' || data[2] != 'P' || data[3] != 'S' || data[4] != 2) {
    return 0;
  }
  const bool from_fastdds = data[6] == vendor_eprosima[0] && data[7] == vendor_eprosima[1];
  Context context{largest_fragmented_sample,
                  book,
                  data + 8,
                  marks,
                  marks != nullptr ? marks->begin_datagram() : 0,
                  clamps,
                  data,
                  false,
                  order,
                  {},
                  0};
  std::size_t pos = header_size;
  RtpsSubmessage s;
  while (pos < size && rtps_submessage_at(data, size, pos, s)) {
    if (s.id == statistics_id && from_fastdds && s.length != size - s.body) {
      break;
    }
    context.little_endian = (s.flags & endianness_flag) != 0;
    if (!submessage_sound(s.id, s.flags,
                          Body(data + s.body, s.length, (s.flags & endianness_flag) != 0),
                          context)) {
      break;
    }
    if (s.last) {
      return size;
    }
    pos = s.next;
  }
  return pos == header_size && pos < size ? 0 : pos;
}

}  // namespace kiv::fastdds
