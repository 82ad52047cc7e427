// The DDS entities on Fast DDS (internal to the platform layer).
//
// The rule for waiting: no thread of ours waits for another thread that
// may itself be waiting for a Fast DDS lock or for a lock the caller holds.
// Hence:
//  - the relays report the status that Fast DDS hands the callback, and the
//    status getters what Fast DDS last handed (dds_listeners.h); no getter
//    takes an entity's Fast DDS mutex;
//  - a listener change from inside a callback takes effect for the next
//    callback and returns without waiting; from elsewhere it waits for the
//    other threads' callbacks, but not for one that waits for the caller's
//    lock();
//  - deleting waits for the entity's callbacks, except those that wait for
//    the caller's lock() (PRECONDITION_NOT_MET, nothing deleted) and the
//    calling thread's own (refused up front);
//  - a Fast DDS thread inside a callback does not create or delete writers
//    and readers or change their QoS or their publisher's or subscriber's,
//    and a thread holding lock() does none of that nor read or take: Fast
//    DDS would wait for endpoint locks that a callback holds while it waits
//    for that thread (PRECONDITION_NOT_MET);
//  - a QoS change is serialised per entity across Fast DDS's set_qos; a Fast
//    DDS thread inside a callback does not wait for another one in progress
//    (PRECONDITION_NOT_MET).
// The README lists these refusals.
//
// Locking. Fast DDS calls our listeners (the relays, dds_listeners.h) from
// its own threads while it holds locks of its own, and its create and
// delete operations wait for those threads (a delete waits for the
// receive thread to leave the endpoint, a create for the locks a match
// takes). So no lock of ours is held while we call a Fast DDS operation
// that can wait for its threads, nor while we call the application's
// listeners; a callback can then take any of our locks and still end. The
// locks, in the order they are taken (a thread holding one takes only
// those below it):
//
//   1. The participant's application lock (recursive): what lock() and
//      unlock() of every entity of the participant take; type registration
//      takes it too, so that a type support's query-and-register under
//      lock() is one step. Nothing else of ours takes it. Fast DDS's type
//      registration, called under it, waits for no thread.
//   2. The participant's entity lock (ParticipantImpl::entity_lock()):
//      guards the lists of types, topics, publishers, subscribers, writers
//      and readers, their use counts (TypeRegistration::users,
//      TopicImpl::users, the endpoints in creation of a publisher or
//      subscriber) and the default QoS records. Held only for those, never
//      across a call into Fast DDS or into the application.
//   3. Per entity, each held only around its own data: a callback guard's
//      lock (the listener, its mask, the callbacks in progress, those that
//      wait for lock()), a relay's record of the statuses Fast DDS handed
//      it, the QoS record's lock (QosRecord; its `changing` lock is held
//      across Fast DDS's set_qos and taken under none of ours), a writer's
//      or reader's status, loan and read-condition locks, an endpoint's key
//      lock (below), the discovery book's lock, and the locks of the
//      participant's record of disposes (ParticipantDisposes; registering
//      and unregistering a type take them under 1 and 2, the transports'
//      threads under none of ours).
//
// Creating a writer or reader pins its topic, type and owner under 2, then
// makes the Fast DDS endpoint with no lock held, then lists it under 2.
// Deleting one unlists it under 2, then waits for its callbacks and deletes
// the Fast DDS endpoint with no lock held. A container's deletion of what
// it contains checks what would refuse and takes everything off the lists
// (owning it from then on) in one hold of 2, closes every guard, and only
// then deletes: all, or nothing. Callbacks that Fast DDS makes
// while an endpoint is being created are held back and delivered by the
// creating thread once the endpoint is listed (see dds_listeners.h).
// A Fast DDS thread inside one of our callbacks cannot create or delete a
// writer or reader: Fast DDS would wait for the very locks that thread
// holds (plain Fast DDS hangs there too); those calls are refused with
// PRECONDITION_NOT_MET (null for a creation). Deleting the endpoint whose
// callback is running is refused from any thread's callback.
//
// Key hashing: Fast DDS asks its data type (one per registered type) for key
// hashes, while the type plug-in keeps the key-hash stream and temporary
// sample in per-endpoint data. Each writer and reader opens an EndpointScope
// around every Fast DDS call that can serialise, deserialise or key a sample,
// so those calls get that endpoint's data, under that endpoint's own key
// lock. Calls that Fast DDS makes from its own threads (keys of received
// samples that came without a key hash) use endpoint data that the
// registration creates for itself (as a reader endpoint), under its own lock.
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITIES_IMPL_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITIES_IMPL_H

#include <cstdint>
#include <fastdds/dds/core/LoanableCollection.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/ReadCondition.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dds_conversions.h"
#include "dds_discovery.h"
#include "dds_entities.h"
#include "dds_entity_log.h"
#include "dds_listeners.h"
#include "dds_qos.h"
#include "fastdds_callback_type.h"
#include "fastdds_plugin_adapter.h"
#include "guard/dds_participant_disposes.h"
#include "pres_type_plugin.h"

