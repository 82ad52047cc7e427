// A hand-written type plug-in record for a two-double sample keyed on its
// second member, with a type support whose typed writer and reader only wrap
// the untyped ones. Every attach, detach, key hash and deletion is recorded,
// so tests can see what the entities did with the record.
#ifndef KIV_PLATFORM_DDS_FASTDDS_TESTS_PAIR_PLUGIN_H
#define KIV_PLATFORM_DDS_FASTDDS_TESTS_PAIR_PLUGIN_H

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dds_cdr_stream.h"
#include "dds_entities.h"
#include "pres_type_plugin.h"

namespace kiv::dds::test {

// Two doubles without padding, so the body is 16 bytes on the wire, value first and key second;
// serialize, deserialize and the size callbacks all depend on this order and size.
struct Pair {
  double value;
  double key;
};

// What on_endpoint_attached returns as the opaque endpoint data. It lives until
// on_endpoint_detached deletes it, so no callback may use it after that.
struct PairEndpoint {
  DDS_Long kind;
  std::atomic<int> busy{0};  // key-hash calls running on this endpoint's data
};

// The endpoint data of the calling thread's last key hash.
inline thread_local void* thread_key_endpoint = nullptr;

// What the plug-in saw, in order.
struct PluginLog {
  // Guards events alone; the counters are atomics and can be read without it.
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> serialize{0};
  std::atomic<int> deserialize{0};
  std::atomic<int> key_hash{0};
  // The latest endpoint across all threads. A test with several threads hashing at once needs
  // thread_key_endpoint to know what its own call used.
  std::atomic<void*> last_key_endpoint{nullptr};
  std::atomic<int> overlapping_key_hashes{0};
  // Goes up on attach and down on detach, so it returns to its earlier value once each attached
  // endpoint has been detached.
  std::atomic<int> live_endpoints{0};
  std::atomic<int> type_supports_deleted{0};
  std::atomic<int> writers_deleted{0};
  std::atomic<int> readers_deleted{0};

  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  // Swaps the list out under the lock, so each event is handed over once and the next call returns
  // only what was added since.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
};

// Never destroyed: the participant factory's own static destructor still
// detaches endpoints after every other static is gone.
inline PluginLog& plugin_log() {
  static PluginLog* log = new PluginLog;
  return *log;
}

class PairWriter : public DDSDataWriter {
 public:
  explicit PairWriter(DDSDataWriter* untyped) : DDSDataWriter(untyped) {}
  ~PairWriter() override { ++plugin_log().writers_deleted; }
  // The typed write adds nothing but the type check: the sample goes on as an untyped pointer, to
  // be read back as a Pair by the callbacks below.
  DDS_ReturnCode_t write(const Pair& sample, const DDS_InstanceHandle_t& handle) {
    return write_untyped_generalI(&sample, handle);
  }
};

class PairReader : public DDSDataReader {
 public:
  explicit PairReader(DDSDataReader* untyped) : DDSDataReader(untyped) {}
  ~PairReader() override { ++plugin_log().readers_deleted; }
};

class PairTypeSupport : public DDSTypeSupport {
 public:
  DDSDataReader* create_typed_datareader(DDSDataReader* reader) override {
    plugin_log().add("create_typed_datareader");
    return new PairReader(reader);
  }
  DDS_ReturnCode_t destroy_typed_datareader(DDSDataReader* reader) override {
    // Deletes through the base pointer; the virtual destructor is what lets PairReader's
    // destructor run and count the deletion. The writer's counterpart works the same way.
    delete reader;
    return DDS_RETCODE_OK;
  }
  DDSDataWriter* create_typed_datawriter(DDSDataWriter* writer) override {
    plugin_log().add("create_typed_datawriter");
    return new PairWriter(writer);
  }
  DDS_ReturnCode_t destroy_typed_datawriter(DDSDataWriter* writer) override {
    delete writer;
    return DDS_RETCODE_OK;
  }
  ~PairTypeSupport() override { ++plugin_log().type_supports_deleted; }
};

namespace pair_plugin {

inline PRESTypePluginParticipantData on_participant_attached(void*,
                                                             const PRESTypePluginParticipantInfo*,
                                                             KivBool, void*, const DDS_TypeCode*) {
  plugin_log().add("participant_attached");
  // A heap int serves as a token for the participant. Its value is not read, but it must be
  // deleted as an int, as on_participant_detached does.
  return new int(0);
}
inline void on_participant_detached(PRESTypePluginParticipantData data) {
  plugin_log().add("participant_detached");
  delete static_cast<int*>(data);
}
inline PRESTypePluginEndpointData on_endpoint_attached(PRESTypePluginParticipantData,
                                                       const PRESTypePluginEndpointInfo* info,
                                                       KivBool, void*) {
  plugin_log().add("endpoint_attached " + std::to_string(info->endpointKind));
  ++plugin_log().live_endpoints;
  auto* endpoint = new PairEndpoint;
  endpoint->kind = info->endpointKind;
  return endpoint;
}
inline void on_endpoint_detached(PRESTypePluginEndpointData data) {
  auto* endpoint = static_cast<PairEndpoint*>(data);
  // The event needs the kind stored at attach time, so it has to be built before the endpoint is
  // deleted.
  plugin_log().add("endpoint_detached " + std::to_string(endpoint->kind));
  --plugin_log().live_endpoints;
  delete endpoint;
}
inline KivBool copy_sample(PRESTypePluginEndpointData, void* destination, const void* source) {
  *static_cast<Pair*>(destination) = *static_cast<const Pair*>(source);
  return KIV_TRUE;
}
inline void* create_sample(PRESTypePluginEndpointData) { return new Pair{0, 0}; }
inline void destroy_sample(PRESTypePluginEndpointData, void* sample) {
  delete static_cast<Pair*>(sample);
}
// Writes the key as 8 big-endian bytes followed by 8 zero bytes, and records which endpoint data
// was used. The endpoint is dereferenced, so it must be one that on_endpoint_attached returned and
// that is still attached.
inline KivBool instance_to_keyhash(PRESTypePluginEndpointData endpoint, DDS_KeyHash_t* hash,
                                   const void* sample) {
  ++plugin_log().key_hash;
  plugin_log().last_key_endpoint = endpoint;
  thread_key_endpoint = endpoint;
  auto* data = static_cast<PairEndpoint*>(endpoint);
  // fetch_add returns the count before this call. A lone call gets 0; a second one entering before
  // the first has left gets 1 and is recorded as an overlap.
  if (data->busy.fetch_add(1) != 0) {
    ++plugin_log().overlapping_key_hashes;
  }
  std::this_thread::yield();  // widen the window in which an overlap would show
  data->busy.fetch_sub(1);
  // The key fills only the first half. Without clearing, leftover bytes in the second half would
  // make equal keys hash differently.
  std::memset(hash->value, 0, sizeof hash->value);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &static_cast<const Pair*>(sample)->key, 8);
  for (int i = 0; i < 8; ++i) {
    // Shifts run from 56 down to 0, so the result does not depend on the host's byte order: 1.0
    // has the bits 0x3FF0000000000000 and gives 3F, F0, then zeros.
    hash->value[i] = static_cast<DDS_Octet>(bits >> (56 - 8 * i));
  }
  hash->length = 16;
  return KIV_TRUE;
}
// Writes the header, the body or both, as the flags ask. A stream without enough room shows up as
// a failed step and ends the call with KIV_FALSE.
inline KivBool serialize(PRESTypePluginEndpointData, const void* sample, RTICdrStream* stream,
                         KivBool header, KivEncapsulationId id, KivBool body, void*) {
  ++plugin_log().serialize;
  DDS_UnsignedLong origin = 0;
  // The header step also saves the alignment origin, which is restored after the body. The doubles
  // align relative to the end of the header, which gives 4 + 16 = 20 bytes; counted from the
  // buffer's start, the first double would need 4 bytes of padding.
  if (header && !RTICdrStream_serializeEncapsulationHeader(stream, id, &origin)) {
    return KIV_FALSE;
  }
  const auto* pair = static_cast<const Pair*>(sample);
  if (body && (!RTICdrStream_serializeDouble(stream, &pair->value) ||
               !RTICdrStream_serializeDouble(stream, &pair->key))) {
    return KIV_FALSE;
  }
  if (header) {
    RTICdrStream_restoreAlignment(stream, origin);
  }
  return KIV_TRUE;
}
// Fills the Pair that *sample already points to and allocates nothing. If the second double cannot
// be read, the first has already been overwritten, so a sample is not to be used after KIV_FALSE.
inline KivBool deserialize(PRESTypePluginEndpointData, void** sample, KivBool*,
                           RTICdrStream* stream, KivBool header, KivBool body, void*) {
  ++plugin_log().deserialize;
  DDS_UnsignedLong origin = 0;
  if (header && !RTICdrStream_deserializeEncapsulationHeader(stream, &origin)) {
    return KIV_FALSE;
  }
  auto* pair = static_cast<Pair*>(*sample);
  if (body && (!RTICdrStream_deserializeDouble(stream, &pair->value) ||
               !RTICdrStream_deserializeDouble(stream, &pair->key))) {
    return KIV_FALSE;
  }
  if (header) {
    RTICdrStream_restoreAlignment(stream, origin);
  }
  return KIV_TRUE;
}
inline DDS_UnsignedLong max_size(PRESTypePluginEndpointData, KivBool header, KivEncapsulationId,
                                 DDS_UnsignedLong) {
  // The size is fixed: 4 header bytes plus two doubles, or the doubles alone. It must stay in step
  // with what serialize writes.
  return header ? 20 : 16;
}
inline DDS_UnsignedLong size(PRESTypePluginEndpointData, KivBool header, KivEncapsulationId,
                             DDS_UnsignedLong, const void*) {
  return header ? 20 : 16;
}
inline PRESTypePluginKeyKind key_kind() { return PRES_TYPEPLUGIN_USER_KEY; }

}  // namespace pair_plugin

