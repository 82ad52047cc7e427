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
#include <map>
#include <string>
#include <vector>

#include "TemperatureTopicStructPlugin.h"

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

// Console output as usual, and the time per iteration of each benchmark kept
// for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio(const char* what, const std::string& plugin, const std::string& baseline) const {
    const auto p = times_.find(plugin);
    const auto b = times_.find(baseline);
    if (p == times_.end() || b == times_.end() || b->second <= 0.0) return;
    std::printf("%s ratio plug-in / Fast CDR: %.3f (%s)\n", what, p->second / b->second,
                p->second <= b->second ? "plug-in no slower" : "plug-in slower");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("serialise", "PluginSerialize", "FastCdrSerialize");
  reporter.printRatio("deserialise", "PluginDeserialize", "FastCdrDeserialize");
  benchmark::Shutdown();
  return 0;
}
