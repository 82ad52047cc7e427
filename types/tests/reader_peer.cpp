// The other process of the reader tests.
//
//   reader_peer writer <readers>   a foreign writer on plain Fast DDS: once
//       <readers> readers have matched, it sends the raw payloads of
//       wire_payloads.h as samples of "TemperatureTopic", waits until they
//       are acknowledged, prints "written" and stays until it is killed;
//   reader_peer exit-with-loan     our layer: takes a sample on loan and
//       ends the process with the loan outstanding and every entity left;
//   reader_peer exit-leftover      our layer: leaves entities (with a read
//       condition) behind and returns from main;
//   reader_peer low-memory <MiB>   limits the address space to <MiB> more
//       than it maps already, then asks for a participant; prints "created"
//       or "refused".
// Every mode exits 0 when it gets that far.
#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/SerializedPayload.h>
#include <sys/prctl.h>
#include <sys/resource.h>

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

#include "temperature_topic_struct_type_support.h"
#include "wire_payloads.h"

// As in the tests' main: Fast DDS 2.9.1 deletes some of its own objects
// through a base of another size, which AddressSanitizer would stop at.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

namespace fdds = eprosima::fastdds::dds;
using eprosima::fastrtps::rtps::InstanceHandle_t;
using eprosima::fastrtps::rtps::SerializedPayload_t;

// A sample of the foreign type: the payload bytes as they go on the wire and
// the key the writer files them under.
struct RawSample {
  const kiv::test::WirePayload* payload = nullptr;
};

// The topic type under the system's type name whose samples are whatever
// bytes the test chose.
class RawType final : public fdds::TopicDataType {
 public:
  RawType() {
    setName("TemperatureTopicStruct");
    m_typeSize = 64;
    m_isGetKeyDefined = true;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void* data, SerializedPayload_t* payload) override {
    const auto& bytes = static_cast<RawSample*>(data)->payload->bytes;
    if (bytes.size() > payload->max_size) {
      return false;
    }
    std::memcpy(payload->data, bytes.data(), bytes.size());
    payload->length = static_cast<std::uint32_t>(bytes.size());
    return true;
  }
  bool deserialize(SerializedPayload_t*, void*) override { return false; }
  std::function<std::uint32_t()> getSerializedSizeProvider(void* data) override {
    const auto size =
        static_cast<std::uint32_t>(static_cast<RawSample*>(data)->payload->bytes.size());
    return [size] { return size; };
  }
  void* createData() override { return new RawSample; }
  void deleteData(void* data) override { delete static_cast<RawSample*>(data); }
  bool getKey(void* data, InstanceHandle_t* handle, bool) override {
    const double key = static_cast<RawSample*>(data)->payload->writer_key;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &key, sizeof bits);
    for (int i = 0; i < 16; ++i) {
      handle->value[i] = i < 8 ? static_cast<std::uint8_t>(bits >> (56 - 8 * i)) : 0;
    }
    return true;
  }
};

