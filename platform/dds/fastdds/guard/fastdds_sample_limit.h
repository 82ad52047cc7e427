// The largest sample a peer may announce in a fragmented DATA (DATA_FRAG):
// Fast DDS reserves the announced size for a sample as soon as its first
// fragment arrives, so the datagram guard drops larger announcements before
// Fast DDS sees them.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_SAMPLE_LIMIT_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_SAMPLE_LIMIT_H

#include <cstdint>

namespace kiv::fastdds {

// 4 MiB: far above every built-in topic's sample (participant and endpoint
// announcements are parameter lists of a few hundred bytes to a few KiB,
// which Fast DDS sends unfragmented up to 64 KiB) and above the types of
// this system.
constexpr std::uint32_t default_fragmented_sample_limit = 4u << 20;

// The environment variable that replaces the default: a size in bytes
// (decimal, from 1 to 4294967295). It is read once, when the limit is first
// needed.
constexpr const char* fragmented_sample_limit_variable = "KIV_DDS_MAX_FRAGMENTED_SAMPLE_SIZE";

// The limit in force: the configured one, or the largest serialised size of
// a type registered in this process when that is larger.
std::uint32_t fragmented_sample_limit();

// A type whose serialised samples may take `max_serialized_size` bytes was
// registered: the limit rises to that size if it is lower.
void admit_fragmented_samples_of(std::uint32_t max_serialized_size);

// The limit `text` (the variable's value, or null when it is not set) asks
// for; the default when it is missing or not a size.
std::uint32_t parse_fragmented_sample_limit(const char* text);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_SAMPLE_LIMIT_H
