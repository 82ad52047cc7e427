// The fragmented samples a participant may be assembling: which writer's
// which sequence number came in DATA_FRAGs of which fragment and sample
// size. Fast DDS trusts every later DATA_FRAG of the same sample to agree
// (it copies a last fragment's length from the first one's sizes, reading
// past a shorter datagram), and when a DATA of the same writer and sequence
// number arrives while fragments are pending, it hands the reader's history
// the unfinished sample (its instance was never set: an assertion in the
// history). The guard drops both.
//
// Fast DDS holds a partial sample until it is complete, its writer moves
// past it (a HEARTBEAT to a reliable reader, a later sample in fragments to
// a best-effort one) or is gone, however many other samples come meanwhile;
// the book cannot hold every sample for that long. So when it forgets a
// sample, it keeps for that writer the highest number it has forgotten, and
// refuses every DATA_FRAG and DATA of that writer numbered up to there that
// it does not hold: what it passes agrees with every sample Fast DDS may
// still be assembling from fragments it passed. Writers' marks are bounded
// too; when they are full, a sample whose forgetting would need a new one is
// not forgotten, and new fragmented samples are refused instead. A forger
// can thus deny fragmented samples (and, in a real writer's name, that
// writer's samples up to the numbers it forged), not reopen a sample Fast
// DDS may be assembling.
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
  // A writer (GUID prefix, then entity id) and a sequence number (big-endian).
  using Sample = std::array<std::uint8_t, 24>;

  // The most recent `capacity` fragmented samples are kept with their
  // sizes; up to `writers` writers keep a mark of what was forgotten.
  explicit FragmentBook(std::size_t capacity = 4096, std::size_t writers = 16384);

  // A DATA_FRAG of `sample` with these sizes: false when the sample is known
  // with other sizes, or forgotten, or the book is full and cannot forget;
  // otherwise it is recorded.
  bool admit_fragment(const Sample& sample, std::uint16_t fragment_size, std::uint32_t sample_size);

  // A DATA of `sample`: false when the sample came in fragments, or may have
  // (forgotten).
  bool admit_whole(const Sample& sample);

 private:
  using Writer = std::array<std::uint8_t, 16>;
  struct Sizes {
    std::uint16_t fragment_size;
    std::uint32_t sample_size;
  };
  struct Hash {
    std::size_t operator()(const Sample& sample) const;
    std::size_t operator()(const Writer& writer) const;
  };

  // Whether `sample` is numbered at or below its writer's mark.
  bool forgotten(const Sample& sample) const;
  // Marks `sample` forgotten; false when that needs a mark and there is no
  // room for one.
  bool forget(const Sample& sample);

  std::atomic<bool> empty_{true};
  std::mutex mutex_;
  std::unordered_map<Sample, Sizes, Hash> sizes_;
  std::vector<Sample> order_;  // a ring of the recorded samples, `next_` the oldest once full
  std::size_t next_ = 0;
  std::size_t capacity_;
  std::unordered_map<Writer, std::uint64_t, Hash> marks_;  // highest number forgotten
  std::size_t writers_;
};

// The book of the process: every guarded transport records in it.
FragmentBook& process_fragment_book();

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_FRAGMENT_BOOK_H
