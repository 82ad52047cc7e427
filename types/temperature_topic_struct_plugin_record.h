// The type plug-in record of TemperatureTopicStruct and its key handling:
// building and releasing the record, the participant and endpoint attach and
// detach callbacks, key serialisation, the conversions between a sample and
// its key, and the 16-byte key hash.
//
// The key of a sample is its timestamp. Its key hash is the 8 bytes of
// timestamp in big-endian IEEE 754 form followed by 8 zero bytes, length 16.
#ifndef KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_PLUGIN_RECORD_H
#define KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_PLUGIN_RECORD_H

#include "dds_basic.h"
#include "dds_cdr_stream.h"
#include "pres_type_plugin.h"
#include "temperature_topic_struct.h"
#include "temperature_topic_struct_plugin.h"

// ---- The record ----

// A new plug-in record (from the platform heap) filled with this type's
// entries, or null when the heap refuses. The participant copies it at
// registration; release it with TemperatureTopicStructPlugin_delete.
PRESTypePlugin* TemperatureTopicStructPlugin_new();
void TemperatureTopicStructPlugin_delete(PRESTypePlugin* plugin);

// ---- Participant and endpoint callbacks ----

// Default participant data for participant_info; the other arguments are not
// consulted.
PRESTypePluginParticipantData TemperatureTopicStructPlugin_on_participant_attached(
    void* registration_data, const PRESTypePluginParticipantInfo* participant_info,
    KivBool top_level_registration, void* container_plugin_context, const DDS_TypeCode* type_code);
void TemperatureTopicStructPlugin_on_participant_detached(
    PRESTypePluginParticipantData participant_data);

// Default endpoint data with the key-hash stream and temporary sample; writer
// endpoints (kind 2) also get the maximum serialised sample size and a writer
// pool. Null when any step fails; nothing is then left allocated.
PRESTypePluginEndpointData TemperatureTopicStructPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo* endpoint_info,
    KivBool top_level_registration, void* container_plugin_context);
void TemperatureTopicStructPlugin_on_endpoint_detached(PRESTypePluginEndpointData endpoint_data);

// ---- Samples ----

KivBool TemperatureTopicStructPlugin_copy_sample(PRESTypePluginEndpointData endpoint_data,
                                                 TemperatureTopicStruct* dst,
                                                 const TemperatureTopicStruct* src);
void TemperatureTopicStructPlugin_return_sample(PRESTypePluginEndpointData endpoint_data,
                                                TemperatureTopicStruct* sample, void* handle);

// ---- Keys ----

// PRES_TYPEPLUGIN_USER_KEY (2): the type is keyed.
PRESTypePluginKeyKind TemperatureTopicStructPlugin_get_key_kind();

// The optional header (as for samples), then timestamp aligned to 8.
KivBool TemperatureTopicStructPlugin_serialize_key(
    PRESTypePluginEndpointData endpoint_data, const TemperatureTopicStruct* sample,
    RTICdrStream* stream, KivBool serialize_encapsulation, KivEncapsulationId encapsulation_id,
    KivBool serialize_key, void* endpoint_plugin_qos);

// Reads the optional header and the timestamp into the key holder; only
// timestamp is written. A key that cannot be read is FALSE (no short-data
// tolerance), as is a null key holder with deserialize_key.
KivBool TemperatureTopicStructPlugin_deserialize_key_sample(
    PRESTypePluginEndpointData endpoint_data, TemperatureTopicStructKeyHolder* key,
    RTICdrStream* stream, KivBool deserialize_encapsulation, KivBool deserialize_key,
    void* endpoint_plugin_qos);

// What the platform calls: deserialize_key_sample into *key (null when key is
// null); FALSE also when the stream reports an unassignable sample.
KivBool TemperatureTopicStructPlugin_deserialize_key(PRESTypePluginEndpointData endpoint_data,
                                                     TemperatureTopicStructKeyHolder** key,
                                                     KivBool* drop_sample, RTICdrStream* stream,
                                                     KivBool deserialize_encapsulation,
                                                     KivBool deserialize_key,
                                                     void* endpoint_plugin_qos);

// The key of a serialised sample. Data that ends before temperature with
// fewer than 4 bytes left is accepted and gives the key of the sample that
// deserialisation yields for it (timestamp 0.0).
KivBool TemperatureTopicStructPlugin_serialized_sample_to_key(
    PRESTypePluginEndpointData endpoint_data, TemperatureTopicStructKeyHolder* key,
    RTICdrStream* stream, KivBool deserialize_encapsulation, KivBool deserialize_key,
    void* endpoint_plugin_qos);

// Copy timestamp between a sample and a key holder; FALSE for a null pointer.
KivBool TemperatureTopicStructPlugin_instance_to_key(PRESTypePluginEndpointData endpoint_data,
                                                     TemperatureTopicStructKeyHolder* key,
                                                     const TemperatureTopicStruct* instance);
KivBool TemperatureTopicStructPlugin_key_to_instance(PRESTypePluginEndpointData endpoint_data,
                                                     TemperatureTopicStruct* instance,
                                                     const TemperatureTopicStructKeyHolder* key);

// The key hash of a sample, computed in the endpoint's key-hash stream.
// Calls for one endpoint must not overlap.
KivBool TemperatureTopicStructPlugin_instance_to_keyhash(PRESTypePluginEndpointData endpoint_data,
                                                         DDS_KeyHash_t* key_hash,
                                                         const TemperatureTopicStruct* instance);

// The key hash of a serialised sample (any of the four encapsulations), read
// through the endpoint's temporary sample. Calls for one endpoint must not
// overlap.
KivBool TemperatureTopicStructPlugin_serialized_sample_to_keyhash(
    PRESTypePluginEndpointData endpoint_data, RTICdrStream* stream, DDS_KeyHash_t* key_hash,
    KivBool deserialize_encapsulation, void* endpoint_plugin_qos);

#endif  // KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_PLUGIN_RECORD_H
