// The DDS entities over real Fast DDS, driven by a hand-written plug-in
// record: registration and its ownership rules, writer and reader creation
// through the type support, the standard default QoS, key hashing with the
// writer's own endpoint data, and the untyped read and take paths.
#include "dds_entities.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dds_entities_impl.h"
#include "dds_log.h"
#include "eventually.h"
#include "pair_plugin.h"

namespace kiv::dds {
namespace {

using test::Pair;
using test::PairReader;
using test::PairTypeSupport;
using test::PairWriter;
using test::plugin_log;

using kiv::test::eventually;

// Builds the handle expected for a key: the bits of the double, most significant byte first, over
// a nil handle. For 2.0 the bits are 0x4000000000000000, so byte 0 is 0x40 and the next seven are
// 0.
DDS_InstanceHandle_t key_handle(double key) {
  DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &key, 8);
  for (int i = 0; i < 8; ++i) {
    // The shift runs from 56 for byte 0 down to 0 for byte 7, which makes the result independent
    // of the host's byte order.
    handle.value[i] = static_cast<DDS_Octet>(bits >> (56 - 8 * i));
  }
  handle.isValid = DDS_BOOLEAN_TRUE;
  return handle;
}

// A participant with "Pair" registered (the registration owns its type
// support) and the topic "PairTopic".
class Entities : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drains events logged earlier, so that a test sees only its own.
    plugin_log().take();
    factory_ = DDSDomainParticipantFactory::get_instance();
    ASSERT_NE(factory_, nullptr);
    participant_ =
        factory_->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
    const PRESTypePlugin record = test::pair_record(new PairTypeSupport);
    ASSERT_EQ(participant_->register_type("Pair", &record, nullptr, DDS_BOOLEAN_TRUE),
              DDS_RETCODE_OK);
    topic_ = participant_->create_topic("PairTopic", "Pair", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                        DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic_, nullptr);
  }

  // Runs even when an assertion in SetUp failed, hence the null check. The contained entities go
  // first, because a participant that still has any refuses to be deleted.
  void TearDown() override {
    if (participant_ != nullptr) {
      EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
      EXPECT_EQ(factory_->delete_participant(participant_), DDS_RETCODE_OK);
    }
    // Each endpoint the plug-in saw attached must have been detached by now, whichever way the
    // test removed its entities.
    EXPECT_EQ(plugin_log().live_endpoints, 0);
  }

  // Makes a new publisher on each call and overwrites `publisher_`; an earlier one is then
  // reachable only through the participant, which still deletes it in TearDown. Null means that
  // creation failed or that the writer is not the typed object.
  PairWriter* make_writer() {
    publisher_ =
        participant_->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (publisher_ == nullptr) {
      return nullptr;
    }
    return dynamic_cast<PairWriter*>(publisher_->create_datawriter(
        topic_, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE));
  }

  // Works like make_writer, with a subscriber of its own per call. The default QoS is best effort
  // with a depth of 1, so tests that count samples have to pass a stricter one.
  PairReader* make_reader(const DDS_DataReaderQos& qos = DDS_DATAREADER_QOS_DEFAULT) {
    subscriber_ =
        participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (subscriber_ == nullptr) {
      return nullptr;
    }
    return dynamic_cast<PairReader*>(
        subscriber_->create_datareader(topic_, qos, nullptr, DDS_STATUS_MASK_NONE));
  }

  // Discovery is asynchronous, so this polls until the writer counts at least one matched reader,
  // and returns false if none shows up in time.
  static bool matched(DDSDataWriter* writer) {
    return eventually([&] {
      DDS_PublicationMatchedStatus status{};
      writer->get_publication_matched_status(status);
      return status.current_count > 0;
    });
  }

  // Plain pointers to entities owned by the factory and the participant; a test that deletes one
  // must not use it afterwards.
  DDSDomainParticipantFactory* factory_ = nullptr;
  DDSDomainParticipant* participant_ = nullptr;
  DDSTopic* topic_ = nullptr;
  DDSPublisher* publisher_ = nullptr;
  DDSSubscriber* subscriber_ = nullptr;
};

