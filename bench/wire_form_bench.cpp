// Serialising and deserialising one TemperatureTopicStruct, encapsulated
// (4-byte header, two doubles, 20 bytes), through the type plug-in and,
// as the baseline, with Fast CDR, the serialiser Fast DDS uses. Each side
// sets up its stream over the buffer and writes or reads header and body.
// After the runs the ratios plug-in / Fast CDR are printed (below 1: the
// plug-in is faster).
#include <benchmark/benchmark.h>
#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TemperatureTopicStructPlugin.h"
#include "ratio_reporter.h"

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
    const RTIBool ok = TemperatureTopicStructPlugin_serialize(
        nullptr, &sample, &stream, RTI_TRUE, RTI_CDR_ENCAPSULATION_ID_CDR_LE, RTI_TRUE, nullptr);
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
  TemperatureTopicStructPlugin_serialize(nullptr, &sample, &stream, RTI_TRUE,
                                         RTI_CDR_ENCAPSULATION_ID_CDR_LE, RTI_TRUE, nullptr);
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
    const RTIBool ok = TemperatureTopicStructPlugin_deserialize(nullptr, &target, nullptr, &stream,
                                                                RTI_TRUE, RTI_TRUE, nullptr);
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

BENCHMARK(PluginSerialize);
BENCHMARK(FastCdrSerialize);
BENCHMARK(PluginDeserialize);
BENCHMARK(FastCdrDeserialize);

void printRatio(const RatioReporter& reporter, const char* what, const std::string& plugin,
                const std::string& baseline) {
  double value = 0.0;
  if (!reporter.ratio(plugin, baseline, value)) return;
  std::printf("%s ratio plug-in / Fast CDR: %.3f (%s)\n", what, value,
              value <= 1.0 ? "plug-in no slower" : "plug-in slower");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatio(reporter, "serialise", "PluginSerialize", "FastCdrSerialize");
  printRatio(reporter, "deserialise", "PluginDeserialize", "FastCdrDeserialize");
  benchmark::Shutdown();
  return 0;
}
