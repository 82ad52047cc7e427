#include "fastdds_fragment_book.h"

namespace kiv::fastdds {

std::size_t FragmentBook::Hash::operator()(const Sample& sample) const {
  // FNV-1a over the writer and sequence number.
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t byte : sample) {
    h = (h ^ byte) * 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

FragmentBook::FragmentBook(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {
  sizes_.reserve(capacity_);
  order_.reserve(capacity_);
}

bool FragmentBook::admit_fragment(const Sample& sample, std::uint16_t fragment_size,
                                  std::uint32_t sample_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sizes_.find(sample);
  if (found != sizes_.end()) {
    return found->second.fragment_size == fragment_size && found->second.sample_size == sample_size;
  }
  if (order_.size() < capacity_) {
    order_.push_back(sample);
  } else {
    sizes_.erase(order_[next_]);
    order_[next_] = sample;
    next_ = (next_ + 1) % capacity_;
  }
  sizes_.emplace(sample, Sizes{fragment_size, sample_size});
  empty_.store(false, std::memory_order_release);
  return true;
}

bool FragmentBook::admit_whole(const Sample& sample) {
  // Most traffic comes without fragments at all.
  if (empty_.load(std::memory_order_acquire)) {
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return sizes_.find(sample) == sizes_.end();
}

FragmentBook& process_fragment_book() {
  // Never destroyed: Fast DDS's receive threads may still run at exit.
  static auto* book = new FragmentBook;
  return *book;
}

}  // namespace kiv::fastdds
