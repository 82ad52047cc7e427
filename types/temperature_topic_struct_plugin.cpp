// TemperatureTopicStruct plug-in support functions and wire form.
#include "temperature_topic_struct_plugin.h"

#include <climits>

#include "dds_heap.h"
#include "dds_log.h"

// ---- Plug-in support ----

TemperatureTopicStruct* TemperatureTopicStructPluginSupport_create_data() {
  // Passes KIV_TRUE, so pointer members, if the type has them, are allocated along with the
  // sample.
  return TemperatureTopicStructPluginSupport_create_data_ex(KIV_TRUE);
}

TemperatureTopicStruct* TemperatureTopicStructPluginSupport_create_data_ex(
    KivBool allocatePointers) {
  // Starts at null because the allocator reports through this pointer and the result is tested
  // before any use.
  TemperatureTopicStruct* sample = nullptr;
  if (!RTIOsapiHeap_allocateStructure(&sample)) return nullptr;
  // If initialisation fails, the raw structure is freed here, so the caller gets either a usable
  // sample or null and has nothing to clean up after null.
  if (!TemperatureTopicStruct_initialize_ex(sample, allocatePointers, KIV_TRUE)) {
    RTIOsapiHeap_freeStructure(sample);
    return nullptr;
  }
  return sample;
}

TemperatureTopicStruct* TemperatureTopicStructPluginSupport_create_data_w_params(
    const DDS_TypeAllocationParams* allocParams) {
  TemperatureTopicStruct* sample = nullptr;
  if (!RTIOsapiHeap_allocateStructure(&sample)) return nullptr;
  // Follows the same steps as create_data_ex, with the allocation choices taken from allocParams
  // instead of a single flag. A failure releases the structure before null is returned.
  if (!TemperatureTopicStruct_initialize_w_params(sample, allocParams)) {
    RTIOsapiHeap_freeStructure(sample);
    return nullptr;
  }
  return sample;
}

void TemperatureTopicStructPluginSupport_destroy_data(TemperatureTopicStruct* sample) {
  // Mirrors create_data: KIV_TRUE there allocates pointer members, KIV_TRUE here releases them.
  TemperatureTopicStructPluginSupport_destroy_data_ex(sample, KIV_TRUE);
}

void TemperatureTopicStructPluginSupport_destroy_data_ex(TemperatureTopicStruct* sample,
                                                         KivBool deletePointers) {
  // Finalising has to come before the free, because it works on members inside the structure that
  // the next call releases.
  TemperatureTopicStruct_finalize_ex(sample, deletePointers);
  RTIOsapiHeap_freeStructure(sample);
}

void TemperatureTopicStructPluginSupport_destroy_data_w_params(
    TemperatureTopicStruct* sample, const DDS_TypeDeallocationParams* deallocParams) {
  // The order matters here as in destroy_data_ex: members first, then the memory that holds them.
  TemperatureTopicStruct_finalize_w_params(sample, deallocParams);
  RTIOsapiHeap_freeStructure(sample);
}

KivBool TemperatureTopicStructPluginSupport_copy_data(TemperatureTopicStruct* dst,
                                                      const TemperatureTopicStruct* src) {
  return TemperatureTopicStruct_copy(dst, src);
}

void TemperatureTopicStructPluginSupport_print_data(const TemperatureTopicStruct* sample,
                                                    const char* desc, DDS_Long indentLevel) {
  DDSLog_printIndent(indentLevel);
  // The line break is printed even without a description, so the members start on a line of their
  // own.
  if (desc != nullptr) {
    DDSLog_print("%s:\n", desc);
  } else {
    DDSLog_print("\n");
  }
  // A null sample is a legal argument: it prints as NULL and returns before the member addresses
  // below are formed.
  if (sample == nullptr) {
    DDSLog_print("NULL\n");
    return;
  }
  // Members are printed one level deeper than the heading. At INT_MAX the level stays as it is,
  // because adding 1 would overflow a signed int, which is undefined in C++.
  const int memberLevel = indentLevel < INT_MAX ? indentLevel + 1 : indentLevel;
  DDSLog_printDouble(&sample->temperature, "temperature", memberLevel);
  DDSLog_printDouble(&sample->timestamp, "timestamp", memberLevel);
}

