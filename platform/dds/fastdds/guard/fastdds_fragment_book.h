// The fragmented samples a participant may be assembling: which writer's
// which sequence number came in DATA_FRAGs of which fragment and sample
// size. Fast DDS trusts every later DATA_FRAG of the same sample to agree
// (it copies a last fragment's length from the first one's sizes, reading
// past a shorter datagram), and when a DATA of the same writer and sequence
// number arrives while fragments are pending, it hands the reader's history
// the unfinished sample (its instance was never set: an assertion in the
// history). The guard drops both.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_FRAGMENT_BOOK_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_FRAGMENT_BOOK_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kiv::fastdds {

class FragmentBook {
 public:
  // A writer (GUID prefix, then entity id) and a sequence number.
  using Sample = std::array<std::uint8_t, 24>;

  // The most recent `capacity` fragmented samples are kept; an older one is
  // forgotten (and no longer checked).
  explicit FragmentBook(std::size_t capacity = 4096);

  // A DATA_FRAG of `sample` with these sizes: false when the sample is known
  // with other sizes; otherwise it is recorded.
  bool admit_fragment(const Sample& sample, std::uint16_t fragment_size, std::uint32_t sample_size);

  // A DATA of `sample`: false when the sample came in fragments.
  bool admit_whole(const Sample& sample);

 private:
  struct Sizes {
    std::uint16_t fragment_size;
    std::uint32_t sample_size;
  };
  struct Hash {
    std::size_t operator()(const Sample& sample) const;
  };

  std::atomic<bool> empty_{true};
  std::mutex mutex_;
  std::unordered_map<Sample, Sizes, Hash> sizes_;
  std::vector<Sample> order_;  // a ring of the recorded samples, `next_` the oldest once full
  std::size_t next_ = 0;
  std::size_t capacity_;
};

// The book of the process: every guarded transport records in it.
FragmentBook& process_fragment_book();

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_FRAGMENT_BOOK_H