namespace kiv::dds {

namespace fdds = eprosima::fastdds::dds;
using ReturnCode_t = eprosima::fastrtps::types::ReturnCode_t;

class ParticipantImpl;
class TopicImpl;
class PublisherImpl;
class SubscriberImpl;
class WriterImpl;
class ReaderImpl;

// A type registered with a participant: the participant's copy of the
// plug-in record and what the registration made from it.
struct TypeRegistration {
  std::string name;
  PRESTypePlugin plugin{};
  bool owns_user_data = false;
  PRESTypePluginParticipantData participant_data = nullptr;
  PRESTypePluginEndpointData own_endpoint = nullptr;
  kiv::fastdds::CallbackType* adapter = nullptr;  // held by `support`
  fdds::TypeSupport support;
  int users = 0;  // topics, writers and readers of the type
};

class ParticipantImpl final : public DDSDomainParticipant {
 public:
  ParticipantImpl(fdds::DomainParticipant* participant, DDS_DomainId_t domain_id);
  ~ParticipantImpl() override;

  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override { return &condition_; }
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;

  DDS_ReturnCode_t register_type(const char* type_name, const PRESTypePlugin* plugin,
                                 void* registration_data, DDS_Boolean register_plugin) override;
  DDS_Boolean is_type_registered(const char* type_name) override;
  DDS_ReturnCode_t unregister_type(const char* type_name) override;
  DDSTopic* create_topic(const char* topic_name, const char* type_name, const DDS_TopicQos& qos,
                         DDSTopicListener* listener, DDS_StatusMask mask) override;
  DDS_ReturnCode_t delete_topic(DDSTopic* topic) override;
  DDSTopicDescription* lookup_topicdescription(const char* topic_name) override;
  DDSPublisher* create_publisher(const DDS_PublisherQos& qos, DDSPublisherListener* listener,
                                 DDS_StatusMask mask) override;
  DDS_ReturnCode_t delete_publisher(DDSPublisher* publisher) override;
  DDSSubscriber* create_subscriber(const DDS_SubscriberQos& qos, DDSSubscriberListener* listener,
                                   DDS_StatusMask mask) override;
  DDS_ReturnCode_t delete_subscriber(DDSSubscriber* subscriber) override;
  DDS_ReturnCode_t delete_contained_entities() override;
  DDS_DomainId_t get_domain_id() override { return domain_id_; }
  DDS_ReturnCode_t get_default_topic_qos(DDS_TopicQos& qos) override;
  DDS_ReturnCode_t set_default_topic_qos(const DDS_TopicQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_DomainParticipantQos& qos) override;
  DDS_ReturnCode_t set_qos(const DDS_DomainParticipantQos& qos) override;
  DDS_ReturnCode_t set_listener(DDSDomainParticipantListener* listener,
                                DDS_StatusMask mask) override;
  DDSDomainParticipantListener* get_listener() override { return listeners.get(); }

  ParticipantGuard listeners{nullptr, DDS_STATUS_MASK_NONE, true};

  bool has_contained_entities();
  // At process exit: takes back what the application still has on loan and
  // deletes every contained entity and type; false when something stays.
  bool tear_down();
  // Unregisters every type (at deletion of the participant).
  void unregister_all_types();
  // The registration of a type name; call with the entity lock held.
  TypeRegistration* find_registration(const char* type_name);
  // Call with the entity lock held.
  bool owns_topic(const DDSTopicDescription* topic);
  TopicImpl* find_topic(const char* topic_name);
  // The registration a new writer or reader of `topic` works with: null,
  // with the reason logged under `context`, where the topic is another
  // participant's or its type has no typed support. Call with the entity
  // lock held.
  TypeRegistration* endpoint_registration(const char* context, DDSTopicDescription* topic);

  std::mutex& entity_lock() { return mutex_; }
  // Held around Fast DDS's creation and deletion of a writer or reader:
  // Fast DDS 2.9.1 removes a reader from its liveliness list without the
  // lock under which it adds one. Taken under none of ours; the threads
  // that Fast DDS waits for there never take it (they create and delete no
  // endpoints).
  std::mutex& endpoint_changes() { return endpoint_changes_; }
  // Serialises the QoS changes of the participant's entities (QosRecord).
  std::mutex& qos_changes() { return qos_changes_; }
  // Whether the calling thread holds lock().
  bool locked_here() const { return CallbackGuard::holds(&application_lock_); }
  fdds::DomainParticipant* fastdds() { return participant_; }
  // The book that Fast DDS's participant reports discovery to; it must
  // outlive that participant.
  void adopt_discovery(std::unique_ptr<DiscoveryBook> book) { discovery_ = std::move(book); }
  // Where the participant's transports hand the disposes they receive.
  void adopt_disposes(std::shared_ptr<ParticipantDisposes> disposes) {
    disposes_ = std::move(disposes);
  }
  DiscoveryBook& discovery() { return *discovery_; }
  // The disposes that the participant's transports have seen; null when
  // the participant was made without them.
  ParticipantDisposes* disposes() { return disposes_.get(); }

 private:
  void release(TypeRegistration* registration);