// A record as a type support builds it before registering: the type-support
// object travels as the user data.
inline PRESTypePlugin pair_record(DDSTypeSupport* type_support) {
  // Value-initialised, so a callback slot not assigned below is null and not garbage.
  PRESTypePlugin plugin{};
  plugin.onParticipantAttached = pair_plugin::on_participant_attached;
  plugin.onParticipantDetached = pair_plugin::on_participant_detached;
  plugin.onEndpointAttached = pair_plugin::on_endpoint_attached;
  plugin.onEndpointDetached = pair_plugin::on_endpoint_detached;
  plugin.copySampleFnc = pair_plugin::copy_sample;
  plugin.createSampleFnc = pair_plugin::create_sample;
  plugin.destroySampleFnc = pair_plugin::destroy_sample;
  plugin.instanceToKeyHashFnc = pair_plugin::instance_to_keyhash;
  plugin.serializeFnc = pair_plugin::serialize;
  plugin.deserializeFnc = pair_plugin::deserialize;
  plugin.getSerializedSampleMaxSizeFnc = pair_plugin::max_size;
  // The maximum serves as the minimum as well, because a Pair has no variable-length member.
  plugin.getSerializedSampleMinSizeFnc = pair_plugin::max_size;
  plugin.getSerializedSampleSizeFnc = pair_plugin::size;
  plugin.getKeyKindFnc = pair_plugin::key_kind;
  // Only the pointer is stored; the record does not delete the type support, which must outlive
  // its use through this record.
  plugin.userData = type_support;
  plugin.languageKind = PRES_TYPEPLUGIN_LANGUAGE_CPP;
  plugin.version = PRES_TYPEPLUGIN_CURRENT_VERSION;
  plugin.endpointTypeName = "Pair";
  return plugin;
}

}  // namespace kiv::dds::test

#endif  // KIV_PLATFORM_DDS_FASTDDS_TESTS_PAIR_PLUGIN_H
