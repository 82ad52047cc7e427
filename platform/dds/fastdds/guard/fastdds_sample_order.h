// The source times of each writer's samples that reach a reader of one
// participant. Fast DDS 2.9.1 keeps a reader's samples in one vector ordered
// by sequence number between samples of one writer and by source timestamp
// between writers, and finds a sample by number walking that vector in
// order. When a writer's timestamps do not rise strictly with its sequence
// numbers (an INFO_TS can say anything; a DATA without one has time 0), that
// is no ordering: a sample lands behind a later one of its writer, the
// lookup misses it, its instance is never counted, a read marks the instance
// seen, and the instance's next sample fails an assertion in the history
// (the process stops).
//
// So a user writer's sample (DATA or DATA_FRAG) that reaches a reader of the
// participant (the writer matched with a reader of ours the submessage
// addresses, DisposeSupport::reaches_reader) passes only where its time lies
// strictly between the times of that writer's nearest numbers below and
// above that passed so, or equals the time that passed for that same number
// (a resend, or a further fragment). Only such samples are recorded: a DATA
// that no reader of ours takes (addressed elsewhere, of a writer not
// matched) goes on unrecorded, since Fast DDS drops it, and so cannot hold
// the real writer's samples back. Per writer the last `window` numbers
// recorded are kept; below them only the highest forgotten time is known,
// so a sample numbered below the window is dropped. Writers beyond
// `writers` are forgotten, least recently seen first.
#ifndef KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_SAMPLE_ORDER_H
#define KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_SAMPLE_ORDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kiv::fastdds {

class DisposeSupport;

class SampleTimes {
 public:
  // A writer: GUID prefix, then entity id.
  using Writer = std::array<std::uint8_t, 16>;

  explicit SampleTimes(std::size_t writers = 4096, std::size_t window = 64);

  // Whether `writer`'s sample `sequence` with source time `time` (seconds
  // times 2^32 plus fraction, as Fast DDS orders them; 0 without INFO_TS)
  // may pass; it is recorded when it may.
  bool admit(const Writer& writer, std::int64_t sequence, std::int64_t time);

 private:
  struct Hash {
    std::size_t operator()(const Writer& writer) const;
  };
  struct Times {
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;  // (sequence, time), ascending
    bool forgot = false;  // numbers up to `forgotten` are no longer kept
    std::int64_t forgotten = 0;
    std::int64_t floor = 0;  // the time of `forgotten`
    std::list<Writer>::iterator age;
  };

  std::mutex mutex_;
  std::unordered_map<Writer, Times, Hash> writers_;
  std::list<Writer> ages_;  // most recently seen first
  std::size_t capacity_;
  std::size_t window_;
};

// How many leading bytes of the sound datagram `data` go on: all but from
// the first user writer's DATA or DATA_FRAG that reaches a reader of
// `participant` (DisposeSupport::reaches_reader) with a time out of order
// with its writer's samples recorded in `times`, which records the rest.
std::size_t time_ordered_prefix(const std::uint8_t* data, std::size_t size,
                                DisposeSupport& participant, SampleTimes& times);

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_SAMPLE_ORDER_H