  std::recursive_mutex application_lock_;
  std::mutex mutex_;
  std::mutex endpoint_changes_;
  std::mutex qos_changes_;
  fdds::DomainParticipant* participant_;
  DDS_DomainId_t domain_id_;
  DDSStatusCondition condition_{this};
  DDS_TopicQos default_topic_qos_;
  std::vector<std::unique_ptr<TypeRegistration>> registrations_;
  std::vector<std::unique_ptr<TopicImpl>> topics_;
  std::vector<std::unique_ptr<PublisherImpl>> publishers_;
  std::vector<std::unique_ptr<SubscriberImpl>> subscribers_;
  std::unique_ptr<DiscoveryBook> discovery_;
  std::shared_ptr<ParticipantDisposes> disposes_;
  QosRecord<fdds::DomainParticipantQos> qos_;
};

class TopicImpl final : public DDSTopic {
 public:
  TopicImpl(ParticipantImpl* participant, TypeRegistration* registration, fdds::Topic* topic,
            const DDS_TopicQos& qos);
  ~TopicImpl() override;

  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override { return &condition_; }
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  const char* get_type_name() override { return registration_->name.c_str(); }
  const char* get_name() override { return name_.c_str(); }
  DDSDomainParticipant* get_participant() override { return participant_; }
  DDS_ReturnCode_t get_inconsistent_topic_status(DDS_Long& total_count) override;
  DDS_ReturnCode_t get_inconsistent_topic_status(DDS_InconsistentTopicStatus& status) override;
  DDS_ReturnCode_t set_qos(const DDS_TopicQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_TopicQos& qos) override;
  DDS_ReturnCode_t set_listener(DDSTopicListener* listener, DDS_StatusMask mask) override;
  DDSTopicListener* get_listener() override;

  fdds::Topic* fastdds() { return topic_; }
  TypeRegistration* registration() { return registration_; }
  int users = 0;  // writers and readers

 private:
  ParticipantImpl* participant_;
  TypeRegistration* registration_;
  fdds::Topic* topic_;
  std::string name_;
  QosRecord<fdds::TopicQos> qos_;
  DDSStatusCondition condition_{this};

 public:
  std::unique_ptr<TopicRelay> relay;  // Fast DDS's listener of the topic

 private:
  std::mutex status_mutex_;
  DDS_Long seen_inconsistent_ = 0;  // total as of the last report
};

class PublisherImpl final : public DDSPublisher {
 public:
  PublisherImpl(ParticipantImpl* participant, fdds::Publisher* publisher);
  ~PublisherImpl() override;

  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override { return &condition_; }
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  DDSDataWriter* create_datawriter(DDSTopic* topic, const DDS_DataWriterQos& qos,
                                   DDSDataWriterListener* listener, DDS_StatusMask mask) override;
  DDS_ReturnCode_t delete_datawriter(DDSDataWriter* writer) override;
  DDSDataWriter* lookup_datawriter(const char* topic_name) override;
  DDS_ReturnCode_t delete_contained_entities() override;
  DDSDomainParticipant* get_participant() override { return participant_; }
  DDS_ReturnCode_t get_default_datawriter_qos(DDS_DataWriterQos& qos) override;
  DDS_ReturnCode_t set_default_datawriter_qos(const DDS_DataWriterQos& qos) override;
  DDS_ReturnCode_t set_qos(const DDS_PublisherQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_PublisherQos& qos) override;
  DDS_ReturnCode_t set_listener(DDSPublisherListener* listener, DDS_StatusMask mask) override;
  DDSPublisherListener* get_listener() override { return listeners.get(); }

  PublisherGuard listeners{nullptr, DDS_STATUS_MASK_NONE, true};

  // Call with the entity lock held.
  bool has_writers() const { return !writers_.empty() || creating > 0; }
  int creating = 0;  // writers being made; under the entity lock
  fdds::Publisher* fastdds() { return publisher_; }
  // Whether every writer could go now: none is being made, and the calling
  // thread is in none's callback. Call with the entity lock held.
  bool deletable() const;
  // Takes the writers off the list, and puts them back; with the entity
  // lock held.
  std::vector<WriterImpl*> unlist_writers();
  void relist_writers(const std::vector<WriterImpl*>& writers);
  // Deletes an unlisted writer whose guard is closed; no lock held.
  void destroy(WriterImpl* writer);

