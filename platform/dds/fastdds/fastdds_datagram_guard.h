// A guard in front of Fast DDS's message parsing. Every transport of a
// participant is wrapped so that of each datagram only what holds together
// (fastdds_datagram_rules.h) reaches Fast DDS: Fast DDS 2.9.1 aborts the
// process or reserves unbounded memory on some malformed datagrams, and
// anyone who can reach the domain's ports could send one.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_GUARD_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_GUARD_H

#include <cstddef>
#include <cstdint>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>

#include "fastdds_datagram_rules.h"

namespace kiv::fastdds {

// The sound prefix of `data` (rtps_sound_prefix of fastdds_datagram_rules.h)
// under the fragmented-sample limit in force (fastdds_sample_limit.h) and
// against the process's book of fragmented samples (fastdds_fragment_book.h),
// which it records in: what the guard passes on; nothing when 0.
std::size_t rtps_sound_prefix(const std::uint8_t* data, std::size_t size);

// Whether all of `data` is sound: an RTPS message whose header and
// submessages hold together, from the framing (every submessage inside the
// datagram, a length of 0 meaning "to the end" except for PAD and INFO_TS;
// a statistics submessage of a Fast DDS sender only as the last one, ending
// exactly at the end) to the content Fast DDS trusts.
bool rtps_datagram_fits(const std::uint8_t* data, std::size_t size);

// Wraps every transport that `qos` asks for in the guard, but TCP. Built-in
// transports (UDPv4 and shared memory) are created explicitly, as Fast DDS
// would create them, so that they are wrapped as well.
void guard_transports(eprosima::fastdds::dds::DomainParticipantQos& qos);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_GUARD_H
