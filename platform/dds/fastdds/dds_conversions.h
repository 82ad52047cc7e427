// Conversions between the DDS layer's values and Fast DDS's (internal to the
// platform layer).
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_CONVERSIONS_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_CONVERSIONS_H

#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/Time_t.h>
#include <fastrtps/types/TypesBase.h>

#include <fastdds/dds/core/policy/ParameterTypes.hpp>
#include <vector>

#include "dds_entity_types.h"

namespace kiv::dds {

DDS_ReturnCode_t to_retcode(const eprosima::fastrtps::types::ReturnCode_t& code);
DDS_InstanceHandle_t to_handle(const eprosima::fastrtps::rtps::InstanceHandle_t& handle);
eprosima::fastrtps::rtps::InstanceHandle_t to_fastdds(const DDS_InstanceHandle_t& handle);
eprosima::fastrtps::Time_t to_fastdds(const DDS_Time_t& time);
eprosima::fastrtps::Duration_t to_fastdds(const DDS_Duration_t& duration);
DDS_Time_t to_time(const eprosima::fastrtps::rtps::Time_t& time);
// Fills `handles` from a Fast DDS list of matched endpoints (got with `rc`).
DDS_ReturnCode_t to_handles(const eprosima::fastrtps::types::ReturnCode_t& rc,
                            const std::vector<eprosima::fastrtps::rtps::InstanceHandle_t>& matched,
                            DDS_InstanceHandleSeq& handles);

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_CONVERSIONS_H
