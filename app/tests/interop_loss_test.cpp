// A reliable reader that loses datagrams of a Cyclone DDS writer (in a
// process of its own) still gets every sample: the writer's repairs pass
// the transports' guard even when they come after many later samples. The
// loss is made below the guard, by a transport that drops the datagrams
// carrying some sample numbers until more than 64 later ones came.
#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "temperature_topic_struct_type_support.h"

using namespace std::chrono_literals;

namespace {

namespace rtps = eprosima::fastdds::rtps;

// Of another vendor's user writer: how many datagrams carrying each number
// are still to be dropped at least, the numbers dropped, the highest
// number passed on, and for each dropped number the highest passed on
// before its repair passed. A dropped number is dropped again until more
// than 64 later numbers were passed on, so that its repair comes late.
struct Losses {
  std::mutex mutex;
  std::map<std::int64_t, int> to_drop;
  std::set<std::int64_t> dropped;
  std::int64_t highest = 0;
  std::map<std::int64_t, std::int64_t> repaired_after;
};

// The numbers of the user writers' DATA in `data` (of another vendor).
std::vector<std::int64_t> samples_in(const std::uint8_t* data, std::size_t size) {
  std::vector<std::int64_t> out;
  if (size < 20 || (data[6] == 0x01 && data[7] == 0x0f)) return out;  // eProsima's own
  std::size_t pos = 20;
  while (pos + 4 <= size) {
    const std::uint8_t id = data[pos];
    const bool little = (data[pos + 1] & 0x01) != 0;
    std::size_t length =
        little ? (data[pos + 2] | data[pos + 3] << 8) : (data[pos + 2] << 8 | data[pos + 3]);
    const std::size_t body = pos + 4;
    if (length == 0 || length > size - body) length = size - body;
    if (id == 0x15 && length >= 20 && (data[body + 11] & 0xc0) == 0) {
      auto word = [&](std::size_t at) {
        const std::uint8_t* p = data + at;
        return little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[3]} << 24
                      : std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
                            std::uint32_t{p[0]} << 24;
      };
      out.push_back(static_cast<std::int64_t>(word(body + 12)) << 32 | word(body + 16));
    }
    pos = body + ((length + 3) & ~std::size_t{3});
  }
  return out;
}

// Whether `data` is to be dropped; what it carries is recorded either way.
bool drop(const std::uint8_t* data, std::size_t size, Losses& losses) {
  const std::vector<std::int64_t> samples = samples_in(data, size);
  std::lock_guard<std::mutex> lock(losses.mutex);
  bool dropping = false;
  for (const std::int64_t n : samples) {
    const auto found = losses.to_drop.find(n);
    if (found != losses.to_drop.end() ||
        (losses.dropped.count(n) != 0 && losses.highest <= n + 64)) {
      dropping = true;
      if (found != losses.to_drop.end() && --found->second == 0) losses.to_drop.erase(found);
      losses.dropped.insert(n);
    }
  }
  if (dropping) return true;
  for (const std::int64_t n : samples) {
    if (losses.dropped.count(n) != 0 && losses.repaired_after.count(n) == 0) {
      losses.repaired_after[n] = losses.highest;
    }
    losses.highest = std::max(losses.highest, n);
  }
  return false;
}

class LossyTransport : public rtps::ChainingTransport {
 public:
  LossyTransport(const rtps::ChainingTransportDescriptor& descriptor,
                 std::shared_ptr<Losses> losses)
      : rtps::ChainingTransport(descriptor), losses_(std::move(losses)) {}

  bool init(const eprosima::fastrtps::rtps::PropertyPolicy* properties) override {
    return low_level_transport_->init(properties);
  }
  rtps::TransportDescriptorInterface* get_configuration() override {
    return low_level_transport_->get_configuration();
  }
  void shutdown() override { low_level_transport_->shutdown(); }

  bool send(eprosima::fastrtps::rtps::SenderResource* resource,
            const eprosima::fastrtps::rtps::octet* buffer, std::uint32_t size,
            eprosima::fastrtps::rtps::LocatorsIterator* begin,
            eprosima::fastrtps::rtps::LocatorsIterator* end,
            const std::chrono::steady_clock::time_point& timeout) override {
    return resource->send(buffer, size, begin, end, timeout);
  }

  void receive(rtps::TransportReceiverInterface* next,
               const eprosima::fastrtps::rtps::octet* buffer, std::uint32_t size,
               const eprosima::fastrtps::rtps::Locator_t& local,
               const eprosima::fastrtps::rtps::Locator_t& remote) override {
    if (drop(buffer, size, *losses_)) return;
    next->OnDataReceived(buffer, size, local, remote);
  }

 private:
  std::shared_ptr<Losses> losses_;
};

