// TemperatureTopicStruct plug-in record, endpoint callbacks and key handling.
#include "temperature_topic_struct_plugin_record.h"

#include <cstring>

#include "dds_heap.h"

namespace {

// Data that ends with fewer than this many bytes left is accepted.
constexpr DDS_UnsignedLong kShortDataLimit = 4;

// The two overloads keep constness: an entry that receives a const void* can reach only functions
// that take a const sample.
const TemperatureTopicStruct* asSample(const void* sample) {
  return static_cast<const TemperatureTopicStruct*>(sample);
}
// Also used for key holders, which the code handles as the same type as a sample.
TemperatureTopicStruct* asSample(void* sample) {
  return static_cast<TemperatureTopicStruct*>(sample);
}

// Moves past one double by the rules used to write it: pad to a multiple of 8, then advance 8
// bytes. False means that the data ended too soon for one of the steps.
bool skipDouble(RTICdrStream* stream) {
  return RTICdrStream_align(stream, 8) && RTICdrStream_incrementCurrentPosition(stream, 8);
}

// The record and the endpoint data hold untyped entries; these forward to the
// typed functions so that every call goes through a pointer of the right type.

void* createSample() { return TemperatureTopicStructPluginSupport_create_data(); }
// The counterpart of createSample. Both are given to the endpoint data, so samples made through
// one have to be released through the other.
void destroySample(void* sample) {
  TemperatureTopicStructPluginSupport_destroy_data(asSample(sample));
}
void* createKey() { return TemperatureTopicStructPluginSupport_create_key(); }
// Keys are released by the key function and samples by the sample function, matching the way they
// were created.
void destroyKey(void* key) { TemperatureTopicStructPluginSupport_destroy_key(asSample(key)); }

// Size callback for the writer pool. Its first argument is whatever was registered beside it,
// which on_endpoint_attached sets to the endpoint data itself.
DDS_UnsignedLong poolMaxSize(void* endpoint_data, KivBool include_encapsulation,
                             KivEncapsulationId encapsulation_id,
                             DDS_UnsignedLong current_alignment) {
  return TemperatureTopicStructPlugin_get_serialized_sample_max_size(
      endpoint_data, include_encapsulation, encapsulation_id, current_alignment);
}
// Sizes one given sample for the writer pool. It returns 0 for a null sample, as the typed
// function does.
DDS_UnsignedLong poolSampleSize(void* endpoint_data, KivBool include_encapsulation,
                                KivEncapsulationId encapsulation_id,
                                DDS_UnsignedLong current_alignment, const void* sample) {
  return TemperatureTopicStructPlugin_get_serialized_sample_size(
      endpoint_data, include_encapsulation, encapsulation_id, current_alignment, asSample(sample));
}

KivBool copySampleEntry(PRESTypePluginEndpointData endpoint_data, void* dst, const void* src) {
  return TemperatureTopicStructPlugin_copy_sample(endpoint_data, asSample(dst), asSample(src));
}
KivBool instanceToKeyHashEntry(PRESTypePluginEndpointData endpoint_data, DDS_KeyHash_t* key_hash,
                               const void* instance) {
  return TemperatureTopicStructPlugin_instance_to_keyhash(endpoint_data, key_hash,
                                                          asSample(instance));
}
KivBool serializeEntry(PRESTypePluginEndpointData endpoint_data, const void* sample,
                       RTICdrStream* stream, KivBool serialize_encapsulation,
                       KivEncapsulationId encapsulation_id, KivBool serialize_sample,
                       void* endpoint_plugin_qos) {
  return TemperatureTopicStructPlugin_serialize(endpoint_data, asSample(sample), stream,
                                                serialize_encapsulation, encapsulation_id,
                                                serialize_sample, endpoint_plugin_qos);
}
KivBool deserializeEntry(PRESTypePluginEndpointData endpoint_data, void** sample,
                         KivBool* drop_sample, RTICdrStream* stream,
                         KivBool deserialize_encapsulation, KivBool deserialize_sample,
                         void* endpoint_plugin_qos) {
  // A void** may not be used as a TemperatureTopicStruct**, so the pointer is copied into a typed
  // local and the address of that local is passed. Nothing has to be copied back, because the
  // typed function fills the sample and does not replace the pointer.
  TemperatureTopicStruct* typed = sample != nullptr ? asSample(*sample) : nullptr;
  // A null outer pointer stays null instead of becoming the address of a null local. The typed
  // function handles both the same way.
  return TemperatureTopicStructPlugin_deserialize(
      endpoint_data, sample != nullptr ? &typed : nullptr, drop_sample, stream,
      deserialize_encapsulation, deserialize_sample, endpoint_plugin_qos);
}
void returnSampleEntry(PRESTypePluginEndpointData endpoint_data, void* sample, void* handle) {
  TemperatureTopicStructPlugin_return_sample(endpoint_data, asSample(sample), handle);
}
DDS_UnsignedLong sampleSizeEntry(PRESTypePluginEndpointData endpoint_data,
                                 KivBool include_encapsulation, KivEncapsulationId encapsulation_id,
                                 DDS_UnsignedLong current_alignment, const void* sample) {
  // The record entry and the pool callback share one path, so the pool and the record cannot
  // disagree on the size of a sample.
  return poolSampleSize(endpoint_data, include_encapsulation, encapsulation_id, current_alignment,
                        sample);
}
KivBool instanceToKeyEntry(PRESTypePluginEndpointData endpoint_data, void* key,
                           const void* instance) {
  return TemperatureTopicStructPlugin_instance_to_key(endpoint_data, asSample(key),
                                                      asSample(instance));
}
KivBool keyToInstanceEntry(PRESTypePluginEndpointData endpoint_data, void* instance,
                           const void* key) {
  return TemperatureTopicStructPlugin_key_to_instance(endpoint_data, asSample(instance),
                                                      asSample(key));
}
KivBool serializeKeyEntry(PRESTypePluginEndpointData endpoint_data, const void* sample,
                          RTICdrStream* stream, KivBool serialize_encapsulation,
                          KivEncapsulationId encapsulation_id, KivBool serialize_key,
                          void* endpoint_plugin_qos) {
  return TemperatureTopicStructPlugin_serialize_key(endpoint_data, asSample(sample), stream,
                                                    serialize_encapsulation, encapsulation_id,
                                                    serialize_key, endpoint_plugin_qos);
}
KivBool deserializeKeyEntry(PRESTypePluginEndpointData endpoint_data, void** key,
                            KivBool* drop_sample, RTICdrStream* stream,
                            KivBool deserialize_encapsulation, KivBool deserialize_key,
                            void* endpoint_plugin_qos) {
  // Uses a typed local for the same reason as deserializeEntry; the typed key function reads the
  // pointer and does not change it.
  TemperatureTopicStructKeyHolder* typed = key != nullptr ? asSample(*key) : nullptr;
  return TemperatureTopicStructPlugin_deserialize_key(
      endpoint_data, key != nullptr ? &typed : nullptr, drop_sample, stream,
      deserialize_encapsulation, deserialize_key, endpoint_plugin_qos);
}
KivBool deserializeKeySampleEntry(PRESTypePluginEndpointData endpoint_data, void* key,
                                  RTICdrStream* stream, KivBool deserialize_encapsulation,
                                  KivBool deserialize_key, void* endpoint_plugin_qos) {
  return TemperatureTopicStructPlugin_deserialize_key_sample(endpoint_data, asSample(key), stream,
                                                             deserialize_encapsulation,
                                                             deserialize_key, endpoint_plugin_qos);
}

}  // namespace

