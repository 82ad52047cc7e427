/*
 * Remembers the fragment size and sample size first seen for each fragmented sample, and refuses
 * later fragments that differ and whole samples under the same number. sizes_ answers lookups
 * while order_ is a ring of the same samples that picks which to replace; both must change
 * together under the mutex. A replaced sample leaves its number in its writer's mark, so it stays
 * refused.
 */
#include "fastdds_fragment_book.h"

#include <algorithm>

namespace kiv::fastdds {

namespace {

// FNV-1a.
std::size_t fnv(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) {
    h = (h ^ bytes[i]) * 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

std::array<std::uint8_t, 16> writer_of(const FragmentBook::Sample& sample) {
  std::array<std::uint8_t, 16> writer{};
  std::copy(sample.begin(), sample.begin() + 16, writer.begin());
  return writer;
}

std::uint64_t number_of(const FragmentBook::Sample& sample) {
  std::uint64_t sn = 0;
  for (std::size_t i = 16; i < 24; ++i) sn = sn << 8 | sample[i];
  return sn;
}

}  // namespace

std::size_t FragmentBook::Hash::operator()(const Sample& sample) const {
  return fnv(sample.data(), sample.size());
}

std::size_t FragmentBook::Hash::operator()(const Writer& writer) const {
  return fnv(writer.data(), writer.size());
}

// A capacity of 0 becomes 1, since the ring index is taken modulo the capacity.
FragmentBook::FragmentBook(std::size_t capacity, std::size_t writers)
    : capacity_(capacity > 0 ? capacity : 1), writers_(writers) {
  sizes_.reserve(capacity_);
  order_.reserve(capacity_);
}

bool FragmentBook::forgotten(const Sample& sample) const {
  const auto mark = marks_.find(writer_of(sample));
  return mark != marks_.end() && number_of(sample) <= mark->second;
}

bool FragmentBook::forget(const Sample& sample) {
  const Writer writer = writer_of(sample);
  const auto mark = marks_.find(writer);
  if (mark != marks_.end()) {
    mark->second = std::max(mark->second, number_of(sample));
    return true;
  }
  // A full table only turns away new writers; marks already in it can still be raised.
  if (marks_.size() >= writers_) return false;
  marks_.emplace(writer, number_of(sample));
  return true;
}

bool FragmentBook::admit_fragment(const Sample& sample, std::uint16_t fragment_size,
                                  std::uint32_t sample_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sizes_.find(sample);
  // Tested before the mark, so a sample still held passes even when a higher number of its writer
  // was forgotten.
  if (found != sizes_.end()) {
    return found->second.fragment_size == fragment_size && found->second.sample_size == sample_size;
  }
  if (forgotten(sample)) return false;
  if (order_.size() < capacity_) {
    order_.push_back(sample);
  } else {
    if (!forget(order_[next_])) return false;
    // The erase reads its key from the slot, so it must come before the slot is overwritten.
    sizes_.erase(order_[next_]);
    order_[next_] = sample;
    // Once the ring is full, next_ is the oldest slot: with capacity 3 holding A, B, C, a new D
    // takes slot 0 and B in slot 1 goes next.
    next_ = (next_ + 1) % capacity_;
  }
  sizes_.emplace(sample, Sizes{fragment_size, sample_size});
  empty_.store(false, std::memory_order_release);
  return true;
}

bool FragmentBook::admit_whole(const Sample& sample) {
  // Most traffic comes without fragments at all (no marks either then).
  if (empty_.load(std::memory_order_acquire)) {
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return sizes_.find(sample) == sizes_.end() && !forgotten(sample);
}

FragmentBook& process_fragment_book() {
  // Never destroyed: Fast DDS's receive threads may still run at exit.
  static auto* book = new FragmentBook;
  return *book;
}

}  // namespace kiv::fastdds
