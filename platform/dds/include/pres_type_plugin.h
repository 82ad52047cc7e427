// Type plug-in interface of the DDS platform layer: the record of callbacks
// and descriptive values through which the platform handles a user data type
// without knowing it, the key-hash record, the participant and endpoint
// information handed to the plug-in, and the default participant data,
// endpoint data and sample, key and buffer functions that a plug-in uses.
//
// A plug-in record is filled by the type (e.g. TemperatureTopicStructPlugin_new)
// and copied by the participant at registration. Samples, keys and endpoint
// data travel through the record as untyped pointers.
#ifndef KIV_PLATFORM_DDS_PRES_TYPE_PLUGIN_H
#define KIV_PLATFORM_DDS_PRES_TYPE_PLUGIN_H

#include "dds_basic.h"
#include "dds_cdr_stream.h"
#include "dds_type_plugin_types.h"
#include "dds_typecode.h"

// ---------------------------------------------------------------------------
// Key hash: 16 value bytes and the number of them in use.

inline constexpr DDS_UnsignedLong DDS_KEYHASH_VALUE_LENGTH = 16;

struct DDS_KeyHash_t {
  DDS_Octet value[DDS_KEYHASH_VALUE_LENGTH];
  DDS_UnsignedLong length;
};

// ---------------------------------------------------------------------------
// Values carried by the record.

// Key kinds: unkeyed types register no instances.
typedef DDS_Long PRESTypePluginKeyKind;
inline constexpr PRESTypePluginKeyKind PRES_TYPEPLUGIN_NO_KEY = 0;
inline constexpr PRESTypePluginKeyKind PRES_TYPEPLUGIN_USER_KEY = 2;

// Language tag of a record whose user data is a C++ type-support object that
// the participant deletes through its virtual destructor.
inline constexpr DDS_Long PRES_TYPEPLUGIN_LANGUAGE_CPP = 0x00432B2B;

// Plug-in interface version: major, minor, then two zero bytes.
struct PRESTypePluginVersion {
  DDS_Octet major;
  DDS_Octet minor;
  DDS_Octet release;
  DDS_Octet revision;
};
inline constexpr PRESTypePluginVersion PRES_TYPEPLUGIN_CURRENT_VERSION = {2, 0, 0, 0};

// Endpoint kinds.
inline constexpr DDS_Long PRES_TYPEPLUGIN_ENDPOINT_READER = 1;
inline constexpr DDS_Long PRES_TYPEPLUGIN_ENDPOINT_WRITER = 2;

// What the platform tells the plug-in about a participant that uses the type.
struct PRESTypePluginParticipantInfo {
  DDS_Long domainId;
};

// What the platform tells the plug-in about a data writer or data reader.
struct PRESTypePluginEndpointInfo {
  DDS_Long endpointKind;  // PRES_TYPEPLUGIN_ENDPOINT_READER or _WRITER
};

// A serialisation buffer lent by an endpoint's writer pool.
struct PRESTypePluginBuffer {
  char* pointer;
  DDS_UnsignedLong length;
};

// ---------------------------------------------------------------------------
// Callback types of the record, in the record's order.

typedef PRESTypePluginParticipantData (*PRESTypePluginOnParticipantAttachedCallback)(
    void* registration_data, const PRESTypePluginParticipantInfo* participant_info,
    KivBool top_level_registration, void* container_plugin_context, const DDS_TypeCode* type_code);
typedef void (*PRESTypePluginOnParticipantDetachedCallback)(
    PRESTypePluginParticipantData participant_data);
typedef PRESTypePluginEndpointData (*PRESTypePluginOnEndpointAttachedCallback)(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo* endpoint_info,
    KivBool top_level_registration, void* container_plugin_context);
typedef void (*PRESTypePluginOnEndpointDetachedCallback)(PRESTypePluginEndpointData endpoint_data);
typedef KivBool (*PRESTypePluginCopySampleFunction)(PRESTypePluginEndpointData endpoint_data,
                                                    void* destination, const void* source);
typedef void* (*PRESTypePluginCreateSampleFunction)(PRESTypePluginEndpointData endpoint_data);
typedef void (*PRESTypePluginDestroySampleFunction)(PRESTypePluginEndpointData endpoint_data,
                                                    void* sample);
