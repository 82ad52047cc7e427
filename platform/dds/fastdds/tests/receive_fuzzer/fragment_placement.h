// A model of how Fast DDS 2.9.1 places the DATA_FRAGs it receives into the
// samples it assembles (MessageReceiver::proc_Submsg_DataFrag, then
// CacheChange_t::add_fragments), written from Fast DDS's code and not from
// the guard's rules: a sample takes its fragment and sample sizes from the
// first DATA_FRAG of it; each later one is copied by those sizes, its last
// fragment up to the sample's end whatever the DATA_FRAG carries, and from a
// null pointer when it has the key flag. The receive fuzzer checks with it
// that every DATA_FRAG the guard passes on is placed from bytes it carries,
// and that every discovery announcement (SPDP, SEDP) it completes from them
// is one the guard's rules find sound.
#ifndef KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_FRAGMENT_PLACEMENT_H
#define KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_FRAGMENT_PLACEMENT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kiv::fastdds::fuzz {

class FragmentPlacement {
 public:
  // Fast DDS holds a partial sample until it is complete, its writer's
  // HEARTBEAT moves past it or the writer is gone, however many others come
  // meanwhile; the model remembers the last `capacity` samples, far more
  // than the guard's book holds, so that a fragment the guard passes after
  // forgetting its sample is caught.
  explicit FragmentPlacement(std::size_t capacity = 1 << 18) : capacity_(capacity) {}

  // Places the DATA_FRAGs of a datagram that goes to Fast DDS; false when
  // one of them would be copied from a null pointer or from beyond the bytes
  // Fast DDS takes as its payload, or completes an unsound announcement.
  // `what` then says which.
  bool place(const std::uint8_t* data, std::size_t size, const char*& what);

 private:
  using Sample = std::array<std::uint8_t, 24>;                       // writer GUID, sequence number
  std::map<Sample, std::pair<std::uint16_t, std::uint32_t>> sizes_;  // fragment, sample size
  std::vector<Sample> order_;
  std::size_t next_ = 0;
  std::size_t capacity_;

  // Copies `copied` bytes of an announcement's fragments from `first` on,
  // `count` of them: false when that completes it unsound.
  bool assemble(const Sample& sample, std::uint32_t fragment_size, std::uint32_t sample_size,
                std::uint32_t first, std::uint32_t count, const std::uint8_t* bytes,
                std::uint64_t copied);

  // Announcements being assembled, the last `announcements` of them (far
  // more than the guard holds, each up to 256 KiB).
  struct Announcement {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> received;
    bool done = false;
  };
  static constexpr std::size_t announcements = 256;
  static constexpr std::uint32_t announcement_limit = 256 * 1024;
  std::map<Sample, Announcement> announcements_;
  std::vector<Sample> announcement_order_;
  std::size_t announcement_next_ = 0;
};

}  // namespace kiv::fastdds::fuzz

#endif  // KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_FRAGMENT_PLACEMENT_H