 private:
  ParticipantImpl* participant_;
  fdds::Publisher* publisher_;
  QosRecord<fdds::PublisherQos> qos_;
  DDS_DataWriterQos default_writer_qos_;
  DDSStatusCondition condition_{this};
  std::vector<WriterImpl*> writers_;
};

class SubscriberImpl final : public DDSSubscriber {
 public:
  SubscriberImpl(ParticipantImpl* participant, fdds::Subscriber* subscriber);
  ~SubscriberImpl() override;

  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override { return &condition_; }
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  DDSDataReader* create_datareader(DDSTopicDescription* topic, const DDS_DataReaderQos& qos,
                                   DDSDataReaderListener* listener, DDS_StatusMask mask) override;
  DDS_ReturnCode_t delete_datareader(DDSDataReader* reader) override;
  DDSDataReader* lookup_datareader(const char* topic_name) override;
  DDS_ReturnCode_t delete_contained_entities() override;
  DDSDomainParticipant* get_participant() override { return participant_; }
  DDS_ReturnCode_t get_default_datareader_qos(DDS_DataReaderQos& qos) override;
  DDS_ReturnCode_t set_default_datareader_qos(const DDS_DataReaderQos& qos) override;
  DDS_ReturnCode_t set_qos(const DDS_SubscriberQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_SubscriberQos& qos) override;
  DDS_ReturnCode_t set_listener(DDSSubscriberListener* listener, DDS_StatusMask mask) override;
  DDSSubscriberListener* get_listener() override { return listeners.get(); }

  SubscriberGuard listeners{nullptr, DDS_STATUS_MASK_NONE, true};

  // Call with the entity lock held.
  bool has_readers() const { return !readers_.empty() || creating > 0; }
  int creating = 0;  // readers being made; under the entity lock
  // Takes back every loan of its readers; with the entity lock held.
  void return_all_loans();
  fdds::Subscriber* fastdds() { return subscriber_; }
  // Whether every reader could go now: none is being made or has a loan
  // out, and the calling thread is in none's callback. Call with the
  // entity lock held.
  bool deletable() const;
  // Takes the readers off the list, and puts them back; with the entity
  // lock held.
  std::vector<ReaderImpl*> unlist_readers();
  void relist_readers(const std::vector<ReaderImpl*>& readers);
  // Deletes an unlisted reader whose guard is closed; no lock held.
  void destroy(ReaderImpl* reader);

 private:
  ParticipantImpl* participant_;
  fdds::Subscriber* subscriber_;
  QosRecord<fdds::SubscriberQos> qos_;
  DDS_DataReaderQos default_reader_qos_;
  DDSStatusCondition condition_{this};
  std::vector<ReaderImpl*> readers_;
};

// What every writer and reader keeps: its topic, its plug-in endpoint data
// and the key lock that goes with it.
struct EndpointCore {
  ParticipantImpl* participant = nullptr;
  TopicImpl* topic = nullptr;
  TypeRegistration* registration = nullptr;
  kiv::fastdds::EndpointKeyData key_data;  // .data: the plug-in's endpoint data
};

class WriterImpl final : public DDSDataWriter {
 public:
  WriterImpl(PublisherImpl* publisher, TopicImpl* topic, fdds::DataWriter* writer,
             PRESTypePluginEndpointData endpoint_data, const DDS_DataWriterQos& qos);
  ~WriterImpl() override;

  DDSDataWriter* get_implI() override { return this; }
  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override { return &condition_; }
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  DDS_ReturnCode_t get_liveliness_lost_status(DDS_LivelinessLostStatus& status) override;
  DDS_ReturnCode_t get_offered_deadline_missed_status(
      DDS_OfferedDeadlineMissedStatus& status) override;
  DDS_ReturnCode_t get_offered_incompatible_qos_status(
      DDS_OfferedIncompatibleQosStatus& status) override;
  DDS_ReturnCode_t get_publication_matched_status(DDS_PublicationMatchedStatus& status) override;
  DDS_ReturnCode_t assert_liveliness() override;
  DDS_ReturnCode_t get_matched_subscriptions(DDS_InstanceHandleSeq& handles) override;
  DDS_ReturnCode_t get_matched_subscription_data(DDS_SubscriptionBuiltinTopicData& data,
                                                 const DDS_InstanceHandle_t& handle) override;
  DDS_ReturnCode_t get_matched_subscription_participant_data(
      DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) override;
  DDSTopic* get_topic() override { return core_.topic; }
  DDSPublisher* get_publisher() override { return publisher_; }
  DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t& max_wait) override;
  DDS_ReturnCode_t set_qos(const DDS_DataWriterQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_DataWriterQos& qos) override;
  DDS_ReturnCode_t set_listener(DDSDataWriterListener* listener, DDS_StatusMask mask) override;
  DDSDataWriterListener* get_listener() override { return relay->guard.get(); }
  DDS_Boolean is_topic_type_nameI(const char* type_name) override;

