// Logging of the DDS entities on Fast DDS (internal to the platform layer).
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H

namespace kiv::dds {

void log_error(const char* context, const char* message);
// Logs the exception being handled under `context` (see guarded()).
void log_exception(const char* context) noexcept;

// Runs `body`, the work of an entry point that reaches Fast DDS or
// allocates, so that no exception leaves the layer: one that escapes is
// logged under `context` (the operation's name) and the entry point gives
// `failed` instead.
template <class Failed, class Body>
auto guarded(const char* context, Failed failed, Body body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    log_exception(context);
    return failed;
  }
}

// The same for an entry point with nothing to return.
template <class Body>
void guarded(const char* context, Body body) noexcept {
  try {
    body();
  } catch (...) {
    log_exception(context);
  }
}

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H
