/*
 * Rebuilds fragmented announcements byte for byte and refuses the fragment that would complete an
 * unsound one. admit() does range checks on the arguments alone, then takes the mutex, finds or
 * creates the entry, compares repeated fragments, and tries the new bytes on copies before storing
 * them. Making room for a new entry goes through forget(), which raises the writer's mark that
 * forgotten() later tests. Both helpers use marks_ without locking, so they rely on admit()
 * holding the mutex.
 */
#include "fastdds_discovery_assembly.h"

#include <algorithm>
#include <cstring>

#include "fastdds_discovery_payload_rules.h"

namespace kiv::fastdds {

namespace {

std::array<std::uint8_t, 16> writer_of(const DiscoveryAssembly::Sample& sample) {
  std::array<std::uint8_t, 16> writer{};
  std::copy(sample.begin(), sample.begin() + 16, writer.begin());
  return writer;
}

// The sample's number: big-endian after the writer.
std::uint64_t number_of(const DiscoveryAssembly::Sample& sample) {
  std::uint64_t sn = 0;
  // Bytes 16 to 23, most significant first: a tail of 0,0,0,0,0,0,1,2 gives 1 * 256 + 2 = 258.
  for (std::size_t i = 16; i < 24; ++i) sn = sn << 8 | sample[i];
  return sn;
}

}  // namespace

// At least one entry is kept, because admit() takes the front of the deque when it is full, and
// with a capacity of 0 that deque would be empty.
DiscoveryAssembly::DiscoveryAssembly(std::size_t capacity, std::size_t writers)
    : capacity_(capacity > 0 ? capacity : 1), writers_(writers) {}

std::size_t DiscoveryAssembly::Hash::operator()(const Writer& writer) const {
  // FNV-1a.
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t byte : writer) h = (h ^ byte) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

bool DiscoveryAssembly::forgotten(const Sample& sample) const {
  const auto mark = marks_.find(writer_of(sample));
  return mark != marks_.end() && number_of(sample) <= mark->second;
}

bool DiscoveryAssembly::forget(const Sample& sample) {
  const auto mark = marks_.find(writer_of(sample));
  if (mark != marks_.end()) {
    // Entries leave in order of arrival, not of number: if 9 is forgotten before 7, the mark must
    // stay at 9.
    mark->second = std::max(mark->second, number_of(sample));
    return true;
  }
  if (marks_.size() >= writers_) return false;
  marks_.emplace(writer_of(sample), number_of(sample));
  return true;
}

bool DiscoveryAssembly::admit(const Sample& sample, std::uint32_t first, std::uint16_t count,
                              std::uint16_t fragment_size, std::uint32_t sample_size,
                              const std::uint8_t* data, std::size_t size) {
  if (sample_size > largest_sample || fragment_size == 0 || first == 0) return false;
  // Rounded up: 2500 bytes in fragments of 1000 make 3. Fragment 3 then starts at offset 2000 and
  // may bring at most 500 bytes.
  const std::size_t fragments = (sample_size + fragment_size - 1) / fragment_size;
  const std::size_t offset = static_cast<std::size_t>(first - 1) * fragment_size;
  if (first - 1 + static_cast<std::size_t>(count) > fragments || offset + size > sample_size) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Held samples are looked up before the mark is tested, so one numbered below its writer's mark
  // can still be completed.
  auto entry = std::find_if(entries_.begin(), entries_.end(),
                            [&sample](const Entry& e) { return e.sample == sample; });
  if (entry == entries_.end()) {
    // Fast DDS may still hold fragments of a forgotten one.
    if (forgotten(sample)) return false;
    if (entries_.size() >= capacity_) {
      // The mark comes before the removal; if it can't be set, the oldest entry stays and the new
      // sample is refused.
      if (!forget(entries_.front().sample)) return false;
      entries_.pop_front();
    }
    entries_.push_back(Entry{sample, fragment_size, std::vector<std::uint8_t>(sample_size),
                             std::vector<bool>(fragments, false)});
    entry = entries_.end() - 1;
  } else if (entry->fragment_size != fragment_size || entry->bytes.size() != sample_size) {
    return false;
  }
  // A fragment already here must come again unchanged.
  for (std::size_t i = first - 1; i < first - 1 + count; ++i) {
    const std::size_t from = i * fragment_size;
    // The last fragment may be short, so the comparison ends where the incoming data ends.
    const std::size_t to = std::min<std::size_t>(from + fragment_size, offset + size);
    if (entry->received[i] && to > from &&
        std::memcmp(entry->bytes.data() + from, data + (from - offset), to - from) != 0) {
      return false;
    }
  }
  // Checked before it is recorded: a dropped fragment is not Fast DDS's.
  std::vector<std::uint8_t> bytes = entry->bytes;
  std::vector<bool> received = entry->received;
  std::memcpy(bytes.data() + offset, data, size);
  std::fill(received.begin() + (first - 1), received.begin() + (first - 1 + count), true);
  const bool complete = std::all_of(received.begin(), received.end(), [](bool r) { return r; });
  // On refusal only the copies are lost: the entry still lacks this fragment, so a sound copy of
  // it can complete the sample later.
  if (complete && !discovery_payload_sound(bytes.data(), bytes.size())) return false;
  entry->bytes = std::move(bytes);
  entry->received = std::move(received);
  return true;
}

DiscoveryAssembly& process_discovery_assembly() {
  // Never destroyed: Fast DDS's receive threads may still run at exit.
  static auto* assembly = new DiscoveryAssembly;
  return *assembly;
}

}  // namespace kiv::fastdds
