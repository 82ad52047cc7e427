// The book of what discovery and matching reported.
#include "dds_discovery.h"

#include <algorithm>
#include <cstring>

#include "dds_entities_impl.h"
#include "dds_qos.h"

namespace kiv::dds {

namespace rtps = eprosima::fastrtps::rtps;
namespace fdds = eprosima::fastdds::dds;

namespace {

// A GUID is a 12-byte participant prefix and a 4-byte entity id. Replacing the id turns any
// endpoint's GUID into that of its participant, which is the key of participants_.
rtps::GUID_t participant_guid(const DiscoveryBook::Handle& endpoint) {
  rtps::GUID_t guid = rtps::iHandle2GUID(endpoint);
  guid.entityId = rtps::c_EntityId_RTPSParticipant;
  return guid;
}

}  // namespace

DDS_BuiltinTopicKey_t to_builtin_key(const rtps::GUID_t& guid) {
  DiscoveryBook::Handle handle(guid);
  DDS_BuiltinTopicKey_t key{};
  for (int i = 0; i < 4; ++i) {
    const auto* b = &handle.value[4 * i];
    // Each byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted by 24
    // would not fit a signed int. Bytes 01 02 03 04 give 0x01020304.
    key.value[i] = static_cast<DDS_Long>(
        (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
        (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]));
  }
  return key;
}

DDS_ReturnCode_t discovered(const char* context, DDS_ReturnCode_t rc) {
  // Success and all other errors pass through unlogged.
  if (rc != DDS_RETCODE_NO_DATA) {
    return rc;
  }
  log_error(context, "no discovery data for an endpoint of the same participant");
  return DDS_RETCODE_UNSUPPORTED;
}

// No status at all: every writer and reader of ours has its own Fast DDS
// listener, which takes every status and hands the matches to the book; the
// discovery callbacks come whatever the mask.
fdds::StatusMask DiscoveryBook::mask() { return fdds::StatusMask::none(); }

void DiscoveryBook::on_participant_discovery(fdds::DomainParticipant*,
                                             rtps::ParticipantDiscoveryInfo&& info) {
  const Handle handle(info.info.m_guid);
  std::lock_guard<std::mutex> lock(mutex_);
  switch (info.status) {
    case rtps::ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT:
    case rtps::ParticipantDiscoveryInfo::CHANGED_QOS_PARTICIPANT: {
      // Creates the entry or reuses the one already there, so a QoS change overwrites the data in
      // place.
      DDS_ParticipantBuiltinTopicData& data = participants_[handle];
      data.key = to_builtin_key(info.info.m_guid);
      octets_from_fastdds(info.info.m_userData, data.user_data.value);
      break;
    }
    default:  // removed, dropped or ignored
      participants_.erase(handle);
      break;
  }
}

void DiscoveryBook::on_subscriber_discovery(fdds::DomainParticipant*,
                                            rtps::ReaderDiscoveryInfo&& info) {
  // Any status other than removal counts as new or changed data and refreshes the entry.
  note_endpoint(subscriptions_, info.info,
                info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER);
}

void DiscoveryBook::on_publisher_discovery(fdds::DomainParticipant*,
                                           rtps::WriterDiscoveryInfo&& info) {
  note_endpoint(publications_, info.info, info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER);
}

template <class Data, class Proxy>
void DiscoveryBook::note_endpoint(std::map<Handle, Data>& book, const Proxy& proxy, bool removed) {
  const Handle handle(proxy.guid());
  TopicImpl* inconsistent = nullptr;
  {
    // The lock covers the bookkeeping only and is released before report_inconsistent, because the
    // callback may come back into the book and mutex_ is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    if (removed) {
      // The handle stays in the inconsistent set of any topic that counted it, so the total does
      // not fall when the endpoint leaves.
      book.erase(handle);
      unmatch_everywhere(handle);
      return;
    }
    Data& data = book[handle];
    data.key = to_builtin_key(proxy.guid());
    // Ties the endpoint to its participant: this equals the key that on_participant_discovery
    // stores for it.
    data.participant_key = to_builtin_key(participant_guid(handle));
    data.topic_name = proxy.topicName().c_str();
    data.type_name = proxy.typeName().c_str();
    qos_from_fastdds(proxy.m_qos, data);
    inconsistent = note_type(handle, data.topic_name, data.type_name);
  }
  report_inconsistent(inconsistent);
}