typedef KivBool (*PRESTypePluginInstanceToKeyHashFunction)(PRESTypePluginEndpointData endpoint_data,
                                                           DDS_KeyHash_t* key_hash,
                                                           const void* instance);
typedef KivBool (*PRESTypePluginSerializedSampleToKeyHashFunction)(
    PRESTypePluginEndpointData endpoint_data, RTICdrStream* stream, DDS_KeyHash_t* key_hash,
    KivBool deserialize_encapsulation, void* endpoint_plugin_qos);
typedef KivBool (*PRESTypePluginSerializeFunction)(PRESTypePluginEndpointData endpoint_data,
                                                   const void* sample, RTICdrStream* stream,
                                                   KivBool serialize_encapsulation,
                                                   KivEncapsulationId encapsulation_id,
                                                   KivBool serialize_sample,
                                                   void* endpoint_plugin_qos);
typedef KivBool (*PRESTypePluginDeserializeFunction)(PRESTypePluginEndpointData endpoint_data,
                                                     void** sample, KivBool* drop_sample,
                                                     RTICdrStream* stream,
                                                     KivBool deserialize_encapsulation,
                                                     KivBool deserialize_sample,
                                                     void* endpoint_plugin_qos);
typedef void* (*PRESTypePluginGetSampleFunction)(PRESTypePluginEndpointData endpoint_data,
                                                 void** handle);
typedef void (*PRESTypePluginReturnSampleFunction)(PRESTypePluginEndpointData endpoint_data,
                                                   void* sample, void* handle);
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedSampleMaxSizeFunction)(
    PRESTypePluginEndpointData endpoint_data, KivBool include_encapsulation,
    KivEncapsulationId encapsulation_id, DDS_UnsignedLong current_alignment);
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedSampleMinSizeFunction)(
    PRESTypePluginEndpointData endpoint_data, KivBool include_encapsulation,
    KivEncapsulationId encapsulation_id, DDS_UnsignedLong current_alignment);
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedSampleSizeFunction)(
    PRESTypePluginEndpointData endpoint_data, KivBool include_encapsulation,
    KivEncapsulationId encapsulation_id, DDS_UnsignedLong current_alignment, const void* sample);
typedef PRESTypePluginKeyKind (*PRESTypePluginGetKeyKindFunction)();
typedef void* (*PRESTypePluginGetKeyFunction)(PRESTypePluginEndpointData endpoint_data,
                                              void** handle);
typedef void (*PRESTypePluginReturnKeyFunction)(PRESTypePluginEndpointData endpoint_data, void* key,
                                                void* handle);
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedKeyMaxSizeFunction)(
    PRESTypePluginEndpointData endpoint_data, KivBool include_encapsulation,
    KivEncapsulationId encapsulation_id, DDS_UnsignedLong current_alignment);
typedef KivBool (*PRESTypePluginInstanceToKeyFunction)(PRESTypePluginEndpointData endpoint_data,
                                                       void* key, const void* instance);
typedef KivBool (*PRESTypePluginKeyToInstanceFunction)(PRESTypePluginEndpointData endpoint_data,
                                                       void* instance, const void* key);
typedef KivBool (*PRESTypePluginSerializeKeyFunction)(PRESTypePluginEndpointData endpoint_data,
                                                      const void* sample, RTICdrStream* stream,
                                                      KivBool serialize_encapsulation,
                                                      KivEncapsulationId encapsulation_id,
                                                      KivBool serialize_key,
                                                      void* endpoint_plugin_qos);
typedef KivBool (*PRESTypePluginDeserializeKeyFunction)(PRESTypePluginEndpointData endpoint_data,
                                                        void** key, KivBool* drop_sample,
                                                        RTICdrStream* stream,
                                                        KivBool deserialize_encapsulation,
                                                        KivBool deserialize_key,
                                                        void* endpoint_plugin_qos);
typedef KivBool (*PRESTypePluginDeserializeKeySampleFunction)(
    PRESTypePluginEndpointData endpoint_data, void* key, RTICdrStream* stream,
    KivBool deserialize_encapsulation, KivBool deserialize_key, void* endpoint_plugin_qos);
