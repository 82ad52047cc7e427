// Fuzzes the deserialising functions of TemperatureTopicStruct over outside
// input. The first byte picks the flags and start offset; the rest is the
// data. Everything must stay inside the exact-size copy of the data, and a
// complete encapsulated sample that is accepted must serialise back to the
// same 20 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "TemperatureTopicStructPlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  ++data;
  --size;
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memcpy(buffer.get(), data, size);
  const DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(size);

  TemperatureTopicStruct sample{};
  if (TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(&sample, buffer.get(), length) &&
      size == 20) {
    RTICdrStream in;
    RTICdrStream_init(&in);
    RTICdrStream_set(&in, buffer.get(), length);
    DDS_UnsignedLong origin = 0;
    if (!RTICdrStream_deserializeEncapsulationHeader(&in, &origin)) std::abort();
    char out[20];
    RTICdrStream writer;
    RTICdrStream_init(&writer);
    RTICdrStream_set(&writer, out, sizeof out);
    RTICdrStream_setEncapsulationOptions(&writer, RTICdrStream_getEncapsulationOptions(&in));
    if (!TemperatureTopicStructPlugin_serialize(nullptr, &sample, &writer, RTI_TRUE,
                                                RTICdrStream_getEncapsulationKind(&in), RTI_TRUE,
                                                nullptr) ||
        std::memcmp(out, buffer.get(), sizeof out) != 0) {
      std::abort();
    }
  }

  const RTIBool header = (control & 1) ? RTI_TRUE : RTI_FALSE;
  const RTIBool body = (control & 2) ? RTI_TRUE : RTI_FALSE;
  const DDS_UnsignedLong start = (control >> 2) & 7;
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, buffer.get(), length);
  if (control & 0x20) RTICdrStream_setEndian(&stream, RTI_CDR_ENDIAN_BIG);
  RTICdrStream_incrementCurrentPosition(&stream, start);
  TemperatureTopicStruct* target = (control & 0x40) ? nullptr : &sample;
  if (control & 0x80) {
    TemperatureTopicStructPlugin_skip(nullptr, &stream, header, body, nullptr);
  } else {
    TemperatureTopicStructPlugin_deserialize(nullptr, &target, nullptr, &stream, header, body,
                                             nullptr);
  }
  if (RTICdrStream_getCurrentPositionOffset(&stream) > length) std::abort();
  return 0;
}
