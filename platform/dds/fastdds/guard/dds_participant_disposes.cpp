// The disposes that a participant receives: keys of key-only samples and
// values of write-disposes.
#include "dds_participant_disposes.h"

#include <cstring>

namespace kiv::dds {

ParticipantDisposes::~ParticipantDisposes() {
  for (auto& entry : types_) {
    release(entry.second);
  }
}

void ParticipantDisposes::release(Type& type) {
  if (type.key_holder != nullptr) {
    type.plugin.destroySampleFnc(type.endpoint, type.key_holder);
  }
  if (type.endpoint != nullptr) {
    type.plugin.onEndpointDetached(type.endpoint);
  }
  type = Type{};
}

void ParticipantDisposes::add(const std::string& name, const PRESTypePlugin& plugin,
                              PRESTypePluginParticipantData participant_data) {
  if (plugin.deserializeKeySampleFnc == nullptr || plugin.instanceToKeyHashFnc == nullptr ||
      plugin.getKeyKindFnc == nullptr || plugin.getKeyKindFnc() == PRES_TYPEPLUGIN_NO_KEY) {
    return;
  }
  Type type;
  type.plugin = plugin;
  const PRESTypePluginEndpointInfo info{PRES_TYPEPLUGIN_ENDPOINT_READER};
  type.endpoint = plugin.onEndpointAttached(participant_data, &info, KIV_TRUE, nullptr);
  if (type.endpoint == nullptr) {
    return;
  }
  type.key_holder = plugin.createSampleFnc(type.endpoint);
  if (type.key_holder == nullptr) {
    release(type);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(name);
  if (it != types_.end()) {
    release(it->second);
    it->second = type;
  } else {
    types_.emplace(name, type);
  }
}

void ParticipantDisposes::remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(name);
  if (it != types_.end()) {
    release(it->second);
    types_.erase(it);
  }
}

bool ParticipantDisposes::key_hash(const std::uint8_t writer[16], const std::uint8_t* payload,
                                   std::size_t size, std::uint8_t hash[16]) {
  DiscoveryBook::Handle handle;
  std::memcpy(handle.value, writer, 16);
  const std::string type_name = book_.publication_type(handle);
  if (type_name.empty()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(type_name);
  if (it == types_.end()) {
    return false;
  }
  Type& type = it->second;
  // The stream only reads from the buffer.
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, const_cast<char*>(reinterpret_cast<const char*>(payload)),
                   static_cast<DDS_UnsignedLong>(size));
  if (type.plugin.deserializeKeySampleFnc(type.endpoint, type.key_holder, &stream, KIV_TRUE,
                                          KIV_TRUE, nullptr) != KIV_TRUE) {
    return false;
  }
  DDS_KeyHash_t key_hash{};
  if (type.plugin.instanceToKeyHashFnc(type.endpoint, &key_hash, type.key_holder) != KIV_TRUE ||
      key_hash.length > DDS_KEYHASH_VALUE_LENGTH) {
    return false;
  }
  std::memcpy(hash, key_hash.value, DDS_KEYHASH_VALUE_LENGTH);
  return true;
}

void ParticipantDisposes::keep_value(const WriteDispose& dispose) {
  const std::int64_t sequence = dispose.sequence;
  Value value;
  std::memcpy(value.writer.data(), dispose.writer, 16);
  value.sequence = sequence;
  value.payload.assign(dispose.payload, dispose.payload + dispose.size);
  std::lock_guard<std::mutex> lock(values_mutex_);
  for (const Value& kept : values_) {
    if (kept.sequence == sequence && kept.writer == value.writer) {
      return;  // a resend
    }
  }
  if (values_.size() == kValuesKept) {
    values_.pop_front();
  }
  values_.push_back(std::move(value));
}

bool ParticipantDisposes::value(const std::uint8_t writer[16], std::int64_t sequence,
                                std::vector<std::uint8_t>& payload) {
  std::lock_guard<std::mutex> lock(values_mutex_);
  for (const Value& kept : values_) {
    if (kept.sequence == sequence && std::memcmp(kept.writer.data(), writer, 16) == 0) {
      payload = kept.payload;
      return true;
    }
  }
  return false;
}

}  // namespace kiv::dds
