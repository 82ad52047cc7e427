// Reads of samples from a Cyclone DDS writer (in a process of its own, on a
// plain loopback-only configuration):
// - every read form sees the writer's dispose, unregister (auto-dispose) and
//   write-dispose land on the instances the writer wrote, with no instance of
//   its own, and the write-dispose's value;
// - one read or take returns all that is available up to max_samples (loans
//   and copies), not a fixed per-read number;
// - a write-dispose keeps its value after the instance is written again, and
//   dispose values come only from the writer that sent them, whatever a
//   forger beside it sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "rtps_builder.h"
#include "temperature_topic_struct_type_support.h"

using namespace std::chrono_literals;

namespace {

// What a reader saw of one instance.
struct Seen {
  DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
  DDS_InstanceStateKind state = DDS_ALIVE_INSTANCE_STATE;
  std::vector<double> values;  // temperatures of the valid samples
};

bool same(const DDS_InstanceHandle_t& a, const DDS_InstanceHandle_t& b) {
  return a.isValid == b.isValid && std::memcmp(a.value, b.value, sizeof a.value) == 0;
}

std::string hex(const DDS_InstanceHandle_t& h) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : h.value) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Everything that a reader hands out through one read form, by handle.
using Instances = std::vector<Seen>;

void record(Instances& seen, const TemperatureTopicStruct& sample, const DDS_SampleInfo& info) {
  Seen* entry = nullptr;
  for (Seen& s : seen) {
    if (same(s.handle, info.instance_handle)) entry = &s;
  }
  if (entry == nullptr) {
    seen.push_back(Seen{info.instance_handle, info.instance_state, {}});
    entry = &seen.back();
  }
  entry->state = info.instance_state;
  if (info.valid_data) entry->values.push_back(sample.temperature);
}

void record_all(Instances& seen, TemperatureTopicStructSeq& data, DDS_SampleInfoSeq& infos) {
  for (DDS_Long i = 0; i < infos.length(); ++i) record(seen, data[i], infos[i]);
}

DDS_InstanceHandle_t handle_of(TemperatureTopicStructDataReader* reader, double key) {
  TemperatureTopicStruct holder{0.0, key};
  return reader->lookup_instance(holder);
}

// A read form: drains what the reader holds into `seen` (reads mark, takes
// remove, so each form runs once on a reader of its own).
struct ReadForm {
  const char* name;
  std::function<void(TemperatureTopicStructDataReader*, Instances&)> drain;
};