TopicImpl* DiscoveryBook::note_type(const Handle& remote, const std::string& name,
                                    const std::string& type) {
  auto it = topics_.find(name);
  // The order matters: the handle is inserted only once the topic is known to be ours and the
  // types differ. If our topic has type X and a remote reader reports Y, the first report inserts
  // it and goes on; a repeated report finds it there and returns null.
  if (it == topics_.end() || it->second.type == type ||
      !it->second.inconsistent.insert(remote).second) {
    return nullptr;
  }
  // Entered here, the relay stays open until the callback is over; before
  // it opens, the status is left pending for the creating thread.
  TopicImpl* topic = it->second.topic;
  return topic->relay->guard.enter(DDS_INCONSISTENT_TOPIC_STATUS) ? topic : nullptr;
}

void DiscoveryBook::report_inconsistent(TopicImpl* topic) {
  if (topic == nullptr) {
    return;
  }
  // The status passed is a default one without counts; the book's own total is read through
  // inconsistent_count. The leave() below pairs with the enter() made in note_type.
  topic->relay->on_inconsistent_topic(topic->fastdds(), fdds::InconsistentTopicStatus());
  topic->relay->guard.leave();
}

// Endpoints discovered before the topic existed found no entry in note_type, so both books are
// scanned here. Scan and entry share one lock, so an endpoint is seen either by this scan or by a
// later note_type, never missed between them.
void DiscoveryBook::add_topic(TopicImpl* topic, const std::string& name, const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  OurTopic& ours = topics_[name];
  // Replaces any earlier entry of the same name, including its set of counted endpoints.
  ours = OurTopic{topic, type, {}};
  for (const auto& entry : subscriptions_) {
    if (name == entry.second.topic_name && type != entry.second.type_name) {
      ours.inconsistent.insert(entry.first);
    }
  }
  for (const auto& entry : publications_) {
    if (name == entry.second.topic_name && type != entry.second.type_name) {
      ours.inconsistent.insert(entry.first);
    }
  }
  // The relay is not open yet: entering notes the status as pending.
  if (!ours.inconsistent.empty() && topic->relay->guard.enter(DDS_INCONSISTENT_TOPIC_STATUS)) {
    topic->relay->guard.leave();
  }
}

void DiscoveryBook::remove_topic(const TopicImpl* topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Searches by pointer, not by name: if add_topic has since put another topic under the same
  // name, that newer entry must stay.
  auto it = std::find_if(topics_.begin(), topics_.end(),
                         [&](const auto& entry) { return entry.second.topic == topic; });
  if (it != topics_.end()) {
    topics_.erase(it);
  }
}

// Counts distinct remote endpoints, and gives 0 for a name that is not in the book.
DDS_Long DiscoveryBook::inconsistent_count(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = topics_.find(name);
  return it == topics_.end() ? 0 : static_cast<DDS_Long>(it->second.inconsistent.size());
}

// Returns a copy, which stays valid after the lock is released and the entry is erased.
std::string DiscoveryBook::publication_type(const Handle& remote) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = publications_.find(remote);
  return it == publications_.end() ? std::string() : it->second.type_name;
}

void DiscoveryBook::on_publication_matched(fdds::DataWriter* writer,
                                           const fdds::PublicationMatchedStatus& status) {
  matched(writer->get_instance_handle(), status.last_subscription_handle, status.current_count);
}

void DiscoveryBook::on_subscription_matched(fdds::DataReader* reader,
                                            const fdds::SubscriptionMatchedStatus& status) {
  matched(reader->get_instance_handle(), status.last_publication_handle, status.current_count);
}

// The first event of an endpoint starts from count 0. Going from 1 to 2 inserts the remote and
// going back to 1 erases it; an equal count leaves the set alone.
void DiscoveryBook::matched(const Handle& local, const Handle& remote, int current_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  Matches& matches = matches_[local];
  if (current_count > matches.count) {
    matches.remotes.insert(remote);
  } else if (current_count < matches.count) {
    matches.remotes.erase(remote);
  }
  matches.count = current_count;
}

// Needs mutex_ held by the caller. The counts are left alone on purpose: they mirror Fast DDS's
// own, so a later unmatch callback still shows as a decrease, and erasing the remote again does
// nothing.
void DiscoveryBook::unmatch_everywhere(const Handle& remote) {
  for (auto& entry : matches_) {
    entry.second.remotes.erase(remote);
  }
}

