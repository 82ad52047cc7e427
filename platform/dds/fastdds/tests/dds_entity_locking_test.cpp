// Creating and deleting entities beside listener callbacks, and the matched
// lists while writers come and go, over real Fast DDS; the writers are in
// another process (entity_peer) unless a case needs one of the same
// participant. An operation that hangs ends the test process with a
// failure instead of holding the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "child_process.h"
#include "dds_entities.h"
#include "eventually.h"
#include "listener_events.h"
#include "pair_plugin.h"

namespace kiv::dds {
namespace {

using namespace std::chrono_literals;
using kiv::test::eventually;

// Runs `step` and returns once it has; when it has not within `limit` it
// never will (a deadlock), and the process ends as a failure, since no
// teardown could end either.
void must_return(const char* what, const std::function<void()>& step,
                 std::chrono::seconds limit = 120s) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread runner([&] {
    step();
    done.set_value();
  });
  if (returned.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s did not return within %llds (deadlock)\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
}

using kiv::test::Events;

// A participant with "Pair" registered and the topic "PairTopic".
class Locking : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = DDSDomainParticipantFactory::get_instance();
    ASSERT_NE(factory_, nullptr);
    participant_ =
        factory_->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
    const PRESTypePlugin record = test::pair_record(new test::PairTypeSupport);
    ASSERT_EQ(participant_->register_type("Pair", &record, nullptr, DDS_BOOLEAN_TRUE),
              DDS_RETCODE_OK);
    topic_ = participant_->create_topic("PairTopic", "Pair", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                        DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic_, nullptr);
    publisher_ =
        participant_->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    subscriber_ =
        participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(publisher_, nullptr);
    ASSERT_NE(subscriber_, nullptr);
  }

  void TearDown() override {
    if (participant_ != nullptr) {
      must_return("teardown", [&] {
        participant_->set_listener(nullptr, DDS_STATUS_MASK_NONE);
        EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
        EXPECT_EQ(factory_->delete_participant(participant_), DDS_RETCODE_OK);
      });
    }
  }

  DDSDomainParticipantFactory* factory_ = nullptr;
  DDSDomainParticipant* participant_ = nullptr;
  DDSTopic* topic_ = nullptr;
  DDSPublisher* publisher_ = nullptr;
  DDSSubscriber* subscriber_ = nullptr;
};

// Counts matched callbacks and the current count they reported.
class MatchedListener : public DDSDomainParticipantListener {
 public:
  explicit MatchedListener(Events& events) : events_(events) {}
  void on_subscription_matched(DDSDataReader*, const DDS_SubscriptionMatchedStatus& s) override {
    events_.update([&] { current = s.current_count; });
  }
  void on_publication_matched(DDSDataWriter*, const DDS_PublicationMatchedStatus& s) override {
    events_.update([&] { current = s.current_count; });
  }
  int current = 0;

 private:
  Events& events_;
};

// A writer or reader with a matched listener (its own, or the
// participant's) is created next to a local endpoint of the other kind:
// Fast DDS reports the match while it creates the endpoint. Creation
// returns, and the listener hears of the match.
TEST_F(Locking, CreationNextToALocalMatchReturnsAndReportsTheMatch) {
  struct Case {
    const char* name;
    bool reader;        // the endpoint made second
    bool participants;  // the listener is the participant's
  };
  for (const Case& c : {Case{"reader, own listener", true, false},
                        Case{"reader, participant's listener", true, true},
                        Case{"writer, own listener", false, false},
                        Case{"writer, participant's listener", false, true}}) {
    SCOPED_TRACE(c.name);
    Events events;
    MatchedListener listener(events);
    const DDS_StatusMask status =
        c.reader ? DDS_SUBSCRIPTION_MATCHED_STATUS : DDS_PUBLICATION_MATCHED_STATUS;
    if (c.participants) {
      ASSERT_EQ(participant_->set_listener(&listener, status), DDS_RETCODE_OK);
    }
    DDSDataWriter* writer = nullptr;
    DDSDataReader* reader = nullptr;
    if (c.reader) {
      writer = publisher_->create_datawriter(topic_, DDS_DATAWRITER_QOS_DEFAULT, nullptr,
                                             DDS_STATUS_MASK_NONE);
      ASSERT_NE(writer, nullptr);
    } else {
      reader = subscriber_->create_datareader(topic_, DDS_DATAREADER_QOS_DEFAULT, nullptr,
                                              DDS_STATUS_MASK_NONE);
      ASSERT_NE(reader, nullptr);
    }
    must_return("creation next to a local match", [&] {
      if (c.reader) {
        reader = subscriber_->create_datareader(topic_, DDS_DATAREADER_QOS_DEFAULT,
                                                c.participants ? nullptr : &listener, status);
      } else {
        writer = publisher_->create_datawriter(topic_, DDS_DATAWRITER_QOS_DEFAULT,
                                               c.participants ? nullptr : &listener, status);
      }
    });
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_TRUE(events.wait([&] { return listener.current == 1; }));
    must_return("deletion", [&] {
      participant_->set_listener(nullptr, DDS_STATUS_MASK_NONE);
      EXPECT_EQ(publisher_->delete_datawriter(writer), DDS_RETCODE_OK);
      EXPECT_EQ(subscriber_->delete_datareader(reader), DDS_RETCODE_OK);
    });
  }
}

