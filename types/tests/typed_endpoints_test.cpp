// TemperatureTopicStruct over real Fast DDS in one process: registration
// through the type support, the typed writer and reader that the platform
// makes, instances keyed by the plug-in's key hash, and proof that the
// plug-in's own serialise, deserialise and key-hash entries did the work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "eventually.h"
#include "temperature_topic_struct_plugin_record.h"
#include "temperature_topic_struct_type_support.h"

namespace {

using kiv::test::eventually;

// Counts the calls of the plug-in's entries, then runs them.
struct Counted {
  // The counters are atomic because the platform may call the plug-in from its own threads. They
  // live as long as the process and are not reset between tests.
  static inline std::atomic<int> serialize{0};
  static inline std::atomic<int> deserialize{0};
  static inline std::atomic<int> key_hash{0};
  // The entries as they were before wrapping. It has to be filled before the counting functions
  // are installed, otherwise they would call themselves without end.
  static inline PRESTypePlugin original{};

  // Has the exact signature of the plug-in entry it replaces and passes every argument and the
  // result through unchanged, so counting does not alter what is sent. The two functions below
  // work the same way.
  static KivBool count_serialize(PRESTypePluginEndpointData e, const void* s, RTICdrStream* st,
                                 KivBool h, KivEncapsulationId id, KivBool b, void* q) {
    ++serialize;
    return original.serializeFnc(e, s, st, h, id, b, q);
  }
  static KivBool count_deserialize(PRESTypePluginEndpointData e, void** s, KivBool* d,
                                   RTICdrStream* st, KivBool h, KivBool b, void* q) {
    ++deserialize;
    return original.deserializeFnc(e, s, d, st, h, b, q);
  }
  static KivBool count_key_hash(PRESTypePluginEndpointData e, DDS_KeyHash_t* k, const void* s) {
    ++key_hash;
    return original.instanceToKeyHashFnc(e, k, s);
  }
};

class TypedEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = DDSDomainParticipantFactory::get_instance();
    participant_ =
        factory_->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
  }
  void TearDown() override {
    // A participant that still contains entities refuses to be deleted, so they go first. The call
    // also succeeds when a test has already emptied the participant.
    EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
    EXPECT_EQ(factory_->delete_participant(participant_), DDS_RETCODE_OK);
  }

  // The type as the programs register it, or with the plug-in's entries
  // wrapped in counters.
  void register_type(bool counted) {
    if (!counted) {
      ASSERT_EQ(TemperatureTopicStructTypeSupport::register_type(
                    participant_, TemperatureTopicStructTypeSupport::get_type_name()),
                DDS_RETCODE_OK);
      return;
    }
    PRESTypePlugin* plugin = TemperatureTopicStructPlugin_new();
    ASSERT_NE(plugin, nullptr);
    // Must come before the three assignments below, which overwrite the entries that are saved
    // here.
    Counted::original = *plugin;
    plugin->serializeFnc = Counted::count_serialize;
    plugin->deserializeFnc = Counted::count_deserialize;
    plugin->instanceToKeyHashFnc = Counted::count_key_hash;
    // The type support register_type also passes a non-null userData; this path bypasses it and so
    // has to supply the object itself. Registering with the flag true hands that object over,
    // which is why it is not deleted here.
    plugin->userData = new TemperatureTopicStructTypeSupport;
    ASSERT_EQ(
        participant_->register_type("TemperatureTopicStruct", plugin, nullptr, DDS_BOOLEAN_TRUE),
        DDS_RETCODE_OK);
    // The record goes away right after registering, yet the counters are still reached later, so
    // the registration must not depend on this record.
    TemperatureTopicStructPlugin_delete(plugin);
  }

  // Needs a registered type, since the topic is created by type name. Tests that must receive
  // every sample pass their own reader QoS.
  void create_endpoints(const DDS_DataReaderQos& reader_qos = DDS_DATAREADER_QOS_DEFAULT) {
    topic_ = participant_->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                        DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic_, nullptr);
    subscriber_ =
        participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    reader_ = TemperatureTopicStructDataReader::narrow(
        subscriber_->create_datareader(topic_, reader_qos, nullptr, DDS_STATUS_MASK_NONE));
    ASSERT_NE(reader_, nullptr);
    publisher_ =
        participant_->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    untyped_writer_ = publisher_->create_datawriter(topic_, DDS_DATAWRITER_QOS_DEFAULT, nullptr,
                                                    DDS_STATUS_MASK_NONE);
    // The cast finds the typed writer without using narrow, so the narrow test has an independent
    // pointer to compare with.
    writer_ = dynamic_cast<TemperatureTopicStructDataWriter*>(untyped_writer_);
    ASSERT_NE(writer_, nullptr);
    // With the default volatile durability, a sample written before writer and reader have matched
    // would not be delivered, so no test may write until this holds.
    ASSERT_TRUE(eventually([&] {
      DDS_PublicationMatchedStatus status{};
      writer_->get_publication_matched_status(status);
      return status.current_count > 0;
    }));
  }

  // Takes what arrives until `count` samples are there (or time is up).
  DDS_Long take_all(TemperatureTopicStructSeq& data, DDS_SampleInfoSeq& infos, DDS_Long count) {
    // Kept outside the lambda so that progress survives from one poll to the next. If time runs
    // out the caller gets the smaller number and has to compare it.
    DDS_Long got = 0;
    eventually([&] {
      TemperatureTopicStruct sample{};
      DDS_SampleInfo info{};
      // Drains all that has arrived in this poll but stops at count. Samples are copied one by
      // one, so there is no loan to return afterwards.
      while (got < count && reader_->take_next_sample(sample, info) == DDS_RETCODE_OK) {
        // Reserves room for count at once and moves the length up by one: with count 11 the first
        // sample gives length 1 and maximum 11. The info sequence is grown in step.
        data.ensure_length(got + 1, count);
        data[got] = sample;
        infos.maximum(count);
        infos.length(got + 1);
        infos[got] = info;
        ++got;
      }
      return got >= count;
    });
    return got;
  }

  // None of these is deleted singly: TearDown deletes the participant's contents and then the
  // participant, after which the pointers are stale.
  DDSDomainParticipantFactory* factory_ = nullptr;
  DDSDomainParticipant* participant_ = nullptr;
  DDSTopic* topic_ = nullptr;
  DDSPublisher* publisher_ = nullptr;
  DDSSubscriber* subscriber_ = nullptr;
  DDSDataWriter* untyped_writer_ = nullptr;
  TemperatureTopicStructDataWriter* writer_ = nullptr;
  TemperatureTopicStructDataReader* reader_ = nullptr;
};