// Entry 26 has no role in this layer; it stays null.
typedef void (*PRESTypePluginUnusedFunction)();
typedef KivBool (*PRESTypePluginGetBufferFunction)(PRESTypePluginEndpointData endpoint_data,
                                                   PRESTypePluginBuffer* buffer,
                                                   const void* sample);
typedef void (*PRESTypePluginReturnBufferFunction)(PRESTypePluginEndpointData endpoint_data,
                                                   PRESTypePluginBuffer* buffer);

// ---------------------------------------------------------------------------
// The record: 35 entries in this order.

struct PRESTypePlugin {
  PRESTypePluginOnParticipantAttachedCallback onParticipantAttached;               // 1
  PRESTypePluginOnParticipantDetachedCallback onParticipantDetached;               // 2
  PRESTypePluginOnEndpointAttachedCallback onEndpointAttached;                     // 3
  PRESTypePluginOnEndpointDetachedCallback onEndpointDetached;                     // 4
  PRESTypePluginCopySampleFunction copySampleFnc;                                  // 5
  PRESTypePluginCreateSampleFunction createSampleFnc;                              // 6
  PRESTypePluginDestroySampleFunction destroySampleFnc;                            // 7
  PRESTypePluginInstanceToKeyHashFunction instanceToKeyHashFnc;                    // 8
  PRESTypePluginSerializedSampleToKeyHashFunction serializedSampleToKeyHashFnc;    // 9
  PRESTypePluginSerializeFunction serializeFnc;                                    // 10
  PRESTypePluginDeserializeFunction deserializeFnc;                                // 11
  PRESTypePluginGetSampleFunction getSampleFnc;                                    // 12
  PRESTypePluginReturnSampleFunction returnSampleFnc;                              // 13
  PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSizeFnc;  // 14
  PRESTypePluginGetSerializedSampleMinSizeFunction getSerializedSampleMinSizeFnc;  // 15
  PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSizeFnc;        // 16
  PRESTypePluginGetKeyKindFunction getKeyKindFnc;                                  // 17
  PRESTypePluginGetKeyFunction getKeyFnc;                                          // 18
  PRESTypePluginReturnKeyFunction returnKeyFnc;                                    // 19
  PRESTypePluginGetSerializedKeyMaxSizeFunction getSerializedKeyMaxSizeFnc;        // 20
  PRESTypePluginInstanceToKeyFunction instanceToKeyFnc;                            // 21
  PRESTypePluginKeyToInstanceFunction keyToInstanceFnc;                            // 22
  PRESTypePluginSerializeKeyFunction serializeKeyFnc;                              // 23
  PRESTypePluginDeserializeKeyFunction deserializeKeyFnc;                          // 24
  PRESTypePluginDeserializeKeySampleFunction deserializeKeySampleFnc;              // 25
  PRESTypePluginUnusedFunction unusedFnc;                                          // 26
  const DDS_TypeCode* typeCode;                                                    // 27
  void* userData;                                                                  // 28
  DDS_Long languageKind;                                                           // 29
  PRESTypePluginVersion version;                                                   // 30
  PRESTypePluginGetBufferFunction getBufferFnc;                                    // 31
  PRESTypePluginReturnBufferFunction returnBufferFnc;                              // 32
  const char* endpointTypeName;                                                    // 33
  void* reserved34;                                                                // 34
  void* reserved35;                                                                // 35
};

// ---------------------------------------------------------------------------
// Default participant data: a copy of the participant information.

// New participant data for the participant described by info; null when info
// is null or the heap refuses.
PRESTypePluginParticipantData PRESTypePluginDefaultParticipantData_new(
    const PRESTypePluginParticipantInfo* info);
// Releases what PRESTypePluginDefaultParticipantData_new returned; null is ignored.
void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginParticipantData participant_data);

// ---------------------------------------------------------------------------
// Default endpoint data (its layout is the layer's own: pres_type_plugin_data.h).

// How the endpoint data makes and releases the type's samples and key holders.
typedef void* (*PRESTypePluginDefaultEndpointDataCreateSampleFunction)();
typedef void (*PRESTypePluginDefaultEndpointDataDestroySampleFunction)(void* sample);

