// Discovery announcements that come in fragments, put together as Fast DDS
// puts them together, so that the guard checks the whole announcement
// (fastdds_discovery_payload_rules.h) before Fast DDS parses it: the
// fragment that completes an unsound one is dropped, and Fast DDS never
// completes it. A fragment sent again must carry the same bytes, so that
// what Fast DDS assembles is what was checked, whichever copy it kept.
//
// Fast DDS holds a partial announcement until it is complete or its writer
// moves past it (the participants' best-effort reader: a later announcement
// of that writer in fragments; the endpoints' reliable readers: a HEARTBEAT
// or GAP), however many others come meanwhile; the assembly holds only the
// most recent ones. So when it forgets one, it keeps for that writer the
// highest number it has forgotten and drops every DATA_FRAG of that writer
// numbered up to there that it does not hold: a fragment it passes never
// completes, in Fast DDS, an announcement from fragments it no longer knows.
// Writers' marks are bounded too; when they are full, an announcement whose
// forgetting would need a new one is not forgotten, and new fragmented
// announcements are dropped instead. A forger can thus deny fragmented
// announcements, not have an unchecked one completed.
#ifndef KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_ASSEMBLY_H
#define KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_ASSEMBLY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kiv::fastdds {

class DiscoveryAssembly {
 public:
  // A writer (GUID prefix, then entity id) and a sequence number.
  using Sample = std::array<std::uint8_t, 24>;

  // The largest fragmented announcement taken: a participant's or
  // endpoint's announcement is a few KiB.
  static constexpr std::uint32_t largest_sample = 64 * 1024;

  // The `capacity` most recent announcements are kept; an older one is
  // forgotten, up to `writers` writers keeping a mark of what was.
  explicit DiscoveryAssembly(std::size_t capacity = 64, std::size_t writers = 16384);

  // A DATA_FRAG of `sample`: fragments from `first` (from 1), `count` of
  // them, `data` their `size` bytes. False when it is to be dropped: the
  // sample is larger than largest_sample, a fragment differs from its
  // earlier copy, the announcement it completes is unsound, or the sample
  // is forgotten, or new while the assembly is full and cannot forget.
  bool admit(const Sample& sample, std::uint32_t first, std::uint16_t count,
             std::uint16_t fragment_size, std::uint32_t sample_size, const std::uint8_t* data,
             std::size_t size);

 private:
  struct Entry {
    Sample sample;
    std::uint16_t fragment_size;
    std::vector<std::uint8_t> bytes;
    std::vector<bool> received;  // per fragment
  };

  using Writer = std::array<std::uint8_t, 16>;
  struct Hash {
    std::size_t operator()(const Writer& writer) const;
  };

  // Whether `sample` is numbered at or below its writer's mark.
  bool forgotten(const Sample& sample) const;
  // Marks `sample` forgotten; false when that needs a mark and there is no
  // room for one.
  bool forget(const Sample& sample);

  std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  std::size_t capacity_;
  std::unordered_map<Writer, std::uint64_t, Hash> marks_;  // highest number forgotten
  std::size_t writers_;
};

// The assembly of the process: every guarded transport records in it.
DiscoveryAssembly& process_discovery_assembly();

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_ASSEMBLY_H