TEST_F(TypedEndpoints, RegisteringTwiceKeepsTheFirstRegistrationWorking) {
  register_type(false);
  register_type(false);
  create_endpoints();
  // Endpoints and a write after the second call show that finding the name taken did not disturb
  // the type already registered.
  EXPECT_EQ(writer_->write(TemperatureTopicStruct{7.3, 2.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
}

TEST_F(TypedEndpoints, UnregisteringWaitsUntilNothingUsesTheType) {
  register_type(false);
  create_endpoints();
  EXPECT_EQ(TemperatureTopicStructTypeSupport::unregister_type(participant_),
            DDS_RETCODE_PRECONDITION_NOT_MET);
  // Removes topic, reader and writer, so the fixture's pointers to them must not be used from here
  // on.
  EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
  EXPECT_EQ(TemperatureTopicStructTypeSupport::unregister_type(participant_), DDS_RETCODE_OK);
  EXPECT_FALSE(participant_->is_type_registered("TemperatureTopicStruct"));
}

TEST_F(TypedEndpoints, WriterIsTypedAndNarrowsOnlyToItsOwnType) {
  register_type(false);
  create_endpoints();
  EXPECT_EQ(TemperatureTopicStructDataWriter::narrow(untyped_writer_), writer_);
  EXPECT_EQ(TemperatureTopicStructDataReader::narrow(reader_), reader_);

  // A writer of another type name (registered by a second type support
  // object under another name) is refused.
  ASSERT_EQ(TemperatureTopicStructTypeSupport::register_type(participant_, "OtherName"),
            DDS_RETCODE_OK);
  DDSTopic* other = participant_->create_topic("OtherTopic", "OtherName", DDS_TOPIC_QOS_DEFAULT,
                                               nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(other, nullptr);
  // Registered through the same type support class, so what sets this writer apart is its type
  // name, and that is what narrow must go by.
  DDSDataWriter* foreign = publisher_->create_datawriter(other, DDS_DATAWRITER_QOS_DEFAULT, nullptr,
                                                         DDS_STATUS_MASK_NONE);
  ASSERT_NE(foreign, nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(TemperatureTopicStructDataWriter::narrow(foreign), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "TDataWriter::narrow:ERROR: Bad parameter: wrong type writer\n");
}

TEST_F(TypedEndpoints, ReaderReceivesExactlyTheSampleThroughThePlugin) {
  register_type(true);
  create_endpoints();
  // Taken just before the write, since the counters are not reset; the later check then proves
  // that this write went through the wrapped entry.
  const int serialized = Counted::serialize;
  ASSERT_EQ(writer_->write(TemperatureTopicStruct{7.3, 2.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  ASSERT_EQ(take_all(data, infos, 1), 1);
  EXPECT_EQ(data[0].temperature, 7.3);
  EXPECT_EQ(data[0].timestamp, 2.0);
  EXPECT_TRUE(infos[0].valid_data);
  EXPECT_GT(Counted::serialize, serialized);
  EXPECT_GE(Counted::deserialize, 1);
  EXPECT_GE(Counted::key_hash, 1);
}

TEST_F(TypedEndpoints, TenWritesOfOneTimestampFormOneInstanceNamedByTheKeyHash) {
  register_type(false);
  DDS_DataReaderQos qos;
  // Ten samples share one key. The default history keeps only the latest per instance, so keep-all
  // is needed to find all of them, and reliable delivery so that none is lost.
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
  create_endpoints(qos);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(writer_->write(TemperatureTopicStruct{7.3, 2.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  }
  ASSERT_EQ(writer_->write(TemperatureTopicStruct{5.3, 1.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  ASSERT_EQ(take_all(data, infos, 11), 11);
  // The expected handle is the timestamp as a big-endian double, filled up with zeros to 16 bytes:
  // 2.0 starts with 0x40 and 1.0 with 0x3F 0xF0, all other bytes being 0.
  const DDS_Octet two[16] = {0x40};
  const DDS_Octet one[16] = {0x3F, 0xF0};
  int at_two = 0;
  int at_one = 0;
  for (DDS_Long i = 0; i < 11; ++i) {
    const DDS_Octet* expected = data[i].timestamp == 2.0 ? two : one;
    (data[i].timestamp == 2.0 ? at_two : at_one)++;
    EXPECT_EQ(std::memcmp(infos[i].instance_handle.value, expected, 16), 0) << i;
  }
  EXPECT_EQ(at_two, 10);
  EXPECT_EQ(at_one, 1);
  // The temperature differs from the 7.3 that was written, yet the instance is found: only the
  // timestamp is the key.
  const TemperatureTopicStruct key{0.0, 2.0};
  const DDS_InstanceHandle_t handle = reader_->lookup_instance(key);
  EXPECT_EQ(std::memcmp(handle.value, two, 16), 0);
  // Keys read back from handles, on both sides.
  TemperatureTopicStruct holder{9.9, 0.0};
  ASSERT_EQ(writer_->get_key_value(holder, infos[0].instance_handle), DDS_RETCODE_OK);
  EXPECT_EQ(holder.timestamp, data[0].timestamp);
  // Reset so that the 2.0 expected next must come from the reader and cannot be left over from the
  // writer's answer.
  holder.timestamp = 0.0;
  ASSERT_EQ(reader_->get_key_value(holder, handle), DDS_RETCODE_OK);
  EXPECT_EQ(holder.timestamp, 2.0);
  EXPECT_EQ(writer_->get_key_value(holder, DDS_HANDLE_NIL), DDS_RETCODE_BAD_PARAMETER);
  // The reader gives keys only for instances it knows: not for the handle
  // of a key it never received, nor for bytes that are no key's handle; the
  // holder then stays as it was.
  DDS_InstanceHandle_t unseen = handle;
  // Changes the key's first byte from 0x40 to 0x41, which gives a well-formed handle for a
  // timestamp that was not written.
  unseen.value[0] = 0x41;
  holder = TemperatureTopicStruct{9.9, 7.0};
  EXPECT_EQ(reader_->get_key_value(holder, unseen), DDS_RETCODE_BAD_PARAMETER);
  DDS_InstanceHandle_t garbage = handle;
  // The last byte lies in the zero filling behind the 8 key bytes, so no timestamp produces this
  // handle.
  garbage.value[15] = 0x5A;
  EXPECT_EQ(reader_->get_key_value(holder, garbage), DDS_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(holder.temperature, 9.9);
  EXPECT_EQ(holder.timestamp, 7.0);
  EXPECT_FALSE(reader_->lookup_instance(TemperatureTopicStruct{0.0, 3.0}).isValid);
  // The writer finds the instances it wrote, and neither knows a handle
  // it never wrote.
  const DDS_InstanceHandle_t written = writer_->lookup_instance(key);
  EXPECT_EQ(std::memcmp(written.value, two, 16), 0);
  EXPECT_FALSE(writer_->lookup_instance(TemperatureTopicStruct{0.0, 3.0}).isValid);
  EXPECT_EQ(writer_->get_key_value(holder, unseen), DDS_RETCODE_BAD_PARAMETER);
}

TEST_F(TypedEndpoints, TypedReaderLendsCopiesAndRefuses) {
  register_type(false);
  DDS_DataReaderQos qos;
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
  create_endpoints(qos);

  TemperatureTopicStructSeq lent;
  DDS_SampleInfoSeq lent_infos;
  EXPECT_EQ(reader_->take(lent, lent_infos), DDS_RETCODE_NO_DATA);
  EXPECT_EQ(lent.get_length(), 0);

  // The temperature is ten times the timestamp, so a later check can tell that both fields of a
  // sample belong together.
  for (double t : {1.0, 2.0, 3.0}) {
    ASSERT_EQ(writer_->write(TemperatureTopicStruct{t * 10, t}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  }
  // Uses read, so the samples stay in the reader for the take below. A loan of fewer than 3 is
  // returned before the next try, because a sequence still on loan is refused; the loan of 3 is
  // kept on purpose.
  ASSERT_TRUE(eventually([&] {
    if (reader_->read(lent, lent_infos) != DDS_RETCODE_OK) {
      return false;
    }
    if (lent.get_length() == 3) {
      return true;
    }
    reader_->return_loan(lent, lent_infos);
    return false;
  }));
  EXPECT_FALSE(lent.has_ownership());
  EXPECT_EQ(lent.get_maximum(), 3);
  EXPECT_EQ(lent_infos.length(), 3);

  // A loaned data sequence is refused and nothing is taken.
  TemperatureTopicStructSeq other;
  DDS_SampleInfoSeq other_infos;
  EXPECT_EQ(reader_->take(lent, other_infos), DDS_RETCODE_PRECONDITION_NOT_MET);
  ASSERT_EQ(reader_->return_loan(lent, lent_infos), DDS_RETCODE_OK);
  EXPECT_TRUE(lent.has_ownership());
  EXPECT_EQ(lent.get_length(), 0);
  EXPECT_EQ(lent.get_maximum(), 0);

  TemperatureTopicStructSeq owned(10);
  DDS_SampleInfoSeq owned_infos;
  // Takes the samples although they were read before, and finds all 3, so the refused take above
  // removed nothing. With its maximum of 10 the sequence receives copies and stays owned.
  ASSERT_EQ(reader_->take(owned, owned_infos), DDS_RETCODE_OK);
  EXPECT_TRUE(owned.has_ownership());
  EXPECT_EQ(owned.get_length(), 3);
  EXPECT_EQ(owned.get_maximum(), 10);
  double sum = 0;
  for (DDS_Long i = 0; i < 3; ++i) {
    EXPECT_EQ(owned[i].temperature, owned[i].timestamp * 10);
    sum += owned[i].timestamp;
  }
  // The sum 1 + 2 + 3 checks that each sample came once without relying on the order across
  // instances.
  EXPECT_EQ(sum, 6.0);

  // Next-sample calls: read leaves the sample (now read), take_next_sample
  // takes only samples not read before.
  ASSERT_EQ(writer_->write(TemperatureTopicStruct{7.3, 2.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  TemperatureTopicStruct sample{};
  DDS_SampleInfo info{};
  ASSERT_TRUE(
      eventually([&] { return reader_->read_next_sample(sample, info) == DDS_RETCODE_OK; }));
  EXPECT_EQ(sample.temperature, 7.3);
  // The info shows the state from before this call: the sample counts as read only from now on,
  // which is why take_next_sample then finds nothing.
  EXPECT_EQ(info.sample_state, DDS_NOT_READ_SAMPLE_STATE);
  EXPECT_EQ(reader_->take_next_sample(sample, info), DDS_RETCODE_NO_DATA);
  ASSERT_EQ(writer_->write(TemperatureTopicStruct{5.3, 1.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  ASSERT_TRUE(
      eventually([&] { return reader_->take_next_sample(sample, info) == DDS_RETCODE_OK; }));
  EXPECT_EQ(sample.temperature, 5.3);
  EXPECT_EQ(sample.timestamp, 1.0);
  // Plain take also returns samples already read, so it picks up the one left behind with
  // timestamp 2.0; the other was taken just above.
  ASSERT_EQ(reader_->take(owned, owned_infos), DDS_RETCODE_OK);
  ASSERT_EQ(owned.get_length(), 1);
  EXPECT_EQ(owned[0].timestamp, 2.0);
  EXPECT_EQ(reader_->take(owned, owned_infos), DDS_RETCODE_NO_DATA);
  EXPECT_EQ(owned.get_length(), 0);
}

}  // namespace
