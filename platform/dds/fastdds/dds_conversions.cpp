// Conversions between the DDS layer's values and Fast DDS's: return codes,
// instance handles, times and durations.
#include "dds_conversions.h"

namespace kiv::dds {

using ReturnCode_t = eprosima::fastrtps::types::ReturnCode_t;
using eprosima::fastrtps::rtps::InstanceHandle_t;

// The number passes through unchanged, so this relies on both sides numbering their return codes
// alike.
DDS_ReturnCode_t to_retcode(const ReturnCode_t& code) {
  return static_cast<DDS_ReturnCode_t>(code());
}

// An undefined handle comes out as DDS_HANDLE_NIL.
DDS_InstanceHandle_t to_handle(const InstanceHandle_t& handle) {
  DDS_InstanceHandle_t out = DDS_HANDLE_NIL;
  if (handle.isDefined()) {
    for (int i = 0; i < 16; ++i) {
      out.value[i] = handle.value[i];
    }
    out.isValid = DDS_BOOLEAN_TRUE;
  }
  return out;
}

DDS_ReturnCode_t to_handles(const ReturnCode_t& rc, const std::vector<InstanceHandle_t>& matched,
                            DDS_InstanceHandleSeq& handles) {
  // On a failed query the sequence is left as it was.
  if (rc != ReturnCode_t::RETCODE_OK) {
    return to_retcode(rc);
  }
  // Sets the length as well as the capacity, so the loop below stays in range and overwrites all
  // earlier elements.
  if (!handles.ensure_length(static_cast<DDS_Long>(matched.size()))) {
    return DDS_RETCODE_OUT_OF_RESOURCES;
  }
  for (std::size_t i = 0; i < matched.size(); ++i) {
    handles[static_cast<DDS_Long>(i)] = to_handle(matched[i]);
  }
  return DDS_RETCODE_OK;
}

// An invalid handle ignores its value bytes and yields a default-constructed one, the counterpart
// of to_handle.
InstanceHandle_t to_fastdds(const DDS_InstanceHandle_t& handle) {
  InstanceHandle_t out;
  if (handle.isValid) {
    for (int i = 0; i < 16; ++i) {
      out.value[i] = handle.value[i];
    }
  }
  return out;
}

eprosima::fastrtps::Time_t to_fastdds(const DDS_Time_t& time) {
  return eprosima::fastrtps::Time_t(time.sec, time.nanosec);
}

eprosima::fastrtps::Duration_t to_fastdds(const DDS_Duration_t& duration) {
  // Both fields must match the infinite constant; a duration sharing only its seconds is converted
  // as a finite one.
  if (duration.sec == DDS_DURATION_INFINITE.sec &&
      duration.nanosec == DDS_DURATION_INFINITE.nanosec) {
    return eprosima::fastrtps::c_TimeInfinite;
  }
  return eprosima::fastrtps::Duration_t(duration.sec, duration.nanosec);
}

DDS_Time_t to_time(const eprosima::fastrtps::rtps::Time_t& time) {
  return DDS_Time_t{time.seconds(), time.nanosec()};
}

}  // namespace kiv::dds
