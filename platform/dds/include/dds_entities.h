// The DDS entities: participant factory, participant, topic, publisher,
// subscriber, data writer and data reader, with the type-support base class,
// conditions and listeners. They are implemented on Fast DDS; a type reaches
// Fast DDS only through the type plug-in registered with the participant.
//
// Operations that Fast DDS cannot provide return DDS_RETCODE_UNSUPPORTED (or
// null / the nil handle); the README lists them.
//
// set_qos: BAD_PARAMETER for an invalid value, INCONSISTENT_POLICY for
// policies that contradict each other, IMMUTABLE_POLICY for a change that an
// enabled entity does not take, UNSUPPORTED for what Fast DDS cannot carry
// out (the reason is logged); nothing changes then.
#ifndef KIV_PLATFORM_DDS_DDS_ENTITIES_H
#define KIV_PLATFORM_DDS_DDS_ENTITIES_H

#include <atomic>

#include "dds_basic.h"
#include "dds_entity_types.h"
#include "dds_sample_info.h"

struct PRESTypePlugin;

class DDSEntity;
class DDSDomainParticipant;
class DDSPublisher;
class DDSSubscriber;
class DDSTopic;
class DDSTopicDescription;
class DDSDataWriter;
class DDSDataReader;

// Log category of the entities' own messages.
inline constexpr DDS_UnsignedLong DDS_LOG_CATEGORY_ENTITIES = 0x20u;

// ---------------------------------------------------------------------------
// Listeners. Each callback is called for a status in the mask of the
// listener that gets it: the entity's own listener first, then its parent's
// (publisher or subscriber), then the participant's; new data goes to a
// subscriber or participant listener of DATA_ON_READERS before any
// DATA_AVAILABLE listener. Callbacks run in the platform's threads, get the
// entity objects the application holds, and reset the status they report as
// its getter does. Setting or clearing a listener waits for the callbacks
// that other threads are making with the entity's listener; deleting a
// writer or reader waits for all its callbacks (and is refused from one).

class DDSListener {
 public:
  virtual ~DDSListener();
};

class DDSTopicListener : public DDSListener {
 public:
  virtual void on_inconsistent_topic(DDSTopic* /*topic*/,
                                     const DDS_InconsistentTopicStatus& /*status*/) {}
};

class DDSDataWriterListener : public DDSListener {
 public:
  virtual void on_offered_deadline_missed(DDSDataWriter* /*writer*/,
                                          const DDS_OfferedDeadlineMissedStatus& /*status*/) {}
  virtual void on_liveliness_lost(DDSDataWriter* /*writer*/,
                                  const DDS_LivelinessLostStatus& /*status*/) {}
  virtual void on_offered_incompatible_qos(DDSDataWriter* /*writer*/,
                                           const DDS_OfferedIncompatibleQosStatus& /*status*/) {}
  virtual void on_publication_matched(DDSDataWriter* /*writer*/,
                                      const DDS_PublicationMatchedStatus& /*status*/) {}
};

class DDSPublisherListener : public DDSDataWriterListener {};

class DDSDataReaderListener : public DDSListener {
 public:
  virtual void on_requested_deadline_missed(DDSDataReader* /*reader*/,
                                            const DDS_RequestedDeadlineMissedStatus& /*status*/) {}
  virtual void on_liveliness_changed(DDSDataReader* /*reader*/,
                                     const DDS_LivelinessChangedStatus& /*status*/) {}
  virtual void on_requested_incompatible_qos(DDSDataReader* /*reader*/,
                                             const DDS_RequestedIncompatibleQosStatus& /*status*/) {
  }
  virtual void on_sample_rejected(DDSDataReader* /*reader*/,
                                  const DDS_SampleRejectedStatus& /*status*/) {}
  virtual void on_data_available(DDSDataReader* /*reader*/) {}
  virtual void on_sample_lost(DDSDataReader* /*reader*/, const DDS_SampleLostStatus& /*status*/) {}
  virtual void on_subscription_matched(DDSDataReader* /*reader*/,
                                       const DDS_SubscriptionMatchedStatus& /*status*/) {}
};

