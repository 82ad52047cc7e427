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
#include <memory>
#include <vector>

#include "fastdds_datagram_rules.h"
#include "fastdds_sample_order.h"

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

// What a participant does with the disposes and unregistrations it
// receives, which Fast DDS 2.9.1 would get wrong:
// - A writer may send only the instance's serialised key (a DATA submessage
//   with the key flag). Fast DDS takes up to 16 bytes of that payload,
//   encapsulation header and all, as the instance handle (and ignores a
//   longer one), so the sample would land on an instance of its own. The
//   guard asks key_hash() and puts the 16-byte key hash in the payload's
//   place, which Fast DDS then takes as the handle.
// - A writer may dispose with a value (write-dispose). Fast DDS keeps the
//   value but hands the sample out without it; the guard gives every
//   disposing or unregistering sample, with its value if it has one, to
//   keep_value(), from where the readers fetch the value of theirs.
//
// As a SampleOrder (fastdds_sample_order.h), it holds the times of the
// samples that reach the participant's readers.
class DisposeSupport : public SampleOrder {
 public:
  // A disposing or unregistering DATA as the guard found it.
  struct NotAliveSample {
    std::uint8_t writer[16];       // the writer's GUID
    std::uint8_t destination[12];  // the participant INFO_DST named; zeros when none did
    std::uint8_t reader[4];        // the reader's entity id; zeros: any reader
    std::int64_t sequence;
    bool has_key_hash;            // whether the DATA names its instance:
    std::uint8_t key_hash[16];    // its inline QoS key hash
    const std::uint8_t* payload;  // the encapsulated value of a write-dispose;
    std::size_t size;             // 0 when the sample has none
  };

  virtual ~DisposeSupport() = default;
  // The key hash of the encapsulated key `payload` sent by the writer whose
  // GUID is `writer`; false when it cannot be told (unknown writer or type,
  // a key that does not decode).
  virtual bool key_hash(const std::uint8_t writer[16], const std::uint8_t* payload,
                        std::size_t size, std::uint8_t hash[16]) = 0;
  // A disposing or unregistering sample on its way to Fast DDS.
  virtual void keep_value(const NotAliveSample& sample) = 0;
};

// Hands `support` the disposes in `data` (a datagram that fits), walking it
// as the rules do (fastdds_datagram_rules.h). True, with the datagram to
// pass on in `out`, when a key-only payload was replaced by its key hash:
// the rewritten DATA keeps the 4-byte grid and a valid length, and when it
// cannot (a payload not 4-aligned, a length past 16 bits) the datagram ends
// before it. False, with `out` untouched, when `data` goes on as it is.
bool handle_disposes(const std::uint8_t* data, std::size_t size, DisposeSupport& support,
                     std::vector<std::uint8_t>& out);

// What the guard hands Fast DDS of the datagram `data`: its sound prefix
// (rtps_sound_prefix above, with `disposes` as the sample order), its
// HEARTBEATs and GAPs held to `marks` (the receiving participant's,
// fastdds_sequence_marks.h; none when null), with the disposes handed to
// `disposes` (if any) and key-only payloads rewritten (handle_disposes),
// itself sound by the rules; empty when nothing goes on. It points into
// `data` or into `scratch`.
struct GuardOutput {
  const std::uint8_t* data;
  std::size_t size;
};
GuardOutput guard_datagram(const std::uint8_t* data, std::size_t size, DisposeSupport* disposes,
                           std::vector<std::uint8_t>& scratch, SequenceMarks* marks = nullptr);

// Wraps every transport that `qos` asks for in the guard, but TCP. Built-in
// transports (UDPv4 and shared memory) are created explicitly, as Fast DDS
// would create them, so that they are wrapped as well. With `disposes`, the
// guard hands it the disposes it passes. `qos` is then one participant's:
// its transports share sequence marks of their own.
void guard_transports(eprosima::fastdds::dds::DomainParticipantQos& qos,
                      std::shared_ptr<DisposeSupport> disposes = nullptr);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_DATAGRAM_GUARD_H
