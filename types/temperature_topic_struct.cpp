// TemperatureTopicStruct: type description and sample functions.
#include "temperature_topic_struct.h"

namespace {

// Member types are linked to the platform's double type code on first use.
DDS_TypeCode_Member g_members[2] = {
    {"temperature", 0, KIV_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr, DDS_BOOLEAN_FALSE,
     KIV_TYPECODE_NOT_BITFIELD, KIV_PUBLIC_MEMBER, 1},
    {"timestamp", 1, KIV_TYPECODE_KEY_MEMBER, nullptr, DDS_BOOLEAN_FALSE, KIV_TYPECODE_NOT_BITFIELD,
     KIV_PUBLIC_MEMBER, 1},
};

// Kind without the final and mutable flags: the type is extensible.
const DDS_TypeCode g_typecode = {
    DDS_TK_STRUCT, TemperatureTopicStruct_TYPENAME, -1, 2, g_members, 0, nullptr};

}  // namespace

// g_members starts with null type pointers that are filled in here, and g_typecode is private to
// this file, so callers can only obtain it already linked. The returned pointer refers to static
// storage and must not be freed.
const DDS_TypeCode* TemperatureTopicStruct_get_typecode() {
  // Linked once; concurrent first calls wait for the one that links.
  static const bool linked = [] {
    g_members[0].type = &KivTypeCode_double;
    g_members[1].type = &KivTypeCode_double;
    return true;
  }();
  // Reading the variable avoids an unused-variable warning; what counts is the lambda's side
  // effect.
  static_cast<void>(linked);
  return &g_typecode;
}

KivBool TemperatureTopicStruct_initialize(TemperatureTopicStruct* sample) {
  return TemperatureTopicStruct_initialize_ex(sample, KIV_TRUE, KIV_TRUE);
}

// Both flags travel on in params but do not affect the outcome, because the function that receives
// them ignores its params.
KivBool TemperatureTopicStruct_initialize_ex(TemperatureTopicStruct* sample,
                                             KivBool allocatePointers, KivBool allocateMemory) {
  DDS_TypeAllocationParams params = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
  params.allocate_pointers = allocatePointers ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  params.allocate_memory = allocateMemory ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  return TemperatureTopicStruct_initialize_w_params(sample, &params);
}

// The params stay unnamed because two plain doubles need no allocation. A null sample is the one
// failure.
KivBool TemperatureTopicStruct_initialize_w_params(TemperatureTopicStruct* sample,
                                                   const DDS_TypeAllocationParams*) {
  if (sample == nullptr) return KIV_FALSE;
  sample->temperature = 0.0;
  sample->timestamp = 0.0;
  return KIV_TRUE;
}

void TemperatureTopicStruct_finalize(TemperatureTopicStruct* sample) {
  TemperatureTopicStruct_finalize_ex(sample, KIV_TRUE);
}

void TemperatureTopicStruct_finalize_ex(TemperatureTopicStruct* sample, KivBool deletePointers) {
  if (sample == nullptr) return;
  DDS_TypeDeallocationParams params = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;
  params.delete_pointers = deletePointers ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  TemperatureTopicStruct_finalize_w_params(sample, &params);
}

// Empty because the two doubles own no memory; the field values stay as they were.
void TemperatureTopicStruct_finalize_w_params(TemperatureTopicStruct*,
                                              const DDS_TypeDeallocationParams*) {}

void TemperatureTopicStruct_finalize_optional_members(TemperatureTopicStruct*, KivBool) {}

// Both pointers are checked before dst is touched, so a failed copy leaves dst unchanged. A new
// field has to be added here, in initialize_w_params and in g_members with its count.
KivBool TemperatureTopicStruct_copy(TemperatureTopicStruct* dst,
                                    const TemperatureTopicStruct* src) {
  if (dst == nullptr || src == nullptr) return KIV_FALSE;
  dst->temperature = src->temperature;
  dst->timestamp = src->timestamp;
  return KIV_TRUE;
}
