// Serialising and deserialising one TemperatureTopicStruct, encapsulated
// (4-byte header, two doubles, 20 bytes), through the type plug-in and,
// as the baseline, with Fast CDR, the serialiser Fast DDS uses. Each side
// sets up its stream over the buffer and writes or reads header and body.
// The two run in interleaved rounds; the median ratio plug-in / Fast CDR
// and its range are printed at the end (below 1: the plug-in is faster).
#include <benchmark/benchmark.h>
#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include <vector>

#include "ratio_reporter.h"
#include "temperature_topic_struct_plugin.h"

namespace {

constexpr std::size_t kBufferSize = 20;

void PluginSerialize(benchmark::State& state) {
  char buffer[kBufferSize];
  TemperatureTopicStruct sample{7.3, 2.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(&sample);
    RTICdrStream stream;
    RTICdrStream_init(&stream);
    RTICdrStream_set(&stream, buffer, sizeof buffer);
    const KivBool ok = TemperatureTopicStructPlugin_serialize(
        nullptr, &sample, &stream, KIV_TRUE, KIV_CDR_ENCAPSULATION_ID_CDR_LE, KIV_TRUE, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
}

void FastCdrSerialize(benchmark::State& state) {
  char buffer[kBufferSize];
  TemperatureTopicStruct sample{7.3, 2.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(&sample);
    eprosima::fastcdr::FastBuffer fastBuffer(buffer, sizeof buffer);
    eprosima::fastcdr::Cdr cdr(fastBuffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.serialize_encapsulation();
    cdr << sample.temperature << sample.timestamp;
    benchmark::DoNotOptimize(cdr.getSerializedDataLength());
    benchmark::ClobberMemory();
  }
}

// The encapsulated little-endian form of {7.3, 2.0}.
std::vector<char> encoded() {
  std::vector<char> buffer(kBufferSize);
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, buffer.data(), kBufferSize);
  const TemperatureTopicStruct sample{7.3, 2.0};
  TemperatureTopicStructPlugin_serialize(nullptr, &sample, &stream, KIV_TRUE,
                                         KIV_CDR_ENCAPSULATION_ID_CDR_LE, KIV_TRUE, nullptr);
  return buffer;
}

void PluginDeserialize(benchmark::State& state) {
  std::vector<char> buffer = encoded();
  TemperatureTopicStruct sample{};
  TemperatureTopicStruct* target = &sample;
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.data());
    RTICdrStream stream;
    RTICdrStream_init(&stream);
    RTICdrStream_set(&stream, buffer.data(), kBufferSize);
    const KivBool ok = TemperatureTopicStructPlugin_deserialize(nullptr, &target, nullptr, &stream,
                                                                KIV_TRUE, KIV_TRUE, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(sample);
  }
}

void FastCdrDeserialize(benchmark::State& state) {
  std::vector<char> buffer = encoded();
  TemperatureTopicStruct sample{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.data());
    eprosima::fastcdr::FastBuffer fastBuffer(buffer.data(), kBufferSize);
    eprosima::fastcdr::Cdr cdr(fastBuffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.read_encapsulation();
    cdr >> sample.temperature >> sample.timestamp;
    benchmark::DoNotOptimize(sample);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RatioBench bench;
  bench.add("serialise plug-in / Fast CDR", "PluginSerialize", PluginSerialize, "FastCdrSerialize",
            FastCdrSerialize);
  bench.add("deserialise plug-in / Fast CDR", "PluginDeserialize", PluginDeserialize,
            "FastCdrDeserialize", FastCdrDeserialize);
  return bench.run(argc, argv);
}
