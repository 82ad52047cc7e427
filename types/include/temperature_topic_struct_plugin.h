// Type plug-in functions of TemperatureTopicStruct: the plug-in support
// functions through which the DDS platform creates, destroys, copies and
// prints samples and key holders, and the wire form: sizing, serialising,
// deserialising and skipping samples as CDR data with a 4-byte encapsulation
// header (identifiers 0 to 3), and the plain-buffer conversions.
#ifndef KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_PLUGIN_H
#define KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_PLUGIN_H

#include "dds_basic.h"
#include "dds_cdr_stream.h"
#include "dds_type_plugin_types.h"
#include "temperature_topic_struct.h"

// ---- Plug-in support: samples and key holders on the platform heap ----

// A new sample with both members 0.0, or null when the heap refuses.
TemperatureTopicStruct* TemperatureTopicStructPluginSupport_create_data();
TemperatureTopicStruct* TemperatureTopicStructPluginSupport_create_data_ex(
    KivBool allocatePointers);
TemperatureTopicStruct* TemperatureTopicStructPluginSupport_create_data_w_params(
    const DDS_TypeAllocationParams* allocParams);
// Take only what the matching create function returned (null is ignored).
void TemperatureTopicStructPluginSupport_destroy_data(TemperatureTopicStruct* sample);
void TemperatureTopicStructPluginSupport_destroy_data_ex(TemperatureTopicStruct* sample,
                                                         KivBool deletePointers);
void TemperatureTopicStructPluginSupport_destroy_data_w_params(
    TemperatureTopicStruct* sample, const DDS_TypeDeallocationParams* deallocParams);
KivBool TemperatureTopicStructPluginSupport_copy_data(TemperatureTopicStruct* dst,
                                                      const TemperatureTopicStruct* src);
// Prints the sample through the platform's print facility: the indentation
// of indentLevel, "<desc>:" (or an empty line without desc), then one line
// per member at indentLevel + 1; "NULL" for a null sample.
void TemperatureTopicStructPluginSupport_print_data(const TemperatureTopicStruct* sample,
                                                    const char* desc, DDS_Long indentLevel);

TemperatureTopicStructKeyHolder* TemperatureTopicStructPluginSupport_create_key();
TemperatureTopicStructKeyHolder* TemperatureTopicStructPluginSupport_create_key_ex(
    KivBool allocatePointers);
void TemperatureTopicStructPluginSupport_destroy_key(TemperatureTopicStructKeyHolder* key);
void TemperatureTopicStructPluginSupport_destroy_key_ex(TemperatureTopicStructKeyHolder* key,
                                                        KivBool deletePointers);

// ---- Wire form ----
// Encapsulated form: identifier and options (2 bytes each, big-endian), then
// temperature and timestamp as 8-byte doubles in the identifier's byte order,
// each aligned to 8 from the first byte after the header. Without a header
// the members go at the stream's position, order and alignment origin.
// Endpoint data and endpoint QoS are not consulted.

// FALSE on failure (bad identifier: nothing written; no room: what fitted
// stays written). A null stream, or a null sample with serializeSample, is
// FALSE with nothing written.
KivBool TemperatureTopicStructPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                               const TemperatureTopicStruct* sample,
                                               RTICdrStream* stream, KivBool serializeEncapsulation,
                                               KivEncapsulationId encapsulationId,
                                               KivBool serializeSample, void* endpointPluginQos);

// Reads a sample (members not in the data stay 0.0). Data that ends early is
// accepted when fewer than 4 bytes are left where reading stopped; with 4 or
// more it is FALSE. A null stream, or a null sample with deserializeSample,
// is FALSE with nothing read.
KivBool TemperatureTopicStructPlugin_deserialize_sample(
    PRESTypePluginEndpointData endpointData, TemperatureTopicStruct* sample, RTICdrStream* stream,
    KivBool deserializeEncapsulation, KivBool deserializeSample, void* endpointPluginQos);

// What the platform calls: deserialise_sample into *sample (null when sample
// is null), FALSE also when the stream reports an unassignable sample.
KivBool TemperatureTopicStructPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                 TemperatureTopicStruct** sample,
                                                 KivBool* dropSample, RTICdrStream* stream,
                                                 KivBool deserializeEncapsulation,
                                                 KivBool deserializeSample,
                                                 void* endpointPluginQos);

// Passes over a serialised sample (header bytes not interpreted).
KivBool TemperatureTopicStructPlugin_skip(PRESTypePluginEndpointData endpointData,
                                          RTICdrStream* stream, KivBool skipEncapsulation,
                                          KivBool skipSample, void* endpointPluginQos);

// Size figures for data starting at currentAlignment from the alignment
// origin: with the header align2 - a + 20 (key: + 12), without align8 - a + 16
// (key: + 8); 1 with the header and an identifier other than 0 to 3.
DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_sample_max_size(
    PRESTypePluginEndpointData endpointData, KivBool includeEncapsulation,
    KivEncapsulationId encapsulationId, DDS_UnsignedLong currentAlignment);
DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_sample_min_size(
    PRESTypePluginEndpointData endpointData, KivBool includeEncapsulation,
    KivEncapsulationId encapsulationId, DDS_UnsignedLong currentAlignment);
// As the maximum; 0 for a null sample.
DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_sample_size(
    PRESTypePluginEndpointData endpointData, KivBool includeEncapsulation,
    KivEncapsulationId encapsulationId, DDS_UnsignedLong currentAlignment,
    const TemperatureTopicStruct* sample);
DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_key_max_size(
    PRESTypePluginEndpointData endpointData, KivBool includeEncapsulation,
    KivEncapsulationId encapsulationId, DDS_UnsignedLong currentAlignment);

// Serialises sample with a big-endian (CDR_BE) header into buffer of *length
// bytes; *length becomes the bytes written (also after a failure). A null
// buffer only asks for the size: *length = 20 (0 for a null sample), TRUE when
// not 0. FALSE for a null length, or a null sample (buffer untouched,
// *length 0).
KivBool TemperatureTopicStructPlugin_serialize_to_cdr_buffer(char* buffer, DDS_UnsignedLong* length,
                                                             const TemperatureTopicStruct* sample);

// Deserialises an encapsulated sample (identifiers 0 to 3) from buffer;
// FALSE for a null buffer or sample.
KivBool TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(TemperatureTopicStruct* sample,
                                                                 const char* buffer,
                                                                 DDS_UnsignedLong length);

#endif  // KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_PLUGIN_H