// ---- The record ----

PRESTypePlugin* TemperatureTopicStructPlugin_new() {
  PRESTypePlugin* plugin = nullptr;
  // A null result means that no record was made, and nothing needs to be released.
  if (!RTIOsapiHeap_allocateStructure(&plugin)) return nullptr;

  plugin->version = PRES_TYPEPLUGIN_CURRENT_VERSION;
  plugin->onParticipantAttached = TemperatureTopicStructPlugin_on_participant_attached;
  plugin->onParticipantDetached = TemperatureTopicStructPlugin_on_participant_detached;
  plugin->onEndpointAttached = TemperatureTopicStructPlugin_on_endpoint_attached;
  plugin->onEndpointDetached = TemperatureTopicStructPlugin_on_endpoint_detached;
  // Entries whose typed function takes a sample or key pointer go through the wrappers above.
  // Calling a function through a pointer of a different type is undefined in C++, so a cast on the
  // assignment would not do.
  plugin->copySampleFnc = copySampleEntry;
  // Creation and deletion use the library defaults, which work on endpoint data. The functions
  // specific to this type reach that data in on_endpoint_attached.
  plugin->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
  plugin->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
  plugin->instanceToKeyHashFnc = instanceToKeyHashEntry;
  // Assigned without a wrapper because its parameters include no typed sample or key.
  plugin->serializedSampleToKeyHashFnc = TemperatureTopicStructPlugin_serialized_sample_to_keyhash;
  plugin->serializeFnc = serializeEntry;
  plugin->deserializeFnc = deserializeEntry;
  plugin->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
  // Not the library default: samples come from the default getSample, but optional members have to
  // be finalised before a sample goes back.
  plugin->returnSampleFnc = returnSampleEntry;
  plugin->getSerializedSampleMaxSizeFnc =
      TemperatureTopicStructPlugin_get_serialized_sample_max_size;
  plugin->getSerializedSampleMinSizeFnc =
      TemperatureTopicStructPlugin_get_serialized_sample_min_size;
  plugin->getSerializedSampleSizeFnc = sampleSizeEntry;
  // Has to agree with the key functions below: reporting a user key is what gives the key and key
  // hash entries a purpose.
  plugin->getKeyKindFnc = TemperatureTopicStructPlugin_get_key_kind;
  plugin->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;
  plugin->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;
  plugin->getSerializedKeyMaxSizeFnc = TemperatureTopicStructPlugin_get_serialized_key_max_size;
  plugin->instanceToKeyFnc = instanceToKeyEntry;
  plugin->keyToInstanceFnc = keyToInstanceEntry;
  plugin->serializeKeyFnc = serializeKeyEntry;
  plugin->deserializeKeyFnc = deserializeKeyEntry;
  plugin->deserializeKeySampleFnc = deserializeKeySampleEntry;
  plugin->unusedFnc = nullptr;
  // The record refers to the type code, and delete does not release it.
  plugin->typeCode = TemperatureTopicStruct_get_typecode();
  plugin->userData = nullptr;
  plugin->languageKind = PRES_TYPEPLUGIN_LANGUAGE_CPP;
  plugin->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
  plugin->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
  plugin->endpointTypeName = TemperatureTopicStruct_TYPENAME;
  plugin->reserved34 = nullptr;
  plugin->reserved35 = nullptr;
  return plugin;
}