// A reader's listener that, at each sample, asks the entities for what
// takes our locks; `action`, when set, runs once in the first callback.
class BusyListener : public DDSDataReaderListener {
 public:
  BusyListener(Events& events, DDSDomainParticipant* participant, DDSSubscriber* subscriber)
      : events_(events), participant_(participant), subscriber_(subscriber) {}
  void on_data_available(DDSDataReader* reader) override {
    DDS_DataReaderQos qos;
    subscriber_->get_default_datareader_qos(qos);
    subscriber_->lookup_datareader("PairTopic");
    participant_->lookup_topicdescription("PairTopic");
    reader->lock();
    reader->unlock();
    std::function<void(DDSDataReader*)> once;
    events_.update([&] {
      ++calls;
      once.swap(action);
    });
    if (once) {
      once(reader);
    }
  }
  std::function<void(DDSDataReader*)> action;
  int calls = 0;

 private:
  Events& events_;
  DDSDomainParticipant* participant_;
  DDSSubscriber* subscriber_;
};

class WithStream : public Locking {
 protected:
  void SetUp() override {
    Locking::SetUp();
    peer_ =
        std::make_unique<ChildProcess>(KIV_ENTITY_PEER_PATH, std::vector<std::string>{"stream"});
    ASSERT_TRUE(peer_->started());
  }
  void TearDown() override {
    peer_.reset();  // stops the stream before the entities go
    Locking::TearDown();
  }
  // A reader with `listener`, once the peer's stream reaches it.
  DDSDataReader* streaming_reader(BusyListener& listener, Events& events) {
    DDSDataReader* reader = subscriber_->create_datareader(topic_, DDS_DATAREADER_QOS_DEFAULT,
                                                           &listener, DDS_DATA_AVAILABLE_STATUS);
    if (reader == nullptr) {
      return nullptr;
    }
    if (!writing_) {
      std::string line;
      writing_ = peer_->readLine(line, 60s) && line == "writing";
    }
    return writing_ && events.wait([&] { return listener.calls > 0; }) ? reader : nullptr;
  }
  std::unique_ptr<ChildProcess> peer_;
  bool writing_ = false;
};

