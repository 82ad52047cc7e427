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
// addresses, SampleOrder::reaches_reader) passes only where its time lies
// strictly between the times of that writer's nearest numbers below and
// above that passed so, or equals the time that passed for that same number
// (a resend, or a further fragment). Only such samples are recorded: a DATA
// that no reader of ours takes (addressed elsewhere, of a writer not
// matched) goes on unrecorded, since Fast DDS drops it, and so cannot hold
// the real writer's samples back. Per writer the last `window` numbers
// recorded keep their times; below them the numbers recorded are kept as
// runs of consecutive numbers with the times of their ends, so that a
// missing number (a lost sample the writer repairs late) is still held
// between its neighbours. A number inside a run below the window was
// passed already and is dropped (its time is no longer known). A writer
// keeps up to `gaps` runs, and all writers together up to `runs`; past
// either, the two lowest runs of the writer (or of the writer holding the
// most) are joined: the numbers missing between them are dropped from then
// on. Writers beyond `writers` are forgotten, least recently seen first.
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

class SampleTimes {
 public:
  // A writer: GUID prefix, then entity id.
  using Writer = std::array<std::uint8_t, 16>;

  explicit SampleTimes(std::size_t writers = 4096, std::size_t window = 64, std::size_t gaps = 4096,
                       std::size_t runs = 65536);

  // Whether `writer`'s sample `sequence` with source time `time` (seconds
  // times 2^32 plus fraction, as Fast DDS orders them; 0 without INFO_TS)
  // may pass; it is recorded when it may.
  bool admit(const Writer& writer, std::int64_t sequence, std::int64_t time);

 private:
  struct Hash {
    std::size_t operator()(const Writer& writer) const;
  };
  using Entry = std::pair<std::int64_t, std::int64_t>;  // (sequence, time)
  // Consecutive numbers first..last recorded, with the times of both ends.
  struct Run {
    Entry first;
    Entry last;
  };
  struct Times {
    std::vector<Run> runs;    // below `kept`, ascending
    std::vector<Entry> kept;  // the window, ascending
    std::list<Writer>::iterator age;
  };

  bool admit_below(Times& times, std::int64_t sequence, std::int64_t time);
  void add_to_runs(Times& times, const Entry& entry);
  // After a run was added to `times`: holds the writer's and the total
  // bound by joining runs.
  void bound_runs(Times& times);
  static void join_lowest(std::vector<Run>& runs);

  std::mutex mutex_;
  std::unordered_map<Writer, Times, Hash> writers_;
  std::list<Writer> ages_;  // most recently seen first
  std::size_t capacity_;
  std::size_t window_;
  std::size_t gaps_;
  std::size_t runs_limit_;
  std::size_t runs_ = 0;  // of all writers
};

// A participant's hold on the samples that reach its readers: the rules
// (rtps_sound_prefix of fastdds_datagram_rules.h) ask it of every user
// writer's DATA and DATA_FRAG they are about to pass, after every other
// check, so that only samples passed are recorded.
class SampleOrder {
 public:
  virtual ~SampleOrder() = default;

  // Whether the writer whose GUID is `writer` is matched with a reader of
  // ours that a DATA addressed to entity `reader` (zeros: any reader) of
  // participant `destination` (zeros: ours) reaches; false when it cannot
  // be told.
  virtual bool reaches_reader(const std::uint8_t writer[16], const std::uint8_t destination[12],
                              const std::uint8_t reader[4]) {
    (void)writer;
    (void)destination;
    (void)reader;
    return false;
  }

  // Whether that writer's sample `sequence` with source time `time` may
  // pass: yes when it reaches no reader of ours (unrecorded), else as
  // SampleTimes::admit.
  bool admit(const std::uint8_t writer[16], const std::uint8_t destination[12],
             const std::uint8_t reader[4], std::int64_t sequence, std::int64_t time);

 private:
  SampleTimes times_;
};

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_SAMPLE_ORDER_H
