// The loopback profile and the callback-driven type over real RTPS: discovery
// inside one process and between two, and one sample from a writer to a
// reader with every serialise, deserialise and key step going through the
// callback table.
#include <fastdds/rtps/participant/ParticipantDiscoveryInfo.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/log/StdoutConsumer.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.h"
#include "fastdds_callback_type.h"
#include "fastdds_standard_qos.h"
#include "test_type.h"

namespace kiv::fastdds {
namespace {

using namespace eprosima::fastdds::dds;
using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using eprosima::fastrtps::rtps::Locator_t;
using eprosima::fastrtps::rtps::ParticipantDiscoveryInfo;

// Records every Fast DDS error (XML parser errors among them).
class ErrorLog : public LogConsumer {
 public:
  // Fast DDS calls this from its own logging thread while the test reads the list, hence the
  // mutex. Entries below error level are dropped, and the rest are kept as "category: message".
  void Consume(const Log::Entry& entry) override {
    if (entry.kind == Log::Kind::Error) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(entry.context.category + std::string(": ") + entry.message);
    }
  }
  // Returns a copy made under the lock, so the caller can inspect it while the logging thread goes
  // on appending.
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

// Collects the locators that discovered participants announce.
class DiscoveryListener : public DomainParticipantListener {
 public:
  // Runs on a Fast DDS thread. Updates and departures of known participants return early, so only
  // new discoveries count. The counter and the locators change under one lock, so a caller that
  // sees discovered() reach 1 also gets that participant's locators.
  void on_participant_discovery(DomainParticipant*, ParticipantDiscoveryInfo&& info) override {
    if (info.status != ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++discovered_;
    // Metatraffic locators carry discovery and default locators carry user data. All four lists
    // are merged, so a check over locators() covers every announced address.
    for (const auto* list :
         {&info.info.metatraffic_locators.unicast, &info.info.metatraffic_locators.multicast,
          &info.info.default_locators.unicast, &info.info.default_locators.multicast}) {
      for (const Locator_t& locator : *list) {
        locators_.push_back(locator);
      }
    }
  }
  int discovered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return discovered_;
  }
  std::vector<Locator_t> locators() {
    std::lock_guard<std::mutex> lock(mutex_);
    return locators_;
  }

