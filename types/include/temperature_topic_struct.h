// The topic type TemperatureTopicStruct: the sample record, its type name and
// type description, and the sample functions that initialise, finalise and
// copy samples.
#ifndef KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_H
#define KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_H

#include "dds_basic.h"
#include "dds_typecode.h"

// One temperature reading; timestamp is the key. Owns no memory.
struct TemperatureTopicStruct {
  DDS_Double temperature;
  DDS_Double timestamp;
};

// A key is held in a sample of which only timestamp is meaningful.
typedef TemperatureTopicStruct TemperatureTopicStructKeyHolder;

// The name under which the type is registered, and of its description.
inline constexpr const char* TemperatureTopicStruct_TYPENAME = "TemperatureTopicStruct";

// The type description (one static record, never to be changed by callers).
const DDS_TypeCode* TemperatureTopicStruct_get_typecode();

// Both members 0.0; FALSE for a null sample. The flags and parameters are
// accepted for the platform's interface; the type has nothing to allocate.
KivBool TemperatureTopicStruct_initialize(TemperatureTopicStruct* sample);
KivBool TemperatureTopicStruct_initialize_ex(TemperatureTopicStruct* sample,
                                             KivBool allocatePointers, KivBool allocateMemory);
KivBool TemperatureTopicStruct_initialize_w_params(TemperatureTopicStruct* sample,
                                                   const DDS_TypeAllocationParams* allocParams);

// Nothing to release.
void TemperatureTopicStruct_finalize(TemperatureTopicStruct* sample);
void TemperatureTopicStruct_finalize_ex(TemperatureTopicStruct* sample, KivBool deletePointers);
void TemperatureTopicStruct_finalize_w_params(TemperatureTopicStruct* sample,
                                              const DDS_TypeDeallocationParams* deallocParams);
void TemperatureTopicStruct_finalize_optional_members(TemperatureTopicStruct* sample,
                                                      KivBool deletePointers);

// Copies temperature then timestamp; FALSE (nothing copied) when either is null.
KivBool TemperatureTopicStruct_copy(TemperatureTopicStruct* dst, const TemperatureTopicStruct* src);

#endif  // KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_H
