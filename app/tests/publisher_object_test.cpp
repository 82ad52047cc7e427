// The participant holder and the publisher object (Varnel's settings) in the
// test's own process over real Fast DDS: the entities they create and delete,
// the holder's destruction at exit, and a platform that yields no
// participant. Each test case runs in a process of its own (the holder is
// one per process).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fastdds/dds/log/Log.hpp>
#include <iostream>
#include <sstream>

#include "eventually.h"
#include "participant_holder.h"
#include "temperature_publisher.h"
#include "topic_reader.h"

using namespace std::chrono_literals;

namespace {

using kiv::test::eventually;

// Standard output of the code under test, captured while it lives.
class CapturedOutput {
 public:
  CapturedOutput() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

TEST(PublisherObject, CreatesItsEntitiesOnTheHoldersParticipantAndDeletesThemAgain) {
  TopicReader reader;
  ASSERT_TRUE(reader.ready());

  auto* object = new TemperaturePublisher();
  VarnelDP* holder = VarnelDP::instance();
  EXPECT_EQ(VarnelDP::instance(), holder);
  DDSDomainParticipant* participant = holder->getParticipant();
  ASSERT_NE(participant, nullptr);
  EXPECT_EQ(participant->get_domain_id(), 0);

  DDSTopicDescription* topic = holder->lookupTopicDescription("TemperatureTopic");
  ASSERT_NE(topic, nullptr);
  EXPECT_STREQ(topic->get_type_name(), "TemperatureTopicStruct");
  EXPECT_EQ(holder->lookupTopicDescription("OtherTopic"), nullptr);

  ASSERT_NE(object->getPublisher(), nullptr);
  ASSERT_NE(object->getWriter(), nullptr);
  EXPECT_EQ(object->getPublisher()->get_participant(), participant);
  EXPECT_EQ(object->getWriter()->get_publisher(), object->getPublisher());
  EXPECT_EQ(object->getWriter()->get_topic(), DDSTopic::narrow(topic));

  ASSERT_TRUE(eventually([&] {
    DDS_PublicationMatchedStatus status{};
    object->getWriter()->get_publication_matched_status(status);
    return reader.matchedWriters() == 1 && status.current_count == 1;
  }));
  EXPECT_EQ(object->writeSample(TemperatureTopicStruct{7.3, 2.0}), DDS_RETCODE_OK);
  EXPECT_TRUE(eventually([&] {
    reader.takeAvailable();
    return !reader.samples.empty();
  }));

  // The writer goes with the publisher; the participant and its topic stay.
  delete object;
  EXPECT_TRUE(eventually([&] { return reader.matchedWriters() == 0; }));
  EXPECT_EQ(holder->getParticipant(), participant);
  EXPECT_EQ(holder->lookupTopicDescription("TemperatureTopic"), topic);

  // The holder serves a second publisher object as well as the first.
  TemperaturePublisher second;
  EXPECT_NE(second.getWriter(), nullptr);
  EXPECT_TRUE(eventually([&] { return reader.matchedWriters() == 1; }));
}

// At exit the holder deletes what the participant contains, not the
// participant. The check runs from an exit handler registered after the
// platform's factory and before the holder, so it runs between the two.
DDSDomainParticipant* participantAtExit = nullptr;

void checkAfterHolderDestruction() {
  DDSDomainParticipantFactory* factory = DDSDomainParticipantFactory::get_instance();
  if (factory->lookup_participant(0) != participantAtExit) {
    std::fputs("participant deleted\n", stderr);
    std::_Exit(3);
  }
  if (participantAtExit->lookup_topicdescription("TemperatureTopic") != nullptr) {
    std::fputs("topic still there\n", stderr);
    std::_Exit(4);
  }
}

TEST(PublisherObject, HolderDeletesTheContainedEntitiesButNotTheParticipantAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DDSDomainParticipantFactory::get_instance();
        std::atexit(checkAfterHolderDestruction);
        participantAtExit = VarnelDP::instance()->getParticipant();
        if (participantAtExit == nullptr ||
            VarnelDP::instance()->lookupTopicDescription("TemperatureTopic") == nullptr) {
          std::_Exit(2);
        }
        // A publisher object left alive: its entities go with the holder's.
        new TemperaturePublisher();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PublisherObject, WithoutAParticipantTheLoopStillPrintsTenPairsAndPauses) {
  // A profile under which Fast DDS refuses every participant.
  setenv("FASTRTPS_DEFAULT_PROFILES_FILE", KIV_NO_TRANSPORT_PROFILE, 1);

  auto* object = new TemperaturePublisher();
  EXPECT_EQ(VarnelDP::instance()->getParticipant(), nullptr);
  EXPECT_EQ(VarnelDP::instance()->lookupTopicDescription("TemperatureTopic"), nullptr);
  EXPECT_EQ(object->getPublisher(), nullptr);
  EXPECT_EQ(object->getWriter(), nullptr);

  // Fast DDS writes its log lines (the refused participant) to standard
  // output from its own thread: let them out before capturing.
  eprosima::fastdds::dds::Log::Flush();

  std::string output;
  const auto start = std::chrono::steady_clock::now();
  {
    CapturedOutput captured;
    object->publishSamples();
    output = captured.text();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;

  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "ReturnCode: 1\nTime: 2\t Temperature: 7.3\n";
  EXPECT_EQ(output, expected);
  // Ten one-second pauses, the one after the last sample included.
  EXPECT_GE(elapsed, 9900ms);

  delete object;  // harmless without entities
}

}  // namespace
