// One TemperatureTopicStructDataWriter::write through the platform layer (type
// support, plug-in record, callback-driven Fast DDS data type) beside the
// baseline: a plain Fast DDS writer of the same struct with a Fast CDR data
// type. Same participant, same QoS (the DDS standard's writer defaults),
// same run; each writer on its own topic, first with no reader, then with a
// matched reader in the process. Then the reading side: each reader takes
// on loan the same batch of samples (1, then 32), one per instance, which its
// writer wrote while the clock was stopped; and write plus take on loan of
// one sample of one instance, both timed. Each phase runs layer and plain Fast DDS
// in paired rounds (ratio_reporter.h) and prints the median ratio layer /
// plain Fast DDS with its range (goal: at most 1.10).
//
// With --default-transports, the layer's writer (its own participant) and a
// plain Fast DDS writer (a plain participant) both run on Fast DDS's default
// transports (UDP and shared memory, no profile) against 1, 2, 5 and 10
// plain Fast DDS readers of each topic in other processes; the process
// enters a network and mount namespace of its own first (a private /dev/shm),
// so it needs root.
//
// It starts participants: run it inside the private network namespace, e.g.
//   scripts/private-net.sh build/bench/kiv_dds_write_bench
// (the loopback profile is used unless FASTRTPS_DEFAULT_PROFILES_FILE is set).
#include <benchmark/benchmark.h>
#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "dds_entities_impl.h"
#include "eventually.h"
#include "fastdds_standard_qos.h"
#include "private_namespaces.h"
#include "ratio_reporter.h"
#include "temperature_topic_struct_type_support.h"

namespace {

namespace fdds = eprosima::fastdds::dds;

// The baseline data type: Fast CDR serialisation of the same struct, keyed on
// timestamp with the same key hash (big-endian timestamp, then zeros).
class FastCdrTemperatureType : public fdds::TopicDataType {
 public:
  explicit FastCdrTemperatureType(const char* name = "PlainTemperatureTopicStruct") {
    setName(name);
    m_typeSize = 20;
    m_isGetKeyDefined = true;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
    const auto* sample = static_cast<const TemperatureTopicStruct*>(data);
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->max_size);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    payload->encapsulation =
        cdr.endianness() == eprosima::fastcdr::Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
    cdr.serialize_encapsulation();
    cdr << sample->temperature << sample->timestamp;
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override {
    auto* sample = static_cast<TemperatureTopicStruct*>(data);
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->length);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.read_encapsulation();
    payload->encapsulation =
        cdr.endianness() == eprosima::fastcdr::Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
    cdr >> sample->temperature >> sample->timestamp;
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void*) override {
    return [] { return 20u; };
  }
  void* createData() override { return new TemperatureTopicStruct{0, 0}; }
  void deleteData(void* data) override { delete static_cast<TemperatureTopicStruct*>(data); }
  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle, bool) override {
    const auto* sample = static_cast<const TemperatureTopicStruct*>(data);
    char key[16] = {};
    eprosima::fastcdr::FastBuffer buffer(key, sizeof key);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::BIG_ENDIANNESS);
    cdr << sample->timestamp;
    for (int i = 0; i < 16; ++i) {
      handle->value[i] = static_cast<eprosima::fastrtps::rtps::octet>(key[i]);
    }
    return true;
  }
};

using kiv::test::eventually;

// Both writers on one participant of the platform layer.
struct Setup {
  DDSDomainParticipant* participant = nullptr;
  TemperatureTopicStructDataWriter* ours = nullptr;
  fdds::DataWriter* plain = nullptr;
  fdds::Topic* plain_topic = nullptr;
  fdds::Publisher* plain_publisher = nullptr;
  fdds::Subscriber* plain_subscriber = nullptr;
  fdds::DataReader* plain_reader = nullptr;
  DDSSubscriber* subscriber = nullptr;
  DDSDataReader* reader = nullptr;

  bool open() {
    participant = DDSDomainParticipantFactory::get_instance()->create_participant(
        0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (participant == nullptr ||
        TemperatureTopicStructTypeSupport::register_type(participant) != DDS_RETCODE_OK) {
      return false;
    }
    DDSTopic* topic =
        participant->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                  DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    DDSPublisher* publisher =
        participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr || publisher == nullptr) {
      return false;
    }
    ours = dynamic_cast<TemperatureTopicStructDataWriter*>(publisher->create_datawriter(
        topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE));

    fdds::DomainParticipant* fast = static_cast<kiv::dds::ParticipantImpl*>(participant)->fastdds();
    fdds::TypeSupport plain_type(new FastCdrTemperatureType);
    if (ours == nullptr ||
        plain_type.register_type(fast) != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      return false;
    }
    plain_topic = fast->create_topic("PlainTemperatureTopic", "PlainTemperatureTopicStruct",
                                     kiv::fastdds::standard_topic_qos());
    plain_publisher = fast->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    if (plain_topic == nullptr || plain_publisher == nullptr) {
      return false;
    }
    plain = plain_publisher->create_datawriter(plain_topic, kiv::fastdds::standard_writer_qos());
    return plain != nullptr;
  }