int foreign_writer(int readers) {
  // Ends with the test that started it, however that ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto* factory = fdds::DomainParticipantFactory::get_instance();
  fdds::DomainParticipant* participant =
      factory->create_participant(0, fdds::PARTICIPANT_QOS_DEFAULT);
  if (participant == nullptr) {
    return 2;
  }
  fdds::TypeSupport type(new RawType);
  type.register_type(participant);
  fdds::Topic* topic = participant->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                                 fdds::TOPIC_QOS_DEFAULT);
  fdds::Publisher* publisher = participant->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
  fdds::DataWriterQos qos = fdds::DATAWRITER_QOS_DEFAULT;
  qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
  qos.history().kind = fdds::KEEP_ALL_HISTORY_QOS;
  qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
  qos.data_sharing().off();
  // No resource limits (0 in Fast DDS): its own default allows 10 instances.
  qos.resource_limits().max_samples = 0;
  qos.resource_limits().max_instances = 0;
  qos.resource_limits().max_samples_per_instance = 0;
  fdds::DataWriter* writer =
      topic == nullptr || publisher == nullptr ? nullptr : publisher->create_datawriter(topic, qos);
  if (writer == nullptr) {
    return 3;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  fdds::PublicationMatchedStatus matched;
  while (writer->get_publication_matched_status(matched), matched.current_count < readers) {
    if (std::chrono::steady_clock::now() > end) {
      return 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const kiv::test::WirePayload& payload : kiv::test::wire_payloads()) {
    RawSample sample{&payload};
    if (!writer->write(&sample)) {
      return 5;
    }
  }
  if (writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(30, 0)) !=
      eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
    return 6;
  }
  std::printf("written\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}

struct OurEntities {
  DDSDomainParticipant* participant = nullptr;
  TemperatureTopicStructDataWriter* writer = nullptr;
  TemperatureTopicStructDataReader* reader = nullptr;
};

OurEntities our_entities() {
  OurEntities e;
  e.participant = DDSDomainParticipantFactory::get_instance()->create_participant(
      0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  if (e.participant == nullptr || TemperatureTopicStructTypeSupport::register_type(
                                      e.participant, "TemperatureTopicStruct") != DDS_RETCODE_OK) {
    return e;
  }
  DDSTopic* topic =
      e.participant->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                  DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  DDSPublisher* publisher =
      e.participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  DDSSubscriber* subscriber =
      e.participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  if (topic == nullptr || publisher == nullptr || subscriber == nullptr) {
    return e;
  }
  DDS_DataReaderQos qos;
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
  e.writer = TemperatureTopicStructDataWriter::narrow(publisher->create_datawriter(
      topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE));
  e.reader = TemperatureTopicStructDataReader::narrow(
      subscriber->create_datareader(topic, qos, nullptr, DDS_STATUS_MASK_NONE));
  return e;
}

int exit_with_loan() {
  OurEntities e = our_entities();
  if (e.writer == nullptr || e.reader == nullptr) {
    return 2;
  }
  const TemperatureTopicStruct sample{7.3, 2.0};
  static TemperatureTopicStructSeq data;  // still on loan when the statics go
  static DDS_SampleInfoSeq infos;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    e.writer->write(sample, DDS_HANDLE_NIL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() > end) {
      return 3;
    }
  } while (e.reader->take(data, infos) != DDS_RETCODE_OK);
  std::exit(data.has_ownership() ? 4 : 0);
}

int exit_leftover() {
  OurEntities e = our_entities();
  if (e.writer == nullptr || e.reader == nullptr ||
      e.reader->create_readcondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) == nullptr) {
    return 2;
  }
  const TemperatureTopicStruct sample{5.3, 1.0};
  return e.writer->write(sample, DDS_HANDLE_NIL) == DDS_RETCODE_OK ? 0 : 3;
}

// Address space the process has mapped now, in bytes (0 when unknown).
rlim_t mapped_now() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %lu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return static_cast<rlim_t>(kib) * 1024;
}

int low_memory(long mebibytes) {
  const rlim_t mapped = mapped_now();
  if (mapped == 0) {
    return 2;
  }
  const rlim_t bytes = mapped + static_cast<rlim_t>(mebibytes) * 1024 * 1024;
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    return 2;
  }
  DDSDomainParticipantFactory* factory = DDSDomainParticipantFactory::get_instance();
  DDSDomainParticipant* participant =
      factory == nullptr ? nullptr
                         : factory->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr,
                                                       DDS_STATUS_MASK_NONE);
  std::printf("%s\n", participant != nullptr ? "created" : "refused");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "writer" && argc > 2) {
    return foreign_writer(std::atoi(argv[2]));
  }
  if (mode == "exit-with-loan") {
    return exit_with_loan();
  }
  if (mode == "exit-leftover") {
    return exit_leftover();
  }
  if (mode == "low-memory" && argc > 2) {
    return low_memory(std::atol(argv[2]));
  }
  std::fprintf(stderr,
               "usage: reader_peer writer N | exit-with-loan | exit-leftover | low-memory MiB\n");
  return 1;
}
