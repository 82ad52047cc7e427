// Listeners and status conditions on the typed endpoints: events from a
// foreign writer in another process reach the right listener with our
// entity objects and the counts the getters give; setting a listener or
// deleting a reader waits for a callback in progress; status conditions
// follow their enabled statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "child_process.h"
#include "eventually.h"
#include "listener_events.h"
#include "temperature_topic_struct_type_support.h"
#include "wire_payloads.h"

namespace {

using namespace std::chrono_literals;

using kiv::test::Events;

// Empties the reader and counts the samples that carry data; infos without valid_data, such as
// those for a disposed instance, add nothing. Each loan is returned before the next take, and the
// loop ends at the first result other than OK, normally NO_DATA. The reader must be of the typed
// class, since the narrowed pointer is used unchecked.
int taken_from(DDSDataReader* reader) {
  auto* typed = TemperatureTopicStructDataReader::narrow(reader);
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  int count = 0;
  while (typed->take(data, infos) == DDS_RETCODE_OK) {
    for (DDS_Long i = 0; i < infos.length(); ++i) {
      count += infos[i].valid_data ? 1 : 0;
    }
    typed->return_loan(data, infos);
  }
  return count;
}

// A reader's listener that takes whatever arrives.
class TakingReaderListener : public DDSDataReaderListener {
 public:
  explicit TakingReaderListener(Events& events) : events_(events) {}
  void on_data_available(DDSDataReader* reader) override {
    // The samples are taken before update is entered, so the DDS calls stay outside the change to
    // the shared fields that the test thread waits on.
    const int n = taken_from(reader);
    events_.update([&] {
      taken += n;
      data_reader = reader;
    });
  }
  void on_sample_lost(DDSDataReader*, const DDS_SampleLostStatus& status) override {
    events_.update([&] { lost = status; });
  }
  void on_subscription_matched(DDSDataReader*, const DDS_SubscriptionMatchedStatus&) override {
    events_.update([&] { ++own_matched; });
  }
  int taken = 0;
  // Counts matches reported to this listener itself. The first test leaves that status out of the
  // mask and expects zero here.
  int own_matched = 0;
  DDSDataReader* data_reader = nullptr;
  DDS_SampleLostStatus lost{};

 private:
  Events& events_;
};

// Takes the data of its subscriber's readers when told data is on them.
class OnReadersListener : public DDSSubscriberListener {
 public:
  // Takes the pointer variable by reference, because the listener is built before the reader
  // exists. The variable must be filled before the listener is set and must outlive it.
  OnReadersListener(Events& events, DDSDataReader*& reader) : events_(events), reader_(reader) {}
  void on_data_on_readers(DDSSubscriber* subscriber) override {
    const int n = taken_from(reader_);
    events_.update([&] {
      taken += n;
      from = subscriber;
    });
  }
  int taken = 0;
  DDSSubscriber* from = nullptr;

 private:
  Events& events_;
  DDSDataReader*& reader_;
};

// Collects the readers whose first match is reported to the participant. Being a set of pointers,
// it shows which readers were reported and not how often.
class MatchedParticipantListener : public DDSDomainParticipantListener {
 public:
  explicit MatchedParticipantListener(Events& events) : events_(events) {}
  void on_subscription_matched(DDSDataReader* reader,
                               const DDS_SubscriptionMatchedStatus& status) override {
    events_.update([&] {
      // Counts the step from no writer to one writer only. A report that a writer has gone has a
      // negative change and is passed over.
      if (status.current_count == 1 && status.current_count_change == 1) {
        matched.insert(reader);
      }
    });
  }
  std::set<DDSDataReader*> matched;

 private:
  Events& events_;
};

// Fixture with a participant on domain 0, the registered type and one topic. Tests make their own
// subscribers and readers from it, and TearDown deletes them together.
class Participant : public ::testing::Test {
 protected:
  void SetUp() override {
    participant_ = DDSDomainParticipantFactory::get_instance()->create_participant(
        0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
    ASSERT_EQ(
        TemperatureTopicStructTypeSupport::register_type(participant_, "TemperatureTopicStruct"),
        DDS_RETCODE_OK);
    topic_ = participant_->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                        DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic_, nullptr);
    // Reliable delivery and keep-all history let the tests expect exact sample counts: no sample
    // is dropped for a newer one of the same instance.
    reader_qos_.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    reader_qos_.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so the participant may be null
    // here.
    if (participant_ != nullptr) {
      // The contained entities go first, because a participant that still has some cannot be
      // deleted.
      EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
      EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->delete_participant(participant_),
                DDS_RETCODE_OK);
    }
  }
  DDSSubscriber* subscriber(DDSSubscriberListener* listener = nullptr,
                            DDS_StatusMask mask = DDS_STATUS_MASK_NONE) {
    return participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, listener, mask);
  }

  DDSDomainParticipant* participant_ = nullptr;
  DDSTopic* topic_ = nullptr;
  DDS_DataReaderQos reader_qos_;
};

