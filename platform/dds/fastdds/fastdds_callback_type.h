// Fast DDS data type whose every sample operation is a call through a table of
// callbacks. The DDS layer fills the table from a registered type plug-in, so
// Fast DDS sizes, serialises, deserialises and keys samples only through it.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_CALLBACK_TYPE_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_CALLBACK_TYPE_H

#include <atomic>
#include <cstdint>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <mutex>
#include <string>

namespace kiv::fastdds {

// Encapsulation identifier of CDR in the host's byte order (CDR_LE or CDR_BE).
std::uint16_t host_encapsulation();

// The callbacks. `type` is the table's own context; `endpoint` is the
// endpoint data of the writer or reader on whose behalf Fast DDS calls
// (see EndpointScope), or the type's own endpoint data.
struct TypeCallbacks {
  void* type = nullptr;
  bool keyed = false;
  // Largest encapsulated sample (header included); Fast DDS sizes its
  // payload pools from it.
  std::uint32_t max_serialized_size = 0;

  // Writes the encapsulation header `encapsulation` and the sample into
  // buffer[0, capacity); stores the bytes written in *length.
  bool (*serialize)(void* type, void* endpoint, const void* sample, std::uint8_t* buffer,
                    std::uint32_t capacity, std::uint16_t encapsulation,
                    std::uint32_t* length) = nullptr;
  // Reads one encapsulated sample from data[0, length).
  bool (*deserialize)(void* type, void* endpoint, void* sample, const std::uint8_t* data,
                      std::uint32_t length) = nullptr;
  // Encapsulated size of the sample, header included.
  std::uint32_t (*serialized_size)(void* type, void* endpoint, const void* sample) = nullptr;
  void* (*create_sample)(void* type, void* endpoint) = nullptr;
  void (*delete_sample)(void* type, void* endpoint, void* sample) = nullptr;
  // The 16-byte key hash of the sample. The endpoint data passed here is used
  // by one thread at a time (EndpointKeyData holds the lock around the call).
  bool (*key_hash)(void* type, void* endpoint, const void* sample, std::uint8_t hash[16]) = nullptr;
};

// Endpoint data of one writer or reader, with the lock that keeps its
// key-hash calls apart.
struct EndpointKeyData {
  void* data = nullptr;
  std::mutex key_lock;
  // Samples that did not decode while this endpoint's scope was open.
  std::atomic<std::uint32_t> undecodable{0};
};

class CallbackType;

// While an EndpointScope lives, calls that the current thread makes into
// Fast DDS and that reach `type`'s callbacks use `endpoint`'s data. Our
// writers and readers open one around every Fast DDS call that serialises,
// deserialises or keys a sample. Calls without a scope (Fast DDS's own
// threads) use the type's own endpoint data. Scopes nest.
class EndpointScope {
 public:
  EndpointScope(const CallbackType* type, EndpointKeyData* endpoint);
  ~EndpointScope();
  EndpointScope(const EndpointScope&) = delete;
  EndpointScope& operator=(const EndpointScope&) = delete;

 private:
  const CallbackType* previous_type_;
  EndpointKeyData* previous_endpoint_;
};

class CallbackType final : public eprosima::fastdds::dds::TopicDataType {
 public:
  // `own_endpoint` is the endpoint data for calls made outside any
  // EndpointScope; it stays the caller's and must outlive the type.
  CallbackType(const std::string& name, const TypeCallbacks& callbacks, void* own_endpoint);

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  std::function<std::uint32_t()> getSerializedSizeProvider(void* data) override;
  void* createData() override;
  void deleteData(void* data) override;
  // A sample whose last deserialisation in this thread failed gets the
  // handle below. Fast DDS deserialises a received sample to key it without
  // checking the result (the sample would carry a stale key) and needs a
  // key for every sample it has taken in; under this handle the sample stays
  // apart from every real instance until a read drops it.
  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle,
              bool force_md5) override;

  // Never plain and never bounded: Fast DDS would otherwise copy samples
  // as raw memory (data sharing, loans) and bypass the callbacks.
  bool is_plain() const override { return false; }
  bool is_bounded() const override { return false; }
  bool construct_sample(void*) const override { return false; }

  const TypeCallbacks& callbacks() const { return callbacks_; }

  // All ones: no key of 8 bytes or less hashes to it (the hash of a short
  // key is the key followed by zeros).
  static constexpr std::uint8_t kUndecodableHandleByte = 0xFF;

 private:
  EndpointKeyData* current_endpoint();

  TypeCallbacks callbacks_;
  EndpointKeyData own_endpoint_;
};

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_CALLBACK_TYPE_H