void TemperatureTopicStructPlugin_delete(PRESTypePlugin* plugin) {
  // Frees the record alone. The type code and the type name it points to are left as they are.
  RTIOsapiHeap_freeStructure(plugin);
}

// ---- Participant and endpoint callbacks ----

PRESTypePluginParticipantData TemperatureTopicStructPlugin_on_participant_attached(
    void* /*registration_data*/, const PRESTypePluginParticipantInfo* participant_info,
    KivBool /*top_level_registration*/, void* /*container_plugin_context*/,
    const DDS_TypeCode* /*type_code*/) {
  // No state specific to this type is kept per participant, so the library's default data is
  // enough, and its result is handed on unchanged, null included.
  return PRESTypePluginDefaultParticipantData_new(participant_info);
}

void TemperatureTopicStructPlugin_on_participant_detached(
    PRESTypePluginParticipantData participant_data) {
  PRESTypePluginDefaultParticipantData_delete(participant_data);
}

PRESTypePluginEndpointData TemperatureTopicStructPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo* endpoint_info,
    KivBool /*top_level_registration*/, void* /*container_plugin_context*/) {
  // Supplies the typed create and destroy functions for samples and keys, in that order. The
  // forwarding functions match the untyped signatures expected here.
  PRESTypePluginEndpointData endpoint_data = PRESTypePluginDefaultEndpointData_new(
      participant_data, endpoint_info, createSample, destroySample, createKey, destroyKey);
  // Nothing has been built yet, so there is nothing to undo. From here on, each failure has to
  // delete the endpoint data.
  if (endpoint_data == nullptr) return nullptr;

  // Asks for the key alone, without a header and at alignment 0, which gives 8 bytes. This matches
  // what instance_to_keyhash writes into the stream made next.
  const DDS_UnsignedLong keySize = TemperatureTopicStructPlugin_get_serialized_key_max_size(
      endpoint_data, KIV_FALSE, KIV_CDR_ENCAPSULATION_ID_CDR_BE, 0);
  // Without this stream no key hash can be computed, so the attachment is given up and the
  // endpoint data deleted before null is returned.
  if (!PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(endpoint_data, endpoint_info,
                                                                 keySize)) {
    PRESTypePluginDefaultEndpointData_delete(endpoint_data);
    return nullptr;
  }

  // The pool holds buffers for outgoing samples, so endpoints of other kinds leave here with just
  // the endpoint data and the key hash stream.
  if (endpoint_info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_WRITER) {
    // Records the body size without a header, 16 bytes. It is set before the pool is created.
    PRESTypePluginDefaultEndpointData_setMaxSizeSerializedSample(
        endpoint_data, TemperatureTopicStructPlugin_get_serialized_sample_max_size(
                           endpoint_data, KIV_FALSE, KIV_CDR_ENCAPSULATION_ID_CDR_BE, 0));
    // The endpoint data is passed once for each callback and comes back as the first argument of
    // poolMaxSize and poolSampleSize.
    if (!PRESTypePluginDefaultEndpointData_createWriterPool(endpoint_data, endpoint_info,
                                                            poolMaxSize, endpoint_data,
                                                            poolSampleSize, endpoint_data)) {
      // Undoes the whole attachment, so the caller gets either complete endpoint data or null.
      PRESTypePluginDefaultEndpointData_delete(endpoint_data);
      return nullptr;
    }
  }
  return endpoint_data;
}

