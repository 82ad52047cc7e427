// Each writer's samples reaching our readers, held to source times in order.
#include "fastdds_sample_order.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace kiv::fastdds {

// Each bound is at least 1. With no room for a single writer, admit would take back() of an empty
// `ages_`; with no window, `kept` would be empty when admit_below reads its front.
SampleTimes::SampleTimes(std::size_t writers, std::size_t window, std::size_t gaps,
                         std::size_t runs)
    : capacity_(std::max<std::size_t>(writers, 1)),
      window_(std::max<std::size_t>(window, 1)),
      gaps_(std::max<std::size_t>(gaps, 1)),
      runs_limit_(std::max<std::size_t>(runs, 1)) {}

std::size_t SampleTimes::Hash::operator()(const Writer& writer) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(writer.data()), writer.size()));
}

bool SampleTimes::admit(const Writer& writer, std::int64_t sequence, std::int64_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = writers_.find(writer);
  if (found == writers_.end()) {
    // Room is made before the new writer goes in, so `ages_.back()` is the least recently seen of
    // the old ones.
    if (writers_.size() >= capacity_) {
      const auto oldest = writers_.find(ages_.back());
      // The evicted writer's runs leave the total with it; otherwise `runs_` would drift up and
      // force joins too early.
      runs_ -= oldest->second.runs.size();
      writers_.erase(oldest);
      ages_.pop_back();
    }
    ages_.push_front(writer);
    found = writers_.emplace(writer, Times{}).first;
    found->second.age = ages_.begin();
  } else {
    // splice moves the node without invalidating iterators, so the stored `age` stays good.
    ages_.splice(ages_.begin(), ages_, found->second.age);
  }
  Times& times = found->second;
  auto& kept = times.kept;
  // `kept` is empty only for a writer just added, whose first sample therefore passes with
  // whatever time it has.
  if (!kept.empty() && sequence < kept.front().first) {
    return admit_below(times, sequence, time);
  }
  const auto above = std::lower_bound(kept.begin(), kept.end(), sequence,
                                      [](const Entry& k, std::int64_t s) { return k.first < s; });
  if (above != kept.end() && above->first == sequence) return above->second == time;
  // With (5, 100) and (8, 200) kept, number 6 passes only with a time from 101 to 199; equal times
  // are refused on both sides.
  if (above != kept.end() && !(time < above->second)) return false;
  if (above != kept.begin() && !(std::prev(above)->second < time)) return false;
  kept.insert(above, {sequence, time});
  // The insertion never lands before the front here, so the entry leaving is the lowest number,
  // and it lies above every run.
  if (kept.size() > window_) {
    add_to_runs(times, kept.front());
    kept.erase(kept.begin());
  }
  return true;
}

// A number below the window: inside a run only its ends' times are known;
// in a gap it must lie between the gap's ends, and joins the runs beside it.
bool SampleTimes::admit_below(Times& times, std::int64_t sequence, std::int64_t time) {
  auto& runs = times.runs;
  // Finds the first run that ends at or after `sequence`; the number is either inside that run or
  // in the gap just before it.
  const auto next =
      std::lower_bound(runs.begin(), runs.end(), sequence,
                       [](const Run& run, std::int64_t s) { return run.last.first < s; });
  if (next != runs.end() && next->first.first <= sequence) {
    if (sequence == next->first.first) return time == next->first.second;
    if (sequence == next->last.first) return time == next->last.second;
    return false;
  }
  // Above the last run the gap ends at the window's lowest entry, which is why `kept` must not be
  // empty.
  const std::int64_t upper = next != runs.end() ? next->first.second : times.kept.front().second;
  if (!(time < upper)) return false;
  const bool after_previous = next != runs.begin();
  if (after_previous && !(std::prev(next)->last.second < time)) return false;
  const Entry entry{sequence, time};
  const bool joins_previous = after_previous && std::prev(next)->last.first + 1 == sequence;
  const bool joins_next = next != runs.end() && next->first.first - 1 == sequence;
  // The number closes the gap: 5 between runs 1..4 and 6..9 leaves the single run 1..9, one fewer
  // in total.
  if (joins_previous && joins_next) {
    std::prev(next)->last = next->last;
    runs.erase(next);
    --runs_;
  } else if (joins_previous) {
    std::prev(next)->last = entry;
  } else if (joins_next) {
    next->first = entry;
  } else {
    runs.insert(next, Run{entry, entry});
    ++runs_;
    // Comes last because joining may erase elements and so invalidate `next`.
    bound_runs(times);
  }
  return true;
}

void SampleTimes::add_to_runs(Times& times, const Entry& entry) {
  auto& runs = times.runs;
  if (!runs.empty() && runs.back().last.first + 1 == entry.first) {
    runs.back().last = entry;
    return;
  }
  runs.push_back(Run{entry, entry});
  ++runs_;
  bound_runs(times);
}

void SampleTimes::bound_runs(Times& times) {
  Times* joined = nullptr;
  // The writer's own bound comes first. One join is enough for either bound, since each call
  // follows the addition of a single run.
  if (times.runs.size() > gaps_) {
    joined = &times;
  } else if (runs_ > runs_limit_) {
    for (auto& entry : writers_) {
      Times& other = entry.second;
      if (joined == nullptr || other.runs.size() > joined->runs.size()) joined = &other;
    }
  }
  // The writer with the most runs may have only one; then nothing can be joined and the total
  // stays above its limit.
  if (joined == nullptr || joined->runs.size() < 2) return;
  join_lowest(joined->runs);
  --runs_;
}

// Runs 1..3 and 7..9 become 1..9, so 4, 5 and 6 now count as inside a run and admit_below refuses
// them. Needs at least two runs.
void SampleTimes::join_lowest(std::vector<Run>& runs) {
  runs[0].last = runs[1].last;
  runs.erase(runs.begin() + 1);
}

bool SampleOrder::admit(const std::uint8_t writer[16], const std::uint8_t destination[12],
                        const std::uint8_t reader[4], std::int64_t sequence, std::int64_t time) {
  if (!reaches_reader(writer, destination, reader)) return true;
  SampleTimes::Writer key;
  std::memcpy(key.data(), writer, key.size());
  return times_.admit(key, sequence, time);
}

}  // namespace kiv::fastdds
