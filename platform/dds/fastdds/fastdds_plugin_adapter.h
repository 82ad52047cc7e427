// The type plug-in behind Fast DDS's data type (internal to the platform
// layer): the callback table made from a registration's plug-in record, the
// plug-in's endpoint data for writers and readers, and keys read back from
// instance handles.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_PLUGIN_ADAPTER_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_PLUGIN_ADAPTER_H

#include "dds_entity_types.h"
#include "fastdds_callback_type.h"
#include "pres_type_plugin.h"

namespace kiv::dds {

struct TypeRegistration;
struct EndpointCore;

// Whether the record has the entries that the Fast DDS data type calls.
bool has_required_entries(const PRESTypePlugin& plugin);

// The callback table of the Fast DDS data type for `registration`, whose
// plug-in record and own endpoint data are set.
kiv::fastdds::TypeCallbacks plugin_callbacks(TypeRegistration& registration);

// The plug-in's endpoint data for a new writer or reader (`kind`): null, with
// the failure logged under `context`, where the plug-in makes none.
PRESTypePluginEndpointData attach_endpoint(const char* context, TypeRegistration& registration,
                                           DDS_Long kind);

// The key of an instance read back from its handle. For keys of at most 16
// serialised bytes the handle (the key hash) holds the big-endian key itself;
// the plug-in's key deserialiser reads it into the key holder. 2 for types
// with longer keys (their hash is a digest).
DDS_ReturnCode_t key_from_handle(EndpointCore& core, void* key_holder,
                                 const DDS_InstanceHandle_t& handle);

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_PLUGIN_ADAPTER_H
