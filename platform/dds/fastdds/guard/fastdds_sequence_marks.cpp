#include "fastdds_sequence_marks.h"

#include <algorithm>

namespace kiv::fastdds {

SequenceMarks::SequenceMarks(std::size_t writers, std::size_t readers_per_writer)
    : capacity_(writers), readers_per_writer_(readers_per_writer) {}

std::size_t SequenceMarks::Hash::operator()(const Writer& writer) const {
  std::size_t h = 1469598103934665603ull;
  for (std::uint8_t byte : writer) h = (h ^ byte) * 1099511628211ull;
  return h;
}

SequenceMarks::Marks& SequenceMarks::marks_of(const Writer& writer) {
  auto found = writers_.find(writer);
  if (found != writers_.end()) return found->second;
  if (writers_.size() == capacity_) {
    writers_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(writer);
  return writers_.emplace(writer, Marks{0, {Mark{0}}}).first->second;
}

SequenceMarks::Mark& SequenceMarks::mark(Marks& writer, std::uint32_t reader,
                                         std::uint64_t datagram) {
  std::vector<Mark>& marks = writer.readers;
  auto found = std::find_if(marks.begin(), marks.end(),
                            [reader](const Mark& m) { return m.reader == reader; });
  if (found == marks.end()) {
    if (marks.size() == readers_per_writer_ + 1) marks.erase(marks.begin() + 1);
    marks.push_back(Mark{reader});
    found = marks.end() - 1;
  }
  if (found->datagram != datagram) {
    found->datagram = datagram;
    found->before = found->passed;
  }
  return *found;
}

std::int64_t SequenceMarks::reference(const Mark& all, const Mark& one) {
  return std::max(all.before, one.before);
}

std::int64_t SequenceMarks::heartbeat(std::uint64_t datagram, const Writer& writer,
                                      std::uint32_t reader, std::int64_t first,
                                      std::uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  Marks& marks = marks_of(writer);
  Mark& one = mark(marks, reader, datagram);  // first: it may add a mark
  Mark& all = mark(marks, 0, datagram);       // `one` again for reader 0
  // Fast DDS counts per reader what it was last sent, to any reader or to
  // this one; a HEARTBEAT to every reader reaches all of them.
  std::uint32_t seen = std::max(all.count, one.count);
  if (reader == 0) {
    for (const Mark& m : marks.readers) seen = std::max(seen, m.count);
  }
  const std::int64_t from = reference(all, one);
  if (count == 0 || count < seen || first - 1 > std::max(from, marks.sample)) return 0;
  const std::int64_t limit = from + widest_walk + 1;
  const std::int64_t passed = std::min(first, limit);
  // The count already passed: the same HEARTBEAT again (through another of
  // the participant's locators, or repeated on the way). It goes on as held
  // above, but moves no mark: where it was seen, Fast DDS ignores it.
  if (count == seen) return passed;
  one.passed = std::max({one.passed, reference(all, one), passed - 1});
  one.count = count;
  return passed;
}

bool SequenceMarks::gap(std::uint64_t datagram, const Writer& writer, std::uint32_t reader,
                        std::int64_t start, std::int64_t base, std::int64_t last) {
  std::lock_guard<std::mutex> lock(mutex_);
  Marks& marks = marks_of(writer);
  Mark& one = mark(marks, reader, datagram);
  Mark& all = mark(marks, 0, datagram);
  const std::int64_t from = reference(all, one);
  if (base - start > widest_walk || base - 1 > from + widest_walk ||
      std::max(base - 1, last) > std::max(from, marks.sample)) {
    return false;
  }
  // Contiguous with where the reader is at least: it moves past base - 1.
  if (start <= from + 1) one.passed = std::max({one.passed, from, base - 1});
  return true;
}

void SequenceMarks::sample(const Writer& writer, std::int64_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  Marks& marks = marks_of(writer);
  marks.sample = std::max(marks.sample, sequence);
}

}  // namespace kiv::fastdds
