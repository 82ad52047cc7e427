// Utility sleep of the DDS platform layer: blocks the calling thread for a
// DDS duration.
#ifndef KIV_PLATFORM_DDS_DDS_SLEEP_H
#define KIV_PLATFORM_DDS_DDS_SLEEP_H

#include "dds_basic.h"

class KivUtility {
 public:
  // Blocks for the duration; a negative duration returns at once.
  static void sleep(const DDS_Duration_t& duration);
};

#endif  // KIV_PLATFORM_DDS_DDS_SLEEP_H