// 300 rounds of creating and deleting a reader while another reader's
// callback, at each of about 10000 samples a second, takes the locks that
// creation and deletion take: another reader of the same topic, or the
// callback's own reader itself.
TEST_F(WithStream, CreatingAndDeletingBesideAFastCallbackNeverHangs) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "the callback's own reader" : "another reader");
    Events events;
    BusyListener listener(events, participant_, subscriber_);
    DDSDataReader* reader = streaming_reader(listener, events);
    ASSERT_NE(reader, nullptr);
    const auto start = std::chrono::steady_clock::now();
    must_return("300 create/delete rounds", [&] {
      for (int round = 0; round < 300; ++round) {
        DDSDataReader* made = subscriber_->create_datareader(
            topic_, DDS_DATAREADER_QOS_DEFAULT, own ? &listener : nullptr,
            own ? DDS_DATA_AVAILABLE_STATUS : DDS_STATUS_MASK_NONE);
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(subscriber_->delete_datareader(own ? reader : made), DDS_RETCODE_OK);
        if (own) {
          reader = made;
        }
      }
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Not under the events' lock: deleting waits for the callbacks, which
    // take it.
    EXPECT_EQ(subscriber_->delete_datareader(reader), DDS_RETCODE_OK);
    std::lock_guard<std::mutex> lock(events.mutex);
    // The callbacks ran beside the rounds (at least one per second of them).
    EXPECT_GE(listener.calls,
              static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
  }
}

// What a callback in Fast DDS's receive thread may do to other entities:
// writers and readers cannot be made or deleted there (Fast DDS would wait
// for the locks that thread holds) and are refused at once; the rest works.
TEST_F(WithStream, CallbackCreatesOrDeletesOthersOrIsRefusedNeverHangs) {
  DDSDataReader* other = subscriber_->create_datareader(topic_, DDS_DATAREADER_QOS_DEFAULT, nullptr,
                                                        DDS_STATUS_MASK_NONE);
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* name;
    std::function<DDS_ReturnCode_t(DDSDataReader*)> action;
    DDS_ReturnCode_t expected;
  };
  const Case cases[] = {
      {"create a reader",
       [&](DDSDataReader*) {
         return subscriber_->create_datareader(topic_, DDS_DATAREADER_QOS_DEFAULT, nullptr,
                                               DDS_STATUS_MASK_NONE) == nullptr
                    ? DDS_RETCODE_PRECONDITION_NOT_MET
                    : DDS_RETCODE_OK;
       },
       DDS_RETCODE_PRECONDITION_NOT_MET},
      {"create a writer",
       [&](DDSDataReader*) {
         return publisher_->create_datawriter(topic_, DDS_DATAWRITER_QOS_DEFAULT, nullptr,
                                              DDS_STATUS_MASK_NONE) == nullptr
                    ? DDS_RETCODE_PRECONDITION_NOT_MET
                    : DDS_RETCODE_OK;
       },
       DDS_RETCODE_PRECONDITION_NOT_MET},
      {"delete another reader",
       [&](DDSDataReader*) { return subscriber_->delete_datareader(other); },
       DDS_RETCODE_PRECONDITION_NOT_MET},
      {"delete its own reader",
       [&](DDSDataReader* reader) { return subscriber_->delete_datareader(reader); },
       DDS_RETCODE_PRECONDITION_NOT_MET},
      {"create and delete a publisher and a topic",
       [&](DDSDataReader*) {
         DDSPublisher* made = participant_->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr,
                                                             DDS_STATUS_MASK_NONE);
         DDSTopic* topic = participant_->create_topic("OtherTopic", "Pair", DDS_TOPIC_QOS_DEFAULT,
                                                      nullptr, DDS_STATUS_MASK_NONE);
         if (made == nullptr || topic == nullptr) {
           return DDS_RETCODE_ERROR;
         }
         const DDS_ReturnCode_t rc = participant_->delete_publisher(made);
         return rc != DDS_RETCODE_OK ? rc : participant_->delete_topic(topic);
       },
       DDS_RETCODE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    BusyListener listener(events, participant_, subscriber_);
    DDSDataReader* reader = streaming_reader(listener, events);
    ASSERT_NE(reader, nullptr);
    bool done = false;
    DDS_ReturnCode_t rc = DDS_RETCODE_ERROR;
    events.update([&] {
      listener.action = [&](DDSDataReader* r) {
        const DDS_ReturnCode_t result = c.action(r);
        events.update([&] {
          rc = result;
          done = true;
        });
      };
    });
    must_return("the callback's action", [&] { events.wait([&] { return done; }, 120s); });
    EXPECT_EQ(rc, c.expected);
    must_return("deleting the reader",
                [&] { EXPECT_EQ(subscriber_->delete_datareader(reader), DDS_RETCODE_OK); });
  }
}