// The entity's own listener, the subscriber's DATA_ON_READERS before any
// DATA_AVAILABLE, and the participant's for what neither takes.
TEST_F(Participant, ForeignWritersEventsReachTheListenersInTheirPrecedence) {
  Events events;
  MatchedParticipantListener on_participant(events);
  // Set before any reader exists, so that no match can be reported before this listener is in
  // place.
  ASSERT_EQ(participant_->set_listener(&on_participant, DDS_SUBSCRIPTION_MATCHED_STATUS),
            DDS_RETCODE_OK);
  EXPECT_EQ(participant_->get_listener(), &on_participant);

  TakingReaderListener own(events);
  // The matched status is left out on purpose. The reader's own listener therefore does not take
  // it, and the event moves up past the subscriber to the participant's listener.
  const DDS_StatusMask own_mask = DDS_DATA_AVAILABLE_STATUS | DDS_SAMPLE_LOST_STATUS;
  DDSDataReader* reader = subscriber()->create_datareader(topic_, reader_qos_, &own, own_mask);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->get_listener(), &own);

  DDSDataReader* on_readers_reader = nullptr;
  OnReadersListener on_readers(events, on_readers_reader);
  DDSSubscriber* on_readers_subscriber = subscriber();
  // Has the same mask as the first reader's listener, so DATA_AVAILABLE would reach it if the
  // subscriber's DATA_ON_READERS did not come first.
  TakingReaderListener skipped(events);
  on_readers_reader =
      on_readers_subscriber->create_datareader(topic_, reader_qos_, &skipped, own_mask);
  ASSERT_NE(on_readers_reader, nullptr);
  // Set after the reader has been created, so a callback finds on_readers_reader filled. The peer
  // that causes the data is started later still.
  ASSERT_EQ(on_readers_subscriber->set_listener(
                &on_readers, DDS_DATA_ON_READERS_STATUS | DDS_DATA_AVAILABLE_STATUS),
            DDS_RETCODE_OK);
  EXPECT_EQ(on_readers_subscriber->get_listener(), &on_readers);

  ChildProcess peer(KIV_READER_PEER_PATH, {"writer", "2"});
  ASSERT_TRUE(peer.started());
  std::string line;
  // The peer's line tells that it has written, not that the samples have arrived here; the wait on
  // the events below covers the rest of the way.
  ASSERT_TRUE(peer.readLine(line, 60s));
  ASSERT_EQ(line, "written");

  // The expected totals come from the payload table itself: each accepted payload must be taken by
  // both readers, and each refused one must show up as a lost sample. Adding a payload needs no
  // change here.
  int accepted = 0;
  int refused = 0;
  for (const auto& payload : kiv::test::wire_payloads()) {
    (payload.accepted ? accepted : refused) += 1;
  }
  // Waits for all four totals at once, since data, losses and matches arrive independently. On a
  // timeout the numbers reached are printed.
  ASSERT_TRUE(events.wait([&] {
    return own.taken == accepted && on_readers.taken == accepted &&
           own.lost.total_count == refused && on_participant.matched.size() == 2;
  })) << own.taken
      << " " << on_readers.taken << " " << own.lost.total_count << " "
      << on_participant.matched.size();

  // The mutex is held while the listeners' fields are read, because callbacks run in other
  // threads.
  std::lock_guard<std::mutex> lock(events.mutex);
  EXPECT_EQ(own.data_reader, reader);
  EXPECT_EQ(on_readers.from, on_readers_subscriber);
  EXPECT_EQ(skipped.taken, 0);  // DATA_ON_READERS went first
  EXPECT_EQ(own.own_matched, 0);
  EXPECT_EQ(on_participant.matched, (std::set<DDSDataReader*>{reader, on_readers_reader}));
  // The callbacks reported the changes; the getters give the same totals.
  DDS_SubscriptionMatchedStatus matched{};
  ASSERT_EQ(reader->get_subscription_matched_status(matched), DDS_RETCODE_OK);
  EXPECT_EQ(matched.current_count, 1);
  // The change is zero because handing the status to the listener has already reset it, while the
  // total stays. The lost-sample status below behaves the same way.
  EXPECT_EQ(matched.current_count_change, 0);
  DDS_SampleLostStatus lost{};
  ASSERT_EQ(reader->get_sample_lost_status(lost), DDS_RETCODE_OK);
  EXPECT_EQ(lost.total_count, refused);
  EXPECT_EQ(lost.total_count_change, 0);
}