const ReadForm kForms[] = {
    {"read",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       TemperatureTopicStructSeq data;
       DDS_SampleInfoSeq infos;
       ASSERT_EQ(r->read(data, infos), DDS_RETCODE_OK);
       record_all(seen, data, infos);
       r->return_loan(data, infos);
     }},
    {"take",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       TemperatureTopicStructSeq data;
       DDS_SampleInfoSeq infos;
       ASSERT_EQ(r->take(data, infos), DDS_RETCODE_OK);
       record_all(seen, data, infos);
       r->return_loan(data, infos);
     }},
    {"read_w_condition",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       DDSReadCondition* condition = r->create_readcondition(
           DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
       TemperatureTopicStructSeq data(256);
       DDS_SampleInfoSeq infos;
       ASSERT_EQ(r->read_w_condition(data, infos, DDS_LENGTH_UNLIMITED, condition), DDS_RETCODE_OK);
       record_all(seen, data, infos);
       r->delete_readcondition(condition);
     }},
    {"take_w_condition",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       DDSReadCondition* condition = r->create_readcondition(
           DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
       TemperatureTopicStructSeq data(256);
       DDS_SampleInfoSeq infos;
       ASSERT_EQ(r->take_w_condition(data, infos, DDS_LENGTH_UNLIMITED, condition), DDS_RETCODE_OK);
       record_all(seen, data, infos);
       r->delete_readcondition(condition);
     }},
    {"read_instance",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       // Keys 0, 1, ... as long as the reader has their instances.
       for (int key = 0; handle_of(r, key).isValid; ++key) {
         TemperatureTopicStructSeq data;
         DDS_SampleInfoSeq infos;
         const DDS_InstanceHandle_t handle = handle_of(r, key);
         ASSERT_EQ(r->read_instance(data, infos, DDS_LENGTH_UNLIMITED, handle), DDS_RETCODE_OK);
         record_all(seen, data, infos);
         r->return_loan(data, infos);
       }
     }},
    {"take_instance",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       for (int key = 0; handle_of(r, key).isValid; ++key) {
         TemperatureTopicStructSeq data(16);
         DDS_SampleInfoSeq infos;
         const DDS_InstanceHandle_t handle = handle_of(r, key);
         ASSERT_EQ(r->take_instance(data, infos, DDS_LENGTH_UNLIMITED, handle), DDS_RETCODE_OK);
         record_all(seen, data, infos);
       }
     }},
    {"read_next_instance",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       DDS_InstanceHandle_t previous = DDS_HANDLE_NIL;
       for (;;) {
         TemperatureTopicStructSeq data;
         DDS_SampleInfoSeq infos;
         if (r->read_next_instance(data, infos, DDS_LENGTH_UNLIMITED, previous) != DDS_RETCODE_OK) {
           break;
         }
         record_all(seen, data, infos);
         previous = infos[0].instance_handle;
         r->return_loan(data, infos);
       }
     }},
    {"take_next_instance",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       DDS_InstanceHandle_t previous = DDS_HANDLE_NIL;
       for (;;) {
         TemperatureTopicStructSeq data(16);
         DDS_SampleInfoSeq infos;
         if (r->take_next_instance(data, infos, DDS_LENGTH_UNLIMITED, previous) != DDS_RETCODE_OK) {
           break;
         }
         record_all(seen, data, infos);
         previous = infos[0].instance_handle;
       }
     }},
    {"read_next_sample",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       TemperatureTopicStruct sample{};
       DDS_SampleInfo info{};
       while (r->read_next_sample(sample, info) == DDS_RETCODE_OK) record(seen, sample, info);
     }},
    {"take_next_sample",
     [](TemperatureTopicStructDataReader* r, Instances& seen) {
       TemperatureTopicStruct sample{};
       DDS_SampleInfo info{};
       while (r->take_next_sample(sample, info) == DDS_RETCODE_OK) record(seen, sample, info);
     }},
};

class CycloneReads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CYCLONEDDS_URI", "file://" KIV_CYCLONEDDS_CONFIG, 1);
    participant_ = DDSDomainParticipantFactory::get_instance()->create_participant(
        0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
    ASSERT_EQ(
        TemperatureTopicStructTypeSupport::register_type(participant_, "TemperatureTopicStruct"),
        DDS_RETCODE_OK);
    topic_ = participant_->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                        DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic_, nullptr);
    subscriber_ =
        participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(subscriber_, nullptr);
  }
  void TearDown() override {
    if (participant_ != nullptr) {
      EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
      EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->delete_participant(participant_),
                DDS_RETCODE_OK);
    }
  }

  // A reliable keep-all reader: the writer's samples all stay.
  TemperatureTopicStructDataReader* create_reader() {
    DDS_DataReaderQos qos;
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    return TemperatureTopicStructDataReader::narrow(
        subscriber_->create_datareader(topic_, qos, nullptr, DDS_STATUS_MASK_NONE));
  }

  // Waits until the writer's process prints `line` (its handshake).
  static void expect_line(ChildProcess& child, const std::string& line) {
    std::string got;
    while (child.readLine(got, 60s)) {
      if (got == line) return;
    }
    FAIL() << "the writer never printed " << line;
  }

  DDSDomainParticipant* participant_ = nullptr;
  DDSTopic* topic_ = nullptr;
  DDSSubscriber* subscriber_ = nullptr;
};