// Writers of the peer come and go while the application polls the reader's
// statuses (which resets Fast DDS's change counts) and its status
// condition; once the peer keeps three, the matched list holds exactly
// them, each with its discovery data.
TEST_F(Locking, MatchedListFollowsWritersThatComeAndGoWhileStatusesArePolled) {
  DDSDataReader* reader = subscriber_->create_datareader(topic_, DDS_DATAREADER_QOS_DEFAULT,
                                                         nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(reader, nullptr);
  ChildProcess peer(KIV_ENTITY_PEER_PATH, {"churn", "40", "3"});
  ASSERT_TRUE(peer.started());
  DDSStatusCondition* condition = reader->get_statuscondition();
  std::atomic<bool> settled{false};
  std::thread polling([&] {
    while (!settled.load()) {
      reader->get_status_changes();
      condition->get_trigger_value();
      DDS_SubscriptionMatchedStatus status{};
      reader->get_subscription_matched_status(status);
    }
  });
  std::string line;
  const bool read = peer.readLine(line, 300s);
  settled = true;
  polling.join();
  ASSERT_TRUE(read);
  ASSERT_EQ(line, "settled");
  DDS_InstanceHandleSeq matched;
  ASSERT_TRUE(eventually([&] {
    DDS_SubscriptionMatchedStatus status{};
    reader->get_subscription_matched_status(status);
    return reader->get_matched_publications(matched) == DDS_RETCODE_OK &&
           status.current_count == 3 && matched.length() == 3;
  })) << matched.length();
  for (DDS_Long i = 0; i < matched.length(); ++i) {
    DDS_PublicationBuiltinTopicData data;
    EXPECT_EQ(reader->get_matched_publication_data(data, matched[i]), DDS_RETCODE_OK);
  }
}

}  // namespace
}  // namespace kiv::dds

namespace kiv::dds {
namespace {

// A reliable reader in each of two participants of this process, matched
// with one writer in another process: the writer sends each HEARTBEAT to
// both participants in one datagram (the same bytes to each one's port),
// and each reader must get it to acknowledge what it has. A keep-all
// writer of 8 samples, which waits (up to 1 s) for every reader's
// acknowledgement once its history is full, waits out that time no more
// often with the two readers than with the first alone (plain Fast DDS:
// 4 of 40 writes either way, in 0.2 s; behind the guard 8 to 16 with two,
// 12 s). Disabled: with per-participant sequence marks in the guard, two
// stays at 4 or below, but the comparison is not steady: the failed writes
// (TIMEOUT at writes 8, 17, 26, 35, as the history fills) vary from 0 to 4
// of 40 from run to run with one reader as with two, so a run with 0 or 1
// alone and 4 with two fails it (about 1 run in 10 in the GCC build).
TEST_F(Locking, DISABLED_ReadersInTwoParticipantsOfTheProcessBothAcknowledge) {
  auto timeouts = [](const char* readers) {
    ChildProcess peer(KIV_ENTITY_PEER_PATH, {"acked", readers, "40"});
    std::string line;
    return peer.started() && peer.readLine(line, 120s) && line.rfind("timeouts ", 0) == 0
               ? std::atoi(line.c_str() + 9)
               : -1;
  };
  DDS_DataReaderQos qos;
  subscriber_->get_default_datareader_qos(qos);
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  ASSERT_NE(subscriber_->create_datareader(topic_, qos, nullptr, DDS_STATUS_MASK_NONE), nullptr);
  const int alone = timeouts("1");
  ASSERT_GE(alone, 0);

  DDSDomainParticipant* second =
      factory_->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(second, nullptr);
  const PRESTypePlugin record = test::pair_record(new test::PairTypeSupport);
  ASSERT_EQ(second->register_type("Pair", &record, nullptr, DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
  DDSTopic* topic = second->create_topic("PairTopic", "Pair", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                         DDS_STATUS_MASK_NONE);
  DDSSubscriber* subscriber =
      second->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(topic, nullptr);
  ASSERT_NE(subscriber, nullptr);
  ASSERT_NE(subscriber->create_datareader(topic, qos, nullptr, DDS_STATUS_MASK_NONE), nullptr);
  const int two = timeouts("2");
  std::fprintf(stderr, "timeouts: alone %d, two %d\n", alone, two);
  EXPECT_LE(two, alone + 2);
  EXPECT_EQ(second->delete_contained_entities(), DDS_RETCODE_OK);
  EXPECT_EQ(factory_->delete_participant(second), DDS_RETCODE_OK);
}

}  // namespace
}  // namespace kiv::dds
