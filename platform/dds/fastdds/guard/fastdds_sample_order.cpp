// Each writer's samples reaching our readers, held to source times in order.
#include "fastdds_sample_order.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace kiv::fastdds {

SampleTimes::SampleTimes(std::size_t writers, std::size_t window)
    : capacity_(std::max<std::size_t>(writers, 1)), window_(std::max<std::size_t>(window, 1)) {}

std::size_t SampleTimes::Hash::operator()(const Writer& writer) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(writer.data()), writer.size()));
}

bool SampleTimes::admit(const Writer& writer, std::int64_t sequence, std::int64_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = writers_.find(writer);
  if (found == writers_.end()) {
    if (writers_.size() >= capacity_) {
      writers_.erase(ages_.back());
      ages_.pop_back();
    }
    ages_.push_front(writer);
    found = writers_.emplace(writer, Times{}).first;
    found->second.age = ages_.begin();
  } else {
    ages_.splice(ages_.begin(), ages_, found->second.age);
  }
  Times& times = found->second;
  if (times.forgot && sequence <= times.forgotten) return false;
  auto& kept = times.kept;
  const auto above = std::lower_bound(
      kept.begin(), kept.end(), sequence,
      [](const std::pair<std::int64_t, std::int64_t>& k, std::int64_t s) { return k.first < s; });
  if (above != kept.end() && above->first == sequence) return above->second == time;
  if (above != kept.end() && !(time < above->second)) return false;
  if (above != kept.begin()) {
    if (!(std::prev(above)->second < time)) return false;
  } else if (times.forgot && !(times.floor < time)) {
    return false;
  }
  kept.insert(above, {sequence, time});
  if (kept.size() > window_) {
    times.forgot = true;
    times.forgotten = kept.front().first;
    times.floor = kept.front().second;
    kept.erase(kept.begin());
  }
  return true;
}

bool SampleOrder::admit(const std::uint8_t writer[16], const std::uint8_t destination[12],
                        const std::uint8_t reader[4], std::int64_t sequence, std::int64_t time) {
  if (!reaches_reader(writer, destination, reader)) return true;
  SampleTimes::Writer key;
  std::memcpy(key.data(), writer, key.size());
  return times_.admit(key, sequence, time);
}

}  // namespace kiv::fastdds
