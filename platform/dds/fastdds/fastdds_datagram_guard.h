// A guard in front of Fast DDS's message parsing. Every transport of a
// participant is wrapped so that a datagram whose RTPS framing does not hold
// together is dropped before Fast DDS reads it: Fast DDS 2.9.1 aborts the
// process on some such datagrams (a statistics submessage that is not the
// last one), and anyone who can reach the domain's ports could send one.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_GUARD_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_GUARD_H

#include <cstddef>
#include <cstdint>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>

namespace kiv::fastdds {

// Whether `data` is an RTPS message whose header and submessage framing are
// sound: the "RTPS" protocol id and major version 2, every submessage header
// complete and every submessage inside the datagram (a length of 0 meaning
// "to the end", except for PAD and INFO_TS), and a statistics submessage of a
// Fast DDS sender only as the last one, ending exactly at the end.
bool rtps_datagram_fits(const std::uint8_t* data, std::size_t size);

// Wraps every transport that `qos` asks for in the guard, but TCP. Built-in
// transports (UDPv4 and shared memory) are created explicitly, as Fast DDS
// would create them, so that they are wrapped as well.
void guard_transports(eprosima::fastdds::dds::DomainParticipantQos& qos);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_GUARD_H