struct LossyDescriptor : public rtps::ChainingTransportDescriptor {
  LossyDescriptor(std::shared_ptr<rtps::TransportDescriptorInterface> low_level,
                  std::shared_ptr<Losses> losses)
      : rtps::ChainingTransportDescriptor(std::move(low_level)), losses_(std::move(losses)) {}
  rtps::TransportInterface* create_transport() const override {
    return new LossyTransport(*this, losses_);
  }

 private:
  std::shared_ptr<Losses> losses_;
};

struct Loss {
  const char* name;
  std::map<std::int64_t, int> to_drop;  // number: datagrams carrying it dropped
};

class CycloneLoss : public testing::TestWithParam<Loss> {};

// 204 samples, some lost once or more on the way: each is repaired only
// after more than 64 later samples arrived. The writer sees every sample
// acknowledged, and the reader takes each once.
TEST_P(CycloneLoss, EverySampleArrivesThoughRepairsComeLate) {
  setenv("CYCLONEDDS_URI", "file://" KIV_CYCLONEDDS_CONFIG, 1);
  auto losses = std::make_shared<Losses>();
  losses->to_drop = GetParam().to_drop;
  std::set<std::int64_t> expected_drops;
  for (const auto& [sequence, times] : GetParam().to_drop) expected_drops.insert(sequence);
  namespace fdds = eprosima::fastdds::dds;
  auto* factory = fdds::DomainParticipantFactory::get_instance();
  ASSERT_EQ(factory->load_profiles(), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
  fdds::DomainParticipantQos lossy = factory->get_default_participant_qos();
  ASSERT_FALSE(lossy.transport().user_transports.empty()) << "the loopback profile names them";
  for (auto& descriptor : lossy.transport().user_transports) {
    descriptor = std::make_shared<LossyDescriptor>(descriptor, losses);
  }
  ASSERT_EQ(factory->set_default_participant_qos(lossy),
            eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);

  DDSDomainParticipant* participant =
      DDSDomainParticipantFactory::get_instance()->create_participant(
          0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(participant, nullptr);
  ASSERT_EQ(TemperatureTopicStructTypeSupport::register_type(participant, "TemperatureTopicStruct"),
            DDS_RETCODE_OK);
  DDSTopic* topic = participant->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                              DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  DDSSubscriber* subscriber =
      participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  ASSERT_NE(topic, nullptr);
  ASSERT_NE(subscriber, nullptr);
  DDS_DataReaderQos qos;
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
  auto* reader = TemperatureTopicStructDataReader::narrow(
      subscriber->create_datareader(topic, qos, nullptr, DDS_STATUS_MASK_NONE));
  ASSERT_NE(reader, nullptr);

  constexpr int kCount = 204;
  ChildProcess writer(KIV_CYCLONE_WRITER_PATH, {std::to_string(kCount), "60"});
  ASSERT_TRUE(writer.started());
  bool acknowledged = false;
  std::string line;
  while (!acknowledged && writer.readLine(line, 60s)) acknowledged = line == "acknowledged";
  EXPECT_TRUE(acknowledged) << "the writer never saw every sample acknowledged";
  {
    std::lock_guard<std::mutex> lock(losses->mutex);
    EXPECT_EQ(losses->dropped, expected_drops) << "the losses were made";
    EXPECT_TRUE(losses->to_drop.empty()) << "every copy to lose was lost";
    for (const auto& [n, highest] : losses->repaired_after) {
      EXPECT_GT(highest, n + 64) << "the repair of " << n << " came after " << highest;
    }
    EXPECT_EQ(losses->repaired_after.size(), expected_drops.size()) << "every loss repaired";
  }

  std::vector<int> timestamps;
  TemperatureTopicStruct sample{};
  DDS_SampleInfo info{};
  while (reader->take_next_sample(sample, info) == DDS_RETCODE_OK) {
    if (info.valid_data) timestamps.push_back(static_cast<int>(sample.timestamp));
  }
  std::sort(timestamps.begin(), timestamps.end());
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(timestamps, expected);

  EXPECT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
  EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->delete_participant(participant),
            DDS_RETCODE_OK);
}

std::map<std::int64_t, int> run(std::int64_t first, std::int64_t last, int times) {
  std::map<std::int64_t, int> out;
  for (std::int64_t n = first; n <= last; ++n) out[n] = times;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Losses, CycloneLoss,
    testing::Values(Loss{"ScatteredOnce", {{2, 1}, {3, 1}, {60, 1}}},
                    Loss{"ARunOf100Once", run(2, 101, 1)},
                    Loss{"RepairsLostTooScattered", {{2, 3}, {70, 2}, {131, 3}}}),
    [](const testing::TestParamInfo<Loss>& param) { return param.param.name; });

}  // namespace
