// What of an RTPS message Fast DDS 2.9.1 may parse. Fast DDS reads most
// submessage fields without checking them against the submessage (or at
// all): it reads past a short submessage into the next one, keeps the
// assertions of its sequence-number arithmetic, frees a pointer into the
// datagram after some malformed DATA_FRAGs and reserves whatever sample size
// a DATA_FRAG announces. These rules hold every submessage kind it parses to
// what a sound peer sends.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_RULES_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_RULES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::fastdds {

// The largest sequence number accepted in any submessage: 2^32 - 1. Beyond
// 2^63 - 2^32 Fast DDS's sequence-number arithmetic asserts; and a reader
// steps one number at a time (about 1.5 microseconds each) from what it last
// delivered up to a writer's announced first number, so a far number from a
// spoofed writer holds the reader for as long as the walk takes. 32 bits
// keep that walk finite; they do not make it short (README). No
// writer of this system comes near four billion samples.
constexpr std::int64_t largest_sequence_number = 0xffffffffLL;

// The widest range a GAP may declare irrelevant: Fast DDS walks it one
// number at a time. A sound writer's GAPs cover its history or what a
// reader asked for; a reader that misses a wider one catches up from the
// writer's next HEARTBEAT.
constexpr std::int64_t widest_gap = 1LL << 20;

class FragmentBook;
class SampleOrder;
class SequenceMarks;

// A HEARTBEAT's first sequence number to be brought back (fastdds_sequence_marks.h):
// the 8 bytes at `at` of the datagram, in the submessage's byte order.
struct SequenceClamp {
  std::size_t at;
  std::int64_t first;
  bool little_endian;
};

// How many leading bytes of `data` (`size` bytes) may go to Fast DDS: the
// RTPS header and every submessage before the first unsound one, since the
// rest of a message after an unsound submessage is to be ignored. 0 when
// nothing may go: the header is not an RTPS 2.x one, or not even the first
// submessage is sound. A DATA_FRAG announcing a sample larger than
// `largest_fragmented_sample` bytes is unsound. With a `book`, the DATA_FRAGs
// passed are recorded in it, and a DATA_FRAG or DATA that disagrees with it
// is unsound (fastdds_fragment_book.h).
// With `marks`, HEARTBEATs and GAPs are held to them; a HEARTBEAT whose first
// number is to be brought back is listed in `clamps`, or unsound without.
// With `order`, a user writer's DATA or DATA_FRAG that it does not admit
// is unsound (fastdds_sample_order.h).
std::size_t rtps_sound_prefix(const std::uint8_t* data, std::size_t size,
                              std::uint32_t largest_fragmented_sample, FragmentBook* book = nullptr,
                              SequenceMarks* marks = nullptr,
                              std::vector<SequenceClamp>* clamps = nullptr,
                              SampleOrder* order = nullptr);

// Writes the clamps into `data`.
void apply_clamps(std::uint8_t* data, const std::vector<SequenceClamp>& clamps);

// One submessage as the rules (and Fast DDS) frame it.
struct RtpsSubmessage {
  std::size_t at = 0;      // its header
  std::size_t body = 0;    // its body
  std::size_t length = 0;  // its body's length; for a last one, up to the end
  std::size_t next = 0;    // where the next one starts (4-aligned from `at`), at most the end
  std::uint8_t id = 0;
  std::uint8_t flags = 0;
  bool last = false;  // a length of 0 (but PAD and INFO_TS): it runs to the end
};

// The submessage whose header is at `at` of a message of `size` bytes;
// false when its header or body is not all inside. Every walk of a
// message's submessages steps with this, from the first after the header
// (20) to `next`.
bool rtps_submessage_at(const std::uint8_t* data, std::size_t size, std::size_t at,
                        RtpsSubmessage& submessage);

// What Fast DDS reads of a sound DATA besides its fixed fields, as offsets
// into its body: where the payload starts (its length when there is none),
// the change kind its status info names (0 alive, 1 disposed, 2
// unregistered, 3 both) and the key hash, if any.
struct RtpsDataFields {
  std::size_t payload = 0;
  std::uint8_t kind = 0;
  bool has_key_hash = false;
  std::uint8_t key_hash[16] = {};
};

// The fields of the DATA `submessage` of `data`; false when it is not a
// sound DATA.
bool rtps_data_fields(const std::uint8_t* data, const RtpsSubmessage& submessage,
                      RtpsDataFields& fields);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_RULES_H
