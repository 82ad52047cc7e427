// The disposes that a participant receives: keys of key-only samples and
// values of write-disposes.
#include "dds_participant_disposes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kiv::dds {

// Walks types_ without taking mutex_, so no other call on this object may still be running.
ParticipantDisposes::~ParticipantDisposes() {
  for (auto& entry : types_) {
    release(entry.second);
  }
}

// The key holder is destroyed through the endpoint data, so it must go before the endpoint is
// detached. Null members are skipped, which lets add hand over a half-made entry, and the reset at
// the end makes a second release do nothing. For an entry in types_ the caller holds mutex_,
// except in the destructor.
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
  // The entry is complete before the lock is taken, so a failure above leaves types_ untouched and
  // key_hash does not wait while the plug-in sets up.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(name);
  if (it != types_.end()) {
    // Type has no destructor that frees its pointers; overwriting the entry without this would
    // leak the old endpoint data and key holder.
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

// Goes from the writer's GUID to its type name in the discovery book, then to the type's plug-in,
// which reads the key into the key holder and hashes it. `hash` is written only on success; on
// false, handle_disposes leaves the DATA as it came.
bool ParticipantDisposes::key_hash(const std::uint8_t writer[16], const std::uint8_t* payload,
                                   std::size_t size, std::uint8_t hash[16]) {
  DiscoveryBook::Handle handle;
  std::memcpy(handle.value, writer, 16);
  const std::string type_name = book_.publication_type(handle);
  if (type_name.empty()) {
    return false;
  }
  // Held to the end because all calls for a type share one key holder: another thread's key read
  // between the two plug-in calls would be the one hashed.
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

// Unlike key_hash, this needs no key holder, as the plug-in hashes straight from the serialised
// sample. add does not demand that entry, so it is tested here.
bool ParticipantDisposes::value_key_hash(const std::string& type_name, const std::uint8_t* payload,
                                         std::size_t size, std::uint8_t hash[16]) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(type_name);
  if (it == types_.end() || it->second.plugin.serializedSampleToKeyHashFnc == nullptr) {
    return false;
  }
  Type& type = it->second;
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, const_cast<char*>(reinterpret_cast<const char*>(payload)),
                   static_cast<DDS_UnsignedLong>(size));
  DDS_KeyHash_t key_hash{};
  if (type.plugin.serializedSampleToKeyHashFnc(type.endpoint, &stream, &key_hash, KIV_TRUE,
                                               nullptr) != KIV_TRUE ||
      key_hash.length > DDS_KEYHASH_VALUE_LENGTH) {
    return false;
  }
  std::memcpy(hash, key_hash.value, DDS_KEYHASH_VALUE_LENGTH);
  return true;
}

bool ParticipantDisposes::reaches_reader(const std::uint8_t writer[16],
                                         const std::uint8_t destination[12],
                                         const std::uint8_t reader[4]) {
  DiscoveryBook::Handle handle;
  std::memcpy(handle.value, writer, 16);
  return book_.reaches_reader(handle, destination, reader);
}

void ParticipantDisposes::keep_value(const NotAliveSample& dispose) {
  if (!reaches_reader(dispose.writer, dispose.destination, dispose.reader)) {
    return;
  }
  DiscoveryBook::Handle writer;
  std::memcpy(writer.value, dispose.writer, 16);
  const std::string type_name = book_.publication_type(writer);
  std::uint8_t hash[16];
  const bool has_value = dispose.size > 0;
  // `hash` is filled only by value_key_hash, so the comparison must come after it. A sample
  // without a value skips both tests and is still recorded.
  if (type_name.empty() ||
      (has_value && (!value_key_hash(type_name, dispose.payload, dispose.size, hash) ||
                     (dispose.has_key_hash && std::memcmp(hash, dispose.key_hash, 16) != 0)))) {
    return;
  }
  std::array<std::uint8_t, 16> key;
  std::memcpy(key.data(), dispose.writer, 16);
  // Taken only now that value_key_hash has let go of mutex_: the two mutexes are never held
  // together, so they need no order between them.
  std::lock_guard<std::mutex> lock(values_mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) {
    // Only a new writer makes values_ grow, so this is the one place to prune. It runs before the
    // insertion, so the newcomer cannot be dropped itself.
    forget_gone_writers();
    found = values_.emplace(key, WriterValues{}).first;
    found->second.arrival = arrivals_++;
  }
  std::deque<Value>& values = found->second.values;
  for (const Value& kept : values) {
    if (kept.sequence == dispose.sequence) {
      return;  // the first stays
    }
  }
  // Comes after the search for duplicates, so a resend pushes nothing out. With 64 kept, the next
  // new sequence number drops the one that arrived first, which need not be the lowest.
  if (values.size() == kValuesPerWriter) {
    values.pop_front();
  }
  values.push_back(Value{dispose.sequence, has_value, {}});
  if (has_value) {
    values.back().payload.assign(dispose.payload, dispose.payload + dispose.size);
  }
}

// The caller holds values_mutex_. Keys are copied to a list first and erased afterwards, so the
// map does not change while it is walked.
void ParticipantDisposes::forget_gone_writers() {
  std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 16>>> gone;
  for (const auto& entry : values_) {
    DiscoveryBook::Handle writer;
    std::memcpy(writer.value, entry.first.data(), 16);
    if (!book_.writer_matched(writer)) {
      gone.emplace_back(entry.second.arrival, entry.first);
    }
  }
  if (gone.size() <= kGoneWritersKept) {
    return;
  }
  // Pairs sort by arrival number first, and each writer has its own, so the earliest come to the
  // front. With 18 gone writers the loop erases entries 0 and 1 and leaves 16.
  std::sort(gone.begin(), gone.end());
  for (std::size_t i = 0; i + kGoneWritersKept < gone.size(); ++i) {
    values_.erase(gone[i].second);
  }
}

// False means either that nothing is kept for the sequence number or that the sample came without
// a value; in the second case `payload` is emptied. The value is copied out under the lock, so a
// later eviction does not touch the caller's bytes.
bool ParticipantDisposes::value(const std::uint8_t writer[16], std::int64_t sequence,
                                std::vector<std::uint8_t>& payload) {
  std::array<std::uint8_t, 16> key;
  std::memcpy(key.data(), writer, 16);
  std::lock_guard<std::mutex> lock(values_mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) {
    return false;
  }
  for (const Value& kept : found->second.values) {
    if (kept.sequence == sequence) {
      payload = kept.payload;
      return kept.has_value;
    }
  }
  return false;
}

}  // namespace kiv::dds