// Returns the serialised size for the writer pool's callbacks; param is what
// was given with the callback to PRESTypePluginDefaultEndpointData_createWriterPool.
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedSampleMaxSizeForPoolFunction)(
    void* param, KivBool include_encapsulation, KivEncapsulationId encapsulation_id,
    DDS_UnsignedLong current_alignment);
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedSampleSizeForPoolFunction)(
    void* param, KivBool include_encapsulation, KivEncapsulationId encapsulation_id,
    DDS_UnsignedLong current_alignment, const void* sample);

// New endpoint data for the endpoint described by endpoint_info, with the
// type's sample and key functions; null when an argument is null or the heap
// refuses. Also usable as local endpoint data outside any participant (a null
// participant data is accepted).
PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_new(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo* endpoint_info,
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_sample,
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_sample,
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_key,
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_key);
// Releases the endpoint data with its stream buffer, temporary sample, pooled
// samples, keys and buffers, and its writer pool. Null is ignored.
void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginEndpointData endpoint_data);

// Creates the key-hash stream (big-endian, over a buffer of max_key_size
// bytes), records max_key_size and creates the temporary sample. FALSE when
// the heap refuses; what this call created is then released again.
KivBool PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(
    PRESTypePluginEndpointData endpoint_data, const PRESTypePluginEndpointInfo* endpoint_info,
    DDS_UnsignedLong max_key_size);

// Creates the writer's buffer pool; buffers hold the serialised size (with
// header) that get_max_size gives. FALSE when the heap refuses, a callback is
// missing or the pool exists already.
KivBool PRESTypePluginDefaultEndpointData_createWriterPool(
    PRESTypePluginEndpointData endpoint_data, const PRESTypePluginEndpointInfo* endpoint_info,
    PRESTypePluginGetSerializedSampleMaxSizeForPoolFunction get_max_size, void* get_max_size_param,
    PRESTypePluginGetSerializedSampleSizeForPoolFunction get_size, void* get_size_param);

// Accessors used by the type's plug-in.
RTICdrStream* PRESTypePluginDefaultEndpointData_getMD5Stream(
    PRESTypePluginEndpointData endpoint_data);
void* PRESTypePluginDefaultEndpointData_getTempSample(PRESTypePluginEndpointData endpoint_data);
DDS_UnsignedLong PRESTypePluginDefaultEndpointData_getMaxSizeSerializedKey(
    PRESTypePluginEndpointData endpoint_data);
DDS_UnsignedLong PRESTypePluginDefaultEndpointData_getMaxSizeSerializedSample(
    PRESTypePluginEndpointData endpoint_data);
void PRESTypePluginDefaultEndpointData_setMaxSizeSerializedSample(
    PRESTypePluginEndpointData endpoint_data, DDS_UnsignedLong size);
KivBool PRESTypePluginDefaultEndpointData_hasWriterPool(PRESTypePluginEndpointData endpoint_data);
DDS_Long PRESTypePluginDefaultEndpointData_getEndpointKind(
    PRESTypePluginEndpointData endpoint_data);

// ---------------------------------------------------------------------------
// Default sample, key and buffer functions (entries of the record).

// A new sample from the endpoint's create function, or null.
void* PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData endpoint_data);
// Releases a sample from PRESTypePluginDefaultEndpointData_createSample.
void PRESTypePluginDefaultEndpointData_deleteSample(PRESTypePluginEndpointData endpoint_data,
                                                    void* sample);
// A sample from the endpoint's pool (a new one when the pool is empty), or
// null; *handle (when given) is set to null.
void* PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData endpoint_data,
                                                  void** handle);
// Puts a sample from PRESTypePluginDefaultEndpointData_getSample back.
void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData endpoint_data,
                                                    void* sample, void* handle);
// The same for key holders.
void* PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData endpoint_data,
                                               void** handle);
void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData endpoint_data,
                                                 void* key, void* handle);
// A buffer that holds the serialised sample (with header) from the writer
// pool; FALSE for an endpoint without a writer pool or when the heap refuses.
KivBool PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData endpoint_data,
                                                    PRESTypePluginBuffer* buffer,
                                                    const void* sample);
// Gives a buffer from PRESTypePluginDefaultEndpointData_getBuffer back and
// clears *buffer.
void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData endpoint_data,
                                                    PRESTypePluginBuffer* buffer);

#endif  // KIV_PLATFORM_DDS_PRES_TYPE_PLUGIN_H