TemperatureTopicStructKeyHolder* TemperatureTopicStructPluginSupport_create_key() {
  return TemperatureTopicStructPluginSupport_create_key_ex(KIV_TRUE);
}

TemperatureTopicStructKeyHolder* TemperatureTopicStructPluginSupport_create_key_ex(
    KivBool allocatePointers) {
  // A key holder goes through the same initialise and finalise functions as a full sample. The key
  // functions of the plug-in read and write just its timestamp.
  TemperatureTopicStructKeyHolder* key = nullptr;
  if (!RTIOsapiHeap_allocateStructure(&key)) return nullptr;
  TemperatureTopicStruct_initialize_ex(key, allocatePointers, KIV_TRUE);
  return key;
}

void TemperatureTopicStructPluginSupport_destroy_key(TemperatureTopicStructKeyHolder* key) {
  TemperatureTopicStructPluginSupport_destroy_key_ex(key, KIV_TRUE);
}

void TemperatureTopicStructPluginSupport_destroy_key_ex(TemperatureTopicStructKeyHolder* key,
                                                        KivBool deletePointers) {
  // Keys are torn down like samples: members are finalised while the structure still exists, then
  // its memory goes.
  TemperatureTopicStruct_finalize_ex(key, deletePointers);
  RTIOsapiHeap_freeStructure(key);
}

// ---- Wire form ----

namespace {

// Data that ends with fewer than this many bytes left is accepted.
constexpr DDS_UnsignedLong kShortDataLimit = 4;

// The CDR encapsulation header takes 4 bytes: a 2-byte identifier and 2 bytes of options.
constexpr DDS_UnsignedLong kHeaderSize = 4;
// Two 8-byte doubles, temperature then timestamp. Once the first is aligned to 8 the second is
// too, so there is no padding between them.
constexpr DDS_UnsignedLong kBodySize = 16;
// The key is the timestamp alone, one 8-byte double.
constexpr DDS_UnsignedLong kKeyBodySize = 8;
// Returned in place of a size when a header is asked for with an unknown identifier. It is not 0,
// so a caller that tests for 0 does not notice this case.
constexpr DDS_UnsignedLong kBadIdentifierSize = 1;

// Accepts plain CDR and parameter-list CDR in both byte orders. The size functions consult this
// when a header is included; without a header the identifier is ignored.
bool isKnownEncapsulation(KivEncapsulationId id) {
  return id == KIV_CDR_ENCAPSULATION_ID_CDR_BE || id == KIV_CDR_ENCAPSULATION_ID_CDR_LE ||
         id == KIV_CDR_ENCAPSULATION_ID_PL_CDR_BE || id == KIV_CDR_ENCAPSULATION_ID_PL_CDR_LE;
}

// Padding from a to the next multiple of alignment (a power of two).
constexpr DDS_UnsignedLong padding(DDS_UnsignedLong a, DDS_UnsignedLong alignment) {
  // Relies on unsigned wraparound, which is well defined. For a = 13 and alignment 8, 0 - 13 ends
  // in binary 011, so the mask 7 leaves 3, and 13 + 3 = 16. A value that is already a multiple
  // gives 0.
  return (0u - a) & (alignment - 1u);
}

// With the header: the header at align2(a) and the body from a fresh origin;
// without: the body at align8(a).
DDS_UnsignedLong serializedSize(KivBool includeEncapsulation, KivEncapsulationId id,
                                DDS_UnsignedLong currentAlignment, DDS_UnsignedLong bodySize) {
  if (includeEncapsulation) {
    if (!isKnownEncapsulation(id)) return kBadIdentifierSize;
    // With currentAlignment 3 and a whole sample this is 1 + 4 + 16 = 21. The body needs no
    // padding term because its alignment is counted from the end of the header.
    return padding(currentAlignment, 2) + kHeaderSize + bodySize;
  }
  // With currentAlignment 12 and a whole sample this is 4 + 16 = 20.
  return padding(currentAlignment, 8) + bodySize;
}

bool skipDouble(RTICdrStream* stream) {
  // Aligns first, as a double is laid out on the wire, then steps over its 8 bytes. A failure of
  // either step makes the result false.
  return RTICdrStream_align(stream, 8) && RTICdrStream_incrementCurrentPosition(stream, 8);
}

}  // namespace