  DDS_InstanceHandle_t register_instance_untypedI(const void* instance) override;
  DDS_InstanceHandle_t register_instance_w_timestamp_untypedI(
      const void* instance, const DDS_Time_t& source_timestamp) override;
  DDS_InstanceHandle_t register_instance_w_params_untypedI(const void* instance,
                                                           DDS_WriteParams& params) override;
  DDS_ReturnCode_t unregister_instance_untyped_generalI(
      const void* instance, const DDS_InstanceHandle_t& handle) override;
  DDS_ReturnCode_t unregister_instance_w_timestamp_untyped_generalI(
      const void* instance, const DDS_InstanceHandle_t& handle,
      const DDS_Time_t& source_timestamp) override;
  DDS_ReturnCode_t unregister_instance_w_params_untyped_generalI(const void* instance,
                                                                 DDS_WriteParams& params) override;
  DDS_ReturnCode_t write_untyped_generalI(const void* instance,
                                          const DDS_InstanceHandle_t& handle) override;
  DDS_ReturnCode_t write_w_timestamp_untyped_generalI(const void* instance,
                                                      const DDS_InstanceHandle_t& handle,
                                                      const DDS_Time_t& source_timestamp) override;
  DDS_ReturnCode_t write_w_params_untyped_generalI(const void* instance,
                                                   DDS_WriteParams& params) override;
  DDS_ReturnCode_t dispose_untyped_generalI(const void* instance,
                                            const DDS_InstanceHandle_t& handle) override;
  DDS_ReturnCode_t dispose_w_timestamp_untyped_generalI(
      const void* instance, const DDS_InstanceHandle_t& handle,
      const DDS_Time_t& source_timestamp) override;
  DDS_ReturnCode_t dispose_w_params_untyped_generalI(const void* instance,
                                                     DDS_WriteParams& params) override;
  DDS_ReturnCode_t get_key_value_untypedI(void* key_holder,
                                          const DDS_InstanceHandle_t& handle) override;
  DDS_InstanceHandle_t lookup_instance_untypedI(const void* key_holder) override;

  fdds::DataWriter* fastdds() { return writer_; }
  EndpointCore& core() { return core_; }
  DDSDataWriter* typed = nullptr;  // what the application holds; owned

  // Each: the status as of `s` (what Fast DDS handed a callback, or what a
  // getter fetched), with the change since the last report; asks nothing
  // of Fast DDS.
  void count(const fdds::LivelinessLostStatus& s, DDS_LivelinessLostStatus& out);
  void count(const fdds::OfferedDeadlineMissedStatus& s, DDS_OfferedDeadlineMissedStatus& out);
  void count(const fdds::OfferedIncompatibleQosStatus& s, DDS_OfferedIncompatibleQosStatus& out);
  void count(const fdds::PublicationMatchedStatus& s, DDS_PublicationMatchedStatus& out);

 private:
  PublisherImpl* publisher_;
  fdds::DataWriter* writer_;
  EndpointCore core_;
  QosRecord<fdds::DataWriterQos> qos_;
  DDSStatusCondition condition_{this};

 public:
  std::unique_ptr<WriterRelay> relay;  // Fast DDS's listener of the writer

 private:
  // The totals as of the last report of each status (getter or listener).
  struct Seen {
    DDS_Long liveliness_lost = 0;
    DDS_Long deadline_missed = 0;
    DDS_Long incompatible_qos = 0;
    DDS_Long matched_total = 0;
    DDS_Long matched_current = 0;
  };
  std::mutex status_mutex_;
  Seen seen_;
};

class ReaderImpl final : public DDSDataReader {
 public:
  ReaderImpl(SubscriberImpl* subscriber, TopicImpl* topic, fdds::DataReader* reader,
             PRESTypePluginEndpointData endpoint_data, const DDS_DataReaderQos& qos);
  ~ReaderImpl() override;

  DDSDataReader* get_implI() override { return this; }
  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override { return &condition_; }
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  DDSReadCondition* create_readcondition(DDS_SampleStateMask sample_states,
                                         DDS_ViewStateMask view_states,
                                         DDS_InstanceStateMask instance_states) override;
  DDSQueryCondition* create_querycondition(DDS_SampleStateMask sample_states,
                                           DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states,
                                           const char* query_expression,
                                           const char* const* query_parameters) override;
  DDSIndexCondition* create_indexcondition(DDS_SampleStateMask sample_states,
                                           DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states,
                                           const char* index_name, void* index_values) override;
  void* create_index(void* index_properties) override;
  void* create_index_with_generator(void* index_generator) override;
  DDS_ReturnCode_t delete_index(void* index) override;
  DDS_ReturnCode_t delete_readcondition(DDSReadCondition* condition) override;
  DDS_ReturnCode_t delete_contained_entities() override;
  DDS_ReturnCode_t wait_for_historical_data(const DDS_Duration_t& max_wait) override;
  DDS_ReturnCode_t get_matched_publications(DDS_InstanceHandleSeq& handles) override;
  DDS_ReturnCode_t get_matched_publication_data(DDS_PublicationBuiltinTopicData& data,
                                                const DDS_InstanceHandle_t& handle) override;
  DDS_ReturnCode_t get_matched_publication_participant_data(
      DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) override;
  DDSTopicDescription* get_topicdescription() override { return core_.topic; }
  DDSSubscriber* get_subscriber() override { return subscriber_; }
  DDS_ReturnCode_t get_sample_rejected_status(DDS_SampleRejectedStatus& status) override;
  DDS_ReturnCode_t get_liveliness_changed_status(DDS_LivelinessChangedStatus& status) override;
  DDS_ReturnCode_t get_requested_deadline_missed_status(
      DDS_RequestedDeadlineMissedStatus& status) override;
  DDS_ReturnCode_t get_requested_incompatible_qos_status(
      DDS_RequestedIncompatibleQosStatus& status) override;
  DDS_ReturnCode_t get_sample_lost_status(DDS_SampleLostStatus& status) override;
  DDS_ReturnCode_t get_subscription_matched_status(DDS_SubscriptionMatchedStatus& status) override;
  DDS_ReturnCode_t set_qos(const DDS_DataReaderQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_DataReaderQos& qos) override;
  DDS_ReturnCode_t set_listener(DDSDataReaderListener* listener, DDS_StatusMask mask) override;
  DDSDataReaderListener* get_listener() override { return relay->guard.get(); }
  DDS_Boolean is_topic_type_nameI(const char* type_name) override;

