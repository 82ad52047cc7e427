/*
 * Walks the submessages of an RTPS message and works out, for each DATA_FRAG, which bytes Fast DDS
 * would copy into the sample being reassembled. The check fails, with a reason, when that copy
 * would read from a null pointer or past the payload. A sample's sizes are remembered from its
 * first DATA_FRAG in a bounded table that outlives the call, so messages must be given in the
 * order they are received. Fragments from discovery writers are also put together, and the
 * finished announcement is judged once it is complete.
 */
#include "fragment_placement.h"

#include <algorithm>

#include "guard/fastdds_discovery_payload_rules.h"

namespace kiv::fastdds::fuzz {

namespace {

constexpr std::uint8_t pad_id = 0x01;
constexpr std::uint8_t info_ts_id = 0x09;
constexpr std::uint8_t info_src_id = 0x0c;
constexpr std::uint8_t data_frag_id = 0x16;
constexpr std::uint8_t inline_qos_flag = 0x02;
constexpr std::uint8_t key_flag = 0x04;
constexpr std::uint16_t pid_sentinel = 0x0001;

// Builds the value from up to 4 bytes without checking bounds, so callers make sure the bytes
// exist. The bytes 01 02 give 0x0201 when little-endian and 0x0102 otherwise.
std::uint32_t read(const std::uint8_t* p, std::size_t n, bool little) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v |= static_cast<std::uint32_t>(p[little ? i : n - 1 - i]) << (8 * i);
  }
  return v;
}

}  // namespace

bool FragmentPlacement::place(const std::uint8_t* data, std::size_t size, const char*& what) {
  if (size < 20) return true;
  std::array<std::uint8_t, 12> source{};
  // The sender's 12-byte prefix starts out as the one in the message header; a later INFO_SRC
  // replaces it for the submessages that follow.
  std::copy(data + 8, data + 20, source.begin());
  for (std::size_t at = 20; at + 4 <= size;) {
    const std::uint8_t id = data[at];
    const std::uint8_t flags = data[at + 1];
    const bool little = (flags & 1) != 0;
    std::size_t length = read(data + at + 2, 2, little);
    // A zero length means "up to the end of the message", except for PAD and INFO_TS, where it
    // means an empty body. With size 100 and at 60 the body is 36 bytes.
    if (length == 0 && id != pad_id && id != info_ts_id) length = size - at - 4;
    if (at + 4 + length > size) return true;
    const std::uint8_t* body = data + at + 4;
    if (id == info_src_id && length >= 20) std::copy(body + 8, body + 20, source.begin());
    // 32 bytes is the fixed part of a DATA_FRAG, up to and including the sample size; the reads
    // below rely on it.
    if (id == data_frag_id && length >= 32) {
      // What proc_Submsg_DataFrag reads.
      const auto to_inline_qos = static_cast<std::int16_t>(read(body + 2, 2, little));
      const auto sn_high = static_cast<std::int32_t>(read(body + 12, 4, little));
      const std::uint32_t sn_low = read(body + 16, 4, little);
      const std::uint32_t first = read(body + 20, 4, little);
      const auto count = static_cast<std::uint16_t>(read(body + 24, 2, little));
      const auto fragment_size = static_cast<std::uint16_t>(read(body + 26, 2, little));
      const std::uint32_t sample_size = read(body + 28, 4, little);
      std::uint64_t pos = 32;
      // The offset counts from just after its own field, at body + 4, so 28 points exactly behind
      // the fixed part. A value of 36 moves pos to 40, while smaller or negative values leave it
      // at 32.
      if (to_inline_qos > 28) pos += static_cast<std::uint64_t>(to_inline_qos - 28);
      bool dropped = (sn_high < 0 || (sn_high == 0 && sn_low == 0)) || at + 4 + pos > size;
      std::uint64_t qos = 0;
      if (!dropped && (flags & inline_qos_flag) != 0) {
        // Its parameter list walk: lengths as given, each rounded up to 4.
        for (;;) {
          const std::uint64_t p = at + 4 + pos + qos;
          if (p + 4 > size) {
            dropped = true;
            break;
          }
          const std::uint32_t pid = read(data + p, 2, little);
          const std::uint32_t plength = pid == pid_sentinel ? 0 : read(data + p + 2, 2, little);
          // Adds the 4-byte parameter header and rounds up: from 0, a length of 5 gives 12. The
          // sentinel counts as length 0 and so adds just its header.
          qos = (qos + 4 + plength + 3) & ~std::uint64_t{3};
          if (p + 4 + plength > size) {
            dropped = true;
            break;
          }
          if (pid == pid_sentinel) break;
        }
      }
      const bool keyed = (flags & key_flag) != 0;
      // The payload: none with the key flag, else up to the submessage's end
      // by its length and octetsToInlineQos, inside the message.
      const std::uint32_t payload =
          static_cast<std::uint32_t>(length) -
          (4u + static_cast<std::uint32_t>(to_inline_qos) + static_cast<std::uint32_t>(qos));
      // The payload size is an unsigned 32-bit difference, so offsets larger than the submessage
      // wrap it to a huge number. The sum here is 64-bit and rejects such a value instead of
      // wrapping again.
      if (!keyed && !dropped && (payload == 0 || at + 4 + pos + qos + payload > size)) {
        dropped = true;
      }
      if (!dropped) {
        // The key is the sender prefix, the writer id and the sequence number, high byte first.
        // The fixed byte order makes fragments of one sample meet even when their submessages
        // differ in endianness.
        Sample sample{};
        std::copy(source.begin(), source.end(), sample.begin());
        std::copy(body + 8, body + 12, sample.begin() + 12);
        for (std::size_t i = 0; i < 4; ++i) {
          sample[16 + i] =
              static_cast<std::uint8_t>(static_cast<std::uint32_t>(sn_high) >> (24 - 8 * i));
          sample[20 + i] = static_cast<std::uint8_t>(sn_low >> (24 - 8 * i));
        }
        auto found = sizes_.find(sample);
        if (found == sizes_.end()) {
          // A new sample: its sizes are this DATA_FRAG's (a key-flagged one
          // leaves the fragment size unset).
          if (order_.size() < capacity_) {
            order_.push_back(sample);
          } else {
            // Once full, order_ works as a ring and next_ marks the oldest entry, which is
            // forgotten. This needs a capacity_ of at least 1.
            sizes_.erase(order_[next_]);
            order_[next_] = sample;
            next_ = (next_ + 1) % capacity_;
          }
          found = sizes_
                      .emplace(sample, std::make_pair(keyed ? std::uint16_t{0} : fragment_size,
                                                      sample_size))
                      .first;
        }
        // add_fragments, by the sample's sizes.
        const std::uint32_t f = found->second.first;
        const std::uint32_t s = found->second.second;
        // Rounds up: 1000 bytes in fragments of 400 make 3. The sizes are the remembered ones, so
        // different sizes in a later DATA_FRAG of the same sample have no effect.
        const std::uint32_t fragments = f == 0 ? 0 : (s + f - 1) / f;
        const std::uint32_t last = first + count - 1;
        const std::uint32_t offset = (first - 1) * f;
        std::uint64_t copied = 0;
        if (f != 0 && last <= fragments) {
          if (last < fragments) {
            const std::uint32_t carried = f * count;
            if (!keyed && payload >= carried) copied = carried;
          } else {
            // The run that reaches the final fragment copies whatever is left: with 1000 bytes,
            // size 400 and first 3, that is 1000 - 800 = 200. Neither the payload nor the key flag
            // is consulted here, so both failures below can arise only from this branch.
            copied = s - offset;
          }
          // The 64-bit sum matters when first is 0: with size 400 the offset wraps to 4294966896,
          // and adding 400 in 32 bits would give 0 and pass. Widened, it exceeds the sample size
          // and nothing is copied.
          if (static_cast<std::uint64_t>(offset) + copied > s) copied = 0;
        }
        if (copied > 0 && keyed) {
          what = "a DATA_FRAG passed on is copied from a null pointer";
          return false;
        }
        if (copied > payload) {
          what = "a DATA_FRAG passed on is copied from beyond its payload";
          return false;
        }
        if (copied > 0 && kiv::fastdds::is_discovery_writer(body + 8) &&
            !assemble(sample, f, s, first, count, body + pos + qos, copied)) {
          what = "a discovery announcement completed from DATA_FRAGs passed on is unsound";
          return false;
        }
      }
    }
    // Submessages start on 4-byte boundaries, so a length of 37 advances by 4 + 40.
    at += 4 + ((length + 3) & ~std::size_t{3});
  }
  return true;
}