void TemperatureTopicStructPlugin_on_endpoint_detached(PRESTypePluginEndpointData endpoint_data) {
  // Releases what on_endpoint_attached returned; the data must not be used after this call.
  PRESTypePluginDefaultEndpointData_delete(endpoint_data);
}

// ---- Samples ----

KivBool TemperatureTopicStructPlugin_copy_sample(PRESTypePluginEndpointData /*endpoint_data*/,
                                                 TemperatureTopicStruct* dst,
                                                 const TemperatureTopicStruct* src) {
  return TemperatureTopicStructPluginSupport_copy_data(dst, src);
}

void TemperatureTopicStructPlugin_return_sample(PRESTypePluginEndpointData endpoint_data,
                                                TemperatureTopicStruct* sample, void* handle) {
  // Runs before the sample is handed back, because from then on the sample belongs to the endpoint
  // data and may be given out again.
  TemperatureTopicStruct_finalize_optional_members(sample, KIV_TRUE);
  PRESTypePluginDefaultEndpointData_returnSample(endpoint_data, sample, handle);
}

// ---- Keys ----

PRESTypePluginKeyKind TemperatureTopicStructPlugin_get_key_kind() {
  // Makes timestamp the identity of an instance: samples with the same timestamp belong to the
  // same instance, whatever their temperature.
  return PRES_TYPEPLUGIN_USER_KEY;
}