  DDS_ReturnCode_t read_or_take_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
      DDS_InstanceStateMask instance_states, DDS_Boolean take) override;
  DDS_ReturnCode_t read_or_take_w_condition_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      DDSReadCondition* condition, DDS_Boolean take) override;
  DDS_ReturnCode_t read_or_take_instance_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& handle, DDS_SampleStateMask sample_states,
      DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states,
      DDS_Boolean take) override;
  DDS_ReturnCode_t read_or_take_instance_w_condition_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& handle, DDSReadCondition* condition, DDS_Boolean take) override;
  DDS_ReturnCode_t read_or_take_next_instance_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
      DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states,
      DDS_Boolean take) override;
  DDS_ReturnCode_t read_or_take_next_instance_w_condition_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition,
      DDS_Boolean take) override;
  DDS_ReturnCode_t read_or_take_next_sample_untypedI(void* sample, DDS_SampleInfo& info,
                                                     DDS_Boolean take) override;
  DDS_ReturnCode_t return_loan_untypedI(void** sample_pointers, DDS_Long sample_count,
                                        DDS_SampleInfoSeq& info_seq) override;
  DDS_ReturnCode_t get_key_value_untypedI(void* key_holder,
                                          const DDS_InstanceHandle_t& handle) override;
  DDS_InstanceHandle_t lookup_instance_untypedI(const void* key_holder) override;

  fdds::DataReader* fastdds() { return reader_; }
  EndpointCore& core() { return core_; }

  // Each: the status as of `s` (what Fast DDS handed a callback, or what a
  // getter fetched), with the change since the last report; asks nothing
  // of Fast DDS. Samples lost count those that did not decode as well.
  void count(const fdds::SampleRejectedStatus& s, DDS_SampleRejectedStatus& out);
  void count(const fdds::LivelinessChangedStatus& s, DDS_LivelinessChangedStatus& out);
  void count(const fdds::RequestedDeadlineMissedStatus& s, DDS_RequestedDeadlineMissedStatus& out);
  void count(const fdds::RequestedIncompatibleQosStatus& s,
             DDS_RequestedIncompatibleQosStatus& out);
  void count(const fdds::SampleLostStatus& s, DDS_SampleLostStatus& out);
  void count(const fdds::SubscriptionMatchedStatus& s, DDS_SubscriptionMatchedStatus& out);

  bool has_loans();
  // Takes back every loan the application still holds (teardown at exit).
  void return_all_loans();
  // Deletes the samples the reader lends; before its endpoint data goes.
  void delete_samples();
  // The trigger of one of this reader's read conditions.
  DDS_Boolean condition_trigger(const DDSReadCondition* condition);
  DDSDataReader* typed = nullptr;  // what the application holds; owned

 private:
  // A Fast DDS read or take into a loaned collection of at most `max` samples.
  struct Selection;
  DDS_ReturnCode_t select(DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
                          DDS_SampleInfoSeq& info_seq, DDS_Long data_maximum,
                          DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size,
                          DDS_Long max_samples, const Selection& selection);
  // OK for a condition of this reader; BAD_PARAMETER for null,
  // PRECONDITION_NOT_MET for any other.
  DDS_ReturnCode_t check_condition(DDSReadCondition* condition);
  // Reports samples lost to decoding since the last report.
  void notice_undecodable();
  // Puts the value of a disposing sample that came with one (a
  // write-dispose) into `sample`; true when it did.
  bool restore_disposed_value(const fdds::SampleInfo& info, void* sample);
  // Whether Fast DDS's reader knows the instance, asked under its own lock.
  bool knows_instance(const fdds::InstanceHandle_t& handle);

  struct Loan;
  std::unique_ptr<Loan> acquire_loan();
  void recycle(std::unique_ptr<Loan> loan);

  // A read condition of ours and the Fast DDS one that gives its trigger.
  struct Condition {
    std::unique_ptr<DDSReadCondition> ours;
    fdds::ReadCondition* fast = nullptr;
  };

  SubscriberImpl* subscriber_;
  fdds::DataReader* reader_;
  EndpointCore core_;
  QosRecord<fdds::DataReaderQos> qos_;
  // The most samples one lending read or take returns: the resource limits'
  // max_samples as the reader was created with, or kLendingCeiling where
  // that is unlimited. Fast DDS needs room for the
  // whole read up front, and a loan keeps its samples for the next one.
  static constexpr DDS_Long kLendingCeiling = 4096;
  const DDS_Long lending_room_;
  DDSStatusCondition condition_{this};
  std::mutex loans_mutex_;
  std::vector<std::unique_ptr<Loan>> lent_;         // with the application
  std::vector<std::unique_ptr<Loan>> spare_loans_;  // kept with their samples
  // The totals as of the last report of each status (getter or listener).
  struct Seen {
    DDS_Long sample_rejected = 0;
    DDS_Long alive = 0;
    DDS_Long not_alive = 0;
    DDS_Long deadline_missed = 0;
    DDS_Long incompatible_qos = 0;
    DDS_Long sample_lost = 0;
    DDS_Long fastdds_lost = 0;  // the highest total Fast DDS reported
    DDS_Long matched_total = 0;
    DDS_Long matched_current = 0;
  };
  std::mutex status_mutex_;
  Seen seen_;
  std::atomic<std::uint32_t> notified_undecodable_{0};  // as of the last lost notice
  // Its own lock, not the entity lock: a callback may read with a condition
  // while the reader is being deleted under the entity lock.
  std::mutex conditions_mutex_;
  std::vector<Condition> conditions_;

 public:
  std::unique_ptr<ReaderRelay> relay;  // Fast DDS's listener of the reader
};

