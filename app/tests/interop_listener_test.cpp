// Interoperability of our listeners: a writer and a subscriber written on
// Cyclone DDS (in processes of their own, on a plain loopback-only
// configuration) match our endpoints, and the events reach the listeners;
// the reader's listener takes the foreign writer's samples in its callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "temperature_topic_struct_type_support.h"

using namespace std::chrono_literals;

namespace {

// The writer process gets this as its first argument, and the reader test waits for that many
// samples and then expects no others. They are numbered 0 to 4 in the checks.
constexpr int kSamples = 5;

// Records matches and takes the samples as they come.
class RecordingReaderListener : public DDSDataReaderListener {
 public:
  void on_subscription_matched(DDSDataReader* reader,
                               const DDS_SubscriptionMatchedStatus& status) override {
    // The test thread polls the getters while callbacks may run on a middleware thread, so every
    // access to the recorded fields takes the mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    matched_reader_ = reader;
    // The current count falls again when a peer leaves, unlike a running total, so a wait for 1
    // means one writer is matched now.
    matched_ = status.current_count;
  }
  void on_data_available(DDSDataReader* reader) override {
    auto* typed = TemperatureTopicStructDataReader::narrow(reader);
    TemperatureTopicStructSeq data;
    DDS_SampleInfoSeq infos;
    // One callback can stand for several samples, so this takes until nothing is left. Any code
    // but OK ends the loop, an error as well as an empty reader.
    while (typed->take(data, infos) == DDS_RETCODE_OK) {
      // Locked only after the take has returned, so the mutex is not held during that call into
      // the middleware. It is released at the end of each batch.
      std::lock_guard<std::mutex> lock(mutex_);
      for (DDS_Long i = 0; i < infos.length(); ++i) {
        // An entry without valid data reports only a change of instance state and would spoil the
        // exact count in the test. The push copies the sample, so it outlives the loan.
        if (infos[i].valid_data) samples_.push_back(data[i]);
      }
      // The sequences are reused by the next take, which needs them without an outstanding loan.
      typed->return_loan(data, infos);
    }
  }
  DDSDataReader* matched_reader() {
    std::lock_guard<std::mutex> lock(mutex_);
    return matched_reader_;
  }
  DDS_Long matched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return matched_;
  }
  // Returns a copy made under the lock, so the caller can walk it while callbacks go on appending.
  std::vector<TemperatureTopicStruct> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  DDSDataReader* matched_reader_ = nullptr;
  DDS_Long matched_ = 0;
  std::vector<TemperatureTopicStruct> samples_;
};

class RecordingWriterListener : public DDSDataWriterListener {
 public:
  void on_publication_matched(DDSDataWriter* writer,
                              const DDS_PublicationMatchedStatus& status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    matched_writer_ = writer;
    matched_ = status.current_count;
  }
  DDSDataWriter* matched_writer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return matched_writer_;
  }
  DDS_Long matched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return matched_;
  }

 private:
  std::mutex mutex_;
  DDSDataWriter* matched_writer_ = nullptr;
  DDS_Long matched_ = 0;
};

// Records INCONSISTENT_TOPIC callbacks (a participant listener is a topic
// listener too).
class RecordingInconsistentTopic : public DDSDomainParticipantListener {
 public:
  void on_inconsistent_topic(DDSTopic* topic, const DDS_InconsistentTopicStatus& status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls and the reported total are kept apart because one callback can cover several
    // mismatches: one call with a total of 2 is what the last test expects.
    ++calls_;
    topic_ = topic;
    total_ = status.total_count;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  DDSTopic* topic() {
    std::lock_guard<std::mutex> lock(mutex_);
    return topic_;
  }
  DDS_Long total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }

 private:
  std::mutex mutex_;
  int calls_ = 0;
  DDSTopic* topic_ = nullptr;
  DDS_Long total_ = 0;
};

class CycloneInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a test starts its child process, which finds its Cyclone configuration through
    // the inherited environment. The 1 replaces a value already there.
    setenv("CYCLONEDDS_URI", "file://" KIV_CYCLONEDDS_CONFIG, 1);
    participant_ = DDSDomainParticipantFactory::get_instance()->create_participant(
        0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
    // Registration comes before create_topic, which refers to the type by this name.
    ASSERT_EQ(
        TemperatureTopicStructTypeSupport::register_type(participant_, "TemperatureTopicStruct"),
        DDS_RETCODE_OK);
    topic_ = participant_->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                        DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, and then there may be no participant.
    if (participant_ != nullptr) {
      // A participant that still contains entities cannot be deleted, so the topic and whatever a
      // test created go first.
      EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
      EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->delete_participant(participant_),
                DDS_RETCODE_OK);
    }
  }

  DDSDomainParticipant* participant_ = nullptr;
  DDSTopic* topic_ = nullptr;
};