class DDSSubscriberListener : public DDSDataReaderListener {
 public:
  virtual void on_data_on_readers(DDSSubscriber* /*subscriber*/) {}
};

class DDSDomainParticipantListener : public DDSTopicListener,
                                     public DDSPublisherListener,
                                     public DDSSubscriberListener {};

// ---------------------------------------------------------------------------
// Conditions.

class DDSCondition {
 public:
  virtual ~DDSCondition();
  virtual DDS_Boolean get_trigger_value() = 0;
};

// True while one of the enabled statuses of its entity has changed.
class DDSStatusCondition : public DDSCondition {
 public:
  explicit DDSStatusCondition(DDSEntity* entity) : entity_(entity) {}
  DDS_Boolean get_trigger_value() override;
  DDS_StatusMask get_enabled_statuses() const { return enabled_.load(std::memory_order_relaxed); }
  DDS_ReturnCode_t set_enabled_statuses(DDS_StatusMask mask);
  DDSEntity* get_entity() const { return entity_; }

 private:
  DDSEntity* entity_;
  std::atomic<DDS_StatusMask> enabled_{DDS_STATUS_MASK_ALL};
};

// Selects the samples of its reader by the three state masks; true while
// such samples are there.
class DDSReadCondition : public DDSCondition {
 public:
  DDSReadCondition(DDSDataReader* reader, DDS_SampleStateMask sample_states,
                   DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states)
      : reader_(reader),
        sample_states_(sample_states),
        view_states_(view_states),
        instance_states_(instance_states) {}
  DDS_Boolean get_trigger_value() override;
  DDS_SampleStateMask get_sample_state_mask() const { return sample_states_; }
  DDS_ViewStateMask get_view_state_mask() const { return view_states_; }
  DDS_InstanceStateMask get_instance_state_mask() const { return instance_states_; }
  DDSDataReader* get_datareader() const { return reader_; }

 private:
  DDSDataReader* reader_;
  DDS_SampleStateMask sample_states_;
  DDS_ViewStateMask view_states_;
  DDS_InstanceStateMask instance_states_;
};

// Never created (query conditions are not supported); the type exists for
// the readers' interface.
class DDSQueryCondition : public DDSReadCondition {
 public:
  using DDSReadCondition::DDSReadCondition;
};
class DDSIndexCondition : public DDSReadCondition {
 public:
  using DDSReadCondition::DDSReadCondition;
};

// ---------------------------------------------------------------------------
// Entities.

class DDSEntity {
 public:
  virtual ~DDSEntity();
  virtual DDS_ReturnCode_t enable() = 0;
  virtual DDSStatusCondition* get_statuscondition() = 0;
  virtual DDS_StatusMask get_status_changes() = 0;
  virtual DDS_InstanceHandle_t get_instance_handle() = 0;
  // The entity lock: recursive, held by one thread at a time.
  virtual DDS_ReturnCode_t lock() = 0;
  virtual DDS_ReturnCode_t unlock() = 0;
};

class DDSDomainEntity : public DDSEntity {};

class DDSTopicDescription {
 public:
  virtual ~DDSTopicDescription();
  virtual const char* get_type_name() = 0;
  virtual const char* get_name() = 0;
  virtual DDSDomainParticipant* get_participant() = 0;
};

class DDSTopic : public DDSDomainEntity, public DDSTopicDescription {
 public:
  static DDSTopic* narrow(DDSTopicDescription* description);
  virtual DDS_ReturnCode_t get_inconsistent_topic_status(DDS_Long& total_count) = 0;
  virtual DDS_ReturnCode_t get_inconsistent_topic_status(DDS_InconsistentTopicStatus& status) = 0;
  virtual DDS_ReturnCode_t set_qos(const DDS_TopicQos& qos) = 0;
  virtual DDS_ReturnCode_t get_qos(DDS_TopicQos& qos) = 0;
  virtual DDS_ReturnCode_t set_listener(DDSTopicListener* listener, DDS_StatusMask mask) = 0;
  virtual DDSTopicListener* get_listener() = 0;
};

