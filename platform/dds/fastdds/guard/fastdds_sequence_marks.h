// How far each writer has taken its readers through its sequence numbers,
// as far as the guard can tell. Fast DDS 2.9.1 walks one number at a time,
// with the reader's lock held, from where a reader is up to the first
// number a HEARTBEAT announces (the numbers before it are lost), and through
// a GAP's whole range: about 1.5 us per number for a HEARTBEAT and 2.8 us for
// a GAP on the developers' machines, so one datagram announcing 2^24 holds
// the application's read or take for half a minute, and one further away
// takes the writer's later samples out of reach.
//
// The guard keeps, per writer, the highest sequence number of a sample it
// has passed (DATA, DATA_FRAG) and, per writer and reader, a lower bound of
// where Fast DDS has the reader (what its passed HEARTBEATs and contiguous
// GAPs moved it past). A HEARTBEAT or GAP that declares lost or irrelevant
// a number beyond both (numbers the writer never showed) is dropped: passed,
// it would make the reader skip the writer's next samples. And no datagram
// makes a reader walk more than widest_walk numbers beyond that lower bound
// as it was before the datagram: a wider GAP is dropped, and a HEARTBEAT
// whose first number is further on is passed with its first number brought
// back to that limit (a writer whose history really starts further on, as a
// long-running writer's does for a reader that joins late, is caught up to
// in steps of widest_walk, one per HEARTBEAT). A HEARTBEAT whose count is
// below one already passed for its writer is dropped: Fast DDS would ignore
// it where it had seen that count, and where it had not, the bound would not
// hold. One with the highest count passed (the same HEARTBEAT again, as
// sent to several locators of the participant) is held to the same limit but
// moves no mark.
//
// Each participant keeps its own marks (guard_transports gives every
// transport of a participant the same ones): a writer sends its datagrams
// to each participant of a process, each participant's readers move on
// their own, and what one participant receives must not change what
// another accepts.
#ifndef KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_SEQUENCE_MARKS_H
#define KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_SEQUENCE_MARKS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kiv::fastdds {

class SequenceMarks {
 public:
  // A writer: GUID prefix, then entity id.
  using Writer = std::array<std::uint8_t, 16>;

  // The most numbers one datagram may make a reader walk: 2^16, about 0.1 s
  // for a HEARTBEAT and 0.2 s for a GAP on the developers' machines, so that
  // a machine several times slower stays within a second.
  static constexpr std::int64_t widest_walk = 1 << 16;

  // The `writers` most recently seen writers are kept, each with up to
  // `readers_per_writer` readers addressed by name; an older one is
  // forgotten (its bound falls back to 0, which stays a lower bound).
  explicit SequenceMarks(std::size_t writers = 16384, std::size_t readers_per_writer = 16);

  // Starts a datagram: its submessages are held to the bounds as they were
  // before it.
  std::uint64_t begin_datagram() { return ++datagrams_; }

  // A DATA or DATA_FRAG of `writer`'s sample `sequence`, passed.
  void sample(const Writer& writer, std::int64_t sequence);

  // A HEARTBEAT of `writer` to `reader` (entity id, 0 for all of the
  // writer's readers): the first number to pass on (at most `first`), or 0
  // when it is to be dropped.
  std::int64_t heartbeat(std::uint64_t datagram, const Writer& writer, std::uint32_t reader,
                         std::int64_t first, std::uint32_t count);

  // A GAP of `writer` to `reader` declaring [start, base) irrelevant, and
  // numbers of its bitmap up to `last` (base - 1 without bits): whether it
  // may pass.
  bool gap(std::uint64_t datagram, const Writer& writer, std::uint32_t reader, std::int64_t start,
           std::int64_t base, std::int64_t last);

 private:
  struct Mark {
    std::uint32_t reader;
    std::int64_t passed = 0;  // the lower bound
    std::int64_t before = 0;  // the bound before the datagram `datagram`
    std::uint64_t datagram = 0;
    std::uint32_t count = 0;  // highest HEARTBEAT count passed
  };
  struct Hash {
    std::size_t operator()(const Writer& writer) const;
  };
  struct Marks {
    std::int64_t sample = 0;    // highest sequence number of a passed sample
    std::vector<Mark> readers;  // [0]: reader 0, every reader
  };

  Marks& marks_of(const Writer& writer);
  Mark& mark(Marks& marks, std::uint32_t reader, std::uint64_t datagram);
  // Where the reader is at least, before the datagram.
  static std::int64_t reference(const Mark& all, const Mark& one);

  std::atomic<std::uint64_t> datagrams_{0};
  std::mutex mutex_;
  std::unordered_map<Writer, Marks, Hash> writers_;
  std::deque<Writer> order_;  // oldest first
  std::size_t capacity_;
  std::size_t readers_per_writer_;
};

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_GUARD_FASTDDS_SEQUENCE_MARKS_H
