// What discovery and matching reported to one participant: the remote
// participants and endpoints with their data, and for each of our writers
// and readers the endpoints it is matched with (internal to the platform
// layer). Fast DDS 2.9.1 answers none of the matched-endpoint queries
// (DataReader::get_matched_publications and the rest return UNSUPPORTED),
// so the participant keeps this book from Fast DDS's callbacks.
//
// A match callback names the remote endpoint of the event; whether it came
// or went is read from Fast DDS's own current count of matches against the
// count at the last event, never from the change counts, which every
// status getter resets. A remote endpoint that discovery reports gone
// leaves every match list as well.
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_DISCOVERY_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_DISCOVERY_H

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dds_entity_types.h"

namespace kiv::dds {

class TopicImpl;

class DiscoveryBook : public eprosima::fastdds::dds::DomainParticipantListener {
 public:
  using Handle = eprosima::fastrtps::rtps::InstanceHandle_t;

  // The statuses that the book needs from the participant's listener.
  static eprosima::fastdds::dds::StatusMask mask();

  void on_participant_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) override;
  void on_subscriber_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                               eprosima::fastrtps::rtps::ReaderDiscoveryInfo&& info) override;
  void on_publisher_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                              eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override;
  void on_publication_matched(
      eprosima::fastdds::dds::DataWriter* writer,
      const eprosima::fastdds::dds::PublicationMatchedStatus& status) override;
  void on_subscription_matched(
      eprosima::fastdds::dds::DataReader* reader,
      const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) override;

  // Records the event of a matched callback of our endpoint `local` about
  // `remote`, after which Fast DDS counts `current_count` matches: a match
  // when the count went up since the last event, its end when it went down.
  void matched(const Handle& local, const Handle& remote, int current_count);
  // Forgets our endpoint `local` (when it is deleted).
  void forget(const Handle& local);

  // Our topics, for INCONSISTENT_TOPIC: a remote writer or reader of a
  // topic's name with another type name counts once on that topic, whenever
  // it is discovered (Fast DDS 2.9.1 refuses the match but reports nothing).
  // A topic is added before its relay opens: the remote endpoints known by
  // then are counted at once and noted as pending with the relay. It leaves
  // when it is destroyed, after its relay has closed.
  void add_topic(TopicImpl* topic, const std::string& name, const std::string& type);
  void remove_topic(const TopicImpl* topic);
  // The total count of the topic named `name`.
  DDS_Long inconsistent_count(const std::string& name);

  // The type name of the remote writer `remote`; empty when discovery has
  // not reported it.
  std::string publication_type(const Handle& remote);

  // Whether the remote writer `remote` is matched with a reader of ours
  // that a DATA addressed to entity `reader` (zeros: any reader) of
  // participant `destination` (zeros: ours) reaches.
  bool reaches_reader(const Handle& remote, const std::uint8_t destination[12],
                      const std::uint8_t reader[4]);
  // Whether the remote writer `remote` is matched with any reader of ours.
  bool writer_matched(const Handle& remote);

  // The endpoints that `local` is matched with.
  std::vector<Handle> matches(const Handle& local);
  // The participant whose book this is (its own data is not discovered).
  void own(eprosima::fastdds::dds::DomainParticipant* participant);

  // BAD_PARAMETER when `remote` is not matched with `local`; NO_DATA when it
  // is but discovery has reported no data for it yet.
  DDS_ReturnCode_t subscription_data(const Handle& local, const Handle& remote,
                                     DDS_SubscriptionBuiltinTopicData& data);
  DDS_ReturnCode_t publication_data(const Handle& local, const Handle& remote,
                                    DDS_PublicationBuiltinTopicData& data);
  DDS_ReturnCode_t participant_data(const Handle& local, const Handle& remote,
                                    DDS_ParticipantBuiltinTopicData& data);

 private:
  bool is_matched(const Handle& local, const Handle& remote);

  // Drops `remote` from every match list (discovery reports it gone).
  void unmatch_everywhere(const Handle& remote);
  // Records (or, `removed`, forgets) a remote endpoint that discovery
  // reported, in the book of its kind.
  template <class Data, class Proxy>
  void note_endpoint(std::map<Handle, Data>& book, const Proxy& proxy, bool removed);
  // Counts `remote` on our topic of its name when its type differs; returns
  // that topic with its relay entered for the callback, or null. With
  // mutex_ held.
  TopicImpl* note_type(const Handle& remote, const std::string& name, const std::string& type);
  // Makes the callback of a topic that note_type returned; no lock held.
  static void report_inconsistent(TopicImpl* topic);

  struct Matches {
    std::set<Handle> remotes;
    int count = 0;  // Fast DDS's current count at the last event
  };
  std::mutex mutex_;
  std::map<Handle, Matches> matches_;
  std::map<Handle, DDS_SubscriptionBuiltinTopicData> subscriptions_;
  std::map<Handle, DDS_PublicationBuiltinTopicData> publications_;
  std::map<Handle, DDS_ParticipantBuiltinTopicData> participants_;  // by participant handle
  eprosima::fastdds::dds::DomainParticipant* own_ = nullptr;
  struct OurTopic {
    TopicImpl* topic;
    std::string type;
    std::set<Handle> inconsistent;  // remote endpoints counted
  };
  std::map<std::string, OurTopic> topics_;  // by name
};

// A book query's answer for the application: NO_DATA (an endpoint of our
// own participant, which discovery does not report) becomes UNSUPPORTED,
// logged under `context`.
DDS_ReturnCode_t discovered(const char* context, DDS_ReturnCode_t rc);

// The built-in topic key of a GUID (its 16 bytes, four big-endian longs).
DDS_BuiltinTopicKey_t to_builtin_key(const eprosima::fastrtps::rtps::GUID_t& guid);

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_DISCOVERY_H