TEST_F(Entities, RegisteringANameTwiceKeepsTheFirstRecordAndItsUserData) {
  EXPECT_TRUE(participant_->is_type_registered("Pair"));
  EXPECT_FALSE(participant_->is_type_registered("Other"));
  auto* second = new PairTypeSupport;
  const PRESTypePlugin record = test::pair_record(second);
  // The repeated registration reports OK although its record is not taken up, so the return code
  // alone does not tell the caller who owns the type support.
  EXPECT_EQ(participant_->register_type("Pair", &record, nullptr, DDS_BOOLEAN_TRUE),
            DDS_RETCODE_OK);
  // The caller still owns the second object; deleting it leaves the
  // registration working.
  delete second;
  // This one deletion is the test's own `delete`; the registration has not deleted anything.
  EXPECT_EQ(plugin_log().type_supports_deleted, 1);
  PairWriter* writer = make_writer();
  ASSERT_NE(writer, nullptr);
  // Creating the typed writer and writing both go through the first type support, which would fail
  // here had the second record replaced it.
  EXPECT_EQ(writer->write(Pair{1.0, 2.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
}

// Takes the users of the type away one at a time, writer first and then topic, and tries to
// unregister after each step. Only with both gone does the call succeed and delete the type
// support.
TEST_F(Entities, UnregisteringIsRefusedWhileTheTypeIsInUseAndDeletesTheOwnedTypeSupport) {
  PairWriter* writer = make_writer();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(participant_->unregister_type("Pair"), DDS_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(publisher_->delete_datawriter(writer), DDS_RETCODE_OK);
  EXPECT_EQ(participant_->unregister_type("Pair"), DDS_RETCODE_PRECONDITION_NOT_MET);  // topic
  EXPECT_EQ(participant_->delete_topic(topic_), DDS_RETCODE_OK);
  // The topic is deleted, so the fixture's pointer is cleared rather than left dangling.
  topic_ = nullptr;
  EXPECT_EQ(plugin_log().type_supports_deleted, 0);
  EXPECT_EQ(participant_->unregister_type("Pair"), DDS_RETCODE_OK);
  EXPECT_EQ(plugin_log().type_supports_deleted, 1);
  EXPECT_FALSE(participant_->is_type_registered("Pair"));
  // An unknown name gives a different code from a type in use: there is no registration left to be
  // busy.
  EXPECT_EQ(participant_->unregister_type("Pair"), DDS_RETCODE_BAD_PARAMETER);
  // The plug-in hears of the participant's detachment last, after the events of the writer's
  // endpoint.
  const auto events = plugin_log().take();
  EXPECT_EQ(events.back(), "participant_detached");
}

TEST_F(Entities, WriterIsTheTypedObjectMadeAfterTheWriterEndpointAttached) {
  // SetUp has already caused events; dropping them lets the next check compare the whole list.
  plugin_log().take();
  PairWriter* writer = make_writer();
  ASSERT_NE(writer, nullptr);
  // Order matters here: the endpoint is attached before the typed object is made, so the object
  // can rely on its endpoint data from the start.
  EXPECT_EQ(plugin_log().take(),
            (std::vector<std::string>{"endpoint_attached 2", "create_typed_datawriter"}));
  EXPECT_TRUE(writer->is_topic_type_nameI("Pair"));
  // A mere prefix must not match, so the comparison has to cover the whole name.
  EXPECT_FALSE(writer->is_topic_type_nameI("Pai"));
  EXPECT_EQ(writer->get_topic(), topic_);
  EXPECT_EQ(writer->get_publisher(), publisher_);
  EXPECT_EQ(publisher_->lookup_datawriter("PairTopic"), writer);

  EXPECT_EQ(publisher_->delete_datawriter(writer), DDS_RETCODE_OK);
  EXPECT_EQ(plugin_log().writers_deleted, 1);
  EXPECT_EQ(plugin_log().take(), (std::vector<std::string>{"endpoint_detached 2"}));
  // The object behind `writer` is gone by now, so the publisher has to refuse by comparing the
  // pointer with those it holds, without reading through it.
  EXPECT_EQ(publisher_->delete_datawriter(writer), DDS_RETCODE_PRECONDITION_NOT_MET);
}

// A record without a type support can be registered and can even carry a topic. The lack shows
// only when a writer is made, since that is where the typed object has to come from.
TEST_F(Entities, WriterNeedsATypeSupportInTheRegistration) {
  PRESTypePlugin record = test::pair_record(nullptr);
  ASSERT_EQ(participant_->register_type("Bare", &record, nullptr, DDS_BOOLEAN_TRUE),
            DDS_RETCODE_OK);
  DDSTopic* bare = participant_->create_topic("BareTopic", "Bare", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                              DDS_STATUS_MASK_NONE);
  ASSERT_NE(bare, nullptr);
  DDSPublisher* publisher =
      participant_->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(publisher, nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(
      publisher->create_datawriter(bare, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE),
      nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("user type not registered with participant"), std::string::npos) << out;
  // A type name that was never registered is stopped one step earlier, at the topic.
  EXPECT_EQ(participant_->create_topic("X", "Unknown", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                       DDS_STATUS_MASK_NONE),
            nullptr);
}

// Each refused topic: null, and the log says why.
TEST_F(Entities, CreateTopicRefusesBadNamesWithALoggedReason) {
  // One refused call: the two names passed in, and a piece of text that must appear on standard
  // output.
  struct Case {
    const char* topic;
    const char* type;
    const char* logged;
  };
  // The last row depends on SetUp, which has already created "PairTopic"; its names are valid in
  // themselves.
  const Case cases[] = {
      {nullptr, "Pair", "bad parameter"},
      {"T", nullptr, "bad parameter"},
      {"", "Pair", "empty topic name"},
      {"T", "Unknown", "type not registered"},
      {"PairTopic", "Pair", "topic exists already"},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so null names are spelled out for the
    // failure message.
    const std::string what = std::string(c.topic == nullptr ? "(null)" : c.topic) + "/" +
                             (c.type == nullptr ? "(null)" : c.type);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(participant_->create_topic(c.topic, c.type, DDS_TOPIC_QOS_DEFAULT, nullptr,
                                         DDS_STATUS_MASK_NONE),
              nullptr)
        << what;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.logged), std::string::npos) << what << ": " << out;
  }
  // The refused empty name must not have left a topic behind that a lookup could find.
  EXPECT_EQ(participant_->lookup_topicdescription(""), nullptr);
}

// Checks the QoS that reached Fast DDS, not only the values this layer reports. The defaults
// differ by side: writers are reliable, while readers and topics are best effort.
TEST_F(Entities, DefaultQosIsTheDdsStandardOne) {
  PairWriter* writer = make_writer();
  PairReader* reader = make_reader();
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  using namespace eprosima::fastdds::dds;
  // get_implI hands out the implementation object, through which the underlying Fast DDS entity
  // can be reached.
  auto* writer_impl = static_cast<WriterImpl*>(writer->get_implI());
  auto* reader_impl = static_cast<ReaderImpl*>(reader->get_implI());
  const DataWriterQos& wq = writer_impl->fastdds()->get_qos();
  EXPECT_EQ(wq.reliability().kind, RELIABLE_RELIABILITY_QOS);
  EXPECT_EQ(wq.durability().kind, VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(wq.history().kind, KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(wq.history().depth, 1);
  const DataReaderQos& rq = reader_impl->fastdds()->get_qos();
  EXPECT_EQ(rq.reliability().kind, BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(rq.durability().kind, VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(rq.history().kind, KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(rq.history().depth, 1);
  const TopicQos& tq = static_cast<TopicImpl*>(topic_)->fastdds()->get_qos();
  EXPECT_EQ(tq.reliability().kind, BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(tq.durability().kind, VOLATILE_DURABILITY_QOS);

  DDS_DataWriterQos ours;
  ASSERT_EQ(writer->get_qos(ours), DDS_RETCODE_OK);
  EXPECT_EQ(ours.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
  // Transient durability is refused outright: the caller gets null instead of a writer with a
  // weaker guarantee than it asked for.
  DDS_DataWriterQos transient;
  transient.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
  EXPECT_EQ(publisher_->create_datawriter(topic_, transient, nullptr, DDS_STATUS_MASK_NONE),
            nullptr);
}

// Ten writes of one key form one instance whose handle is the plug-in's key
// hash; the key hashes of writes use the writer's own endpoint data.
class EntitiesWithData : public Entities {
 protected:
  // Reliable with keep-all history, because the default depth of 1 would keep only the newest
  // sample of a key. Durability stays volatile, so the match is awaited before any write: a reader
  // matched later would miss the earlier samples.
  void SetUp() override {
    Entities::SetUp();
    DDS_DataReaderQos qos;
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    reader_ = make_reader(qos);
    writer_ = make_writer();
    ASSERT_NE(reader_, nullptr);
    ASSERT_NE(writer_, nullptr);
    ASSERT_TRUE(matched(writer_));
  }

  // Writes the samples and waits until the reader holds `expected` of them.
  void write_all(std::initializer_list<Pair> samples, int expected) {
    for (const Pair& sample : samples) {
      ASSERT_EQ(writer_->write(sample, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    // Arrival is asynchronous, hence the polling. `expected` counts all unread samples in the
    // reader, including those left from earlier writes, and not just the ones written by this
    // call.
    auto* impl = static_cast<ReaderImpl*>(reader_->get_implI());
    ASSERT_TRUE(eventually(
        [&] { return static_cast<int>(impl->fastdds()->get_unread_count()) >= expected; }));
  }

  // Takes in any state through the untyped entry point. A `maximum` of 0 with a null buffer asks
  // for a loan, while a buffer with its maximum asks for copies spaced sizeof(Pair) apart. `owned`
  // says whether the caller's data sequence owns its memory.
  DDS_ReturnCode_t take(DDS_Long maximum, void* buffer, DDS_Boolean owned, DDS_SampleInfoSeq& infos,
                        DDS_Boolean* is_loan, void*** pointers, DDS_Long* count,
                        DDS_Long max_samples = DDS_LENGTH_UNLIMITED) {
    return reader_->read_or_take_untypedI(
        is_loan, pointers, count, infos, 0, maximum, owned, buffer, sizeof(Pair), max_samples,
        DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE);
  }

  PairReader* reader_ = nullptr;
  PairWriter* writer_ = nullptr;
};

TEST_F(EntitiesWithData, KeyHashUsesTheWritersEndpointDataAndNamesTheInstance) {
  auto* writer_impl = static_cast<WriterImpl*>(writer_->get_implI());
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(writer_->write(Pair{7.3, 2.0}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // Checked after each write and not once at the end, so a single hash made with another
    // endpoint's data would show.
    EXPECT_EQ(plugin_log().last_key_endpoint.load(), writer_impl->core().key_data.data);
  }
  // Lower bounds only: one call per write is required, and further calls are not ruled out.
  EXPECT_GE(plugin_log().key_hash, 10);
  EXPECT_GE(plugin_log().serialize, 10);
  // The take below expects all ten samples at once, so they must have arrived first.
  ASSERT_TRUE(eventually([&] {
    return static_cast<ReaderImpl*>(reader_->get_implI())->fastdds()->get_unread_count() >= 10;
  }));

  DDS_SampleInfoSeq infos;
  DDS_Boolean is_loan = DDS_BOOLEAN_FALSE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  ASSERT_EQ(take(0, nullptr, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count), DDS_RETCODE_OK);
  ASSERT_TRUE(is_loan);
  ASSERT_EQ(count, 10);
  // All ten samples share the key 2.0 and therefore one handle; the value 7.3 plays no part in it.
  const DDS_InstanceHandle_t expected = key_handle(2.0);
  for (DDS_Long i = 0; i < count; ++i) {
    EXPECT_TRUE(DDS_InstanceHandle_equals(&infos[i].instance_handle, &expected)) << i;
    EXPECT_EQ(static_cast<Pair*>(pointers[i])->value, 7.3);
  }
  EXPECT_GE(plugin_log().deserialize, 10);
  // Returning the loan also resets the info sequence, which was lent together with the data: it
  // owns its memory again and is empty.
  EXPECT_EQ(reader_->return_loan_untypedI(pointers, count, infos), DDS_RETCODE_OK);
  EXPECT_TRUE(infos.has_ownership());
  EXPECT_EQ(infos.length(), 0);
}

// The standard's default resource limits: no limit on instances (Fast DDS's
// own default would keep 10).
TEST_F(EntitiesWithData, ManyInstancesPassWithTheDefaultLimits) {
  // Each write has a new key, which makes 25 instances, well past the 10 that Fast DDS would keep
  // by default.
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(writer_->write(Pair{1.0, static_cast<double>(i)}, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  }
  auto* impl = static_cast<ReaderImpl*>(reader_->get_implI());
  EXPECT_TRUE(eventually([&] { return impl->fastdds()->get_unread_count() == 25; }))
      << impl->fastdds()->get_unread_count();
}

// Three samples are taken through a buffer of two: the first take must stop at 2 and leave the
// third sample in the reader, the second fetches it, and the third finds nothing.
TEST_F(EntitiesWithData, CopiesAtMostTheSequenceMaximumAndLosesNothing) {
  write_all({{1, 1}, {2, 2}, {3, 3}}, 3);
  Pair buffer[2] = {};
  DDS_SampleInfoSeq infos;
  // Starts out true, so that the check below shows the call itself has set it to false.
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  ASSERT_EQ(take(2, buffer, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count), DDS_RETCODE_OK);
  EXPECT_FALSE(is_loan);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(infos.length(), 2);
  EXPECT_EQ(buffer[0].key + buffer[1].key, 3.0);  // 1 and 2, in either order
  ASSERT_EQ(take(2, buffer, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count), DDS_RETCODE_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(buffer[0].key, 3.0);
  EXPECT_EQ(take(2, buffer, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count),
            DDS_RETCODE_NO_DATA);
}

// Sequences that do not own their memory are refused before anything is taken, first the data
// sequence and then the info sequence. After that the loan is returned wrongly in several ways
// before it is returned correctly.
TEST_F(EntitiesWithData, RefusesALoanedDataSequenceWithoutTakingAnything) {
  write_all({{1, 1}}, 1);
  DDS_SampleInfoSeq infos;
  DDS_Boolean is_loan = DDS_BOOLEAN_FALSE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  EXPECT_EQ(take(0, nullptr, DDS_BOOLEAN_FALSE, infos, &is_loan, &pointers, &count),
            DDS_RETCODE_PRECONDITION_NOT_MET);
  // A lent info sequence is refused the same way.
  DDS_SampleInfo lent[1];
  // Length 0 and maximum 1: the sequence is empty, yet it is refused because its memory is
  // borrowed.
  ASSERT_TRUE(infos.loan_contiguous(lent, 0, 1));
  EXPECT_EQ(take(0, nullptr, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count),
            DDS_RETCODE_PRECONDITION_NOT_MET);
  // The sequence has to own its memory again before the take below can use it.
  ASSERT_TRUE(infos.unloan());
  // The sample is still there.
  ASSERT_EQ(take(0, nullptr, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count), DDS_RETCODE_OK);
  EXPECT_EQ(count, 1);
  // Only what this reader lent can come back.
  void* foreign[1] = {nullptr};
  EXPECT_EQ(reader_->return_loan_untypedI(foreign, 1, infos), DDS_RETCODE_PRECONDITION_NOT_MET);
  // The right pointers with a wrong count (2 instead of 1) do not match the loan either.
  EXPECT_EQ(reader_->return_loan_untypedI(pointers, count + 1, infos),
            DDS_RETCODE_PRECONDITION_NOT_MET);
  // A reader with a loan outstanding is not deleted.
  EXPECT_EQ(subscriber_->delete_datareader(reader_), DDS_RETCODE_PRECONDITION_NOT_MET);
  // Still succeeds after the refused attempts, so none of them has used up or damaged the loan.
  EXPECT_EQ(reader_->return_loan_untypedI(pointers, count, infos), DDS_RETCODE_OK);
  // The same loan cannot be returned a second time.
  EXPECT_EQ(reader_->return_loan_untypedI(pointers, count, infos),
            DDS_RETCODE_PRECONDITION_NOT_MET);
}

// Lent samples are kept for the next loan, and a copying take uses the same
// records: whatever came before, a loan hands out the reader's own samples,
// each outstanding loan its own, with the values just taken.
TEST_F(EntitiesWithData, LoansKeepTheirSamplesAcrossTakesCopiesAndReturns) {
  // The parts of one loan; all three are needed again, unchanged, to return it.
  struct Taken {
    DDS_SampleInfoSeq infos;
    void** pointers = nullptr;
    DDS_Long count = 0;
  };
  // Takes up to `max_samples` as a loan into `t`. A failed assertion leaves only this lambda, so
  // the test itself goes on.
  const auto lend = [&](Taken& t, DDS_Long max_samples) {
    DDS_Boolean is_loan = DDS_BOOLEAN_FALSE;
    ASSERT_EQ(
        take(0, nullptr, DDS_BOOLEAN_TRUE, t.infos, &is_loan, &t.pointers, &t.count, max_samples),
        DDS_RETCODE_OK);
    ASSERT_TRUE(is_loan);
  };
  const auto key = [](const Taken& t, DDS_Long i) {
    return static_cast<Pair*>(t.pointers[i])->key;
  };

  write_all({{1, 1}, {2, 2}}, 2);
  Taken first;
  Taken second;
  // A limit of 1 per take leaves two loans outstanding at the same time, each with one of the two
  // samples.
  lend(first, 1);
  lend(second, 1);
  ASSERT_EQ(first.count, 1);
  ASSERT_EQ(second.count, 1);
  // Distinct addresses, and keys that add up to 1 + 2 = 3: the second loan has not reused or
  // overwritten the sample of the first.
  EXPECT_NE(first.pointers[0], second.pointers[0]);
  EXPECT_EQ(key(first, 0) + key(second, 0), 3.0);
  // Returned in the other order than lent.
  EXPECT_EQ(reader_->return_loan_untypedI(first.pointers, first.count, first.infos),
            DDS_RETCODE_OK);
  EXPECT_EQ(reader_->return_loan_untypedI(second.pointers, second.count, second.infos),
            DDS_RETCODE_OK);

  // A copy into the caller's buffer, then loans again, growing.
  write_all({{3, 3}, {4, 4}}, 2);
  // Room for one sample only, so the other stays in the reader for the loan that follows.
  Pair buffer[1] = {};
  DDS_SampleInfoSeq copied;
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  ASSERT_EQ(take(1, buffer, DDS_BOOLEAN_TRUE, copied, &is_loan, &pointers, &count), DDS_RETCODE_OK);
  ASSERT_FALSE(is_loan);
  ASSERT_EQ(count, 1);
  // The key is saved and the buffer cleared, so that a loan wrongly pointing into the buffer would
  // show a key of 0.
  const double copied_key = buffer[0].key;
  buffer[0] = Pair{};
  Taken after_copy;
  lend(after_copy, DDS_LENGTH_UNLIMITED);
  ASSERT_EQ(after_copy.count, 1);
  EXPECT_NE(after_copy.pointers[0], static_cast<void*>(&buffer[0]));
  // The copied key and the lent one are 3 and 4 in either order, so together they must give 7.
  EXPECT_EQ(copied_key + key(after_copy, 0), 7.0);
  EXPECT_EQ(reader_->return_loan_untypedI(after_copy.pointers, after_copy.count, after_copy.infos),
            DDS_RETCODE_OK);

  write_all({{5, 5}, {6, 6}, {7, 7}}, 3);
  Taken grown;
  // Earlier loans held a single sample each; this one needs three, so the records kept for reuse
  // have to grow.
  lend(grown, DDS_LENGTH_UNLIMITED);
  ASSERT_EQ(grown.count, 3);
  // 5 + 6 + 7 = 18 whatever the order; a stale or repeated sample would normally change the sum.
  EXPECT_EQ(key(grown, 0) + key(grown, 1) + key(grown, 2), 18.0);
  EXPECT_NE(grown.pointers[0], grown.pointers[1]);
  EXPECT_EQ(reader_->return_loan_untypedI(grown.pointers, grown.count, grown.infos),
            DDS_RETCODE_OK);
}

TEST_F(EntitiesWithData, ReadsNextSampleInstancesAndConditions) {
  write_all({{1, 1}, {2, 2}}, 2);
  Pair sample{};
  DDS_SampleInfo info{};
  // The last argument is false, so the sample is read and stays in the reader, now marked as read.
  ASSERT_EQ(reader_->read_or_take_next_sample_untypedI(&sample, info, DDS_BOOLEAN_FALSE),
            DDS_RETCODE_OK);
  EXPECT_TRUE(info.valid_data);
  // Both samples were written with key equal to value, so this holds whichever of them comes
  // first.
  EXPECT_EQ(sample.key, sample.value);

  // Only the key field counts for the lookup; the value 0 matches neither sample.
  const Pair key{0, 2};
  const DDS_InstanceHandle_t handle = reader_->lookup_instance_untypedI(&key);
  const DDS_InstanceHandle_t expected = key_handle(2.0);
  EXPECT_TRUE(DDS_InstanceHandle_equals(&handle, &expected));

  DDSReadCondition* condition = reader_->create_readcondition(
      DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
  ASSERT_NE(condition, nullptr);
  EXPECT_TRUE(condition->get_trigger_value());
  Pair buffer[4] = {};
  DDS_SampleInfoSeq infos;
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  // Takes through the condition but only from the instance with key 2, so the sample with key 1
  // must remain although the condition covers it too.
  ASSERT_EQ(reader_->read_or_take_instance_w_condition_untypedI(
                &is_loan, &pointers, &count, infos, 0, 4, DDS_BOOLEAN_TRUE, buffer, sizeof(Pair),
                DDS_LENGTH_UNLIMITED, expected, condition, DDS_BOOLEAN_TRUE),
            DDS_RETCODE_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(buffer[0].key, 2.0);
  // The next-sample calls see only samples not read before; the one read
  // first is still there for a plain take.
  EXPECT_EQ(reader_->read_or_take_next_sample_untypedI(&sample, info, DDS_BOOLEAN_TRUE),
            DDS_RETCODE_NO_DATA);
  // The condition accepts any sample state, so the one sample left keeps it triggered even though
  // it has been read.
  EXPECT_TRUE(condition->get_trigger_value());
  ASSERT_EQ(take(4, buffer, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count), DDS_RETCODE_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(buffer[0].key, 1.0);
  // Shows that the very first call read key 1 and that its mark has lasted until this take.
  EXPECT_EQ(infos[0].sample_state, DDS_READ_SAMPLE_STATE);
  // With the reader empty, even a condition that accepts every state stops triggering.
  EXPECT_FALSE(condition->get_trigger_value());
  EXPECT_EQ(reader_->delete_readcondition(condition), DDS_RETCODE_OK);
}

// A read condition triggers while the reader holds samples in its states,
// wherever they stand: here a READ sample is ahead of a NOT_READ one in one
// instance that has been seen, and a second instance is new.
TEST_F(EntitiesWithData, ReadConditionsReflectEverySample) {
  // Two samples with the same key 1. The single read below leaves one READ and one NOT_READ sample
  // in that instance and makes the instance no longer new.
  write_all({{1, 1}, {2, 1}}, 2);
  Pair sample{};
  DDS_SampleInfo info{};
  ASSERT_EQ(reader_->read_or_take_next_sample_untypedI(&sample, info, DDS_BOOLEAN_FALSE),
            DDS_RETCODE_OK);
  // Writes one sample but waits for 2 unread: the one left over from key 1 and the new one with
  // key 2.
  write_all({{3, 2}}, 2);
  struct Row {
    DDS_SampleStateMask sample;
    DDS_ViewStateMask view;
    DDS_InstanceStateMask instance;
    bool triggered;
  };
  // The third row is met only by key 2, whose instance is new; the fourth only by key 1, whose
  // instance has been seen. Nothing was disposed or lost its writer, so the last two rows find no
  // sample.
  const Row rows[] = {
      {DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, true},
      {DDS_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, true},
      {DDS_NOT_READ_SAMPLE_STATE, DDS_NEW_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE, true},
      {DDS_ANY_SAMPLE_STATE, DDS_NOT_NEW_VIEW_STATE, DDS_ANY_INSTANCE_STATE, true},
      {DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, false},
      {DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_NOT_ALIVE_INSTANCE_STATE, false},
  };
  // The conditions are made after the samples have arrived, so their trigger must come from what
  // the reader holds now and not from arrivals they witnessed.
  std::vector<DDSReadCondition*> conditions;
  for (const Row& row : rows) {
    conditions.push_back(reader_->create_readcondition(row.sample, row.view, row.instance));
    ASSERT_NE(conditions.back(), nullptr);
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(conditions[i]->get_trigger_value() == DDS_BOOLEAN_TRUE, rows[i].triggered)
        << "row " << i;
  }
  // Every sample read: only the READ rows still trigger; all taken: none.
  Pair buffer[4] = {};
  DDS_SampleInfoSeq infos;
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  // Calls the entry point directly because the fixture's take always removes samples; the final
  // false here makes it a read.
  ASSERT_EQ(reader_->read_or_take_untypedI(
                &is_loan, &pointers, &count, infos, 0, 4, DDS_BOOLEAN_TRUE, buffer, sizeof(Pair),
                DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE),
            DDS_RETCODE_OK);
  // Row 0 asks for NOT_READ samples and there are none left, while row 1 asks for READ ones and
  // now matches all three.
  EXPECT_FALSE(conditions[0]->get_trigger_value());
  EXPECT_TRUE(conditions[1]->get_trigger_value());
  ASSERT_EQ(take(4, buffer, DDS_BOOLEAN_TRUE, infos, &is_loan, &pointers, &count), DDS_RETCODE_OK);
  for (DDSReadCondition* condition : conditions) {
    EXPECT_FALSE(condition->get_trigger_value());
    EXPECT_EQ(reader_->delete_readcondition(condition), DDS_RETCODE_OK);
  }
}

// Key hashes of writes from several threads: each uses the endpoint data of
// the writer it goes through, and no endpoint's data is used by two threads
// at once, also when two threads share one writer.
TEST_F(Entities, ConcurrentWritesKeyWithTheirOwnWritersEndpointData) {
  PairWriter* first = make_writer();
  ASSERT_NE(first, nullptr);
  // Made from the same publisher, since another call of make_writer would replace `publisher_`.
  auto* second = dynamic_cast<PairWriter*>(publisher_->create_datawriter(
      topic_, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE));
  ASSERT_NE(second, nullptr);
  std::atomic<int> wrong_endpoint{0};
  std::atomic<int> failed{0};
  // Writes 300 samples with keys counted up from `key`. Failures are only counted here and checked
  // after the joins, which keeps the assertions in the main thread.
  auto run = [&](PairWriter* writer, double key) {
    void* own = static_cast<WriterImpl*>(writer->get_implI())->core().key_data.data;
    for (int i = 0; i < 300; ++i) {
      if (writer->write(Pair{1.0, key + i}, DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
        ++failed;
      }
      // Checked in the writing thread straight after its write; the log's record of the last
      // endpoint would not serve, because other threads write in between.
      if (test::thread_key_endpoint != own) {
        ++wrong_endpoint;
      }
    }
  };
  // The starting keys keep the ranges apart (0 to 299, 1000 to 1299, 2000 to 2299), so no two
  // threads write the same instance.
  std::thread a(run, first, 0.0);
  std::thread b(run, second, 1000.0);
  std::thread c(run, first, 2000.0);  // shares the first writer
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong_endpoint, 0);
  // The first writer is used by two threads, so its key hashes must have been kept from
  // overlapping.
  EXPECT_EQ(plugin_log().overlapping_key_hashes, 0);
  // Three threads with 300 writes each need at least 900 key hashes.
  EXPECT_GE(plugin_log().key_hash, 900);
}

// Each container refuses deletion while it still holds something, so the writer has to go before
// its publisher. The topic belongs to the participant and outlives both.
TEST_F(Entities, ParticipantWithEntitiesIsNotDeleted) {
  ASSERT_NE(make_writer(), nullptr);
  EXPECT_EQ(factory_->delete_participant(participant_), DDS_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(participant_->delete_publisher(publisher_), DDS_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(publisher_->delete_contained_entities(), DDS_RETCODE_OK);
  EXPECT_EQ(plugin_log().writers_deleted, 1);
  EXPECT_EQ(participant_->delete_publisher(publisher_), DDS_RETCODE_OK);
  EXPECT_EQ(participant_->lookup_topicdescription("PairTopic"), topic_);
  EXPECT_EQ(DDSTopic::narrow(participant_->lookup_topicdescription("PairTopic")), topic_);
  EXPECT_EQ(participant_->lookup_topicdescription("Nothing"), nullptr);
}

// A process-wide holder like the programs': a function-local static made
// after the factory, which deletes its participant's entities at exit.
struct Holder {
  // The factory is fetched before this constructor finishes. Statics are destroyed in reverse
  // order of completed construction, so a factory built as a static here is still there when the
  // holder is destroyed.
  Holder() {
    DDSDomainParticipantFactory* factory = DDSDomainParticipantFactory::get_instance();
    participant =
        factory->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    const PRESTypePlugin record = test::pair_record(new PairTypeSupport);
    participant->register_type("Pair", &record, nullptr, DDS_BOOLEAN_TRUE);
    topic = participant->create_topic("PairTopic", "Pair", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                      DDS_STATUS_MASK_NONE);
  }
  // Uses the participant during static destruction, so the participant must still be alive then.
  // It is not deleted here, only emptied.
  ~Holder() { participant->delete_contained_entities(); }
  static Holder& instance() {
    static Holder holder;
    return holder;
  }
  DDSDomainParticipant* participant = nullptr;
  DDSTopic* topic = nullptr;
};

TEST(ParticipantFactory, OutlivesAStaticParticipantHolderAtExit) {
  // The exit sequence is what is tested, so it runs in a child process, where a crash cannot take
  // the test program down with it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Holder& holder = Holder::instance();
    DDSPublisher* publisher = holder.participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT,
                                                                   nullptr, DDS_STATUS_MASK_NONE);
    auto* writer = dynamic_cast<PairWriter*>(publisher->create_datawriter(
        holder.topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE));
    const bool wrote = writer != nullptr && writer->write(Pair{1, 2}, DDS_HANDLE_NIL) == 0;
    // std::exit is needed because _exit would skip the static destructors. Code 3 tells a failed
    // write apart from trouble during the exit itself.
    std::exit(wrote ? 0 : 3);  // runs the static destructors
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal ended the child, as a crash or an abort in a static destructor would; only
  // then is the exit code worth reading.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A profile file that is named but cannot be used must not leave Fast DDS to
// its default transports: no participant is created, and the log names the
// file. A usable profile named afterwards works again.
TEST(ParticipantFactory, RefusesParticipantsWhenTheNamedProfileCannotBeLoaded) {
  // The variable must be set when the test runs, since a null result cannot make a std::string.
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  const std::string usable = std::getenv("FASTRTPS_DEFAULT_PROFILES_FILE");
  const std::string malformed = ::testing::TempDir() + "kiv_malformed_profile.xml";
  {
    std::ofstream out(malformed);
    // The elements are left open, so the file exists and can be read but is not well-formed XML.
    out << "<?xml version=\"1.0\"?>\n<dds><profiles><participant profile_name=\"p\">\n";
  }
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"missing", ::testing::TempDir() + "kiv_no_such_profile.xml"},
      {"malformed", malformed},
  };
  // One factory serves all cases, so the profile named at each create_participant call has to
  // count, not just the one set when the factory was made.
  DDSDomainParticipantFactory* factory = DDSDomainParticipantFactory::get_instance();
  for (const Case& c : cases) {
    setenv("FASTRTPS_DEFAULT_PROFILES_FILE", c.file.c_str(), 1);
    ::testing::internal::CaptureStdout();
    DDSDomainParticipant* participant =
        factory->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(participant, nullptr) << c.what;
    // The quotes around the name make sure the log gives the whole path and not just a part of it.
    EXPECT_NE(logged.find("\"" + c.file + "\""), std::string::npos) << c.what << ": " << logged;
    // The refused attempt must not leave a half-made participant listed for domain 0.
    EXPECT_EQ(factory->lookup_participant(0), nullptr) << c.what;
  }
  std::remove(malformed.c_str());

  // Restores the setting for this last check and for later tests in the same process; the earlier
  // refusals must not have stuck.
  setenv("FASTRTPS_DEFAULT_PROFILES_FILE", usable.c_str(), 1);
  DDSDomainParticipant* participant =
      factory->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(participant, nullptr);
  EXPECT_EQ(factory->delete_participant(participant), DDS_RETCODE_OK);
}

}  // namespace
}  // namespace kiv::dds