// The factory through which the participant creates the typed writer and
// reader objects of a registered type. A type support object travels as the
// user data of the type's plug-in record; the participant that owns the
// registration deletes it through this virtual destructor.
class DDSTypeSupport {
 public:
  virtual DDSDataReader* create_typed_datareader(DDSDataReader* reader) = 0;
  virtual DDS_ReturnCode_t destroy_typed_datareader(DDSDataReader* reader) = 0;
  virtual DDSDataWriter* create_typed_datawriter(DDSDataWriter* writer) = 0;
  virtual DDS_ReturnCode_t destroy_typed_datawriter(DDSDataWriter* writer) = 0;
  virtual ~DDSTypeSupport();
};

class DDSDomainParticipantFactory {
 public:
  // The process's factory, or null when it cannot be had. It lives until the
  // end of the process and deletes what is left of its participants then.
  static DDSDomainParticipantFactory* get_instance();

  virtual DDSDomainParticipant* create_participant(DDS_DomainId_t domain_id,
                                                   const DDS_DomainParticipantQos& qos,
                                                   DDSDomainParticipantListener* listener,
                                                   DDS_StatusMask mask) = 0;
  // 4 while the participant still has topics, publishers or subscribers.
  virtual DDS_ReturnCode_t delete_participant(DDSDomainParticipant* participant) = 0;
  virtual DDSDomainParticipant* lookup_participant(DDS_DomainId_t domain_id) = 0;
  virtual DDS_ReturnCode_t get_default_participant_qos(DDS_DomainParticipantQos& qos) = 0;
  virtual DDS_ReturnCode_t set_default_participant_qos(const DDS_DomainParticipantQos& qos) = 0;

 protected:
  virtual ~DDSDomainParticipantFactory();
};

class DDSDomainParticipant : public DDSEntity {
 public:
  // Registers the plug-in record under the name; the participant keeps its
  // own copy. With register_plugin set, the registration owns the record's
  // user data (a DDSTypeSupport when the language tag says C++) and deletes
  // it on unregistration. A name that is registered already keeps its
  // record: the call then returns 0 and takes nothing over.
  virtual DDS_ReturnCode_t register_type(const char* type_name, const PRESTypePlugin* plugin,
                                         void* registration_data, DDS_Boolean register_plugin) = 0;
  // Whether a plug-in is registered under the name.
  virtual DDS_Boolean is_type_registered(const char* type_name) = 0;
  // 3 for an unknown name, 4 while topics, writers or readers use the type.
  virtual DDS_ReturnCode_t unregister_type(const char* type_name) = 0;

  virtual DDSTopic* create_topic(const char* topic_name, const char* type_name,
                                 const DDS_TopicQos& qos, DDSTopicListener* listener,
                                 DDS_StatusMask mask) = 0;
  virtual DDS_ReturnCode_t delete_topic(DDSTopic* topic) = 0;
  virtual DDSTopicDescription* lookup_topicdescription(const char* topic_name) = 0;

  virtual DDSPublisher* create_publisher(const DDS_PublisherQos& qos,
                                         DDSPublisherListener* listener, DDS_StatusMask mask) = 0;
  virtual DDS_ReturnCode_t delete_publisher(DDSPublisher* publisher) = 0;
  virtual DDSSubscriber* create_subscriber(const DDS_SubscriberQos& qos,
                                           DDSSubscriberListener* listener,
                                           DDS_StatusMask mask) = 0;
  virtual DDS_ReturnCode_t delete_subscriber(DDSSubscriber* subscriber) = 0;
  // Deletes every publisher, subscriber (with their writers and readers) and
  // topic; type registrations stay.
  virtual DDS_ReturnCode_t delete_contained_entities() = 0;

  virtual DDS_DomainId_t get_domain_id() = 0;
  virtual DDS_ReturnCode_t get_default_topic_qos(DDS_TopicQos& qos) = 0;
  virtual DDS_ReturnCode_t set_default_topic_qos(const DDS_TopicQos& qos) = 0;
  virtual DDS_ReturnCode_t get_qos(DDS_DomainParticipantQos& qos) = 0;
  virtual DDS_ReturnCode_t set_qos(const DDS_DomainParticipantQos& qos) = 0;
  virtual DDS_ReturnCode_t set_listener(DDSDomainParticipantListener* listener,
                                        DDS_StatusMask mask) = 0;
  virtual DDSDomainParticipantListener* get_listener() = 0;
};

