// A subscriber of "TemperatureTopic" on domain 0 in the test's own
// participant, with the platform's default reader QoS (best effort, keep
// last 1) unless given another, taking whatever arrives.
#ifndef KIV_APP_TESTS_TOPIC_READER_H
#define KIV_APP_TESTS_TOPIC_READER_H

#include <gtest/gtest.h>

#include <vector>

#include "dds_entities.h"
#include "temperature_topic_struct_data_reader.h"
#include "temperature_topic_struct_type_support.h"

class TopicReader {
 public:
  // `qos`: the reader's QoS, the platform's default unless given.
  explicit TopicReader(const DDS_DataReaderQos& qos = DDS_DATAREADER_QOS_DEFAULT) {
    factory_ = DDSDomainParticipantFactory::get_instance();
    if (factory_ == nullptr) return;
    participant_ =
        factory_->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (participant_ == nullptr) return;
    TemperatureTopicStructTypeSupport::register_type(participant_);
    DDSTopic* topic =
        participant_->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                   DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr) return;
    DDSSubscriber* subscriber =
        participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (subscriber == nullptr) return;
    reader_ = TemperatureTopicStructDataReader::narrow(
        subscriber->create_datareader(topic, qos, nullptr, DDS_STATUS_MASK_NONE));
  }

  ~TopicReader() {
    if (participant_ != nullptr) {
      participant_->delete_contained_entities();
      factory_->delete_participant(participant_);
    }
  }

  TopicReader(const TopicReader&) = delete;
  TopicReader& operator=(const TopicReader&) = delete;

  bool ready() const { return reader_ != nullptr; }

  // Takes every sample that has arrived into `samples` (and their instance
  // handles into `instances`).
  void takeAvailable() {
    if (reader_ == nullptr) return;
    TemperatureTopicStruct sample{};
    DDS_SampleInfo info{};
    while (reader_->take_next_sample(sample, info) == DDS_RETCODE_OK) {
      if (info.valid_data) {
        samples.push_back(sample);
        instances.push_back(info.instance_handle);
      }
    }
  }

  // Current number of writers matched with the reader.
  DDS_Long matchedWriters() {
    DDS_SubscriptionMatchedStatus status{};
    if (reader_ == nullptr || reader_->get_subscription_matched_status(status) != DDS_RETCODE_OK) {
      return -1;
    }
    return status.current_count;
  }

  std::vector<TemperatureTopicStruct> samples;
  std::vector<DDS_InstanceHandle_t> instances;

 private:
  DDSDomainParticipantFactory* factory_ = nullptr;
  DDSDomainParticipant* participant_ = nullptr;
  TemperatureTopicStructDataReader* reader_ = nullptr;
};

#endif  // KIV_APP_TESTS_TOPIC_READER_H