  // A matched reader of each topic (standard reader QoS).
  bool add_readers() {
    subscriber =
        participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    fdds::DomainParticipant* fast = static_cast<kiv::dds::ParticipantImpl*>(participant)->fastdds();
    plain_subscriber = fast->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    if (subscriber == nullptr || plain_subscriber == nullptr) {
      return false;
    }
    reader =
        subscriber->create_datareader(participant->lookup_topicdescription("TemperatureTopic"),
                                      DDS_DATAREADER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    plain_reader =
        plain_subscriber->create_datareader(plain_topic, kiv::fastdds::standard_reader_qos());
    if (reader == nullptr || plain_reader == nullptr) {
      return false;
    }
    return eventually([&] {
      DDS_PublicationMatchedStatus ours_status{};
      fdds::PublicationMatchedStatus plain_status;
      ours->get_publication_matched_status(ours_status);
      plain->get_publication_matched_status(plain_status);
      return ours_status.current_count > 0 && plain_status.current_count > 0;
    });
  }

  void close() {
    if (participant == nullptr) {
      return;
    }
    fdds::DomainParticipant* fast = static_cast<kiv::dds::ParticipantImpl*>(participant)->fastdds();
    if (plain_subscriber != nullptr) {
      plain_subscriber->delete_contained_entities();
      fast->delete_subscriber(plain_subscriber);
    }
    if (plain_publisher != nullptr) {
      plain_publisher->delete_contained_entities();
      fast->delete_publisher(plain_publisher);
    }
    if (plain_topic != nullptr) {
      fast->delete_topic(plain_topic);
    }
    participant->delete_contained_entities();
    DDSDomainParticipantFactory::get_instance()->delete_participant(participant);
    *this = Setup{};
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void LayerWrite(benchmark::State& state) {
  const TemperatureTopicStruct sample{7.3, 2.0};
  for (auto _ : state) {
    const DDS_ReturnCode_t rc = setup().ours->write(sample, DDS_HANDLE_NIL);
    if (rc != DDS_RETCODE_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
}

// Writes `count` samples, one per instance, through `write` with the clock
// stopped; the readers are in the process, so the samples are there when it
// returns.
template <typename Write>
bool write_batch(benchmark::State& state, int count, Write write) {
  state.PauseTiming();
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    TemperatureTopicStruct sample{7.3, static_cast<double>(i)};
    ok = write(sample);
  }
  state.ResumeTiming();
  return ok;
}

bool layer_write(const TemperatureTopicStruct& sample) {
  return setup().ours->write(sample, DDS_HANDLE_NIL) == DDS_RETCODE_OK;
}

bool plain_write(TemperatureTopicStruct& sample) { return setup().plain->write(&sample); }

// One take on loan of everything there is, which must be `expected` samples,
// and its return.
bool layer_take(int expected) {
  static TemperatureTopicStructDataReader* reader =
      TemperatureTopicStructDataReader::narrow(setup().reader);
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  if (reader->take(data, infos) != DDS_RETCODE_OK) {
    return false;
  }
  const bool whole = data.get_length() == expected;
  if (whole) {
    benchmark::DoNotOptimize(data[0].temperature);
  }
  return reader->return_loan(data, infos) == DDS_RETCODE_OK && whole;
}

// Takes what earlier benchmarks left in the layer's reader.
void layer_drain() {
  TemperatureTopicStructDataReader* reader =
      TemperatureTopicStructDataReader::narrow(setup().reader);
  for (;;) {
    TemperatureTopicStructSeq data;
    DDS_SampleInfoSeq infos;
    if (reader->take(data, infos) != DDS_RETCODE_OK) {
      return;
    }
    reader->return_loan(data, infos);
  }
}

FASTDDS_SEQUENCE(PlainSeq, TemperatureTopicStruct);

bool plain_take(int expected) {
  PlainSeq data;
  fdds::SampleInfoSeq infos;
  if (setup().plain_reader->take(data, infos) !=
      eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
    return false;
  }
  const bool whole = data.length() == expected;
  if (whole) {
    benchmark::DoNotOptimize(data[0].temperature);
  }
  return setup().plain_reader->return_loan(data, infos) ==
             eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK &&
         whole;
}

// Takes what earlier benchmarks left in the plain reader.
void plain_drain() {
  for (;;) {
    PlainSeq data;
    fdds::SampleInfoSeq infos;
    if (setup().plain_reader->take(data, infos) !=
        eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      return;
    }
    setup().plain_reader->return_loan(data, infos);
  }
}

// Take on loan of `kCount` samples written with the clock stopped (Fast DDS's
// default limit per read is 32, so one take returns them all on both sides).
template <int kCount>
void LayerTake(benchmark::State& state) {
  layer_drain();
  for (auto _ : state) {
    if (!write_batch(state, kCount, layer_write)) {
      state.SkipWithError("write failed");
      break;
    }
    if (!layer_take(kCount)) {
      state.SkipWithError("take failed");
      break;
    }
  }
}

template <int kCount>
void PlainFastDdsTake(benchmark::State& state) {
  plain_drain();
  for (auto _ : state) {
    if (!write_batch(state, kCount, plain_write)) {
      state.SkipWithError("write failed");
      break;
    }
    if (!plain_take(kCount)) {
      state.SkipWithError("take failed");
      break;
    }
  }
}

// Write of one sample of one instance and its take on loan, both timed.
void LayerWriteTake(benchmark::State& state) {
  const TemperatureTopicStruct sample{7.3, 2.0};
  layer_drain();
  for (auto _ : state) {
    if (!layer_write(sample) || !layer_take(1)) {
      state.SkipWithError("write or take failed");
      break;
    }
  }
}

void PlainFastDdsWriteTake(benchmark::State& state) {
  TemperatureTopicStruct sample{7.3, 2.0};
  plain_drain();
  for (auto _ : state) {
    if (!plain_write(sample) || !plain_take(1)) {
      state.SkipWithError("write or take failed");
      break;
    }
  }
}

void PlainFastDdsWrite(benchmark::State& state) {
  TemperatureTopicStruct sample{7.3, 2.0};
  for (auto _ : state) {
    if (!setup().plain->write(&sample)) {
      state.SkipWithError("write failed");
      break;
    }
  }
}

// --default-transports: each writer in a participant of its own, on the
// default transports, readers in other processes.
struct DefaultTransports {
  DDSDomainParticipant* participant = nullptr;
  fdds::DomainParticipant* plain_participant = nullptr;
  std::vector<std::unique_ptr<ChildProcess>> readers;

  bool open(Setup& s) {
    participant = DDSDomainParticipantFactory::get_instance()->create_participant(
        0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (participant == nullptr ||
        TemperatureTopicStructTypeSupport::register_type(participant) != DDS_RETCODE_OK) {
      return false;
    }
    DDSTopic* topic =
        participant->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                  DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    DDSPublisher* publisher =
        participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr || publisher == nullptr) return false;
    s.ours = dynamic_cast<TemperatureTopicStructDataWriter*>(publisher->create_datawriter(
        topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE));
    plain_participant = fdds::DomainParticipantFactory::get_instance()->create_participant(
        0, fdds::PARTICIPANT_QOS_DEFAULT);
    fdds::TypeSupport plain_type(new FastCdrTemperatureType);
    if (s.ours == nullptr || plain_participant == nullptr ||
        plain_type.register_type(plain_participant) !=
            eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      return false;
    }
    fdds::Topic* plain_topic = plain_participant->create_topic(
        "PlainTemperatureTopic", "PlainTemperatureTopicStruct", kiv::fastdds::standard_topic_qos());
    fdds::Publisher* plain_publisher =
        plain_participant->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    if (plain_topic == nullptr || plain_publisher == nullptr) return false;
    s.plain = plain_publisher->create_datawriter(plain_topic, kiv::fastdds::standard_writer_qos());
    return s.plain != nullptr;
  }

  // Reader processes up to `count`, each matched with both writers.
  bool readers_up_to(Setup& s, const char* self, int count) {
    while (static_cast<int>(readers.size()) < count) {
      readers.push_back(std::make_unique<ChildProcess>(self, std::vector<std::string>{"--reader"}));
      if (!readers.back()->started()) return false;
    }
    return eventually(
        [&] {
          DDS_PublicationMatchedStatus ours_status{};
          fdds::PublicationMatchedStatus plain_status;
          s.ours->get_publication_matched_status(ours_status);
          s.plain->get_publication_matched_status(plain_status);
          return ours_status.current_count == count && plain_status.current_count == count;
        },
        std::chrono::seconds(30));
  }

  void close() {
    readers.clear();
    if (plain_participant != nullptr) {
      plain_participant->delete_contained_entities();
      fdds::DomainParticipantFactory::get_instance()->delete_participant(plain_participant);
    }
    if (participant != nullptr) {
      participant->delete_contained_entities();
      DDSDomainParticipantFactory::get_instance()->delete_participant(participant);
    }
  }
};

// A reader process: a plain Fast DDS participant on the default transports
// with a reader of each topic, until it is killed.
int run_reader() {
  auto* factory = fdds::DomainParticipantFactory::get_instance();
  fdds::DomainParticipant* participant =
      factory->create_participant(0, fdds::PARTICIPANT_QOS_DEFAULT);
  if (participant == nullptr) return 1;
  fdds::TypeSupport layer_type(new FastCdrTemperatureType("TemperatureTopicStruct"));
  fdds::TypeSupport plain_type(new FastCdrTemperatureType);
  layer_type.register_type(participant);
  plain_type.register_type(participant);
  fdds::Subscriber* subscriber = participant->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
  for (const char* name : {"TemperatureTopic", "PlainTemperatureTopic"}) {
    fdds::Topic* topic = participant->create_topic(
        name, name[0] == 'P' ? "PlainTemperatureTopicStruct" : "TemperatureTopicStruct",
        kiv::fastdds::standard_topic_qos());
    if (topic == nullptr ||
        subscriber->create_datareader(topic, kiv::fastdds::standard_reader_qos()) == nullptr) {
      return 1;
    }
  }
  for (;;) pause();
}

int run_default_transports(int argc, char** argv) {
  bool denied = false;
  const std::string failed = kiv::test::enterPrivateNamespaces(denied);
  if (!failed.empty()) {
    std::fprintf(stderr, "private namespaces: %s\n", failed.c_str());
    return 2;
  }
  unsetenv("FASTRTPS_DEFAULT_PROFILES_FILE");
  RatioBench bench;
  if (!bench.start(argc, argv)) return 1;
  DefaultTransports d;
  if (!d.open(setup())) {
    std::fprintf(stderr, "could not create the writers\n");
    d.close();
    return 1;
  }
  for (int count : {1, 2, 5, 10}) {
    if (!d.readers_up_to(setup(), argv[0], count)) {
      std::fprintf(stderr, "%d reader processes did not match\n", count);
      break;
    }
    bench.add("default transports, " + std::to_string(count) +
                  " reader processes: write, layer / plain Fast DDS",
              "LayerWrite/" + std::to_string(count), LayerWrite,
              "PlainFastDdsWrite/" + std::to_string(count), PlainFastDdsWrite);
    bench.measure();
  }
  d.close();
  bench.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--reader") == 0) return run_reader();
  if (argc > 1 && std::strcmp(argv[1], "--default-transports") == 0) {
    argv[1] = argv[0];
    return run_default_transports(argc - 1, argv + 1);
  }
  if (getuid() == 0 && std::getenv("KIV_IN_PRIVATE_NET") == nullptr) {
    std::fprintf(stderr, "run this inside scripts/private-net.sh (it starts DDS participants)\n");
    return 2;
  }
  setenv("FASTRTPS_DEFAULT_PROFILES_FILE", KIV_LOOPBACK_PROFILE, 0);
  RatioBench bench;
  if (!bench.start(argc, argv)) return 1;
  if (!setup().open()) {
    std::fprintf(stderr, "could not create the writers\n");
    setup().close();
    return 1;
  }
  bench.add("no reader: write, layer / plain Fast DDS", "LayerWrite", LayerWrite,
            "PlainFastDdsWrite", PlainFastDdsWrite);
  bench.measure();
  if (setup().add_readers()) {
    bench.add("matched reader: write, layer / plain Fast DDS", "LayerWrite", LayerWrite,
              "PlainFastDdsWrite", PlainFastDdsWrite);
    bench.measure();
    bench.add("take on loan of 1 sample, layer / plain Fast DDS", "LayerTake1", LayerTake<1>,
              "PlainFastDdsTake1", PlainFastDdsTake<1>);
    bench.add("take on loan of 32 samples, layer / plain Fast DDS", "LayerTake32", LayerTake<32>,
              "PlainFastDdsTake32", PlainFastDdsTake<32>);
    bench.add("write+take on loan, one instance, layer / plain Fast DDS", "LayerWriteTake",
              LayerWriteTake, "PlainFastDdsWriteTake", PlainFastDdsWriteTake);
    bench.measure();
  } else {
    std::fprintf(stderr, "the readers did not match: no figures with a reader\n");
  }
  setup().close();
  bench.finish();
  return 0;
}