// The last steps of deleting a writer or reader, once its Fast DDS endpoint
// is gone: detaches its plug-in endpoint data, deletes its typed object and
// itself, and releases its topic and type. No lock may be held.
template <class Endpoint>
void release_endpoint(Endpoint* endpoint) {
  EndpointCore& core = endpoint->core();
  core.registration->plugin.onEndpointDetached(core.key_data.data);
  core.key_data.data = nullptr;
  if (endpoint->typed != endpoint) {
    delete endpoint->typed;
  }
  ParticipantImpl& participant = *core.participant;
  TopicImpl* topic = core.topic;
  TypeRegistration* registration = core.registration;
  delete endpoint;
  std::lock_guard<std::mutex> lock(participant.entity_lock());
  --topic->users;
  --registration->users;
}

// Writers and readers are not created or deleted under lock() either:
// Fast DDS's creation and deletion match and unmatch the participant's
// other endpoints, taking their locks, which a callback holds while it
// waits for lock(). True, with the refusal logged under `context`, when the
// calling thread holds `participant`'s lock().
bool refused_under_lock(const char* context, const ParticipantImpl& participant);

// Nor does a reader read or take under lock(): Fast DDS waits for the
// reader's lock, which the reader's data callback holds while it waits for
// lock(). True, with the refusal logged, when the calling thread holds
// `participant`'s lock().
bool refused_read_under_lock(const char* context, const ParticipantImpl& participant);

// Closes the guards of all `endpoints`, or none (see CallbackGuard::close).
template <class Endpoint>
bool close_all(const std::vector<Endpoint*>& endpoints) {
  std::vector<CallbackGuard*> guards;
  for (Endpoint* endpoint : endpoints) {
    guards.push_back(&endpoint->relay->guard);
  }
  return CallbackGuard::close_all(guards);
}

// Whether the QoS of a writer, a reader, or a publisher or subscriber (whose
// change goes to its endpoints) may change from the calling thread: not
// while it holds lock(), as Fast DDS's change takes the endpoints' locks,
// which a callback of the endpoint holds while it waits for lock(); nor
// from a Fast DDS thread inside a callback, which holds its endpoint's lock
// while the change waits for discovery's, whose holder may wait for that
// endpoint's (a match).
// False, with the refusal logged under `context`, when it may not.
bool qos_may_change_here(const char* context, const ParticipantImpl& participant);

// A Fast DDS thread inside one of our callbacks may not create or delete a
// writer or reader (see the top of this file): true, with the refusal
// logged under `context`, when the calling thread is one.
bool refused_in_callback(const char* context);

// What creating a writer and creating a reader differ in.
template <class Impl>
struct EndpointSide;

template <>
struct EndpointSide<WriterImpl> {
  using Owner = PublisherImpl;
  using Qos = DDS_DataWriterQos;
  using FastQos = fdds::DataWriterQos;
  using Fast = fdds::DataWriter;
  using Typed = DDSDataWriter;
  static constexpr DDS_Long kind = PRES_TYPEPLUGIN_ENDPOINT_WRITER;
  static constexpr const char* typed_not_created = "typed writer not created";
  using Listener = DDSDataWriterListener;
  using Relay = WriterRelay;
  static const Qos& standard_default() { return DDS_DATAWRITER_QOS_DEFAULT; }
  static Fast* create(Owner& owner, TopicImpl& topic, const FastQos& qos, Relay* relay) {
    return owner.fastdds()->create_datawriter(topic.fastdds(), qos, relay, fdds::StatusMask::all());
  }
  static void remove(Owner& owner, Fast* fast) { owner.fastdds()->delete_datawriter(fast); }
  static Typed* create_typed(DDSTypeSupport& support, WriterImpl* impl) {
    return support.create_typed_datawriter(impl);
  }
};