// Holds on_data_available until released, and tells when it is inside.
class BlockingListener : public DDSDataReaderListener {
 public:
  explicit BlockingListener(Events& events) : events_(events) {}
  void on_data_available(DDSDataReader* reader) override {
    // Marks the callback as entered before the hook runs, which is what the test thread waits for.
    events_.update([&] {
      ++calls;
      inside = true;
    });
    // The hook runs outside update, so it can call back into the reader or the subscriber without
    // the events being held meanwhile.
    if (inside_hook) {
      inside_hook(reader);
    }
    events_.wait([&] { return released; });
    events_.update([&] { inside = false; });
  }
  // Optional: an empty function is skipped. It lets a test try entity calls from inside the
  // callback.
  std::function<void(DDSDataReader*)> inside_hook;
  int calls = 0;
  bool inside = false;
  bool released = false;

 private:
  Events& events_;
};

// Adds a publisher and a typed reliable writer on the same participant and topic, so samples
// travel within the process.
class WithWriter : public Participant {
 protected:
  void SetUp() override {
    Participant::SetUp();
    DDSPublisher* publisher =
        participant_->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(publisher, nullptr);
    DDS_DataWriterQos qos;
    // A reader that asks for reliable delivery matches only a writer that offers it, so the writer
    // has to be reliable for these tests to see a match.
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    writer_ = TemperatureTopicStructDataWriter::narrow(
        publisher->create_datawriter(topic_, qos, nullptr, DDS_STATUS_MASK_NONE));
    ASSERT_NE(writer_, nullptr);
  }
  // Writes once the writer has matched `readers` readers, this one among them.
  void write_when_matched(DDSDataReader* reader, DDS_Long readers) {
    // No callback announces discovery here: poll it.
    ASSERT_TRUE(kiv::test::eventually(
        [&] {
          DDS_SubscriptionMatchedStatus matched{};
          reader->get_subscription_matched_status(matched);
          DDS_PublicationMatchedStatus published{};
          writer_->get_publication_matched_status(published);
          // Both sides must agree before the write: a sample written before the match could miss
          // the reader. The count is exact, so readers left from an earlier round have to be
          // included by the caller.
          return matched.current_count == 1 && published.current_count == readers;
        },
        60s));
    TemperatureTopicStruct sample{7.3, 2.0};
    ASSERT_EQ(writer_->write(sample, DDS_HANDLE_NIL), DDS_RETCODE_OK);
  }
  TemperatureTopicStructDataWriter* writer_ = nullptr;
};

// set_listener and delete_datareader from another thread return only once
// the callback in progress has ended; from inside the callback, setting
// works and deleting is refused.
TEST_F(WithWriter, SettingAListenerAndDeletingTheReaderWaitForTheCallback) {
  for (const bool delete_reader : {false, true}) {
    SCOPED_TRACE(delete_reader ? "delete" : "set_listener");
    Events events;
    BlockingListener listener(events);
    DDSSubscriber* sub = subscriber();
    DDSDataReader* reader =
        sub->create_datareader(topic_, reader_qos_, &listener, DDS_DATA_AVAILABLE_STATUS);
    ASSERT_NE(reader, nullptr);
    // Starts as an error, so a hook that did not run cannot pass for a successful call. rc below
    // starts the same way.
    DDS_ReturnCode_t from_inside = DDS_RETCODE_ERROR;
    listener.inside_hook = [&](DDSDataReader* r) {
      from_inside = delete_reader ? sub->delete_datareader(r)
                                  : r->set_listener(&listener, DDS_DATA_AVAILABLE_STATUS);
    };
    // Within the process Fast DDS delivers in the writing thread.
    std::thread writing([&] { write_when_matched(reader, delete_reader ? 2 : 1); });
    // The callback blocks the writing thread, so the write has its own thread and this one goes
    // on. The second round waits for two readers, because the reader of the first round still
    // exists.
    ASSERT_TRUE(events.wait([&] { return listener.inside; }));

    bool returned = false;
    DDS_ReturnCode_t rc = DDS_RETCODE_ERROR;
    std::thread other([&] {
      const DDS_ReturnCode_t r =
          delete_reader ? sub->delete_datareader(reader) : reader->set_listener(nullptr, 0);
      events.update([&] {
        rc = r;
        returned = true;
      });
    });
    // set_listener is in (the listener is cleared) and waiting; deleting
    // has closed the reader. Either must still wait for the callback.
    if (!delete_reader) {
      ASSERT_TRUE(kiv::test::eventually([&] { return reader->get_listener() == nullptr; }, 60s));
    }
    // A wait that is expected to run out: in 300 ms the other thread must not have returned while
    // the callback is still held.
    EXPECT_FALSE(events.wait([&] { return returned; }, 300ms));
    // Releases the callback; only then can the two threads end, so the joins have to come after
    // this line.
    events.update([&] { listener.released = true; });
    other.join();
    writing.join();
    EXPECT_EQ(rc, DDS_RETCODE_OK);
    EXPECT_EQ(from_inside, delete_reader ? DDS_RETCODE_PRECONDITION_NOT_MET : DDS_RETCODE_OK);
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_FALSE(listener.inside);
    // One sample was written, so one callback is expected; neither setting the listener from
    // inside nor the waiting call may cause another.
    EXPECT_EQ(listener.calls, 1);
  }
}