class DDSPublisher : public DDSDomainEntity {
 public:
  // A data writer for the topic, as the typed writer that the type support
  // registered for the topic's type creates; null without one.
  virtual DDSDataWriter* create_datawriter(DDSTopic* topic, const DDS_DataWriterQos& qos,
                                           DDSDataWriterListener* listener,
                                           DDS_StatusMask mask) = 0;
  virtual DDS_ReturnCode_t delete_datawriter(DDSDataWriter* writer) = 0;
  virtual DDSDataWriter* lookup_datawriter(const char* topic_name) = 0;
  virtual DDS_ReturnCode_t delete_contained_entities() = 0;
  virtual DDSDomainParticipant* get_participant() = 0;
  virtual DDS_ReturnCode_t get_default_datawriter_qos(DDS_DataWriterQos& qos) = 0;
  virtual DDS_ReturnCode_t set_default_datawriter_qos(const DDS_DataWriterQos& qos) = 0;
  virtual DDS_ReturnCode_t set_qos(const DDS_PublisherQos& qos) = 0;
  virtual DDS_ReturnCode_t get_qos(DDS_PublisherQos& qos) = 0;
  virtual DDS_ReturnCode_t set_listener(DDSPublisherListener* listener, DDS_StatusMask mask) = 0;
  virtual DDSPublisherListener* get_listener() = 0;
};

class DDSSubscriber : public DDSDomainEntity {
 public:
  virtual DDSDataReader* create_datareader(DDSTopicDescription* topic, const DDS_DataReaderQos& qos,
                                           DDSDataReaderListener* listener,
                                           DDS_StatusMask mask) = 0;
  virtual DDS_ReturnCode_t delete_datareader(DDSDataReader* reader) = 0;
  virtual DDSDataReader* lookup_datareader(const char* topic_name) = 0;
  virtual DDS_ReturnCode_t delete_contained_entities() = 0;
  virtual DDSDomainParticipant* get_participant() = 0;
  virtual DDS_ReturnCode_t get_default_datareader_qos(DDS_DataReaderQos& qos) = 0;
  virtual DDS_ReturnCode_t set_default_datareader_qos(const DDS_DataReaderQos& qos) = 0;
  virtual DDS_ReturnCode_t set_qos(const DDS_SubscriberQos& qos) = 0;
  virtual DDS_ReturnCode_t get_qos(DDS_SubscriberQos& qos) = 0;
  virtual DDS_ReturnCode_t set_listener(DDSSubscriberListener* listener, DDS_StatusMask mask) = 0;
  virtual DDSSubscriberListener* get_listener() = 0;
};

// ---------------------------------------------------------------------------
// Data writer. The participant creates an untyped writer for every data
// writer and hands it to the type support, whose typed writer derives from
// this class and is constructed around the untyped one; every operation of a
// writer constructed that way goes to the untyped writer.

class DDSDataWriter : public DDSDomainEntity {
 public:
  // The untyped writer behind this one (itself for the untyped writer).
  virtual DDSDataWriter* get_implI();
  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override;
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  ~DDSDataWriter() override;

