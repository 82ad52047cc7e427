// The datagram guard's cost on the receive path. Two plain Fast DDS
// participants in this process exchange real traffic over the loopback (no
// intraprocess shortcut): discovery (SPDP and SEDP DATA), a reliable writer's
// samples (DATA), HEARTBEATs and ACKNACKs. The reading participant's UDP
// transport is tapped: the datagrams it receives are captured together with
// the Fast DDS receiver each went to. The benchmark then replays the
// captured datagrams into those receivers, once straight into Fast DDS
// (baseline) and once through the guard's check first, as the guarded
// transport does (goal: ratio at most 1.05). A third pair sets the check on
// its own against the same receive, for the share the check takes.
//
// Replayed datagrams are mostly duplicates to Fast DDS (samples, heartbeats
// and acknowledgements it has seen), which it drops after parsing them: the
// cheap end of its receive path, so the ratio is if anything high.
//
// It starts participants: run it inside the private network namespace, e.g.
//   scripts/private-net.sh build/bench/kiv_datagram_guard_bench
// (the loopback profile's transport is built here, on 127.0.0.1 only).
#include <benchmark/benchmark.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fastdds_tap.h"
#include "guard/fastdds_datagram_guard.h"
#include "ratio_reporter.h"

namespace {

namespace fdds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::octet;

using fastdds_tap::Received;

// The reading participant's datagrams, recorded until the replay starts.
auto recording = std::make_shared<fastdds_tap::Recording>();
std::vector<Received> captured;

struct Sample {
  double temperature;
  double timestamp;
};

// Two doubles behind a CDR little-endian encapsulation, unkeyed.
class SampleType : public fdds::TopicDataType {
 public:
  SampleType() {
    setName("GuardBenchSample");
    m_typeSize = 4 + sizeof(Sample);
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
    const octet header[4] = {0x00, 0x01, 0x00, 0x00};
    std::copy(header, header + 4, payload->data);
    std::memcpy(payload->data + 4, data, sizeof(Sample));
    payload->length = 4 + sizeof(Sample);
    payload->encapsulation = CDR_LE;
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override {
    if (payload->length < 4 + sizeof(Sample)) return false;
    std::memcpy(data, payload->data + 4, sizeof(Sample));
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void*) override {
    return [] { return static_cast<uint32_t>(4 + sizeof(Sample)); };
  }
  void* createData() override { return new Sample(); }
  void deleteData(void* data) override { delete static_cast<Sample*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

fdds::DomainParticipantQos loopback_qos(bool tapped) {
  fdds::DomainParticipantQos qos;
  auto udp = std::make_shared<rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.push_back("127.0.0.1");
  qos.transport().use_builtin_transports = false;
  if (tapped) {
    qos.transport().user_transports.push_back(
        std::make_shared<fastdds_tap::TapDescriptor>(udp, recording));
  } else {
    qos.transport().user_transports.push_back(udp);
  }
  return qos;
}

// Replays every captured datagram, straight or through the guard's check.
void Replay(benchmark::State& state, bool guarded) {
  for (auto _ : state) {
    for (const Received& c : captured) {
      std::size_t size = c.bytes.size();
      if (guarded) {
        size = kiv::fastdds::rtps_sound_prefix(c.bytes.data(), size);
        if (size == 0) continue;
      }
      c.deliver(c.bytes.data(), size);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(captured.size()));
}

void ReceiveGuarded(benchmark::State& state) { Replay(state, true); }
void ReceiveStraight(benchmark::State& state) { Replay(state, false); }

void CheckOnly(benchmark::State& state) {
  for (auto _ : state) {
    for (const Received& c : captured) {
      benchmark::DoNotOptimize(kiv::fastdds::rtps_sound_prefix(c.bytes.data(), c.bytes.size()));
    }
  }
}

// Which submessage kinds the captured traffic holds, for the record.
void describe_capture() {
  std::map<int, int> kinds;
  std::size_t bytes = 0;
  for (const Received& c : captured) {
    bytes += c.bytes.size();
    for (std::size_t pos = 20; pos + 4 <= c.bytes.size();) {
      const bool little = (c.bytes[pos + 1] & 1) != 0;
      std::size_t length = little ? c.bytes[pos + 2] | (c.bytes[pos + 3] << 8)
                                  : (c.bytes[pos + 2] << 8) | c.bytes[pos + 3];
      ++kinds[c.bytes[pos]];
      if (length == 0) break;
      pos += 4 + ((length + 3) & ~std::size_t{3});
    }
  }
  std::printf("captured %zu datagrams (%zu bytes); submessages by id:", captured.size(), bytes);
  for (const auto& [id, n] : kinds) std::printf(" 0x%02x:%d", id, n);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Traffic between the two participants goes over the network stack.
  eprosima::fastrtps::LibrarySettingsAttributes library;
  library.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(library);

  auto* factory = fdds::DomainParticipantFactory::get_instance();
  fdds::DomainParticipant* writing = factory->create_participant(0, loopback_qos(false));
  fdds::DomainParticipant* reading = factory->create_participant(0, loopback_qos(true));
  if (writing == nullptr || reading == nullptr) {
    std::fprintf(stderr, "no participants\n");
    return 1;
  }
  fdds::TypeSupport type(new SampleType());
  type.register_type(writing);
  type.register_type(reading);
  fdds::Topic* wtopic =
      writing->create_topic("GuardBench", type.get_type_name(), fdds::TOPIC_QOS_DEFAULT);
  fdds::Topic* rtopic =
      reading->create_topic("GuardBench", type.get_type_name(), fdds::TOPIC_QOS_DEFAULT);
  fdds::DataWriter* writer = writing->create_publisher(fdds::PUBLISHER_QOS_DEFAULT)
                                 ->create_datawriter(wtopic, fdds::DATAWRITER_QOS_DEFAULT);
  fdds::DataReaderQos reader_qos = fdds::DATAREADER_QOS_DEFAULT;
  reader_qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
  fdds::DataReader* reader = reading->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT)
                                 ->create_datareader(rtopic, reader_qos);
  if (writer == nullptr || reader == nullptr || !kiv::test::eventually([&] {
        fdds::PublicationMatchedStatus status;
        writer->get_publication_matched_status(status);
        return status.current_count > 0;
      })) {
    std::fprintf(stderr, "writer and reader did not match\n");
    return 1;
  }
  // A second of samples, heartbeats and acknowledgements.
  for (int i = 0; i < 100; ++i) {
    Sample sample{7.3, static_cast<double>(i)};
    writer->write(&sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  recording->stop();
  captured = recording->received();
  describe_capture();

  RatioBench bench;
  bench.add("receive with the guard / without", "ReceiveGuarded", ReceiveGuarded, "ReceiveStraight",
            ReceiveStraight);
  bench.add("the guard's check alone / receive without", "CheckOnly", CheckOnly, "ReceiveStraight",
            ReceiveStraight);
  const int rc = bench.run(argc, argv);

  reading->delete_contained_entities();
  writing->delete_contained_entities();
  factory->delete_participant(reading);
  factory->delete_participant(writing);
  return rc;
}