// A status condition is triggered while one of its enabled statuses has
// changed; reading the status resets it.
TEST_F(WithWriter, StatusConditionFollowsItsEnabledStatuses) {
  DDSDataReader* reader =
      subscriber()->create_datareader(topic_, reader_qos_, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(reader, nullptr);
  DDSStatusCondition* condition = reader->get_statuscondition();
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(condition->get_enabled_statuses(), DDS_STATUS_MASK_ALL);
  EXPECT_EQ(condition->get_entity(), reader->get_implI());
  // No data is written in this test, so it is the match with the fixture's writer that sets the
  // trigger while every status is enabled.
  ASSERT_TRUE(kiv::test::eventually(
      [&] { return condition->get_trigger_value() == DDS_BOOLEAN_TRUE; }, 60s));
  EXPECT_NE(reader->get_status_changes() & DDS_SUBSCRIPTION_MATCHED_STATUS, 0u);

  // The match is still pending but no longer enabled, and no data has come, so the trigger drops.
  // Enabling the match again raises it without a new event, which shows that changing the mask
  // does not clear a status.
  ASSERT_EQ(condition->set_enabled_statuses(DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
  EXPECT_EQ(condition->get_enabled_statuses(), DDS_DATA_AVAILABLE_STATUS);
  EXPECT_FALSE(condition->get_trigger_value());
  ASSERT_EQ(condition->set_enabled_statuses(DDS_SUBSCRIPTION_MATCHED_STATUS), DDS_RETCODE_OK);
  EXPECT_TRUE(condition->get_trigger_value());
  DDS_SubscriptionMatchedStatus matched{};
  // Reading the status hands over the pending change of 1 and resets it, and the trigger falls
  // with it.
  ASSERT_EQ(reader->get_subscription_matched_status(matched), DDS_RETCODE_OK);
  EXPECT_EQ(matched.current_count_change, 1);
  EXPECT_FALSE(condition->get_trigger_value());

  // The writer's side.
  DDSStatusCondition* writer_condition = writer_->get_statuscondition();
  // The match was made from both ends, so the writer's condition is triggered at once and needs no
  // polling here.
  writer_condition->set_enabled_statuses(DDS_PUBLICATION_MATCHED_STATUS);
  EXPECT_TRUE(writer_condition->get_trigger_value());
  DDS_PublicationMatchedStatus published{};
  ASSERT_EQ(writer_->get_publication_matched_status(published), DDS_RETCODE_OK);
  EXPECT_EQ(published.current_count, 1);
  EXPECT_FALSE(writer_condition->get_trigger_value());
}

// A read condition of another reader is refused with PRECONDITION_NOT_MET.
TEST_F(Participant, ReadConditionOfAnotherReaderIsRefused) {
  DDSSubscriber* sub = subscriber();
  auto* reader = TemperatureTopicStructDataReader::narrow(
      sub->create_datareader(topic_, reader_qos_, nullptr, DDS_STATUS_MASK_NONE));
  auto* other = TemperatureTopicStructDataReader::narrow(
      sub->create_datareader(topic_, reader_qos_, nullptr, DDS_STATUS_MASK_NONE));
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(other, nullptr);
  DDSReadCondition* foreign =
      other->create_readcondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
  ASSERT_NE(foreign, nullptr);
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  EXPECT_EQ(reader->read_w_condition(data, infos, DDS_LENGTH_UNLIMITED, foreign),
            DDS_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(reader->take_w_condition(data, infos, DDS_LENGTH_UNLIMITED, foreign),
            DDS_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(reader->delete_readcondition(foreign), DDS_RETCODE_PRECONDITION_NOT_MET);
  // The owner gets NO_DATA, as nothing was written. This shows that the condition itself works,
  // and that the refused delete above did not remove it.
  EXPECT_EQ(other->take_w_condition(data, infos, DDS_LENGTH_UNLIMITED, foreign),
            DDS_RETCODE_NO_DATA);
  EXPECT_EQ(other->delete_readcondition(foreign), DDS_RETCODE_OK);
}

}  // namespace