// The writer writes instances 0-3 (temperature key + 0.5), then disposes 1,
// unregisters 2 and write-disposes 3 with 99.5. Every read form sees exactly
// those four instances under the handles that lookup_instance gives, in the
// states the writer left them, with the write-dispose's value; the key read
// back from each handle is the instance's.
TEST_F(CycloneReads, DisposeUnregisterAndWriteDisposeLandOnTheirInstancesInEveryReadForm) {
  std::vector<TemperatureTopicStructDataReader*> readers;
  for (std::size_t i = 0; i < std::size(kForms); ++i) {
    readers.push_back(create_reader());
    ASSERT_NE(readers.back(), nullptr);
  }
  ChildProcess writer(KIV_CYCLONE_INSTANCE_WRITER_PATH, {std::to_string(readers.size()), "60"});
  ASSERT_TRUE(writer.started());
  expect_line(writer, "done");

  const DDS_InstanceStateKind expected_state[4] = {
      DDS_ALIVE_INSTANCE_STATE, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
      DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE};
  for (std::size_t f = 0; f < std::size(kForms); ++f) {
    SCOPED_TRACE(kForms[f].name);
    TemperatureTopicStructDataReader* reader = readers[f];
    // The instances as the reader names them before a take removes them.
    DDS_InstanceHandle_t handles[4];
    for (int k = 0; k < 4; ++k) {
      handles[k] = handle_of(reader, k);
      ASSERT_TRUE(handles[k].isValid) << k;
    }
    Instances seen;
    kForms[f].drain(reader, seen);
    for (const Seen& s : seen) {
      EXPECT_TRUE(std::any_of(std::begin(handles), std::end(handles),
                              [&](const DDS_InstanceHandle_t& h) { return same(h, s.handle); }))
          << "an instance of no key the writer wrote: " << hex(s.handle);
    }
    ASSERT_EQ(seen.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      const Seen* entry = nullptr;
      for (const Seen& s : seen) {
        if (same(s.handle, handles[k])) entry = &s;
      }
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->state, expected_state[k]);
      ASSERT_FALSE(entry->values.empty());
      EXPECT_EQ(entry->values.front(), k + 0.5);
      if (k == 3) {
        EXPECT_EQ(entry->values.back(), 99.5);
      }
      // The key comes back from the handle while the reader still holds
      // the instance (a take leaves a disposed one with nothing).
      TemperatureTopicStruct key{-1.0, -1.0};
      if (reader->lookup_instance(TemperatureTopicStruct{0.0, static_cast<double>(k)}).isValid) {
        EXPECT_EQ(reader->get_key_value(key, handles[k]), DDS_RETCODE_OK);
        EXPECT_EQ(key.timestamp, k);
      }
    }
  }
}