 private:
  std::mutex mutex_;
  int discovered_ = 0;
  std::vector<Locator_t> locators_;
};

using kiv::test::eventually;

bool is_loopback(const Locator_t& locator) {
  return locator.kind == LOCATOR_KIND_UDPv4 && locator.address[12] == 127 &&
         locator.address[13] == 0 && locator.address[14] == 0 && locator.address[15] == 1;
}

bool is_discovery_group(const Locator_t& locator) {
  return locator.kind == LOCATOR_KIND_UDPv4 && locator.port == 7400 && locator.address[12] == 239 &&
         locator.address[13] == 255 && locator.address[14] == 0 && locator.address[15] == 1;
}

TEST(LoopbackProfile, LoadsWithoutErrorsAndIsTheDefaultParticipantProfile) {
  // The raw pointer is kept so that the errors can be read after ownership has moved to the log.
  // It is valid only until ClearConsumers() below.
  auto* errors = new ErrorLog;  // Fast DDS's log owns it
  Log::RegisterConsumer(std::unique_ptr<LogConsumer>(errors));
  DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
  ASSERT_EQ(factory->load_profiles(), ReturnCode_t::RETCODE_OK);
  // Logging is asynchronous, so queued entries must reach the consumer before the error list is
  // read.
  Log::Flush();
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(errors->errors().empty()) << errors->errors().front();

  DomainParticipantQos qos;
  ASSERT_EQ(factory->get_default_participant_qos(qos), ReturnCode_t::RETCODE_OK);
  // With the built-in transports off, the single user transport checked next is the only way in or
  // out.
  EXPECT_FALSE(qos.transport().use_builtin_transports);
  ASSERT_EQ(qos.transport().user_transports.size(), 1u);
  auto udp =
      std::dynamic_pointer_cast<UDPv4TransportDescriptor>(qos.transport().user_transports[0]);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->interfaceWhiteList, std::vector<std::string>{"127.0.0.1"});
  // Discovery: the loopback's unicast ports and the standard multicast
  // discovery group, which the whitelisted transport keeps on the loopback.
  const auto& builtin = qos.wire_protocol().builtin;
  ASSERT_EQ(builtin.initialPeersList.size(), 2u);
  // The check depends on the order of the peers: loopback first, multicast group second.
  EXPECT_TRUE(is_loopback(*builtin.initialPeersList.begin()));
  EXPECT_TRUE(is_discovery_group(*std::next(builtin.initialPeersList.begin())));
  ASSERT_EQ(builtin.metatrafficUnicastLocatorList.size(), 1u);
  EXPECT_TRUE(is_loopback(*builtin.metatrafficUnicastLocatorList.begin()));
  ASSERT_EQ(builtin.metatrafficMulticastLocatorList.size(), 1u);
  EXPECT_TRUE(is_discovery_group(*builtin.metatrafficMulticastLocatorList.begin()));
  // This destroys the ErrorLog, so errors must not be used afterwards. The stdout consumer is then
  // registered so that later tests in this process still show log output.
  Log::ClearConsumers();
  Log::RegisterConsumer(std::unique_ptr<LogConsumer>(new StdoutConsumer));
}

TEST(LoopbackProfile, TwoParticipantsInOneProcessDiscoverEachOtherOnLoopbackOnly) {
  DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
  // Declared before the participants and destroyed after both are deleted, because a calls into it
  // from Fast DDS threads.
  DiscoveryListener listener;
  // The empty mask turns off the status callbacks. Participant discovery is still reported to the
  // listener, and the wait below relies on that.
  DomainParticipant* a =
      factory->create_participant(0, PARTICIPANT_QOS_DEFAULT, &listener, StatusMask::none());
  ASSERT_NE(a, nullptr);
  DomainParticipant* b = factory->create_participant(0, PARTICIPANT_QOS_DEFAULT);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(eventually([&] { return listener.discovered() >= 1; }));
  const std::vector<Locator_t> locators = listener.locators();
  EXPECT_FALSE(locators.empty());
  for (const Locator_t& locator : locators) {
    EXPECT_TRUE(is_loopback(locator)) << locator;
  }
  EXPECT_EQ(factory->delete_participant(b), ReturnCode_t::RETCODE_OK);
  EXPECT_EQ(factory->delete_participant(a), ReturnCode_t::RETCODE_OK);
}

// Each side runs in its own process (the child is forked before this process
// starts any Fast DDS thread) and must discover the other. Each tells the
// other through a pipe when its search is over and stays until it hears the
// same, so that neither leaves before the other has found it.
TEST(LoopbackProfile, ParticipantsInTwoProcessesDiscoverEachOther) {
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // Both processes run this same routine. The result starts as "peer found" and each later step
  // can only turn it false, so no failure is lost.
  auto discover_peer = [](int tell, int hear) {
    DiscoveryListener listener;
    DomainParticipant* p = DomainParticipantFactory::get_instance()->create_participant(
        0, PARTICIPANT_QOS_DEFAULT, &listener, StatusMask::none());
    bool found = p != nullptr && eventually([&] { return listener.discovered() >= 1; });
    const char done = 'd';
    char heard = 0;
    // The write stands before "&& found" so that the byte is sent even after a failed search. With
    // the operands swapped, the peer would stay blocked in its read.
    found = write(tell, &done, 1) == 1 && found;
    // Blocks until the peer's search is over. If the peer has died, read returns 0 at end of file
    // and the result becomes false.
    found = read(hear, &heard, 1) == 1 && found;
    for (const Locator_t& locator : listener.locators()) {
      found = found && is_loopback(locator);
    }
    if (p != nullptr) {
      DomainParticipantFactory::get_instance()->delete_participant(p);
    }
    return found;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Each side keeps only its own ends: a side that dies ends the other's read.
  if (child == 0) {
    close(to_child[1]);
    close(to_parent[0]);
    // _exit ends the child without running exit handlers or the remaining tests, and passes its
    // result on as status 0 or 1.
    _exit(discover_peer(to_parent[1], to_child[0]) ? 0 : 1);
  }
  close(to_child[0]);
  close(to_parent[1]);
  const bool found = discover_peer(to_child[1], to_parent[0]);
  close(to_child[1]);
  close(to_parent[0]);
  int status = 0;
  // The child is reaped before the expectations are checked, so a failed search here leaves no
  // zombie.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(found);
  // The exit code means something only after a normal exit, so a child killed by a signal also
  // fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Puts a writer and a reader of the callback type in one participant and hands them to the test
// already matched.
class CallbackTypeOverRtps : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = DomainParticipantFactory::get_instance();
    participant_ = factory_->create_participant(0, PARTICIPANT_QOS_DEFAULT);
    ASSERT_NE(participant_, nullptr);
    type_ = new CallbackType("Pair", test::pair_callbacks(&counters_), &own_endpoint_);
    // The temporary TypeSupport takes ownership of type_, and the registration shares it, so the
    // raw pointer stays usable after this statement.
    ASSERT_EQ(TypeSupport(type_).register_type(participant_), ReturnCode_t::RETCODE_OK);
    topic_ = participant_->create_topic("PairTopic", "Pair", standard_topic_qos());
    ASSERT_NE(topic_, nullptr);
    publisher_ = participant_->create_publisher(PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(SUBSCRIBER_QOS_DEFAULT);
    ASSERT_NE(publisher_, nullptr);
    ASSERT_NE(subscriber_, nullptr);
    writer_ = publisher_->create_datawriter(topic_, standard_writer_qos());
    reader_ = subscriber_->create_datareader(topic_, standard_reader_qos());
    ASSERT_NE(writer_, nullptr);
    ASSERT_NE(reader_, nullptr);
    // A volatile writer does not resend old samples to late readers, so a sample written before
    // the match could be lost.
    ASSERT_TRUE(eventually([&] {
      PublicationMatchedStatus status;
      writer_->get_publication_matched_status(status);
      return status.current_count > 0;
    }));
  }
  // Also runs when an assertion in SetUp fails, hence the null check. The contained entities go
  // first because delete_participant refuses a participant that still has any.
  void TearDown() override {
    if (participant_ != nullptr) {
      participant_->delete_contained_entities();
      factory_->delete_participant(participant_);
    }
  }

  // The callbacks hold its address, so it must outlive the participant. TearDown ensures this by
  // deleting the participant before the members are destroyed.
  test::Counters counters_;
  int own_endpoint_ = 0;
  CallbackType* type_ = nullptr;  // owned by the participant's registration
  DomainParticipantFactory* factory_ = nullptr;
  DomainParticipant* participant_ = nullptr;
  Topic* topic_ = nullptr;
  Publisher* publisher_ = nullptr;
  Subscriber* subscriber_ = nullptr;
  DataWriter* writer_ = nullptr;
  DataReader* reader_ = nullptr;
};

TEST_F(CallbackTypeOverRtps, OneSampleTravelsThroughTheCallbacks) {
  DataWriterQos wq;
  writer_->get_qos(wq);
  EXPECT_EQ(wq.reliability().kind, RELIABLE_RELIABILITY_QOS);
  EXPECT_EQ(wq.durability().kind, VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(wq.data_sharing().kind(), OFF);

  EndpointKeyData writer_endpoint;
  // Only the address matters: it identifies the writer's endpoint and differs from own_endpoint_,
  // so the checks below can tell which one the callbacks saw.
  int writer_tag = 0;
  writer_endpoint.data = &writer_tag;
  test::Pair sample{7.3, 2.0};
  {
    // The scope has to enclose the write, because the key and serialise callbacks are expected to
    // see writer_endpoint's data pointer.
    EndpointScope scope(type_, &writer_endpoint);
    ASSERT_TRUE(writer_->write(&sample));
  }
  // Lower bounds, since the library may call a callback more than once per sample.
  EXPECT_GE(counters_.serialize, 1);
  EXPECT_GE(counters_.key_hash, 1);
  EXPECT_EQ(counters_.last_key_endpoint, &writer_tag);
  EXPECT_EQ(counters_.last_serialize_endpoint, &writer_tag);

  ASSERT_TRUE(reader_->wait_for_unread_message(eprosima::fastrtps::Duration_t(10, 0)));
  // Starts with values unlike the sample's, so a take that filled nothing in would be noticed.
  test::Pair received{0, 0};
  SampleInfo info;
  ASSERT_EQ(reader_->take_next_sample(&received, &info), ReturnCode_t::RETCODE_OK);
  // False would mean a notice of an instance state change, with no data to compare.
  EXPECT_TRUE(info.valid_data);
  EXPECT_EQ(received.value, 7.3);
  EXPECT_EQ(received.key, 2.0);
  EXPECT_GE(counters_.deserialize, 1);
  EXPECT_EQ(counters_.last_deserialize_length, 20u);
  // The instance handle holds the key in big-endian form, padded with zeros to 16 bytes. The key
  // 2.0 is 0x40 followed by zeros, and the initialiser zeroes the other 15 elements.
  const std::uint8_t expected[16] = {0x40};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(info.instance_handle.value[i], expected[i]) << i;
  }
}

}  // namespace
}  // namespace kiv::fastdds
