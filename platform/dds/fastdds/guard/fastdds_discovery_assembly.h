// Discovery announcements that come in fragments, put together as Fast DDS
// puts them together, so that the guard checks the whole announcement
// (fastdds_discovery_payload_rules.h) before Fast DDS parses it: the
// fragment that completes an unsound one is dropped, and Fast DDS never
// completes it. A fragment sent again must carry the same bytes, so that
// what Fast DDS assembles is what was checked, whichever copy it kept.
#ifndef KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_ASSEMBLY_H
#define KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_ASSEMBLY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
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
  // forgotten.
  explicit DiscoveryAssembly(std::size_t capacity = 64) : capacity_(capacity) {}

  // A DATA_FRAG of `sample`: fragments from `first` (from 1), `count` of
  // them, `data` their `size` bytes. False when it is to be dropped: the
  // sample is larger than largest_sample, a fragment differs from its
  // earlier copy, or the announcement it completes is unsound.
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

  std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  std::size_t capacity_;
};

// The assembly of the process: every guarded transport records in it.
DiscoveryAssembly& process_discovery_assembly();

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_DISCOVERY_ASSEMBLY_H