KivBool TemperatureTopicStructPlugin_serialize(PRESTypePluginEndpointData,
                                               const TemperatureTopicStruct* sample,
                                               RTICdrStream* stream, KivBool serializeEncapsulation,
                                               KivEncapsulationId encapsulationId,
                                               KivBool serializeSample, void*) {
  // A null sample is refused only if the body is to be written, so a header can be written without
  // a sample.
  if (stream == nullptr || (serializeSample && sample == nullptr)) return KIV_FALSE;
  DDS_UnsignedLong savedOrigin = 0;
  if (serializeEncapsulation &&
      !RTICdrStream_serializeEncapsulationHeader(stream, encapsulationId, &savedOrigin)) {
    return KIV_FALSE;
  }
  if (serializeSample) {
    // This order is the wire format. deserialize_sample, skip and the key reader in the record
    // file depend on temperature coming before timestamp, so a change has to be made in all of
    // them.
    if (!RTICdrStream_serializeDouble(stream, &sample->temperature)) return KIV_FALSE;
    if (!RTICdrStream_serializeDouble(stream, &sample->timestamp)) return KIV_FALSE;
  }
  // Puts back the alignment origin that was in force before the header, so that whatever follows
  // in the stream is aligned as its own writer expects.
  if (serializeEncapsulation) RTICdrStream_restoreAlignment(stream, savedOrigin);
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_deserialize_sample(PRESTypePluginEndpointData,
                                                        TemperatureTopicStruct* sample,
                                                        RTICdrStream* stream,
                                                        KivBool deserializeEncapsulation,
                                                        KivBool deserializeSample, void*) {
  if (stream == nullptr || (deserializeSample && sample == nullptr)) return KIV_FALSE;
  DDS_UnsignedLong savedOrigin = 0;
  if (deserializeEncapsulation &&
      !RTICdrStream_deserializeEncapsulationHeader(stream, &savedOrigin)) {
    return KIV_FALSE;
  }
  if (deserializeSample) {
    // Initialises before reading, so a member that short data does not supply holds its initial
    // value and not one from an earlier use of the sample.
    TemperatureTopicStruct_initialize_ex(sample, KIV_FALSE, KIV_FALSE);
    if (!RTICdrStream_deserializeDouble(stream, &sample->temperature) ||
        !RTICdrStream_deserializeDouble(stream, &sample->timestamp)) {
      // A failed read is forgiven if fewer than 4 bytes remain: with 3 left the call succeeds,
      // with 4 left it fails. The test covers both members, so temperature may have been read
      // while timestamp keeps its initial value.
      if (RTICdrStream_getRemainder(stream) >= kShortDataLimit) return KIV_FALSE;
    }
  }
  if (deserializeEncapsulation) RTICdrStream_restoreAlignment(stream, savedOrigin);
  return KIV_TRUE;
}

KivBool TemperatureTopicStructPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                 TemperatureTopicStruct** sample, KivBool*,
                                                 RTICdrStream* stream,
                                                 KivBool deserializeEncapsulation,
                                                 KivBool deserializeSample,
                                                 void* endpointPluginQos) {
  if (stream == nullptr) return KIV_FALSE;
  // Clears the mark before reading, so one left by an earlier sample cannot reject this one.
  RTICdrStream_setUnassignable(stream, KIV_FALSE);
  // A null outer pointer is passed on as a null sample, which deserialize_sample refuses if the
  // body is wanted.
  const KivBool result = TemperatureTopicStructPlugin_deserialize_sample(
      endpointData, sample != nullptr ? *sample : nullptr, stream, deserializeEncapsulation,
      deserializeSample, endpointPluginQos);
  // Data that was read in full still counts as a failure if the stream was marked unassignable on
  // the way.
  if (result && RTICdrStream_isUnassignable(stream)) return KIV_FALSE;
  return result;
}

