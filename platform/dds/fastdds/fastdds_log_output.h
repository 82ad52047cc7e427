// Where Fast DDS's own log messages go: to standard error, each as one whole
// line written at once, so that they never land inside a line of the
// program's or of our logger's output (Fast DDS's default consumer writes
// to standard output in pieces, from its log thread).
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_LOG_OUTPUT_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_LOG_OUTPUT_H

namespace kiv::fastdds {

// Replaces Fast DDS's log consumers with the one above; call it before
// anything of Fast DDS may log. Calling it again changes nothing.
void route_log_to_standard_error();

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_LOG_OUTPUT_H