// Drops the stored count too, so a later event under the same handle would start again from 0.
void DiscoveryBook::forget(const Handle& local) {
  std::lock_guard<std::mutex> lock(mutex_);
  matches_.erase(local);
}

// Compares the two parts of each local handle separately: bytes 0 to 11 with the participant
// prefix and bytes 12 to 15 with the entity id. With both given as zeros, any match of the remote
// writer is enough.
bool DiscoveryBook::reaches_reader(const Handle& remote, const std::uint8_t destination[12],
                                   const std::uint8_t reader[4]) {
  static const std::uint8_t zeros[12] = {};
  const bool any_participant = std::memcmp(destination, zeros, 12) == 0;
  const bool any_reader = std::memcmp(reader, zeros, 4) == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // The map holds our writers as well, but their remotes are readers, so a remote writer's handle
  // is found only under our readers.
  for (const auto& entry : matches_) {
    const std::uint8_t* local = entry.first.value;
    if ((any_participant || std::memcmp(local, destination, 12) == 0) &&
        (any_reader || std::memcmp(local + 12, reader, 4) == 0) &&
        entry.second.remotes.count(remote) != 0) {
      return true;
    }
  }
  return false;
}

bool DiscoveryBook::writer_matched(const Handle& remote) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : matches_) {
    if (entry.second.remotes.count(remote) != 0) {
      return true;
    }
  }
  return false;
}

// The result is a snapshot that later matches do not change; an endpoint without any recorded
// event gives an empty list.
std::vector<DiscoveryBook::Handle> DiscoveryBook::matches(const Handle& local) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = matches_.find(local);
  if (it == matches_.end()) {
    return {};
  }
  return std::vector<Handle>(it->second.remotes.begin(), it->second.remotes.end());
}

// Takes no lock itself: callers must already hold mutex_, and locking it again here would
// deadlock.
bool DiscoveryBook::is_matched(const Handle& local, const Handle& remote) {
  auto it = matches_.find(local);
  return it != matches_.end() && it->second.remotes.count(remote) != 0;
}

// Only the pointer is kept, so the participant must outlive its use in participant_data or be
// replaced by null here first.
void DiscoveryBook::own(fdds::DomainParticipant* participant) {
  std::lock_guard<std::mutex> lock(mutex_);
  own_ = participant;
}

DDS_ReturnCode_t DiscoveryBook::subscription_data(const Handle& local, const Handle& remote,
                                                  DDS_SubscriptionBuiltinTopicData& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The match is tested before the data is looked up, so an endpoint that discovery knows but
  // `local` is not matched with is still a bad parameter. On any failure `data` is left untouched.
  if (!is_matched(local, remote)) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  auto it = subscriptions_.find(remote);
  if (it == subscriptions_.end()) {
    return DDS_RETCODE_NO_DATA;
  }
  data = it->second;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DiscoveryBook::publication_data(const Handle& local, const Handle& remote,
                                                 DDS_PublicationBuiltinTopicData& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Same order as subscription_data, but with `local` a reader of ours and `remote` a writer.
  if (!is_matched(local, remote)) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  auto it = publications_.find(remote);
  if (it == publications_.end()) {
    return DDS_RETCODE_NO_DATA;
  }
  data = it->second;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DiscoveryBook::participant_data(const Handle& local, const Handle& remote,
                                                 DDS_ParticipantBuiltinTopicData& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!is_matched(local, remote)) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  // `remote` names an endpoint, not a participant, so the participant's handle is derived from it
  // first.
  const rtps::GUID_t guid = participant_guid(remote);
  auto it = participants_.find(Handle(guid));
  if (it != participants_.end()) {
    data = it->second;
    return DDS_RETCODE_OK;
  }
  // Discovery does not report the participant to itself.
  if (own_ == nullptr || own_->guid() != guid) {
    return DDS_RETCODE_NO_DATA;
  }
  // Clears whatever the caller's structure held before the key and user data are filled in from
  // the live participant.
  data = DDS_ParticipantBuiltinTopicData{};
  data.key = to_builtin_key(guid);
  octets_from_fastdds(own_->get_qos().user_data(), data.user_data.value);
  return DDS_RETCODE_OK;
}

}  // namespace kiv::dds
