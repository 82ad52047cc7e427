// What of a discovery announcement (SPDP and SEDP DATA) Fast DDS 2.9.1 may
// parse. Its readers of these parameter lists trust the lengths and counts
// inside a parameter: a string's length is checked in 32-bit arithmetic that
// wraps (so a length near 2^32 resizes a string to 4 GB), and the counts of
// partitions, data representations, data-sharing domains and a security
// token's properties are looped over or resized to without looking at the
// parameter's size. These rules hold each such parameter to what a sound
// peer sends: every length and count fits inside the parameter.
#ifndef KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_PAYLOAD_RULES_H
#define KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_PAYLOAD_RULES_H

#include <cstddef>
#include <cstdint>

namespace kiv::fastdds {

// Whether the writer whose entity id is `entity` (4 bytes, as on the wire)
// is a discovery writer: participants (SPDP), publications or subscriptions
// (SEDP), secure or not.
bool is_discovery_writer(const std::uint8_t* entity);

// Whether the serialised payload of a discovery DATA (`size` bytes from the
// encapsulation header on) is sound: a parameter list (PL_CDR, either byte
// order) whose parameters lie inside the payload up to a sentinel, and whose
// strings, sequences, properties and security tokens fit inside their
// parameter.
bool discovery_payload_sound(const std::uint8_t* payload, std::size_t size);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_PAYLOAD_RULES_H