KivBool TemperatureTopicStructPlugin_serialize_key(
    PRESTypePluginEndpointData /*endpoint_data*/, const TemperatureTopicStruct* sample,
    RTICdrStream* stream, KivBool serialize_encapsulation, KivEncapsulationId encapsulation_id,
    KivBool serialize_key, void* /*endpoint_plugin_qos*/) {
  // The sample may be null if only the header is wanted, as in the function that writes a whole
  // sample.
  if (stream == nullptr || (serialize_key && sample == nullptr)) return KIV_FALSE;
  DDS_UnsignedLong savedOrigin = 0;
  if (serialize_encapsulation &&
      !RTICdrStream_serializeEncapsulationHeader(stream, encapsulation_id, &savedOrigin)) {
    return KIV_FALSE;
  }
  // Writes just the timestamp, 8 bytes once aligned. The size function for keys counts on exactly
  // this, so another key member would have to be added in both places.
  if (serialize_key && !RTICdrStream_serializeDouble(stream, &sample->timestamp)) {
    return KIV_FALSE;
  }
  // Returns the stream to the alignment origin it had before the header, so later data is padded
  // correctly.
  if (serialize_encapsulation) RTICdrStream_restoreAlignment(stream, savedOrigin);
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_deserialize_key_sample(
    PRESTypePluginEndpointData /*endpoint_data*/, TemperatureTopicStructKeyHolder* key,
    RTICdrStream* stream, KivBool deserialize_encapsulation, KivBool deserialize_key,
    void* /*endpoint_plugin_qos*/) {
  // Reads a key that was sent on its own, as serialize_key writes it, and not the key inside a
  // full sample.
  if (stream == nullptr || (deserialize_key && key == nullptr)) return KIV_FALSE;
  DDS_UnsignedLong savedOrigin = 0;
  if (deserialize_encapsulation &&
      !RTICdrStream_deserializeEncapsulationHeader(stream, &savedOrigin)) {
    return KIV_FALSE;
  }
  if (deserialize_key) {
    // Reads into a local first, so the caller's key keeps its old timestamp if the data ends too
    // soon. A short key is a failure here; there is no allowance for short data as there is for
    // samples.
    DDS_Double timestamp = 0.0;
    if (!RTICdrStream_deserializeDouble(stream, &timestamp)) return KIV_FALSE;
    key->timestamp = timestamp;
  }
  if (deserialize_encapsulation) RTICdrStream_restoreAlignment(stream, savedOrigin);
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_deserialize_key(PRESTypePluginEndpointData endpoint_data,
                                                     TemperatureTopicStructKeyHolder** key,
                                                     KivBool* /*drop_sample*/, RTICdrStream* stream,
                                                     KivBool deserialize_encapsulation,
                                                     KivBool deserialize_key,
                                                     void* endpoint_plugin_qos) {
  if (stream == nullptr) return KIV_FALSE;
  // The mark is cleared before the read and tested after it, so it speaks for this key and not for
  // an earlier one.
  RTICdrStream_setUnassignable(stream, KIV_FALSE);
  // A null outer pointer becomes a null key, which is refused if the key body is wanted.
  const KivBool result = TemperatureTopicStructPlugin_deserialize_key_sample(
      endpoint_data, key != nullptr ? *key : nullptr, stream, deserialize_encapsulation,
      deserialize_key, endpoint_plugin_qos);
  // A key that was read but marked unassignable is reported as a failure.
  if (result && RTICdrStream_isUnassignable(stream)) return KIV_FALSE;
  return result;
}

namespace {

// Separates data that may be taken as zeros from data that is broken. Only kRead promises that a
// timestamp was stored, so callers set theirs to 0.0 beforehand.
enum class KeyRead { kRead, kShortData, kFailed };

// Passes over temperature and reads timestamp. Data that ends before
// temperature with fewer than 4 bytes left is short data; anything else that
// cannot be read fails.
KeyRead readKeyOfSample(RTICdrStream* stream, DDS_Double* timestamp) {
  // From an aligned position, 3 bytes left give kShortData and 5 bytes left give kFailed, since
  // neither holds a whole temperature.
  if (!skipDouble(stream)) {
    return RTICdrStream_getRemainder(stream) < kShortDataLimit ? KeyRead::kShortData
                                                               : KeyRead::kFailed;
  }
  // Once temperature has been passed, a timestamp that cannot be read is a failure however few
  // bytes remain. A body of 8 + 2 bytes therefore ends in kFailed, not kShortData.
  return RTICdrStream_deserializeDouble(stream, timestamp) ? KeyRead::kRead : KeyRead::kFailed;
}

}  // namespace

KivBool TemperatureTopicStructPlugin_serialized_sample_to_key(
    PRESTypePluginEndpointData /*endpoint_data*/, TemperatureTopicStructKeyHolder* key,
    RTICdrStream* stream, KivBool deserialize_encapsulation, KivBool deserialize_key,
    void* /*endpoint_plugin_qos*/) {
  // Takes the key out of a full serialised sample, where temperature comes before timestamp, so
  // the stream must stand at the start of such a sample or of its header.
  if (stream == nullptr || (deserialize_key && key == nullptr)) return KIV_FALSE;
  DDS_UnsignedLong savedOrigin = 0;
  if (deserialize_encapsulation &&
      !RTICdrStream_deserializeEncapsulationHeader(stream, &savedOrigin)) {
    return KIV_FALSE;
  }
  if (deserialize_key) {
    // Short data stands for a sample whose members are all 0.0.
    DDS_Double timestamp = 0.0;
    // Short data passes this test and leaves the local at 0.0, which then becomes the key. On
    // failure the caller's key has not been touched.
    if (readKeyOfSample(stream, &timestamp) == KeyRead::kFailed) return KIV_FALSE;
    key->timestamp = timestamp;
  }
  if (deserialize_encapsulation) RTICdrStream_restoreAlignment(stream, savedOrigin);
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_instance_to_key(PRESTypePluginEndpointData /*endpoint_data*/,
                                                     TemperatureTopicStructKeyHolder* key,
                                                     const TemperatureTopicStruct* instance) {
  if (key == nullptr || instance == nullptr) return KIV_FALSE;
  // Copies the key member alone; temperature in the key holder keeps whatever it had, and no key
  // function reads it.
  key->timestamp = instance->timestamp;
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_key_to_instance(PRESTypePluginEndpointData /*endpoint_data*/,
                                                     TemperatureTopicStruct* instance,
                                                     const TemperatureTopicStructKeyHolder* key) {
  if (key == nullptr || instance == nullptr) return KIV_FALSE;
  // Sets only the key member, so the temperature of the instance is not changed and must not be
  // taken as belonging to this key.
  instance->timestamp = key->timestamp;
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_instance_to_keyhash(PRESTypePluginEndpointData endpoint_data,
                                                         DDS_KeyHash_t* key_hash,
                                                         const TemperatureTopicStruct* instance) {
  // The stream is kept with the endpoint data and used again for each hash, so overlapping calls
  // on the same endpoint would write over each other's bytes.
  RTICdrStream* stream = PRESTypePluginDefaultEndpointData_getMD5Stream(endpoint_data);
  if (stream == nullptr || key_hash == nullptr || instance == nullptr) return KIV_FALSE;

  // Rewinds to the start of the buffer. The offset read further down is used as the key length,
  // which holds only if writing begins at 0.
  RTICdrStream_resetPosition(stream);
  RTICdrStream_setDirtyBit(stream, KIV_TRUE);

  // Filled and used only on the path with a temporary buffer; a non-null tempBuffer records that
  // this path was taken.
  RTICdrStreamState savedState{};
  char* tempBuffer = nullptr;
  // No header is written, so the hash covers the key bytes alone, and the identifier passed here
  // has no effect on them.
  if (!TemperatureTopicStructPlugin_serialize_key(endpoint_data, instance, stream, KIV_FALSE,
                                                  KIV_CDR_ENCAPSULATION_ID_CDR_BE, KIV_TRUE,
                                                  nullptr)) {
    // The stream's buffer is too small: serialise into a temporary buffer
    // large enough for a whole sample.
    RTICdrStream_saveState(stream, &savedState);
    // Points the stream at the unused tail of its own buffer, so that the buffer length tested
    // below is the space that was left and not the full size.
    RTICdrStream_set(stream, RTICdrStream_getCurrentPosition(stream),
                     RTICdrStream_getRemainder(stream));
    // Asks for the body of a whole sample at alignment 0, 16 bytes, which is more than the 8 the
    // key takes.
    const DDS_UnsignedLong needed = TemperatureTopicStructPlugin_get_serialized_sample_size(
        endpoint_data, KIV_FALSE, KIV_CDR_ENCAPSULATION_ID_CDR_BE, 0, instance);
    // If that much space was already left, lack of room was not the reason for the failure and a
    // larger buffer would not help. The stream is put back as it was and the call fails.
    if (needed <= RTICdrStream_getBufferLength(stream)) {
      RTICdrStream_restoreState(stream, &savedState);
      return KIV_FALSE;
    }
    // Aligned to 8 because the buffer receives a double.
    tempBuffer = static_cast<char*>(RTIOsapiHeap_allocateBufferAligned(needed, 8));
    if (tempBuffer == nullptr) {
      // The stream still describes the tail of its buffer at this point, so its saved state is put
      // back before leaving.
      RTICdrStream_restoreState(stream, &savedState);
      return KIV_FALSE;
    }
    RTICdrStream_set(stream, tempBuffer, needed);
    // Clears the new memory, so no byte left over from the heap can find its way into a hash.
    std::memset(tempBuffer, 0, needed);
    // Writing has to start at offset 0 of the new buffer, for the same reason as at the first
    // attempt.
    RTICdrStream_resetPosition(stream);
    RTICdrStream_setDirtyBit(stream, KIV_TRUE);
    if (!TemperatureTopicStructPlugin_serialize_key(endpoint_data, instance, stream, KIV_FALSE,
                                                    KIV_CDR_ENCAPSULATION_ID_CDR_BE, KIV_TRUE,
                                                    nullptr)) {
      // The stream must let go of the temporary buffer before it is freed, or the next hash on
      // this endpoint would write to released memory.
      RTICdrStream_restoreState(stream, &savedState);
      RTIOsapiHeap_freeBufferAligned(tempBuffer);
      return KIV_FALSE;
    }
  }

  // A key type that fits into the hash is stored as it is, and a larger one is reduced by MD5. The
  // choice uses the maximum size of the key, not the size of this one, so one endpoint does not
  // mix the two forms.
  if (PRESTypePluginDefaultEndpointData_getMaxSizeSerializedKey(endpoint_data) <=
      DDS_KEYHASH_VALUE_LENGTH) {
    // Clears the value first, because a key shorter than the hash leaves the remaining bytes
    // unwritten and equal keys must give equal hashes.
    std::memset(key_hash->value, 0, DDS_KEYHASH_VALUE_LENGTH);
    // The position is the number of bytes written. For this key it is 8, so the timestamp fills
    // the first 8 bytes of the value and the rest stay zero.
    DDS_UnsignedLong used = RTICdrStream_getCurrentPositionOffset(stream);
    // Keeps the copy inside the value array even if the stream position goes beyond it.
    if (used > DDS_KEYHASH_VALUE_LENGTH) used = DDS_KEYHASH_VALUE_LENGTH;
    // Reads from the buffer the stream uses now, which may be the temporary one, so this has to
    // happen before the state is restored below.
    std::memcpy(key_hash->value, RTICdrStream_getBuffer(stream), used);
  } else {
    // MD5 gives 16 bytes, whatever the length of the key.
    RTICdrStream_computeMD5(stream, key_hash->value);
  }
  // The full length is reported in both cases, since the zeros after a short key are part of the
  // hash.
  key_hash->length = DDS_KEYHASH_VALUE_LENGTH;

  // Cleans up after the fallback in the order that matters: the stream gets its own buffer back,
  // then the temporary one is freed.
  if (tempBuffer != nullptr) {
    RTICdrStream_restoreState(stream, &savedState);
    RTIOsapiHeap_freeBufferAligned(tempBuffer);
  }
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_serialized_sample_to_keyhash(
    PRESTypePluginEndpointData endpoint_data, RTICdrStream* stream, DDS_KeyHash_t* key_hash,
    KivBool deserialize_encapsulation, void* /*endpoint_plugin_qos*/) {
  if (stream == nullptr) return KIV_FALSE;
  DDS_UnsignedLong savedOrigin = 0;
  if (deserialize_encapsulation &&
      !RTICdrStream_deserializeEncapsulationHeader(stream, &savedOrigin)) {
    return KIV_FALSE;
  }
  // The sample is borrowed from the endpoint data as working space, so it is not freed here, and
  // its contents are overwritten by the next call.
  TemperatureTopicStruct* sample =
      asSample(PRESTypePluginDefaultEndpointData_getTempSample(endpoint_data));
  if (sample == nullptr) return KIV_FALSE;

  // Short data stands for a sample whose members are all 0.0, so the hash
  // never depends on what an earlier call left in the temporary sample.
  DDS_Double timestamp = 0.0;
  // Goes on with 0.0 for short data and stops for broken data, as serialized_sample_to_key does,
  // so both derive the same key from the same bytes.
  if (readKeyOfSample(stream, &timestamp) == KeyRead::kFailed) return KIV_FALSE;
  // Only timestamp is set, because it is the one member the hash reads. Temperature may still hold
  // an old value.
  sample->timestamp = timestamp;

  if (deserialize_encapsulation) RTICdrStream_restoreAlignment(stream, savedOrigin);
  // Hashes through the same function as an instance in memory, so a serialised sample and its
  // decoded form get the same hash. That function uses the stream of the endpoint and not the one
  // read here, and it refuses a null key_hash.
  return TemperatureTopicStructPlugin_instance_to_keyhash(endpoint_data, key_hash, sample);
}
