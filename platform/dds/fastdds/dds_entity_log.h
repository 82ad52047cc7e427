// Logging of the DDS entities on Fast DDS (internal to the platform layer).
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H

#include <pthread.h>

namespace kiv::dds {

void log_error(const char* context, const char* message);
// Logs the exception being handled under `context` (see guarded()).
void log_exception(const char* context) noexcept;

// Holds off the cancellation of the calling thread (TerminateThread of the
// Windows layer cancels a thread blocked in a system call) while it lives:
// Fast DDS cannot be unwound part-way, and the unwinding could not pass
// guarded() below. A termination asked for meanwhile takes effect at the
// thread's next cancellation point after it.
class CancellationHeldOff {
 public:
  CancellationHeldOff() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~CancellationHeldOff() {
    int ignored = 0;
    pthread_setcancelstate(previous_, &ignored);
  }
  CancellationHeldOff(const CancellationHeldOff&) = delete;
  CancellationHeldOff& operator=(const CancellationHeldOff&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Runs `body`, the work of an entry point that reaches Fast DDS or
// allocates, so that no exception leaves the layer: one that escapes is
// logged under `context` (the operation's name) and the entry point gives
// `failed` instead. The thread is not cancelled inside it.
template <class Failed, class Body>
auto guarded(const char* context, Failed failed, Body body) noexcept -> decltype(body()) {
  const CancellationHeldOff held_off;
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
  const CancellationHeldOff held_off;
  try {
    body();
  } catch (...) {
    log_exception(context);
  }
}

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITY_LOG_H