KivBool TemperatureTopicStructPlugin_skip(PRESTypePluginEndpointData, RTICdrStream* stream,
                                          KivBool skipEncapsulation, KivBool skipSample, void*) {
  if (stream == nullptr) return KIV_FALSE;
  DDS_UnsignedLong savedOrigin = 0;
  if (skipEncapsulation) {
    // Steps over the header without looking at the identifier in it, as no value is decoded here.
    if (!RTICdrStream_align(stream, 4) ||
        !RTICdrStream_incrementCurrentPosition(stream, kHeaderSize)) {
      return KIV_FALSE;
    }
    // Starts a new alignment origin after the header. With a header at offsets 0 to 3 the body
    // begins at 4; without the reset, aligning to 8 would jump to 8 and lose 4 bytes of
    // temperature.
    savedOrigin = RTICdrStream_resetAlignment(stream);
  }
  if (skipSample) {
    if (!skipDouble(stream) || !skipDouble(stream)) {
      // Applies the same limit as deserialize_sample, so short data is accepted whether the sample
      // is read or skipped.
      if (RTICdrStream_getRemainder(stream) >= kShortDataLimit) return KIV_FALSE;
    }
  }
  if (skipEncapsulation) RTICdrStream_restoreAlignment(stream, savedOrigin);
  return KIV_TRUE;
}

DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_sample_max_size(
    PRESTypePluginEndpointData, KivBool includeEncapsulation, KivEncapsulationId encapsulationId,
    DDS_UnsignedLong currentAlignment) {
  // The type has no member of variable length, so the maximum, the minimum and the actual size
  // share one computation.
  return serializedSize(includeEncapsulation, encapsulationId, currentAlignment, kBodySize);
}

DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_sample_min_size(
    PRESTypePluginEndpointData, KivBool includeEncapsulation, KivEncapsulationId encapsulationId,
    DDS_UnsignedLong currentAlignment) {
  return serializedSize(includeEncapsulation, encapsulationId, currentAlignment, kBodySize);
}

DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_sample_size(
    PRESTypePluginEndpointData, KivBool includeEncapsulation, KivEncapsulationId encapsulationId,
    DDS_UnsignedLong currentAlignment, const TemperatureTopicStruct* sample) {
  // Zero means there is no sample to measure. serialize_to_cdr_buffer uses this to turn a size
  // query without a sample into a failure.
  if (sample == nullptr) return 0;
  return serializedSize(includeEncapsulation, encapsulationId, currentAlignment, kBodySize);
}

DDS_UnsignedLong TemperatureTopicStructPlugin_get_serialized_key_max_size(
    PRESTypePluginEndpointData, KivBool includeEncapsulation, KivEncapsulationId encapsulationId,
    DDS_UnsignedLong currentAlignment) {
  return serializedSize(includeEncapsulation, encapsulationId, currentAlignment, kKeyBodySize);
}

KivBool TemperatureTopicStructPlugin_serialize_to_cdr_buffer(char* buffer, DDS_UnsignedLong* length,
                                                             const TemperatureTopicStruct* sample) {
  // On entry with a buffer, length holds its capacity; on return it holds a byte count. It is
  // therefore required even for a size query.
  if (length == nullptr) return KIV_FALSE;
  // A null buffer asks for the size needed. For a sample at alignment 0 that is 4 + 16 = 20 bytes,
  // and nothing is written.
  if (buffer == nullptr) {
    *length = TemperatureTopicStructPlugin_get_serialized_sample_size(
        nullptr, KIV_TRUE, KIV_CDR_ENCAPSULATION_ID_CDR_BE, 0, sample);
    return *length != 0 ? KIV_TRUE : KIV_FALSE;
  }
  if (sample == nullptr) {
    *length = 0;
    return KIV_FALSE;
  }
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, buffer, *length);
  // The capacity given to the stream bounds the writing. The length is then set from the stream
  // position whether or not this succeeded, so it is meaningful as a size only when the result is
  // true.
  const KivBool result = TemperatureTopicStructPlugin_serialize(
      nullptr, sample, &stream, KIV_TRUE, KIV_CDR_ENCAPSULATION_ID_CDR_BE, KIV_TRUE, nullptr);
  *length = RTICdrStream_getCurrentPositionOffset(&stream);
  return result;
}

KivBool TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(TemperatureTopicStruct* sample,
                                                                 const char* buffer,
                                                                 DDS_UnsignedLong length) {
  // Only the buffer is tested here; a null sample is refused by deserialize_sample, since the body
  // is requested.
  if (buffer == nullptr) return KIV_FALSE;
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  // The stream only reads from the buffer here.
  RTICdrStream_set(&stream, const_cast<char*>(buffer), length);
  return TemperatureTopicStructPlugin_deserialize_sample(nullptr, sample, &stream, KIV_TRUE,
                                                         KIV_TRUE, nullptr);
}
