// Fuzzes the functions of TemperatureTopicStruct that read outside input:
// sample deserialisation and skipping, key deserialisation, and the key and
// key hash of a serialised sample. The first byte picks the flags and start
// offset, the second the function; the rest is the data. Everything must
// stay inside the exact-size copy of the data, a complete encapsulated sample
// that is accepted must serialise back to the same 20 bytes, and a key or key
// hash taken from data must be that of the sample deserialisation yields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "temperature_topic_struct_plugin.h"
#include "temperature_topic_struct_plugin_record.h"

namespace {

struct Setup {
  KivBool header;
  KivBool body;
  DDS_UnsignedLong start;
  bool bigEndian;
};

RTICdrStream streamOver(char* buffer, DDS_UnsignedLong length, const Setup& setup) {
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, buffer, length);
  if (setup.bigEndian) RTICdrStream_setEndian(&stream, KIV_CDR_ENDIAN_BIG);
  RTICdrStream_incrementCurrentPosition(&stream, setup.start);
  return stream;
}

void checkInside(const RTICdrStream& stream, DDS_UnsignedLong length) {
  if (RTICdrStream_getCurrentPositionOffset(&stream) > length) std::abort();
}

// The sample that deserialisation yields for the same data; aborts when it
// rejects data that a key function accepted.
TemperatureTopicStruct deserialised(char* buffer, DDS_UnsignedLong length, const Setup& setup) {
  TemperatureTopicStruct sample{-1.0, -1.0};
  RTICdrStream stream = streamOver(buffer, length, setup);
  if (!TemperatureTopicStructPlugin_deserialize_sample(nullptr, &sample, &stream, setup.header,
                                                       KIV_TRUE, nullptr)) {
    std::abort();
  }
  return sample;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One reader endpoint for the key hash, kept for the whole run.
PRESTypePluginEndpointData keyHashEndpoint() {
  static const PRESTypePluginEndpointInfo info = {PRES_TYPEPLUGIN_ENDPOINT_READER};
  static PRESTypePluginEndpointData endpoint =
      TemperatureTopicStructPlugin_on_endpoint_attached(nullptr, &info, KIV_TRUE, nullptr);
  if (endpoint == nullptr) std::abort();
  return endpoint;
}

void roundTrip(char* buffer, DDS_UnsignedLong length) {
  TemperatureTopicStruct sample{};
  if (!TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(&sample, buffer, length) ||
      length != 20) {
    return;
  }
  RTICdrStream in;
  RTICdrStream_init(&in);
  RTICdrStream_set(&in, buffer, length);
  DDS_UnsignedLong origin = 0;
  if (!RTICdrStream_deserializeEncapsulationHeader(&in, &origin)) std::abort();
  char out[20];
  RTICdrStream writer;
  RTICdrStream_init(&writer);
  RTICdrStream_set(&writer, out, sizeof out);
  RTICdrStream_setEncapsulationOptions(&writer, RTICdrStream_getEncapsulationOptions(&in));
  if (!TemperatureTopicStructPlugin_serialize(nullptr, &sample, &writer, KIV_TRUE,
                                              RTICdrStream_getEncapsulationKind(&in), KIV_TRUE,
                                              nullptr) ||
      std::memcmp(out, buffer, sizeof out) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t function = data[1];
  data += 2;
  size -= 2;
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memcpy(buffer.get(), data, size);
  const DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(size);

  roundTrip(buffer.get(), length);

  const Setup setup = {(control & 1) ? KIV_TRUE : KIV_FALSE, (control & 2) ? KIV_TRUE : KIV_FALSE,
                       static_cast<DDS_UnsignedLong>((control >> 2) & 7), (control & 0x20) != 0};
  const bool nullTarget = (control & 0x40) != 0;
  RTICdrStream stream = streamOver(buffer.get(), length, setup);
  TemperatureTopicStruct sample{};
  TemperatureTopicStruct* target = nullTarget ? nullptr : &sample;
  switch (function % 5) {
    case 0:
      TemperatureTopicStructPlugin_deserialize(nullptr, &target, nullptr, &stream, setup.header,
                                               setup.body, nullptr);
      break;
    case 1:
      TemperatureTopicStructPlugin_skip(nullptr, &stream, setup.header, setup.body, nullptr);
      break;
    case 2: {
      // Strict: an accepted key was read whole.
      const DDS_UnsignedLong before = RTICdrStream_getCurrentPositionOffset(&stream);
      if (TemperatureTopicStructPlugin_deserialize_key(nullptr, &target, nullptr, &stream,
                                                       setup.header, setup.body, nullptr) &&
          setup.body && RTICdrStream_getCurrentPositionOffset(&stream) < before + 8) {
        std::abort();
      }
      break;
    }
    case 3: {
      TemperatureTopicStructKeyHolder holder{-2.0, -2.0};
      if (TemperatureTopicStructPlugin_serialized_sample_to_key(
              nullptr, nullTarget ? nullptr : &holder, &stream, setup.header, setup.body,
              nullptr) &&
          setup.body &&
          !sameBits(holder.timestamp, deserialised(buffer.get(), length, setup).timestamp)) {
        std::abort();
      }
      break;
    }
    default: {
      DDS_KeyHash_t fromData{};
      if (TemperatureTopicStructPlugin_serialized_sample_to_keyhash(
              keyHashEndpoint(), &stream, &fromData, setup.header, nullptr)) {
        const TemperatureTopicStruct expected = deserialised(buffer.get(), length, setup);
        DDS_KeyHash_t fromSample{};
        if (!TemperatureTopicStructPlugin_instance_to_keyhash(keyHashEndpoint(), &fromSample,
                                                              &expected) ||
            std::memcmp(fromData.value, fromSample.value, sizeof fromData.value) != 0 ||
            fromData.length != 16) {
          std::abort();
        }
      }
      break;
    }
  }
  checkInside(stream, length);
  return 0;
}
