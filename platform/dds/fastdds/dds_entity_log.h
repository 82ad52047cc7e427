// Logging of the DDS entities on Fast DDS (internal to the platform layer).
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H

namespace kiv::dds {

void log_error(const char* context, const char* message);
// Logs the exception being handled under `context`. The layer's entry points
// that reach Fast DDS or allocate end with a handler that calls it, so that
// no exception leaves the layer.
void log_exception(const char* context) noexcept;

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H
