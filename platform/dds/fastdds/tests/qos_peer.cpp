// The other process of the QoS and matched-endpoint tests: a foreign reader
// and writer of "PairTopic" on plain Fast DDS.
//
//   qos_peer <reliable|best-effort> <partition|->
//
// The participant carries the user data "peer"; the subscriber and the
// publisher are in the partition (or none for "-"), the reader has the
// reliability asked for and the writer is RELIABLE. It prints "ready", then
// "matched N" and "incompatible N" each time the reader's matched count or
// its requested-incompatible-QoS count changes, until it is killed.
#include <chrono>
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
#include <string>
#include <thread>

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

namespace fdds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;

// "Pair", keyed like ours; no sample ever travels in these tests.
class PairType final : public fdds::TopicDataType {
 public:
  PairType() {
    setName("Pair");
    m_typeSize = 24;
    m_isGetKeyDefined = true;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void*, rtps::SerializedPayload_t*) override { return false; }
  bool deserialize(rtps::SerializedPayload_t*, void*) override { return false; }
  std::function<uint32_t()> getSerializedSizeProvider(void*) override {
    return [] { return 24u; };
  }
  void* createData() override { return new double[2]; }
  void deleteData(void* data) override { delete[] static_cast<double*>(data); }
  bool getKey(void*, rtps::InstanceHandle_t*, bool) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qos_peer reliable|best-effort partition|-\n");
    return 2;
  }
  const bool reliable = std::strcmp(argv[1], "reliable") == 0;
  const std::string partition = argv[2];

  auto* factory = fdds::DomainParticipantFactory::get_instance();
  // The profile first: the default QoS read before it would be Fast DDS's
  // own, with transports (shared memory among them) the profile leaves out.
  if (factory->load_profiles() != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
    return 1;
  }
  fdds::DomainParticipantQos participant_qos = factory->get_default_participant_qos();
  participant_qos.user_data().data_vec({'p', 'e', 'e', 'r'});
  fdds::DomainParticipant* participant = factory->create_participant(0, participant_qos);
  if (participant == nullptr) {
    return 1;
  }
  fdds::TypeSupport type(new PairType);
  type.register_type(participant);
  fdds::Topic* topic = participant->create_topic("PairTopic", "Pair", fdds::TOPIC_QOS_DEFAULT);

  fdds::SubscriberQos subscriber_qos;
  fdds::PublisherQos publisher_qos;
  if (partition != "-") {
    subscriber_qos.partition().push_back(partition.c_str());
    publisher_qos.partition().push_back(partition.c_str());
  }
  fdds::Subscriber* subscriber = participant->create_subscriber(subscriber_qos);
  fdds::DataReaderQos reader_qos = fdds::DATAREADER_QOS_DEFAULT;
  reader_qos.reliability().kind =
      reliable ? fdds::RELIABLE_RELIABILITY_QOS : fdds::BEST_EFFORT_RELIABILITY_QOS;
  reader_qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
  fdds::DataReader* reader = subscriber->create_datareader(topic, reader_qos);
  fdds::Publisher* publisher = participant->create_publisher(publisher_qos);
  fdds::DataWriterQos writer_qos = fdds::DATAWRITER_QOS_DEFAULT;
  writer_qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
  fdds::DataWriter* writer = publisher->create_datawriter(topic, writer_qos);
  if (topic == nullptr || reader == nullptr || writer == nullptr) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  int matched = -1;
  int incompatible = -1;
  for (;;) {
    fdds::SubscriptionMatchedStatus m;
    reader->get_subscription_matched_status(m);
    fdds::RequestedIncompatibleQosStatus q;
    reader->get_requested_incompatible_qos_status(q);
    if (m.current_count != matched) {
      matched = m.current_count;
      std::printf("matched %d\n", matched);
      std::fflush(stdout);
    }
    if (static_cast<int>(q.total_count) != incompatible) {
      incompatible = static_cast<int>(q.total_count);
      std::printf("incompatible %d\n", incompatible);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
