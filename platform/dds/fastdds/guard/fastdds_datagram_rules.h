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

// How many leading bytes of `data` (`size` bytes) may go to Fast DDS: the
// RTPS header and every submessage before the first unsound one, since the
// rest of a message after an unsound submessage is to be ignored. 0 when
// nothing may go: the header is not an RTPS 2.x one, or not even the first
// submessage is sound. A DATA_FRAG announcing a sample larger than
// `largest_fragmented_sample` bytes is unsound. With a `book`, the DATA_FRAGs
// passed are recorded in it, and a DATA_FRAG or DATA that disagrees with it
// is unsound (fastdds_fragment_book.h).
std::size_t rtps_sound_prefix(const std::uint8_t* data, std::size_t size,
                              std::uint32_t largest_fragmented_sample,
                              FragmentBook* book = nullptr);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_RULES_H