// 204 samples of as many instances are available; each read takes all of
// them, or max_samples, in one call, on a loan or into the caller's buffer.
TEST_F(CycloneReads, OneReadReturnsAllAvailableUpToMaxSamples) {
  constexpr DDS_Long kAvailable = 204;
  TemperatureTopicStructDataReader* reader = create_reader();
  ASSERT_NE(reader, nullptr);
  ChildProcess writer(KIV_CYCLONE_WRITER_PATH, {std::to_string(kAvailable), "60"});
  ASSERT_TRUE(writer.started());
  expect_line(writer, "acknowledged");

  struct Case {
    const char* name;
    bool take;
    bool loan;  // else into a buffer of 1000
    DDS_Long max_samples;
    DDS_Long expected;
  };
  // Reads leave the samples; the takes at the end share them out.
  const Case cases[] = {
      {"read, loan, unlimited", false, true, DDS_LENGTH_UNLIMITED, kAvailable},
      {"read, loan, 100", false, true, 100, 100},
      {"read, copy, unlimited", false, false, DDS_LENGTH_UNLIMITED, kAvailable},
      {"read, copy, 100", false, false, 100, 100},
      {"take, copy, 100", true, false, 100, 100},
      {"take, loan, unlimited", true, true, DDS_LENGTH_UNLIMITED, kAvailable - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemperatureTopicStructSeq data(c.loan ? 0 : 1000);
    DDS_SampleInfoSeq infos;
    const DDS_ReturnCode_t rc = c.take ? reader->take(data, infos, c.max_samples)
                                       : reader->read(data, infos, c.max_samples);
    ASSERT_EQ(rc, DDS_RETCODE_OK);
    EXPECT_EQ(data.get_length(), c.expected);
    EXPECT_EQ(infos.length(), c.expected);
    reader->return_loan(data, infos);
  }
}

// Raw RTPS datagrams to the domain's unicast ports of participants 0 to 3
// on the loopback, as a stranger on the network sends them.
class Forger {
 public:
  Forger() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Forger() {
    if (fd_ >= 0) close(fd_);
  }
  Forger(const Forger&) = delete;
  Forger& operator=(const Forger&) = delete;

  bool ok() const { return fd_ >= 0; }

  void send(const rtps_builder::Bytes& datagram) {
    for (std::uint16_t port = 7410; port < 7418; ++port) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
      sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr);
    }
  }

 private:
  int fd_;
};