  virtual DDS_ReturnCode_t get_liveliness_lost_status(DDS_LivelinessLostStatus& status);
  virtual DDS_ReturnCode_t get_offered_deadline_missed_status(
      DDS_OfferedDeadlineMissedStatus& status);
  virtual DDS_ReturnCode_t get_offered_incompatible_qos_status(
      DDS_OfferedIncompatibleQosStatus& status);
  virtual DDS_ReturnCode_t get_publication_matched_status(DDS_PublicationMatchedStatus& status);
  virtual DDS_ReturnCode_t assert_liveliness();
  virtual DDS_ReturnCode_t get_matched_subscriptions(DDS_InstanceHandleSeq& handles);
  virtual DDS_ReturnCode_t get_matched_subscription_data(DDS_SubscriptionBuiltinTopicData& data,
                                                         const DDS_InstanceHandle_t& handle);
  virtual DDS_ReturnCode_t get_matched_subscription_participant_data(
      DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle);
  virtual DDSTopic* get_topic();
  virtual DDSPublisher* get_publisher();
  virtual DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t& max_wait);
  virtual DDS_ReturnCode_t set_qos(const DDS_DataWriterQos& qos);
  virtual DDS_ReturnCode_t get_qos(DDS_DataWriterQos& qos);
  virtual DDS_ReturnCode_t set_listener(DDSDataWriterListener* listener, DDS_StatusMask mask);
  virtual DDSDataWriterListener* get_listener();

  // Whether the type name of the writer's topic is exactly `type_name`.
  virtual DDS_Boolean is_topic_type_nameI(const char* type_name);

  // Untyped operations behind the typed ones; samples are handed to the
  // registered type plug-in as they are.
  virtual DDS_InstanceHandle_t register_instance_untypedI(const void* instance);
  virtual DDS_InstanceHandle_t register_instance_w_timestamp_untypedI(
      const void* instance, const DDS_Time_t& source_timestamp);
  virtual DDS_InstanceHandle_t register_instance_w_params_untypedI(const void* instance,
                                                                   DDS_WriteParams& params);
  virtual DDS_ReturnCode_t unregister_instance_untyped_generalI(const void* instance,
                                                                const DDS_InstanceHandle_t& handle);
  virtual DDS_ReturnCode_t unregister_instance_w_timestamp_untyped_generalI(
      const void* instance, const DDS_InstanceHandle_t& handle, const DDS_Time_t& source_timestamp);
  virtual DDS_ReturnCode_t unregister_instance_w_params_untyped_generalI(const void* instance,
                                                                         DDS_WriteParams& params);
  virtual DDS_ReturnCode_t write_untyped_generalI(const void* instance,
                                                  const DDS_InstanceHandle_t& handle);
  virtual DDS_ReturnCode_t write_w_timestamp_untyped_generalI(const void* instance,
                                                              const DDS_InstanceHandle_t& handle,
                                                              const DDS_Time_t& source_timestamp);
  virtual DDS_ReturnCode_t write_w_params_untyped_generalI(const void* instance,
                                                           DDS_WriteParams& params);
  virtual DDS_ReturnCode_t dispose_untyped_generalI(const void* instance,
                                                    const DDS_InstanceHandle_t& handle);
  virtual DDS_ReturnCode_t dispose_w_timestamp_untyped_generalI(const void* instance,
                                                                const DDS_InstanceHandle_t& handle,
                                                                const DDS_Time_t& source_timestamp);
  virtual DDS_ReturnCode_t dispose_w_params_untyped_generalI(const void* instance,
                                                             DDS_WriteParams& params);
  virtual DDS_ReturnCode_t get_key_value_untypedI(void* key_holder,
                                                  const DDS_InstanceHandle_t& handle);
  virtual DDS_InstanceHandle_t lookup_instance_untypedI(const void* key_holder);

 protected:
  // A writer whose operations all go to `untyped`.
  explicit DDSDataWriter(DDSDataWriter* untyped);
  // The untyped writer itself (it overrides every operation).
  DDSDataWriter();

 private:
  DDSDataWriter* untyped_;
};

// ---------------------------------------------------------------------------
// Data reader: the same arrangement as the data writer.

class DDSDataReader : public DDSDomainEntity {
 public:
  virtual DDSDataReader* get_implI();
  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override;
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  ~DDSDataReader() override;

