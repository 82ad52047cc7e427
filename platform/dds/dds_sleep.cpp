// Utility sleep.
#include "dds_sleep.h"

#include <chrono>
#include <thread>

void KivUtility::sleep(const DDS_Duration_t& duration) {
  // Negative seconds return at once, whatever nanosec holds; otherwise both parts add up.
  if (duration.sec < 0) return;
  std::this_thread::sleep_for(std::chrono::seconds(duration.sec) +
                              std::chrono::nanoseconds(duration.nanosec));
}
