#include "fastdds_callback_type.h"

#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/SerializedPayload.h>

#include <cstring>

namespace kiv::fastdds {

namespace {

// The endpoint whose data the current thread's calls into Fast DDS use.
thread_local const CallbackType* scope_type = nullptr;
thread_local EndpointKeyData* scope_endpoint = nullptr;
// The sample whose last deserialisation in this thread failed; reset when a
// scope closes, so it never outlives the call that made it.
thread_local const void* undecoded_sample = nullptr;

}  // namespace

std::uint16_t host_encapsulation() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return CDR_BE;
#else
  return CDR_LE;
#endif
}

EndpointScope::EndpointScope(const CallbackType* type, EndpointKeyData* endpoint)
    : previous_type_(scope_type), previous_endpoint_(scope_endpoint) {
  scope_type = type;
  scope_endpoint = endpoint;
}

EndpointScope::~EndpointScope() {
  scope_type = previous_type_;
  scope_endpoint = previous_endpoint_;
  undecoded_sample = nullptr;
}

CallbackType::CallbackType(const std::string& name, const TypeCallbacks& callbacks,
                           void* own_endpoint)
    : callbacks_(callbacks) {
  own_endpoint_.data = own_endpoint;
  setName(name.c_str());
  m_typeSize = callbacks.max_serialized_size;
  m_isGetKeyDefined = callbacks.keyed;
  // There is no type object for these types; Fast DDS must not look for one.
  auto_fill_type_object(false);
  auto_fill_type_information(false);
}

EndpointKeyData* CallbackType::current_endpoint() {
  return scope_type == this && scope_endpoint != nullptr ? scope_endpoint : &own_endpoint_;
}

bool CallbackType::serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  if (data == nullptr || payload == nullptr || payload->data == nullptr) {
    return false;
  }
  const std::uint16_t encapsulation = host_encapsulation();
  std::uint32_t length = 0;
  if (!callbacks_.serialize(callbacks_.type, current_endpoint()->data, data, payload->data,
                            payload->max_size, encapsulation, &length) ||
      length > payload->max_size) {
    return false;
  }
  payload->encapsulation = encapsulation;
  payload->length = length;
  return true;
}

bool CallbackType::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) {
  if (data == nullptr || payload == nullptr || (payload->data == nullptr && payload->length > 0)) {
    return false;
  }
  // Only the payload's length is data; the rest of its buffer is not.
  const std::uint32_t length = payload->length <= payload->max_size ? payload->length : 0;
  EndpointKeyData* endpoint = current_endpoint();
  if (callbacks_.deserialize(callbacks_.type, endpoint->data, data, payload->data, length)) {
    if (undecoded_sample == data) {
      undecoded_sample = nullptr;
    }
    return true;
  }
  undecoded_sample = data;
  endpoint->undecodable.fetch_add(1, std::memory_order_relaxed);
  return false;
}

std::function<std::uint32_t()> CallbackType::getSerializedSizeProvider(void* data) {
  // Two pointers fit std::function's own storage: no allocation per write.
  // Fast DDS calls the provider at once, in the calling thread.
  return [this, data]() {
    return callbacks_.serialized_size(callbacks_.type, current_endpoint()->data, data);
  };
}

void* CallbackType::createData() {
  return callbacks_.create_sample(callbacks_.type, current_endpoint()->data);
}

void CallbackType::deleteData(void* data) {
  if (data != nullptr) {
    callbacks_.delete_sample(callbacks_.type, current_endpoint()->data, data);
  }
}

bool CallbackType::getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle,
                          bool /*force_md5: the key-hash callback decides*/) {
  if (!callbacks_.keyed || data == nullptr || handle == nullptr) {
    return false;
  }
  if (data == undecoded_sample) {
    std::memset(handle->value, kUndecodableHandleByte, sizeof handle->value);
    return true;
  }
  EndpointKeyData* endpoint = current_endpoint();
  std::uint8_t hash[16] = {};
  {
    std::lock_guard<std::mutex> lock(endpoint->key_lock);
    if (!callbacks_.key_hash(callbacks_.type, endpoint->data, data, hash)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < 16; ++i) {
    handle->value[i] = hash[i];
  }
  return true;
}

}  // namespace kiv::fastdds
