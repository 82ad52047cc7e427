// The other process of the entity tests: writers of "PairTopic" on plain
// Fast DDS, in the wire form of pair_plugin.h (two little-endian doubles,
// keyed on the second).
//
//   entity_peer stream          one writer that writes as fast as about
//       10 kHz allows; prints "writing" once a reader has matched, then
//       writes until it is killed;
//   entity_peer acked <readers> <count>
//       one reliable keep-all writer of 8 samples at most; once <readers>
//       readers have matched it writes <count> samples, each of which
//       waits for every reader's acknowledgement of the oldest when the
//       history is full (at most 1 s), prints "timeouts <n>" and stays;
//   entity_peer churn <rounds> <keep>
//       <rounds> times creates a writer, waits (at most 5 s) until a reader
//       has matched it and deletes it; then creates <keep> writers, prints
//       "settled" once each has matched a reader and stays until it is
//       killed.
// Every mode exits 1 when Fast DDS refuses an entity; the peer ends with the
// process that started it.
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <string>
#include <thread>
#include <vector>

// As in the tests' main: Fast DDS 2.9.1 deletes some of its own objects
// through a base of another size, which AddressSanitizer would stop at.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

namespace fdds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using namespace std::chrono_literals;

struct Pair {
  double value;
  double key;
};

class PairType final : public fdds::TopicDataType {
 public:
  PairType() {
    setName("Pair");
    m_typeSize = 20;
    m_isGetKeyDefined = true;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void* data, rtps::SerializedPayload_t* payload) override {
    const auto* pair = static_cast<const Pair*>(data);
    const unsigned char header[4] = {0x00, 0x01, 0x00, 0x00};  // CDR little endian
    std::memcpy(payload->data, header, 4);
    std::memcpy(payload->data + 4, &pair->value, 8);
    std::memcpy(payload->data + 12, &pair->key, 8);
    payload->length = 20;
    return true;
  }
  bool deserialize(rtps::SerializedPayload_t*, void*) override { return false; }
  std::function<uint32_t()> getSerializedSizeProvider(void*) override {
    return [] { return 20u; };
  }
  void* createData() override { return new Pair{0, 0}; }
  void deleteData(void* data) override { delete static_cast<Pair*>(data); }
  // The key hash of pair_plugin.h: the key's bits, big-endian, then zeros.
  bool getKey(void* data, rtps::InstanceHandle_t* handle, bool) override {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &static_cast<Pair*>(data)->key, 8);
    for (int i = 0; i < 16; ++i) {
      handle->value[i] = i < 8 ? static_cast<rtps::octet>(bits >> (56 - 8 * i)) : 0;
    }
    return true;
  }
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

bool matched_within(fdds::DataWriter* writer, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    fdds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    if (status.current_count > 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
}

int stream(fdds::Publisher* publisher, fdds::Topic* topic) {
  fdds::DataWriterQos qos = fdds::DATAWRITER_QOS_DEFAULT;
  qos.reliability().kind = fdds::BEST_EFFORT_RELIABILITY_QOS;
  qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
  qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  fdds::DataWriter* writer = publisher->create_datawriter(topic, qos);
  if (writer == nullptr) {
    return 1;
  }
  while (!matched_within(writer, 1s)) {
  }
  say("writing");
  // About 10 kHz: one sample per 100 us tick, catching up after a delay.
  auto next = std::chrono::steady_clock::now();
  for (long i = 0;; ++i) {
    Pair sample{static_cast<double>(i), static_cast<double>(i % 4)};
    writer->write(&sample);
    next += 100us;
    std::this_thread::sleep_until(next);
  }
}

int acked(fdds::Publisher* publisher, fdds::Topic* topic, int readers, int count) {
  fdds::DataWriterQos qos = fdds::DATAWRITER_QOS_DEFAULT;
  qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
  qos.reliability().max_blocking_time = eprosima::fastrtps::Duration_t(1, 0);
  qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
  qos.history().kind = fdds::KEEP_ALL_HISTORY_QOS;
  qos.resource_limits().max_samples = 8;
  qos.resource_limits().max_instances = 1;
  qos.resource_limits().max_samples_per_instance = 8;
  fdds::DataWriter* writer = publisher->create_datawriter(topic, qos);
  if (writer == nullptr) {
    return 1;
  }
  for (;;) {
    fdds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    if (status.current_count >= readers) break;
    std::this_thread::sleep_for(1ms);
  }
  int timeouts = 0;
  for (int i = 0; i < count; ++i) {
    Pair sample{static_cast<double>(i), 0};
    if (writer->write(&sample) != true) ++timeouts;
  }
  std::printf("timeouts %d\n", timeouts);
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(1s);
  }
}

int churn(fdds::Publisher* publisher, fdds::Topic* topic, int rounds, int keep) {
  fdds::DataWriterQos qos = fdds::DATAWRITER_QOS_DEFAULT;
  qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
  for (int round = 0; round < rounds; ++round) {
    fdds::DataWriter* writer = publisher->create_datawriter(topic, qos);
    if (writer == nullptr) {
      return 1;
    }
    matched_within(writer, 5s);
    publisher->delete_datawriter(writer);
  }
  std::vector<fdds::DataWriter*> kept;
  for (int i = 0; i < keep; ++i) {
    kept.push_back(publisher->create_datawriter(topic, qos));
    if (kept.back() == nullptr || !matched_within(kept.back(), 60s)) {
      return 1;
    }
  }
  say("settled");
  for (;;) {
    std::this_thread::sleep_for(1s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the test, even one that stopped without killing it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "stream" && !(mode == "churn" && argc == 4) && !(mode == "acked" && argc == 4)) {
    std::fprintf(stderr, "usage: entity_peer stream | churn <rounds> <keep>\n");
    return 2;
  }
  auto* factory = fdds::DomainParticipantFactory::get_instance();
  // The profile first: the default QoS read before it would be Fast DDS's
  // own, with transports (shared memory among them) the profile leaves out.
  if (factory->load_profiles() != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
    return 1;
  }
  fdds::DomainParticipant* participant =
      factory->create_participant(0, factory->get_default_participant_qos());
  if (participant == nullptr) {
    return 1;
  }
  fdds::TypeSupport type(new PairType);
  type.register_type(participant);
  fdds::Topic* topic = participant->create_topic("PairTopic", "Pair", fdds::TOPIC_QOS_DEFAULT);
  fdds::Publisher* publisher = participant->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
  if (topic == nullptr || publisher == nullptr) {
    return 1;
  }
  if (mode == "acked") {
    return acked(publisher, topic, std::atoi(argv[2]), std::atoi(argv[3]));
  }
  return mode == "stream" ? stream(publisher, topic)
                          : churn(publisher, topic, std::atoi(argv[2]), std::atoi(argv[3]));
}