// Adds one run of fragments to its announcement and returns false only when that completes it and
// the whole payload is unsound. place() has already ensured that fragment_size is not zero and
// that the run ends within the sample.
bool FragmentPlacement::assemble(const Sample& sample, std::uint32_t fragment_size,
                                 std::uint32_t sample_size, std::uint32_t first,
                                 std::uint32_t count, const std::uint8_t* bytes,
                                 std::uint64_t copied) {
  if (sample_size > announcement_limit) return true;
  const std::size_t fragments = (sample_size + fragment_size - 1) / fragment_size;
  auto found = announcements_.find(sample);
  if (found != announcements_.end() &&
      (found->second.bytes.size() != sample_size || found->second.received.size() != fragments)) {
    // Its sizes were forgotten and taken again from a later DATA_FRAG.
    found->second = Announcement{};
    // The assignment above emptied both vectors, so resizing fills them with zeros and false;
    // resizing alone would have kept old bytes and old received marks.
    found->second.bytes.resize(sample_size);
    found->second.received.resize(fragments);
  }
  if (found == announcements_.end()) {
    if (announcement_order_.size() < announcements) {
      announcement_order_.push_back(sample);
    } else {
      // The same ring scheme as for the sizes, but with its own limit, so an announcement and its
      // sizes can be forgotten at different times.
      announcements_.erase(announcement_order_[announcement_next_]);
      announcement_order_[announcement_next_] = sample;
      announcement_next_ = (announcement_next_ + 1) % announcements;
    }
    Announcement fresh;
    fresh.bytes.resize(sample_size);
    fresh.received.resize(fragments);
    found = announcements_.emplace(sample, std::move(fresh)).first;
  }
  Announcement& a = found->second;
  // Fast DDS takes no more fragments of a sample it completed.
  if (a.done) return true;
  std::copy(bytes, bytes + copied,
            a.bytes.begin() + static_cast<std::ptrdiff_t>((first - 1) * fragment_size));
  // Fragment numbers start at 1: first 2 with count 2 marks entries 1 and 2. A repeated fragment
  // overwrites its bytes and leaves the marks as they were.
  std::fill(a.received.begin() + (first - 1), a.received.begin() + (first - 1 + count), true);
  if (!std::all_of(a.received.begin(), a.received.end(), [](bool r) { return r; })) return true;
  // Set before the verdict, so a completed announcement is judged once and later fragments of it
  // are ignored.
  a.done = true;
  return kiv::fastdds::discovery_payload_sound(a.bytes.data(), a.bytes.size());
}

}  // namespace kiv::fastdds::fuzz