// A sample's payload as the writer sends it: CDR little-endian, then the
// temperature and the timestamp (the key).
rtps_builder::Bytes sample_payload(double temperature, double timestamp) {
  rtps_builder::Bytes out{0x00, 0x01, 0x00, 0x00};
  for (double v : {temperature, timestamp}) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

// A write-dispose DATA of `writer` (entity id) to `reader` (entity id).
rtps_builder::Bytes write_dispose(std::uint32_t reader, std::uint32_t writer, std::int64_t sn,
                                  double temperature, double key) {
  using namespace rtps_builder;
  return data(reader, writer, sn, sample_payload(temperature, key),
              parameter(pid_status_info, {0, 0, 0, 1}) + sentinel());
}

// The writer writes keys 0 to 19 (k + 0.5), write-disposes each (k + 40.5)
// and writes it again (k + 80.5); then writes key 20 and disposes it without
// a value. Beside it a forger, with the writer's GUID (public in discovery),
// plants write-dispose values for every sequence number the writer will use,
// addressed to a reader nobody has or to another participant; and, once the
// writer is done, floods 300 write-disposes from writers nobody discovered
// and sends a value for the plain dispose's sequence number.
// Every read form sees each write-dispose with its value (valid data), no
// forged value anywhere, and the plain dispose without data.
TEST_F(CycloneReads, DisposeValuesFollowTheirSampleAndComeOnlyFromTheirWriter) {
  using namespace rtps_builder;
  constexpr int kKeys = 20;
  std::vector<TemperatureTopicStructDataReader*> readers;
  for (std::size_t i = 0; i < std::size(kForms); ++i) {
    readers.push_back(create_reader());
    ASSERT_NE(readers.back(), nullptr);
  }
  ChildProcess writer(KIV_CYCLONE_DISPOSE_WRITER_PATH,
                      {std::to_string(readers.size()), std::to_string(kKeys), "60"});
  ASSERT_TRUE(writer.started());
  expect_line(writer, "matched");

  // The writer's GUID, as discovery reported it. The writer says "matched"
  // once it has seen our readers; our side may record the match a little
  // later.
  DDS_InstanceHandleSeq matched;
  ASSERT_TRUE(kiv::test::eventually([&] {
    return readers[0]->get_matched_publications(matched) == DDS_RETCODE_OK && matched.length() == 1;
  }));
  DDS_PublicationBuiltinTopicData publication;
  ASSERT_EQ(readers[0]->get_matched_publication_data(publication, matched[0]), DDS_RETCODE_OK);
  std::uint8_t guid[16];
  for (int i = 0; i < 4; ++i) {
    const auto word = static_cast<std::uint32_t>(publication.key.value[i]);
    for (int b = 0; b < 4; ++b) guid[4 * i + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
  }
  GuidPrefix cyclone;
  std::copy(guid, guid + 12, cyclone.begin());
  const std::uint32_t entity = (std::uint32_t{guid[12]} << 24) | (std::uint32_t{guid[13]} << 16) |
                               (std::uint32_t{guid[14]} << 8) | guid[15];

  Forger forger;
  ASSERT_TRUE(forger.ok());
  const std::uint32_t nobodys_reader = 0x00ffff07;
  for (std::int64_t sn = 1; sn <= 3 * kKeys + 2; ++sn) {
    const double key = sn <= 3 * kKeys ? static_cast<double>((sn - 1) / 3) : kKeys;
    forger.send(header(cyclone) + write_dispose(nobodys_reader, entity, sn, 666.0, key));
    forger.send(header(cyclone) + info_dst(prefix(0x77)) +
                write_dispose(unknown_entity, entity, sn, 666.0, key));
  }
  writer.signal(SIGUSR1);
  expect_line(writer, "done");
  for (int i = 0; i < 300; ++i) {
    forger.send(header(prefix(static_cast<std::uint8_t>(0x90 + i % 64))) +
                write_dispose(unknown_entity, 0x00000102, 1 + i, 777.0, i % kKeys));
  }
  // A value for the plain dispose, after it, to the readers: Fast DDS drops
  // the copy, and the dispose stays without a value.
  forger.send(header(cyclone) + write_dispose(unknown_entity, entity, 3 * kKeys + 2, 555.0, kKeys));
  // Then one sample in the writer's name, after the flood on every port:
  // once each reader has it, the flood has been through the guard. Its
  // source time follows the writer's (the guard holds a writer's samples
  // to times in order).
  const auto later = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     1;
  forger.send(header(cyclone) + info_ts(static_cast<std::uint32_t>(later)) +
              data(unknown_entity, entity, 3 * kKeys + 3, sample_payload(1234.5, kKeys + 1)));
  for (TemperatureTopicStructDataReader* reader : readers) {
    ASSERT_TRUE(kiv::test::eventually([&] { return handle_of(reader, kKeys + 1).isValid; }));
  }

  for (std::size_t f = 0; f < std::size(kForms); ++f) {
    SCOPED_TRACE(kForms[f].name);
    // The instances as the reader names them before a take removes them.
    std::vector<DDS_InstanceHandle_t> handles;
    for (int k = 0; k <= kKeys + 1; ++k) {
      handles.push_back(handle_of(readers[f], k));
      ASSERT_TRUE(handles.back().isValid) << k;
    }
    Instances seen;
    kForms[f].drain(readers[f], seen);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kKeys + 2));
    for (int k = 0; k <= kKeys + 1; ++k) {
      SCOPED_TRACE(k);
      const Seen* entry = nullptr;
      for (const Seen& s : seen) {
        if (same(s.handle, handles[static_cast<std::size_t>(k)])) entry = &s;
      }
      ASSERT_NE(entry, nullptr);
      if (k < kKeys) {
        EXPECT_EQ(entry->values, (std::vector<double>{k + 0.5, k + 40.5, k + 80.5}));
        EXPECT_EQ(entry->state, DDS_ALIVE_INSTANCE_STATE);
      } else if (k == kKeys) {
        EXPECT_EQ(entry->values, std::vector<double>{k + 0.5});
        EXPECT_EQ(entry->state, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
      } else {
        EXPECT_EQ(entry->values, std::vector<double>{1234.5});
      }
    }
    for (const Seen& s : seen) {
      for (double v : s.values) {
        EXPECT_NE(v, 666.0);
        EXPECT_NE(v, 777.0);
        EXPECT_NE(v, 555.0);
      }
    }
  }
}

}  // namespace
