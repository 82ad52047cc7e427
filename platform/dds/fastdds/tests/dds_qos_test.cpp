// QoS, instances, matched endpoints and historical data on the entities over
// real Fast DDS; the foreign endpoints are in another process (qos_peer).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "child_process.h"
#include "dds_entities.h"
#include "dds_entities_impl.h"
#include "eventually.h"
#include "pair_plugin.h"

namespace kiv::dds {
namespace {

using test::Pair;
using test::PairTypeSupport;
using test::PairWriter;
using namespace std::chrono_literals;

using kiv::test::eventually;

// Builds the handle expected for an instance whose key is one double: the key's 8 bytes, most
// significant first, then the bytes DDS_HANDLE_NIL already holds. Key 2.0 has the bits
// 0x4000000000000000, so value[0] is 0x40 and value[1] to value[7] are 0; key 3.0 differs from it
// in value[1], which is 0x08.
DDS_InstanceHandle_t key_handle(double key) {
  DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
  std::uint64_t bits = 0;
  // Copies the bit pattern rather than casting the pointer, which would break the aliasing rules.
  std::memcpy(&bits, &key, 8);
  for (int i = 0; i < 8; ++i) {
    // Shifting the integer gives the same byte order on every host: i = 0 takes bits 56 to 63, i =
    // 7 takes bits 0 to 7.
    handle.value[i] = static_cast<DDS_Octet>(bits >> (56 - 8 * i));
  }
  // DDS_HANDLE_NIL is not valid, and the comparisons in the tests are against valid handles, so
  // the flag has to be set by hand.
  handle.isValid = DDS_BOOLEAN_TRUE;
  return handle;
}

bool same(const DDS_Duration_t& a, const DDS_Duration_t& b) {
  return a.sec == b.sec && a.nanosec == b.nanosec;
}

// A policy with the one partition `name`. With nullptr the name list stays empty, which DDS treats
// as the default partition.
DDS_PartitionQosPolicy partition(const char* name) {
  DDS_PartitionQosPolicy policy;
  if (name != nullptr) {
    policy.name.ensure_length(1);
    policy.name.set(0, name);
  }
  return policy;
}

// A participant with "Pair" registered and the topic "PairTopic".
class Qos : public ::testing::Test {
 protected:
  // A fatal assertion here ends SetUp and skips the test body, but gtest still runs TearDown; the
  // entities not reached by then stay null.
  void SetUp() override {
    factory_ = DDSDomainParticipantFactory::get_instance();
    ASSERT_NE(factory_, nullptr);
    DDS_DomainParticipantQos qos;
    // Four bytes, without the terminating NUL. The first one, 'o', tells this participant from the
    // peer's, whose user data begins with 'p'.
    qos.user_data.value.from_array(reinterpret_cast<const DDS_Octet*>("ours"), 4);
    participant_ = factory_->create_participant(0, qos, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
    const PRESTypePlugin record = test::pair_record(new PairTypeSupport);
    ASSERT_EQ(participant_->register_type("Pair", &record, nullptr, DDS_BOOLEAN_TRUE),
              DDS_RETCODE_OK);
    topic_ = participant_->create_topic("PairTopic", "Pair", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                        DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic_, nullptr);
  }

  // Runs after a failed SetUp too, hence the null check.
  void TearDown() override {
    if (participant_ != nullptr) {
      // The tests do not delete the publishers, subscribers, writers and readers they make. This
      // call removes them and the topic first, because DDS refuses to delete a participant that
      // still contains entities.
      EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
      EXPECT_EQ(factory_->delete_participant(participant_), DDS_RETCODE_OK);
    }
  }

  // Every call makes a publisher of its own, so two writers of one test can differ in publisher
  // policies such as the partition. Null means that the publisher or the writer was refused; tests
  // of refused QoS rely on that, and the others have to check for it.
  PairWriter* make_writer(const DDS_DataWriterQos& qos = DDS_DATAWRITER_QOS_DEFAULT,
                          const DDS_PublisherQos& pqos = DDS_PUBLISHER_QOS_DEFAULT) {
    DDSPublisher* publisher = participant_->create_publisher(pqos, nullptr, DDS_STATUS_MASK_NONE);
    if (publisher == nullptr) {
      return nullptr;
    }
    // A null result of create_datawriter passes through the cast as null.
    return dynamic_cast<PairWriter*>(
        publisher->create_datawriter(topic_, qos, nullptr, DDS_STATUS_MASK_NONE));
  }

  // The reader's counterpart of make_writer: a new subscriber each time, and null when either
  // creation is refused.
  DDSDataReader* make_reader(const DDS_DataReaderQos& qos = DDS_DATAREADER_QOS_DEFAULT,
                             const DDS_SubscriberQos& sqos = DDS_SUBSCRIBER_QOS_DEFAULT) {
    DDSSubscriber* subscriber =
        participant_->create_subscriber(sqos, nullptr, DDS_STATUS_MASK_NONE);
    if (subscriber == nullptr) {
      return nullptr;
    }
    return subscriber->create_datareader(topic_, qos, nullptr, DDS_STATUS_MASK_NONE);
  }

  // The number of readers matched now, not the running total. The status starts zeroed, so a call
  // that fills in nothing counts as 0. Matching happens in the background, so callers that expect
  // a match poll this with eventually().
  static DDS_Long matched_count(DDSDataWriter* writer) {
    DDS_PublicationMatchedStatus status{};
    writer->get_publication_matched_status(status);
    return status.current_count;
  }

  DDSDomainParticipantFactory* factory_ = nullptr;
  DDSDomainParticipant* participant_ = nullptr;
  DDSTopic* topic_ = nullptr;
};

// A peer process, started and ready.
struct Peer {
  // Both strings go to the peer as its command line. The tests whose own publishers stay in the
  // default partition pass "-" as the partition.
  Peer(const char* reliability, const char* partition)
      : process(KIV_QOS_PEER_PATH, {reliability, partition}) {}
  // Waits for the line `wanted` among the peer's reports.
  bool saw(const std::string& wanted) {
    std::string line;
    // Lines read on the way to `wanted` are thrown away, so calls must ask for reports in the
    // order the peer prints them: asking for "ready" after a later line would not find it. The 30
    // s limit applies to each line, not to the whole wait, and a failed read ends the search with
    // false.
    while (process.readLine(line, 30s)) {
      if (line == wanted) {
        return true;
      }
    }
    return false;
  }
  ChildProcess process;
};

// Policies round-trip through Fast DDS's records: what get_qos gives is
// what creation asked for, and the Fast DDS writer carries it.
TEST_F(Qos, WriterPoliciesRoundTripThroughFastDds) {
  // The values are chosen away from the defaults, so a policy lost on the way shows up as a
  // difference. The plain writer at the end of the test covers the defaults.
  DDS_DataWriterQos qos;
  qos.deadline.period = {2, 500};
  qos.latency_budget.duration = {0, 7000};
  qos.liveliness = {DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS, {5, 0}};
  qos.lifespan.duration = {60, 0};
  qos.ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
  qos.ownership_strength.value = 9;
  qos.history = {DDS_KEEP_LAST_HISTORY_QOS, 4};
  // In order: max_samples, max_instances, max_samples_per_instance. The values must agree with
  // each other and with the history or creation is refused: depth 4 is within the 20 per instance,
  // and 20 is within the 200 in all.
  qos.resource_limits = {200, 10, 20};
  qos.transport_priority.value = 3;
  qos.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
  qos.user_data.value.from_array(reinterpret_cast<const DDS_Octet*>("abc"), 3);
  qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
  PairWriter* writer = make_writer(qos);
  ASSERT_NE(writer, nullptr);

  DDS_DataWriterQos got;
  ASSERT_EQ(writer->get_qos(got), DDS_RETCODE_OK);
  EXPECT_TRUE(same(got.deadline.period, qos.deadline.period));
  EXPECT_TRUE(same(got.latency_budget.duration, qos.latency_budget.duration));
  EXPECT_EQ(got.liveliness.kind, DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS);
  EXPECT_TRUE(same(got.liveliness.lease_duration, qos.liveliness.lease_duration));
  EXPECT_TRUE(same(got.lifespan.duration, qos.lifespan.duration));
  EXPECT_EQ(got.ownership.kind, DDS_EXCLUSIVE_OWNERSHIP_QOS);
  EXPECT_EQ(got.ownership_strength.value, 9);
  EXPECT_EQ(got.history.depth, 4);
  EXPECT_EQ(got.resource_limits.max_samples, 200);
  EXPECT_EQ(got.resource_limits.max_instances, 10);
  EXPECT_EQ(got.resource_limits.max_samples_per_instance, 20);
  EXPECT_EQ(got.transport_priority.value, 3);
  EXPECT_FALSE(got.writer_data_lifecycle.autodispose_unregistered_instances);
  EXPECT_TRUE(got.user_data.value == qos.user_data.value);
  EXPECT_EQ(got.durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
  // Not set above, so this shows that a policy left alone keeps its default next to changed ones.
  EXPECT_TRUE(same(got.reliability.max_blocking_time, DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT));

  // Reaches through the implementation object to the Fast DDS writer's own QoS. Values that were
  // only stored on our side and handed back by get_qos would pass the checks above but fail here.
  const auto& fast = static_cast<WriterImpl*>(writer->get_implI())->fastdds()->get_qos();
  EXPECT_EQ(fast.ownership_strength().value, 9u);
  EXPECT_EQ(fast.liveliness().kind, eprosima::fastdds::dds::MANUAL_BY_TOPIC_LIVELINESS_QOS);
  // Manual liveliness is asserted through Fast DDS.
  EXPECT_EQ(writer->assert_liveliness(), DDS_RETCODE_OK);

  // The standard defaults come back unchanged, unlimited limits included.
  PairWriter* plain = make_writer();
  ASSERT_NE(plain, nullptr);
  // `got` still holds the first writer's values, such as max_samples 200 and depth 4, so the
  // checks below also need get_qos to overwrite what it is given.
  ASSERT_EQ(plain->get_qos(got), DDS_RETCODE_OK);
  EXPECT_EQ(got.resource_limits.max_samples, DDS_LENGTH_UNLIMITED);
  EXPECT_TRUE(same(got.deadline.period, DDS_DURATION_INFINITE));
  EXPECT_EQ(got.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
  EXPECT_EQ(got.history.depth, 1);
}

TEST_F(Qos, ParticipantPublisherAndSubscriberCarryTheirPolicies) {
  DDS_DomainParticipantQos pq;
  ASSERT_EQ(participant_->get_qos(pq), DDS_RETCODE_OK);
  // The user data that SetUp gave at creation.
  ASSERT_EQ(pq.user_data.value.length(), 4);
  EXPECT_EQ(pq.user_data.value[0], 'o');
  // Going from four bytes to one tells replacing from appending: the length read back must be 1,
  // not 5.
  pq.user_data.value.from_array(reinterpret_cast<const DDS_Octet*>("x"), 1);
  EXPECT_EQ(participant_->set_qos(pq), DDS_RETCODE_OK);
  ASSERT_EQ(participant_->get_qos(pq), DDS_RETCODE_OK);
  EXPECT_EQ(pq.user_data.value.length(), 1);

  DDS_PublisherQos qos;
  qos.partition = partition("A");
  DDSPublisher* publisher = participant_->create_publisher(qos, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(publisher, nullptr);
  DDS_PublisherQos got;
  ASSERT_EQ(publisher->get_qos(got), DDS_RETCODE_OK);
  ASSERT_EQ(got.partition.name.length(), 1);
  EXPECT_STREQ(got.partition.name.get(0), "A");

  DDS_SubscriberQos sq;
  sq.group_data.value.from_array(reinterpret_cast<const DDS_Octet*>("g"), 1);
  DDSSubscriber* subscriber = participant_->create_subscriber(sq, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(subscriber, nullptr);
  DDS_SubscriberQos sgot;
  ASSERT_EQ(subscriber->get_qos(sgot), DDS_RETCODE_OK);
  EXPECT_TRUE(sgot.group_data.value == sq.group_data.value);
}

// set_qos on enabled entities: one row per change, with the code it gets;
// a refused change leaves the QoS as it was.
TEST_F(Qos, SetQosTakesMutableAndRefusesTheRest) {
  PairWriter* writer = make_writer();
  ASSERT_NE(writer, nullptr);
  // The changes are plain function pointers, which works because none of the lambdas captures
  // anything.
  struct Row {
    const char* what;
    void (*change)(DDS_DataWriterQos&);
    DDS_ReturnCode_t expected;
  };
  // The rows share one writer, and an accepted change stays in force for the rows after it: from
  // the third row on, for example, the ownership strength remains 4. A row inserted here must
  // therefore hold for the QoS its predecessors leave behind.
  const Row rows[] = {
      {"deadline",
       [](DDS_DataWriterQos& q) {
         q.deadline.period = {1, 0};
       },
       DDS_RETCODE_OK},
      {"lifespan",
       [](DDS_DataWriterQos& q) {
         q.lifespan.duration = {9, 0};
       },
       DDS_RETCODE_OK},
      {"ownership strength", [](DDS_DataWriterQos& q) { q.ownership_strength.value = 4; },
       DDS_RETCODE_OK},
      {"user data",
       [](DDS_DataWriterQos& q) {
         q.user_data.value.from_array(reinterpret_cast<const DDS_Octet*>("u"), 1);
       },
       DDS_RETCODE_OK},
      {"reliability",
       [](DDS_DataWriterQos& q) { q.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS; },
       DDS_RETCODE_IMMUTABLE_POLICY},
      {"durability",
       [](DDS_DataWriterQos& q) { q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS; },
       DDS_RETCODE_IMMUTABLE_POLICY},
      {"history", [](DDS_DataWriterQos& q) { q.history.depth = 5; }, DDS_RETCODE_IMMUTABLE_POLICY},
      {"ownership", [](DDS_DataWriterQos& q) { q.ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS; },
       DDS_RETCODE_IMMUTABLE_POLICY},
      {"depth above max per instance",
       [](DDS_DataWriterQos& q) {
         // Depth 5 against 2 per instance. The history row above gets IMMUTABLE_POLICY for the
         // same depth, so a QoS that contradicts itself is reported as such before immutability is
         // considered. The rows with depth 0 and with unsupported kinds likewise get their own
         // codes although they touch immutable policies.
         q.history.depth = 5;
         q.resource_limits.max_samples_per_instance = 2;
       },
       DDS_RETCODE_INCONSISTENT_POLICY},
      {"max samples below max per instance",
       [](DDS_DataWriterQos& q) {
         // The depth is still 1 here, within the 3 per instance, so the only contradiction is 2
         // samples in all against 3 per instance.
         q.resource_limits.max_samples = 2;
         q.resource_limits.max_samples_per_instance = 3;
       },
       DDS_RETCODE_INCONSISTENT_POLICY},
      {"depth 0", [](DDS_DataWriterQos& q) { q.history.depth = 0; }, DDS_RETCODE_BAD_PARAMETER},
      {"persistent",
       [](DDS_DataWriterQos& q) { q.durability.kind = DDS_PERSISTENT_DURABILITY_QOS; },
       DDS_RETCODE_UNSUPPORTED},
      {"by source timestamp",
       [](DDS_DataWriterQos& q) {
         q.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
       },
       DDS_RETCODE_UNSUPPORTED},
  };
  for (const Row& row : rows) {
    DDS_DataWriterQos before;
    ASSERT_EQ(writer->get_qos(before), DDS_RETCODE_OK);
    // Starting from the current QoS makes the row's change the only difference, so the return code
    // can be put down to it.
    DDS_DataWriterQos wanted = before;
    row.change(wanted);
    EXPECT_EQ(writer->set_qos(wanted), row.expected) << row.what;
    DDS_DataWriterQos after;
    ASSERT_EQ(writer->get_qos(after), DDS_RETCODE_OK);
    // An accepted change must read back as asked, a refused one as the QoS read before the call.
    const DDS_DataWriterQos& expected = row.expected == DDS_RETCODE_OK ? wanted : before;
    EXPECT_TRUE(same(after.deadline.period, expected.deadline.period)) << row.what;
    EXPECT_EQ(after.reliability.kind, expected.reliability.kind) << row.what;
    EXPECT_EQ(after.history.depth, expected.history.depth) << row.what;
    EXPECT_EQ(after.ownership_strength.value, expected.ownership_strength.value) << row.what;
    EXPECT_TRUE(after.user_data.value == expected.user_data.value) << row.what;
  }

  // Reader: the deadline may not be shorter than the time-based filter.
  DDSDataReader* reader = make_reader();
  ASSERT_NE(reader, nullptr);
  DDS_DataReaderQos rq;
  ASSERT_EQ(reader->get_qos(rq), DDS_RETCODE_OK);
  // Accepted because the reader's default deadline is infinite, which is longer than any filter.
  rq.time_based_filter.minimum_separation = {1, 0};
  EXPECT_EQ(reader->set_qos(rq), DDS_RETCODE_OK);
  // Half a second is below the 1 s separation that rq still carries, so the deadline would be
  // missed by the filter's own doing. The 2 s that follow are above it and pass.
  rq.deadline.period = {0, 500000000};
  EXPECT_EQ(reader->set_qos(rq), DDS_RETCODE_INCONSISTENT_POLICY);
  rq.deadline.period = {2, 0};
  EXPECT_EQ(reader->set_qos(rq), DDS_RETCODE_OK);

  // Topic: topic data changes, reliability does not.
  DDS_TopicQos tq;
  ASSERT_EQ(topic_->get_qos(tq), DDS_RETCODE_OK);
  tq.topic_data.value.from_array(reinterpret_cast<const DDS_Octet*>("t"), 1);
  EXPECT_EQ(topic_->set_qos(tq), DDS_RETCODE_OK);
  // The topic data in tq is already in force, so reliability is the one policy that differs now.
  tq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  EXPECT_EQ(topic_->set_qos(tq), DDS_RETCODE_IMMUTABLE_POLICY);

  // Publisher: partitions change, presentation does not, coherent access
  // is not there.
  DDSPublisher* publisher = writer->get_publisher();
  DDS_PublisherQos pq;
  ASSERT_EQ(publisher->get_qos(pq), DDS_RETCODE_OK);
  pq.partition = partition("B");
  EXPECT_EQ(publisher->set_qos(pq), DDS_RETCODE_OK);
  pq.presentation.access_scope = DDS_TOPIC_PRESENTATION_QOS;
  EXPECT_EQ(publisher->set_qos(pq), DDS_RETCODE_IMMUTABLE_POLICY);
  // Puts the scope back to the value in force, so that coherent access is the only change left.
  // With the scope still altered, the call could be refused for that instead.
  pq.presentation.access_scope = DDS_INSTANCE_PRESENTATION_QOS;
  pq.presentation.coherent_access = DDS_BOOLEAN_TRUE;
  EXPECT_EQ(publisher->set_qos(pq), DDS_RETCODE_UNSUPPORTED);
}

// A writer that is not enabled yet takes changes to immutable policies.
TEST_F(Qos, DisabledWriterTakesImmutableChanges) {
  // The writer's publisher does not enable what it creates, so make_writer returns a writer that
  // is still disabled.
  DDS_PublisherQos pq;
  pq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
  PairWriter* writer = make_writer(DDS_DATAWRITER_QOS_DEFAULT, pq);
  ASSERT_NE(writer, nullptr);
  DDS_DataWriterQos qos;
  ASSERT_EQ(writer->get_qos(qos), DDS_RETCODE_OK);
  qos.history.depth = 3;
  EXPECT_EQ(writer->set_qos(qos), DDS_RETCODE_OK);
  EXPECT_EQ(writer->enable(), DDS_RETCODE_OK);
  // The same kind of change as the one accepted above, from depth 3 to 4; only the enable() in
  // between makes it immutable.
  qos.history.depth = 4;
  EXPECT_EQ(writer->set_qos(qos), DDS_RETCODE_IMMUTABLE_POLICY);
}

// Creation has no return code, so a refusal shows only as a null entity. set_qos gives codes for
// the same kinds of QoS, such as UNSUPPORTED for persistent durability.
TEST_F(Qos, CreationRefusesWhatFastDdsCannotCarryOut) {
  DDS_DataWriterQos persistent;
  persistent.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
  EXPECT_EQ(make_writer(persistent), nullptr);
  DDS_DataWriterQos transient;
  transient.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
  EXPECT_EQ(make_writer(transient), nullptr);
  DDS_DataReaderQos inconsistent;
  // Three samples of history per instance do not fit into a limit of two.
  inconsistent.history.depth = 3;
  inconsistent.resource_limits.max_samples_per_instance = 2;
  EXPECT_EQ(make_reader(inconsistent), nullptr);
  DDS_SubscriberQos ordered;
  ordered.presentation.ordered_access = DDS_BOOLEAN_TRUE;
  // Asked of the participant directly: a null from make_reader would not tell whether the
  // subscriber or the reader was refused.
  EXPECT_EQ(participant_->create_subscriber(ordered, nullptr, DDS_STATUS_MASK_NONE), nullptr);
}

// A deadline set on an enabled writer counts the periods it then misses.
TEST_F(Qos, OfferedDeadlineMissedIsCounted) {
  PairWriter* writer = make_writer();
  ASSERT_NE(writer, nullptr);
  DDS_DataWriterQos qos;
  ASSERT_EQ(writer->get_qos(qos), DDS_RETCODE_OK);
  // 50 ms, short enough for the two misses awaited below to come after roughly 100 ms.
  qos.deadline.period = {0, 50000000};
  ASSERT_EQ(writer->set_qos(qos), DDS_RETCODE_OK);
  // The deadline is tracked per instance, so there must be one before anything can be missed. This
  // single write creates it, and with no further write each following period is a miss.
  ASSERT_EQ(writer->write(Pair{1.0, 2.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  DDS_OfferedDeadlineMissedStatus status{};
  EXPECT_TRUE(eventually([&] {
    // Reading a status resets its change counters but not total_count, so polling loses no misses.
    writer->get_offered_deadline_missed_status(status);
    return status.total_count >= 2;
  }));
  // The second member of Pair is the key, so Pair{1.0, 2.0} belongs to the instance of key 2.0.
  const DDS_InstanceHandle_t instance = key_handle(2.0);
  EXPECT_TRUE(DDS_InstanceHandle_equals(&status.last_instance_handle, &instance));
}

// Three keys take three paths: 2.0 becomes known by being written, 3.0 by being registered without
// a write, and 4.0 is never given to the writer except in lookups.
TEST_F(Qos, WriterLooksUpWrittenAndRegisteredInstancesOnly) {
  PairWriter* writer = make_writer();
  ASSERT_NE(writer, nullptr);
  const Pair written{7.0, 2.0};
  const Pair registered{0.0, 3.0};
  const Pair unknown{0.0, 4.0};
  // The same sample is found once it has been written, so the handle comes from what the writer
  // knows and is not merely computed from the key.
  EXPECT_FALSE(writer->lookup_instance_untypedI(&written).isValid);
  // Writing with a nil handle registers the instance implicitly.
  ASSERT_EQ(writer->write(written, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  const DDS_InstanceHandle_t handle = writer->register_instance_untypedI(&registered);
  ASSERT_TRUE(handle.isValid);

  const DDS_InstanceHandle_t expected_written = key_handle(2.0);
  DDS_InstanceHandle_t found = writer->lookup_instance_untypedI(&written);
  EXPECT_TRUE(DDS_InstanceHandle_equals(&found, &expected_written));
  found = writer->lookup_instance_untypedI(&registered);
  EXPECT_TRUE(DDS_InstanceHandle_equals(&found, &handle));
  // Looking an instance up must not register it.
  EXPECT_FALSE(writer->lookup_instance_untypedI(&unknown).isValid);

  // The test plug-in has no key deserialiser: a known handle gets that far
  // (the typed writer's tests read the key back), an unknown one does not.
  Pair key{-1.0, -1.0};
  EXPECT_EQ(writer->get_key_value_untypedI(&key, handle), DDS_RETCODE_UNSUPPORTED);
  // A well-formed handle marked valid, but of a key this writer has not seen; the nil handle below
  // fails with the same code.
  EXPECT_EQ(writer->get_key_value_untypedI(&key, key_handle(4.0)), DDS_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(writer->get_key_value_untypedI(&key, DDS_HANDLE_NIL), DDS_RETCODE_BAD_PARAMETER);
}

TEST_F(Qos, HistoricalDataIsThereAtOnceForVolatileReadersOnly) {
  DDSDataReader* reader = make_reader();
  ASSERT_NE(reader, nullptr);
  // A default reader is volatile and has no history to wait for, so the call must succeed even
  // with a zero timeout.
  EXPECT_EQ(reader->wait_for_historical_data({0, 0}), DDS_RETCODE_OK);
  DDS_DataReaderQos durable;
  durable.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  durable.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
  DDSDataReader* durable_reader = make_reader(durable);
  ASSERT_NE(durable_reader, nullptr);
  // The reader itself is created; only the wait is refused. The code is UNSUPPORTED rather than a
  // timeout, so a caller can tell it from history that is late.
  EXPECT_EQ(durable_reader->wait_for_historical_data({1, 0}), DDS_RETCODE_UNSUPPORTED);
}

// Our BEST_EFFORT writer offers less than the peer's RELIABLE reader
// requests: both sides count the reliability policy.
TEST_F(Qos, IncompatibleQosRaisesBothSides) {
  DDS_DataWriterQos qos;
  qos.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
  PairWriter* writer = make_writer(qos);
  ASSERT_NE(writer, nullptr);
  Peer peer("reliable", "-");
  ASSERT_TRUE(peer.saw("ready"));
  // The peer's reader reports its side of the mismatch; the status polled below is ours.
  EXPECT_TRUE(peer.saw("incompatible 1"));
  DDS_OfferedIncompatibleQosStatus status{};
  EXPECT_TRUE(eventually([&] {
    writer->get_offered_incompatible_qos_status(status);
    return status.total_count >= 1;
  }));
  EXPECT_EQ(status.last_policy_id, DDS_RELIABILITY_QOS_POLICY_ID);
  // An endpoint with incompatible QoS is discovered but not matched. The check comes after both
  // sides have reported the mismatch, since before discovery the count would be 0 anyway.
  EXPECT_EQ(matched_count(writer), 0);
}

// Publishers match the peer's reader only in a common partition. The
// writer in the peer's partition is the handshake: once it has matched,
// discovery has also seen the other one. The peer's reader also matches the
// peer's own writer, so its count reaches 2, and its first report may
// already say so when its main thread runs late.
TEST_F(Qos, PartitionsDecideMatching) {
  DDS_PublisherQos in_a;
  in_a.partition = partition("A");
  DDS_PublisherQos in_b;
  in_b.partition = partition("B");
  // Partition is a publisher policy, so this needs the separate publisher that make_writer creates
  // for each writer. Otherwise the two writers are alike, and the partition alone decides the
  // outcome.
  PairWriter* a_writer = make_writer(DDS_DATAWRITER_QOS_DEFAULT, in_a);
  PairWriter* b_writer = make_writer(DDS_DATAWRITER_QOS_DEFAULT, in_b);
  ASSERT_NE(a_writer, nullptr);
  ASSERT_NE(b_writer, nullptr);
  Peer peer("reliable", "B");
  ASSERT_TRUE(peer.saw("ready"));
  EXPECT_TRUE(eventually([&] { return matched_count(b_writer) == 1; }));
  EXPECT_TRUE(peer.saw("matched 2"));
  EXPECT_EQ(matched_count(a_writer), 0);
}

// The matched-endpoint queries answer from discovery: handles, topic, type,
// QoS and the participant's key and user data.
TEST_F(Qos, MatchedEndpointsComeFromDiscovery) {
  PairWriter* writer = make_writer();
  DDS_DataReaderQos rq;
  // Set explicitly because the query for our own reader further down expects to find RELIABLE.
  rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  DDSDataReader* reader = make_reader(rq);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  Peer peer("reliable", "-");
  ASSERT_TRUE(peer.saw("ready"));
  // Our writer matches the peer's reader and our own reader.
  ASSERT_TRUE(eventually([&] { return matched_count(writer) == 2; }));

  DDS_InstanceHandleSeq subscriptions;
  ASSERT_EQ(writer->get_matched_subscriptions(subscriptions), DDS_RETCODE_OK);
  ASSERT_EQ(subscriptions.length(), 2);
  const DDS_InstanceHandle_t own_reader = reader->get_instance_handle();
  // The order of the matched handles is not relied on: the peer's reader is the one that is not
  // ours. The index stays -1 if neither differs, and the assertion after the loop stops the test
  // before it is used.
  int foreign = -1;
  for (DDS_Long i = 0; i < 2; ++i) {
    if (!DDS_InstanceHandle_equals(&subscriptions[i], &own_reader)) {
      foreign = static_cast<int>(i);
    }
  }
  ASSERT_GE(foreign, 0);
  const DDS_InstanceHandle_t peer_reader = subscriptions[foreign];
  DDS_SubscriptionBuiltinTopicData sub;
  ASSERT_EQ(writer->get_matched_subscription_data(sub, peer_reader), DDS_RETCODE_OK);
  EXPECT_EQ(sub.topic_name, "PairTopic");
  EXPECT_EQ(sub.type_name, "Pair");
  EXPECT_EQ(sub.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
  DDS_ParticipantBuiltinTopicData part;
  ASSERT_EQ(writer->get_matched_subscription_participant_data(part, peer_reader), DDS_RETCODE_OK);
  // Ties the two answers together: the participant found through the reader's handle is the one
  // the reader's own data names.
  EXPECT_EQ(std::memcmp(part.key.value, sub.participant_key.value, sizeof part.key.value), 0);
  ASSERT_EQ(part.user_data.value.length(), 4);
  // Our participant's user data is also four bytes long but starts with 'o', so this shows that
  // the answer is about the peer.
  EXPECT_EQ(part.user_data.value[0], 'p');

  // The reader's matches, our own writer and the peer's, are made separately from the writer's, so
  // the wait above does not cover them.
  ASSERT_TRUE(eventually([&] {
    DDS_InstanceHandleSeq publications;
    reader->get_matched_publications(publications);
    return publications.length() == 2;
  }));
  // The sequence filled inside the lambda is gone when it returns, so the list is fetched again.
  DDS_InstanceHandleSeq publications;
  ASSERT_EQ(reader->get_matched_publications(publications), DDS_RETCODE_OK);
  const DDS_InstanceHandle_t own_writer = writer->get_instance_handle();
  for (DDS_Long i = 0; i < publications.length(); ++i) {
    // Our own writer is examined at the end of the test; here only the peer's is of interest.
    if (DDS_InstanceHandle_equals(&publications[i], &own_writer)) {
      continue;
    }
    DDS_PublicationBuiltinTopicData pub;
    ASSERT_EQ(reader->get_matched_publication_data(pub, publications[i]), DDS_RETCODE_OK);
    EXPECT_EQ(pub.topic_name, "PairTopic");
    EXPECT_EQ(pub.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(
        std::memcmp(pub.participant_key.value, sub.participant_key.value, sizeof pub.key.value), 0);
  }

  // Handles that are not matched endpoints.
  DDS_InstanceHandle_t unknown = peer_reader;
  // Flipping the bits of the last byte gives a handle that still counts as valid but names no
  // matched endpoint.
  unknown.value[15] ^= 0xff;
  EXPECT_EQ(writer->get_matched_subscription_data(sub, unknown), DDS_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(writer->get_matched_subscription_data(sub, DDS_HANDLE_NIL), DDS_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(writer->get_matched_subscription_participant_data(part, unknown),
            DDS_RETCODE_BAD_PARAMETER);
  DDS_PublicationBuiltinTopicData pub;
  // A real matched endpoint, but a reader: asked for as a publication it must be refused like an
  // unknown handle.
  EXPECT_EQ(reader->get_matched_publication_data(pub, peer_reader), DDS_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(reader->get_matched_publication_participant_data(part, unknown),
            DDS_RETCODE_BAD_PARAMETER);

  // Discovery reports the endpoints of this same participant too.
  DDS_SubscriptionBuiltinTopicData own_sub;
  // Uses the handles of our own reader and, below, our own writer, which discovery has to resolve
  // just like the peer's.
  ASSERT_EQ(writer->get_matched_subscription_data(own_sub, own_reader), DDS_RETCODE_OK);
  EXPECT_EQ(own_sub.topic_name, "PairTopic");
  EXPECT_EQ(own_sub.type_name, "Pair");
  EXPECT_EQ(own_sub.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
  DDS_PublicationBuiltinTopicData own_pub;
  ASSERT_EQ(reader->get_matched_publication_data(own_pub, own_writer), DDS_RETCODE_OK);
  EXPECT_EQ(own_pub.topic_name, "PairTopic");
  EXPECT_EQ(std::memcmp(own_pub.participant_key.value, own_sub.participant_key.value,
                        sizeof own_pub.participant_key.value),
            0);
  // Our participant and the peer's have different keys. Without this, the equalities above would
  // also hold if the queries gave the same participant for every endpoint.
  EXPECT_NE(std::memcmp(own_sub.participant_key.value, sub.participant_key.value,
                        sizeof own_sub.participant_key.value),
            0);
  // `part` last held the peer's data, so the key compared next must come from this call.
  ASSERT_EQ(writer->get_matched_subscription_participant_data(part, own_reader), DDS_RETCODE_OK);
  EXPECT_EQ(std::memcmp(part.key.value, own_sub.participant_key.value, sizeof part.key.value), 0);
}

}  // namespace
}  // namespace kiv::dds