template <>
struct EndpointSide<ReaderImpl> {
  using Owner = SubscriberImpl;
  using Qos = DDS_DataReaderQos;
  using FastQos = fdds::DataReaderQos;
  using Fast = fdds::DataReader;
  using Typed = DDSDataReader;
  static constexpr DDS_Long kind = PRES_TYPEPLUGIN_ENDPOINT_READER;
  static constexpr const char* typed_not_created = "typed reader not created";
  using Listener = DDSDataReaderListener;
  using Relay = ReaderRelay;
  static const Qos& standard_default() { return DDS_DATAREADER_QOS_DEFAULT; }
  static Fast* create(Owner& owner, TopicImpl& topic, const FastQos& qos, Relay* relay) {
    return owner.fastdds()->create_datareader(topic.fastdds(), qos, relay, fdds::StatusMask::all());
  }
  static void remove(Owner& owner, Fast* fast) { owner.fastdds()->delete_datareader(fast); }
  static Typed* create_typed(DDSTypeSupport& support, ReaderImpl* impl) {
    return support.create_typed_datareader(impl);
  }
};

// Creates a writer or reader (`Impl`) of `owner` on `topic`: checks the
// arguments, attaches the plug-in's endpoint data, creates the Fast DDS
// endpoint and the typed object, and adds the endpoint to `endpoints`. The
// standard default QoS stands for `owner_default`. The endpoint's relay is
// Fast DDS's listener from the start; callbacks that come before the
// endpoint is made are delivered once it is listed (by this thread). The typed
// object the application holds, or null with the reason logged under
// `context`; what was made before a failure is released again. The entity
// lock is taken only around the lists and counts, never across Fast DDS.
template <class Impl, class Side = EndpointSide<Impl>>
typename Side::Typed* create_endpoint(const char* context, typename Side::Owner& owner,
                                      ParticipantImpl& participant, std::vector<Impl*>& endpoints,
                                      const typename Side::Qos& owner_default,
                                      DDSTopicDescription* topic, const typename Side::Qos& qos,
                                      typename Side::Listener* listener, DDS_StatusMask mask) {
  if (topic == nullptr) {
    log_error(context, "bad parameter: topic");
    return nullptr;
  }
  if (refused_in_callback(context) || refused_under_lock(context, participant)) {
    return nullptr;
  }
  auto* topic_impl = static_cast<TopicImpl*>(topic);
  TypeRegistration* registration = nullptr;
  typename Side::Qos used;
  {
    std::lock_guard<std::mutex> lock(participant.entity_lock());
    registration = participant.endpoint_registration(context, topic);
    if (registration == nullptr) {
      return nullptr;
    }
    used = &qos == &Side::standard_default() ? owner_default : qos;
    // The topic, the type and the owner stay while no lock is held.
    ++topic_impl->users;
    ++registration->users;
    ++owner.creating;
  }
  // Takes the pins back, and releases the endpoint's use of the topic and
  // type unless the endpoint was listed.
  bool listed = false;
  struct Unpin {
    ParticipantImpl& participant;
    typename Side::Owner& owner;
    TopicImpl* topic;
    TypeRegistration* registration;
    bool& listed;
    ~Unpin() {
      std::lock_guard<std::mutex> lock(participant.entity_lock());
      --owner.creating;
      if (!listed) {
        --topic->users;
        --registration->users;
      }
    }
  } unpin{participant, owner, topic_impl, registration, listed};

  typename Side::FastQos fast_qos;
  if (qos_to_fastdds(context, used, fast_qos) != DDS_RETCODE_OK) {
    return nullptr;
  }
  PRESTypePluginEndpointData endpoint_data = attach_endpoint(context, *registration, Side::kind);
  if (endpoint_data == nullptr) {
    return nullptr;
  }
  auto relay = std::make_unique<typename Side::Relay>(
      listener, mask, owner.listeners, participant.listeners, participant.discovery());
  typename Side::Fast* fast = nullptr;
  {
    std::lock_guard<std::mutex> changes(participant.endpoint_changes());
    fast = Side::create(owner, *topic_impl, fast_qos, relay.get());
  }
  if (fast == nullptr) {
    registration->plugin.onEndpointDetached(endpoint_data);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(&owner, topic_impl, fast, endpoint_data, used);
  impl->relay = std::move(relay);
  auto* type_support = static_cast<DDSTypeSupport*>(registration->plugin.userData);
  impl->typed = Side::create_typed(*type_support, impl.get());
  if (impl->typed == nullptr) {
    log_error(context, Side::typed_not_created);
    impl->relay->guard.close();
    {
      std::lock_guard<std::mutex> changes(participant.endpoint_changes());
      Side::remove(owner, fast);
    }
    registration->plugin.onEndpointDetached(endpoint_data);
    return nullptr;
  }
  Impl* made = impl.release();
  const DDS_StatusMask pending = made->relay->activate(made);
  {
    std::lock_guard<std::mutex> lock(participant.entity_lock());
    endpoints.push_back(made);
    listed = true;
  }
  made->relay->catch_up(pending);
  return made->typed;
}

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_ENTITIES_IMPL_H
