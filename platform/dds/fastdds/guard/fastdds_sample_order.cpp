// Each writer's samples reaching our readers, held to source times in order.
#include "fastdds_sample_order.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "fastdds_datagram_guard.h"
#include "fastdds_datagram_rules.h"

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

namespace {

constexpr std::size_t header_size = 20;
constexpr std::uint8_t info_ts_id = 0x09;
constexpr std::uint8_t info_src_id = 0x0c;
constexpr std::uint8_t info_dst_id = 0x0e;
constexpr std::uint8_t data_id = 0x15;
constexpr std::uint8_t data_frag_id = 0x16;
constexpr std::uint8_t flag_little_endian = 0x01;
constexpr std::uint8_t flag_invalidate = 0x02;  // INFO_TS: no time follows
constexpr std::uint8_t builtin_entity = 0xc0;

std::uint32_t read32(const std::uint8_t* p, bool little_endian) {
  return little_endian ? static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                                    (static_cast<std::uint32_t>(p[3]) << 24))
                       : static_cast<std::uint32_t>((static_cast<std::uint32_t>(p[0]) << 24) |
                                                    (p[1] << 16) | (p[2] << 8) | p[3]);
}

// A signed high word, then an unsigned low one: a sequence number, or a
// time as Fast DDS compares them (seconds, then fraction).
std::int64_t read64(const std::uint8_t* p, bool little_endian) {
  const std::int64_t high = static_cast<std::int32_t>(read32(p, little_endian));
  return high * 4294967296LL + read32(p + 4, little_endian);
}

}  // namespace

std::size_t time_ordered_prefix(const std::uint8_t* data, std::size_t size,
                                DisposeSupport& participant, SampleTimes& times) {
  // What Fast DDS's receiver holds while it walks the message: the sender,
  // the destination (zeros: us) and the time it gives a sample (0 until an
  // INFO_TS names one; INFO_SRC leaves it).
  const std::uint8_t* source = data + 8;
  std::uint8_t destination[12] = {};
  std::int64_t time = 0;
  std::size_t pos = header_size;
  RtpsSubmessage s;
  while (pos < size && rtps_submessage_at(data, size, pos, s)) {
    const bool little_endian = (s.flags & flag_little_endian) != 0;
    const std::uint8_t* body = data + s.body;
    if (s.id == info_ts_id) {
      time = (s.flags & flag_invalidate) != 0 || s.length < 8 ? 0 : read64(body, little_endian);
    } else if (s.id == info_src_id && s.length == 20) {
      source = body + 8;
    } else if (s.id == info_dst_id && s.length >= 12 &&
               std::any_of(body, body + 12, [](std::uint8_t b) { return b != 0; })) {
      std::memcpy(destination, body, 12);
    } else if ((s.id == data_id || s.id == data_frag_id) && s.length >= 20 &&
               (body[11] & builtin_entity) != builtin_entity) {
      SampleTimes::Writer writer;
      std::memcpy(writer.data(), source, 12);
      std::memcpy(writer.data() + 12, body + 8, 4);
      if (participant.reaches_reader(writer.data(), destination, body + 4) &&
          !times.admit(writer, read64(body + 12, little_endian), time)) {
        return s.at;
      }
    }
    if (s.last) break;
    pos = s.next;
  }
  return size;
}

}  // namespace kiv::fastdds