TEST_F(CycloneInterop, ReaderListenerSeesTheMatchAndTakesTheCycloneWritersSamples) {
  RecordingReaderListener listener;
  DDSSubscriber* subscriber =
      participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(subscriber, nullptr);
  DDS_DataReaderQos qos;
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  // With keep-all and reliable delivery, no sample is replaced by a later one before the callback
  // takes it.
  qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
  auto* reader = TemperatureTopicStructDataReader::narrow(subscriber->create_datareader(
      topic_, qos, &listener, DDS_DATA_AVAILABLE_STATUS | DDS_SUBSCRIPTION_MATCHED_STATUS));
  ASSERT_NE(reader, nullptr);

  ChildProcess writer(KIV_CYCLONE_WRITER_PATH, {std::to_string(kSamples), "60"});
  ASSERT_TRUE(writer.started());
  ASSERT_TRUE(kiv::test::eventually([&] { return listener.matched() == 1; }, 60s));
  EXPECT_EQ(listener.matched_reader(), reader);
  // Waiting for at least the count, not exactly it, lets the size check below report a surplus
  // instead of timing out.
  ASSERT_TRUE(kiv::test::eventually(
      [&] { return listener.samples().size() >= static_cast<std::size_t>(kSamples); }, 60s));

  const std::vector<TemperatureTopicStruct> samples = listener.samples();
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(kSamples));
  for (int i = 0; i < kSamples; ++i) {
    // Halves are exact in a double, so plain equality works: sample 2 must carry temperature 2.5
    // and timestamp 2.
    EXPECT_EQ(samples[i].temperature, i + 0.5) << i;
    EXPECT_EQ(samples[i].timestamp, i) << i;
  }
}

TEST_F(CycloneInterop, WriterListenerSeesTheCycloneSubscriberMatch) {
  RecordingWriterListener listener;
  DDSPublisher* publisher =
      participant_->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(publisher, nullptr);
  DDS_DataWriterQos qos;
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  DDSDataWriter* writer =
      publisher->create_datawriter(topic_, qos, &listener, DDS_PUBLICATION_MATCHED_STATUS);
  ASSERT_NE(writer, nullptr);

  ChildProcess subscriber(KIV_CYCLONE_SUBSCRIBER_PATH, {"1", "60"});
  ASSERT_TRUE(subscriber.started());
  ASSERT_TRUE(kiv::test::eventually([&] { return listener.matched() == 1; }, 60s));
  EXPECT_EQ(listener.matched_writer(), writer);
  // The test writes no samples, so there is nothing for the subscriber to finish with once the
  // match is seen.
  subscriber.kill();
}

// A Cyclone participant with a writer and a reader of our topic's name under
// another type: each counts once in INCONSISTENT_TOPIC, reported to the
// topic's listener, else the participant's, also when the topic is made
// after their discovery.
TEST_F(CycloneInterop, AnotherTypeUnderTheTopicNameIsAnInconsistentTopic) {
  RecordingInconsistentTopic on_topic;
  RecordingInconsistentTopic on_participant;
  // Both listeners are in place before the peer starts, so no mismatch can be found while nobody
  // listens.
  ASSERT_EQ(participant_->set_listener(&on_participant, DDS_INCONSISTENT_TOPIC_STATUS),
            DDS_RETCODE_OK);
  ASSERT_EQ(topic_->set_listener(&on_topic, DDS_INCONSISTENT_TOPIC_STATUS), DDS_RETCODE_OK);
  DDS_InconsistentTopicStatus status{};
  ASSERT_EQ(topic_->get_inconsistent_topic_status(status), DDS_RETCODE_OK);
  EXPECT_EQ(status.total_count, 0);

  ChildProcess peer(KIV_CYCLONE_OTHER_TYPE_PEER_PATH, {"60"});
  ASSERT_TRUE(peer.started());
  // Waits on the total, not the calls, since the peer's writer and reader may be reported together
  // or one by one.
  ASSERT_TRUE(kiv::test::eventually([&] { return on_topic.total() == 2; }, 60s));
  EXPECT_EQ(on_topic.topic(), topic_);
  // The topic's own listener handled the event, so it must not reach the participant's as well.
  EXPECT_EQ(on_participant.calls(), 0);
  ASSERT_EQ(topic_->get_inconsistent_topic_status(status), DDS_RETCODE_OK);
  EXPECT_EQ(status.total_count, 2);
  EXPECT_EQ(status.total_count_change, 0);  // reported to the listener

  // Made again without a listener of its own, once the peer is known.
  ASSERT_EQ(participant_->delete_topic(topic_), DDS_RETCODE_OK);
  topic_ = participant_->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                      DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(topic_, nullptr);
  // Checked without waiting: the callback for the already discovered peer must have run by the
  // time create_topic returns, once for both endpoints.
  EXPECT_EQ(on_participant.calls(), 1);
  EXPECT_EQ(on_participant.topic(), topic_);
  EXPECT_EQ(on_participant.total(), 2);
  ASSERT_EQ(topic_->get_inconsistent_topic_status(status), DDS_RETCODE_OK);
  EXPECT_EQ(status.total_count, 2);
  EXPECT_EQ(status.total_count_change, 0);
  // The listener is a local of this test, while the participant lives on until TearDown, so it is
  // detached before it goes out of scope.
  EXPECT_EQ(participant_->set_listener(nullptr, DDS_STATUS_MASK_NONE), DDS_RETCODE_OK);
  peer.kill();
}

}  // namespace