  virtual DDSReadCondition* create_readcondition(DDS_SampleStateMask sample_states,
                                                 DDS_ViewStateMask view_states,
                                                 DDS_InstanceStateMask instance_states);
  virtual DDSQueryCondition* create_querycondition(DDS_SampleStateMask sample_states,
                                                   DDS_ViewStateMask view_states,
                                                   DDS_InstanceStateMask instance_states,
                                                   const char* query_expression,
                                                   const char* const* query_parameters);
  virtual DDSIndexCondition* create_indexcondition(DDS_SampleStateMask sample_states,
                                                   DDS_ViewStateMask view_states,
                                                   DDS_InstanceStateMask instance_states,
                                                   const char* index_name, void* index_values);
  virtual void* create_index(void* index_properties);
  virtual void* create_index_with_generator(void* index_generator);
  virtual DDS_ReturnCode_t delete_index(void* index);
  virtual DDS_ReturnCode_t delete_readcondition(DDSReadCondition* condition);
  virtual DDS_ReturnCode_t delete_contained_entities();
  virtual DDS_ReturnCode_t wait_for_historical_data(const DDS_Duration_t& max_wait);
  virtual DDS_ReturnCode_t get_matched_publications(DDS_InstanceHandleSeq& handles);
  virtual DDS_ReturnCode_t get_matched_publication_data(DDS_PublicationBuiltinTopicData& data,
                                                        const DDS_InstanceHandle_t& handle);
  virtual DDS_ReturnCode_t get_matched_publication_participant_data(
      DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle);
  virtual DDSTopicDescription* get_topicdescription();
  virtual DDSSubscriber* get_subscriber();
  virtual DDS_ReturnCode_t get_sample_rejected_status(DDS_SampleRejectedStatus& status);
  virtual DDS_ReturnCode_t get_liveliness_changed_status(DDS_LivelinessChangedStatus& status);
  virtual DDS_ReturnCode_t get_requested_deadline_missed_status(
      DDS_RequestedDeadlineMissedStatus& status);
  virtual DDS_ReturnCode_t get_requested_incompatible_qos_status(
      DDS_RequestedIncompatibleQosStatus& status);
  virtual DDS_ReturnCode_t get_sample_lost_status(DDS_SampleLostStatus& status);
  virtual DDS_ReturnCode_t get_subscription_matched_status(DDS_SubscriptionMatchedStatus& status);
  virtual DDS_ReturnCode_t set_qos(const DDS_DataReaderQos& qos);
  virtual DDS_ReturnCode_t get_qos(DDS_DataReaderQos& qos);
  virtual DDS_ReturnCode_t set_listener(DDSDataReaderListener* listener, DDS_StatusMask mask);
  virtual DDSDataReaderListener* get_listener();

  // Whether the type name of the reader's topic is exactly `type_name`.
  virtual DDS_Boolean is_topic_type_nameI(const char* type_name);

  // Untyped read and take. The four facts about the caller's data sequence
  // decide what happens: a loaned sequence is refused with 4 and nothing is
  // taken; an owned sequence of maximum 0 gets a loan (*is_loan TRUE,
  // *sample_pointers and *sample_count describe the lent samples, the info
  // sequence is lent too and must be owned with maximum 0); an owned
  // sequence with a buffer gets at most `data_maximum` samples copied into
  // `contiguous_buffer` (*is_loan FALSE, *sample_count samples of
  // `element_size` bytes). 11 when there is no data.
  virtual DDS_ReturnCode_t read_or_take_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
      DDS_InstanceStateMask instance_states, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_w_condition_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      DDSReadCondition* condition, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_instance_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& handle, DDS_SampleStateMask sample_states,
      DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_instance_w_condition_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& handle, DDSReadCondition* condition, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_next_instance_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
      DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_next_instance_w_condition_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
      DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
      DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition, DDS_Boolean take);
  // One sample into the caller's sample and info record.
  virtual DDS_ReturnCode_t read_or_take_next_sample_untypedI(void* sample, DDS_SampleInfo& info,
                                                             DDS_Boolean take);
  // Takes back a loan made by this reader and ends the info sequence's loan;
  // 4 for a pointer array that this reader did not lend (nothing changes).
  virtual DDS_ReturnCode_t return_loan_untypedI(void** sample_pointers, DDS_Long sample_count,
                                                DDS_SampleInfoSeq& info_seq);
  virtual DDS_ReturnCode_t get_key_value_untypedI(void* key_holder,
                                                  const DDS_InstanceHandle_t& handle);
  virtual DDS_InstanceHandle_t lookup_instance_untypedI(const void* key_holder);

 protected:
  explicit DDSDataReader(DDSDataReader* untyped);
  DDSDataReader();

 private:
  DDSDataReader* untyped_;
};

#endif  // KIV_PLATFORM_DDS_DDS_ENTITIES_H
