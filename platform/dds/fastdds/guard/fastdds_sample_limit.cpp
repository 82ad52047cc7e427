/*
 * Combines two sources into one process-wide byte limit: a value parsed once from text, and a
 * maximum that registrations can only raise. The larger of the two is the answer, so a small
 * configured value cannot shut out a registered type.
 */
#include "fastdds_sample_limit.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace kiv::fastdds {

namespace {

std::atomic<std::uint32_t> largest_registered{0};

}  // namespace

std::uint32_t parse_fragmented_sample_limit(const char* text) {
  // strtoull alone would skip leading blanks and take a sign, reading "-1" as a huge number, so
  // the first character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') {
    return default_fragmented_sample_limit;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // `errno` catches what overflows 64 bits and the last test what overflows 32; "4096k" fails
  // because parsing stops at the k.
  if (errno != 0 || *end != '\0' || value == 0 || value > 0xffffffffull) {
    return default_fragmented_sample_limit;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t fragmented_sample_limit() {
  // A function-local static is initialised once, even when several threads make the first call.
  static const std::uint32_t configured =
      parse_fragmented_sample_limit(std::getenv(fragmented_sample_limit_variable));
  const std::uint32_t registered = largest_registered.load(std::memory_order_relaxed);
  return registered > configured ? registered : configured;
}

void admit_fragmented_samples_of(std::uint32_t max_serialized_size) {
  std::uint32_t current = largest_registered.load(std::memory_order_relaxed);
  // A failed exchange reloads `current`, so the loop ends once any thread has stored an equal or
  // larger size.
  while (current < max_serialized_size &&
         !largest_registered.compare_exchange_weak(current, max_serialized_size,
                                                   std::memory_order_relaxed)) {
  }
}

}  // namespace kiv::fastdds
