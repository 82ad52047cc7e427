// The type plug-in behind Fast DDS's data type: the callbacks that the
// callback-driven data type makes, each a call into the registered plug-in
// record, and the endpoint data and key read-back that the entities get from
// the plug-in.
#include "fastdds_plugin_adapter.h"

#include <cstring>
#include <mutex>

#include "dds_entities_impl.h"
#include "dds_entity_log.h"

namespace kiv::dds {

namespace {

KivEncapsulationId host_encapsulation_id() {
  return static_cast<KivEncapsulationId>(kiv::fastdds::host_encapsulation());
}

// `type` is the TypeRegistration that plugin_callbacks stored in the table. `length` is set from
// the stream's position even when the plug-in fails, so it counts only when the result is true.
bool plugin_serialize(void* type, void* endpoint, const void* sample, std::uint8_t* buffer,
                      std::uint32_t capacity, std::uint16_t encapsulation, std::uint32_t* length) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, reinterpret_cast<char*>(buffer), capacity);
  const KivBool ok =
      plugin.serializeFnc(endpoint, sample, &stream, KIV_TRUE, encapsulation, KIV_TRUE, nullptr);
  *length = RTICdrStream_getCurrentPositionOffset(&stream);
  return ok == KIV_TRUE;
}

bool plugin_deserialize(void* type, void* endpoint, void* sample, const std::uint8_t* data,
                        std::uint32_t length) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  // The stream only reads from the buffer.
  RTICdrStream_set(&stream, const_cast<char*>(reinterpret_cast<const char*>(data)), length);
  // The plug-in takes the address of a sample pointer; it gets that of a local copy, so the
  // caller's own pointer cannot be changed.
  void* target = sample;
  KivBool drop = KIV_FALSE;
  return plugin.deserializeFnc(endpoint, &target, &drop, &stream, KIV_TRUE, KIV_TRUE, nullptr) ==
         KIV_TRUE;
}

std::uint32_t plugin_serialized_size(void* type, void* endpoint, const void* sample) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  return plugin.getSerializedSampleSizeFnc(endpoint, KIV_TRUE, host_encapsulation_id(), 0, sample);
}

void* plugin_create_sample(void* type, void* endpoint) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  return plugin.createSampleFnc(endpoint);
}

void plugin_delete_sample(void* type, void* endpoint, void* sample) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  plugin.destroySampleFnc(endpoint, sample);
}

bool plugin_key_hash(void* type, void* endpoint, const void* sample, std::uint8_t hash[16]) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  // All 16 bytes are copied out below whatever length the plug-in reports, so the value starts
  // zeroed and bytes it leaves unset are 0 rather than stack contents.
  DDS_KeyHash_t key_hash{};
  if (plugin.instanceToKeyHashFnc(endpoint, &key_hash, sample) != KIV_TRUE ||
      key_hash.length > DDS_KEYHASH_VALUE_LENGTH) {
    return false;
  }
  std::memcpy(hash, key_hash.value, DDS_KEYHASH_VALUE_LENGTH);
  return true;
}

}  // namespace

// The adapters call these entries without a null check, so a record must pass here before it is
// used. The key functions are not asked for: plugin_callbacks and key_from_handle test those they
// need, and a type without them can still be registered.
bool has_required_entries(const PRESTypePlugin& plugin) {
  return plugin.serializeFnc != nullptr && plugin.deserializeFnc != nullptr &&
         plugin.getSerializedSampleSizeFnc != nullptr &&
         plugin.getSerializedSampleMaxSizeFnc != nullptr && plugin.createSampleFnc != nullptr &&
         plugin.destroySampleFnc != nullptr && plugin.onEndpointAttached != nullptr &&
         plugin.onEndpointDetached != nullptr;
}

kiv::fastdds::TypeCallbacks plugin_callbacks(TypeRegistration& registration) {
  const PRESTypePlugin& plugin = registration.plugin;
  kiv::fastdds::TypeCallbacks callbacks;
  // The table keeps the registration's address, and each callback finds the plug-in through it, so
  // the registration must stay in place for as long as the table is in use.
  callbacks.type = &registration;
  // The order matters: getKeyKindFnc is tested before it is called. A type that reports a key but
  // cannot hash it counts as unkeyed. key_hash is set below in either case, but it calls
  // instanceToKeyHashFnc unchecked, so it is for keyed types only.
  callbacks.keyed = plugin.getKeyKindFnc != nullptr &&
                    plugin.getKeyKindFnc() != PRES_TYPEPLUGIN_NO_KEY &&
                    plugin.instanceToKeyHashFnc != nullptr;
  callbacks.max_serialized_size = plugin.getSerializedSampleMaxSizeFnc(
      registration.own_endpoint, KIV_TRUE, host_encapsulation_id(), 0);
  callbacks.serialize = plugin_serialize;
  callbacks.deserialize = plugin_deserialize;
  callbacks.serialized_size = plugin_serialized_size;
  callbacks.create_sample = plugin_create_sample;
  callbacks.delete_sample = plugin_delete_sample;
  callbacks.key_hash = plugin_key_hash;
  return callbacks;
}

DDS_ReturnCode_t key_from_handle(EndpointCore& core, void* key_holder,
                                 const DDS_InstanceHandle_t& handle) {
  const PRESTypePlugin& plugin = core.registration->plugin;
  if (plugin.getSerializedKeyMaxSizeFnc == nullptr || plugin.deserializeKeySampleFnc == nullptr) {
    return DDS_RETCODE_UNSUPPORTED;
  }
  // The largest key decides, not the one at hand: a type whose key is one 4-byte integer gives 4
  // and passes, while one that may need 20 bytes is refused even for a short key.
  const DDS_UnsignedLong key_size = plugin.getSerializedKeyMaxSizeFnc(
      core.key_data.data, KIV_FALSE, KIV_CDR_ENCAPSULATION_ID_CDR_BE, 0);
  if (key_size > DDS_KEYHASH_VALUE_LENGTH) {
    return DDS_RETCODE_UNSUPPORTED;
  }
  char key[DDS_KEYHASH_VALUE_LENGTH];
  std::memcpy(key, handle.value, sizeof key);
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  // The stream ends at the key's largest size, not at the handle's 16 bytes: with a 4-byte key the
  // other 12 are never read as key.
  RTICdrStream_set(&stream, key, key_size);
  // The handle holds bare big-endian bytes, so the order is set by hand. The key 7 is stored as 00
  // 00 00 07; read as little-endian it would come out as 117440512.
  RTICdrStream_setEndian(&stream, KIV_CDR_ENDIAN_BIG);
  // Held until the deserialiser returns, since all calls for this endpoint share the one
  // key_data.data.
  std::lock_guard<std::mutex> lock(core.key_data.key_lock);
  return plugin.deserializeKeySampleFnc(core.key_data.data, key_holder, &stream, KIV_FALSE,
                                        KIV_TRUE, nullptr) == KIV_TRUE
             ? DDS_RETCODE_OK
             : DDS_RETCODE_ERROR;
}

PRESTypePluginEndpointData attach_endpoint(const char* context, TypeRegistration& registration,
                                           DDS_Long kind) {
  const PRESTypePluginEndpointInfo info{kind};
  PRESTypePluginEndpointData endpoint_data = registration.plugin.onEndpointAttached(
      registration.participant_data, &info, KIV_TRUE, nullptr);
  if (endpoint_data == nullptr) {
    log_error(context, "endpoint data not created");
  }
  return endpoint_data;
}

}  // namespace kiv::dds
