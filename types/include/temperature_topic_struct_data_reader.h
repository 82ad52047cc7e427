// Typed data reader of TemperatureTopicStruct: the reader that the platform
// hands out for a topic of this type. Reads and takes deliver samples in a
// TemperatureTopicStructSeq, lent from the platform or copied into the
// sequence's own buffer; everything else passes on to the untyped reader of
// the DDSDataReader base. The object belongs to the platform reader it wraps,
// which deletes it through its virtual destructor.
#ifndef KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_DATA_READER_H
#define KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_DATA_READER_H

#include "dds_entities.h"
#include "temperature_topic_struct.h"
#include "temperature_topic_struct_seq.h"

// Puts the TemperatureTopicStruct type on top of an untyped platform reader. A public read or take
// fixes the take flag and goes through the matching virtual read-or-take operation. Six of those
// fill sequences: they note the state of the caller's data sequence in a SequenceFacts and share
// finish_read for the steps after the untyped call. The next-sample pair works on one sample of
// the caller's instead and needs no sequence. Sequences that come back holding a loan must go to
// return_loan on the same reader once the caller is done with them.
class TemperatureTopicStructDataReader : public DDSDataReader {
 public:
  // A typed reader around the platform's untyped reader; null when it cannot
  // be allocated.
  static TemperatureTopicStructDataReader* create(DDSDataReader* reader);
  // Deletes a non-null reader; always 0.
  static DDS_ReturnCode_t destroy(TemperatureTopicStructDataReader* reader);
  // The reader as a TemperatureTopicStructDataReader: null (with a logged
  // bad-parameter message) for null, for a reader of another type name and
  // for an object that is not a typed reader of this type.
  static TemperatureTopicStructDataReader* narrow(DDSDataReader* reader);

  // Forwarding overrides: each calls the DDSDataReader base's own operation.
  DDSDataReader* get_implI() override;
  DDS_ReturnCode_t enable() override;
  // The condition belongs to the reader and lives as long as it does, so callers attach it to a
  // wait set but never delete it.
  DDSStatusCondition* get_statuscondition() override;
  DDS_StatusMask get_status_changes() override;
  DDS_InstanceHandle_t get_instance_handle() override;
  DDS_ReturnCode_t lock() override;
  DDS_ReturnCode_t unlock() override;
  // The three masks are fixed for the life of the condition, which is why the _w_condition
  // operations take no masks of their own. The condition stays the reader's and is released
  // through delete_readcondition or delete_contained_entities.
  DDSReadCondition* create_readcondition(DDS_SampleStateMask sample_states,
                                         DDS_ViewStateMask view_states,
                                         DDS_InstanceStateMask instance_states) override;
  // A query condition is also a read condition, so it can be passed to the _w_condition operations
  // and is released with delete_readcondition.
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
  // Accepts only a condition that this reader created; one from another reader is refused with an
  // error code.
  DDS_ReturnCode_t delete_readcondition(DDSReadCondition* condition) override;
  // Pointers to conditions created by this reader dangle after success, so detach them from wait
  // sets and drop them first.
  DDS_ReturnCode_t delete_contained_entities() override;
  // Blocks the calling thread for up to max_wait, and matters only for a reader whose durability
  // asks for samples written before it joined.
  DDS_ReturnCode_t wait_for_historical_data(const DDS_Duration_t& max_wait) override;
  // The handles filled in here are the ones that get_matched_publication_data expects; a writer
  // may go away between the two calls, so the second can still fail.
  DDS_ReturnCode_t get_matched_publications(DDS_InstanceHandleSeq& handles) override;
  DDS_ReturnCode_t get_matched_publication_data(DDS_PublicationBuiltinTopicData& data,
                                                const DDS_InstanceHandle_t& handle) override;
  DDS_ReturnCode_t get_matched_publication_participant_data(
      DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) override;
  DDSTopicDescription* get_topicdescription() override;
  DDSSubscriber* get_subscriber() override;
  // Reading a status is not a pure query: it resets the change count. With a total of 5 of which 2
  // are new, the first call reports 5 and 2, and a second one straight after reports 5 and 0.
  DDS_ReturnCode_t get_sample_rejected_status(DDS_SampleRejectedStatus& status) override;
  DDS_ReturnCode_t get_liveliness_changed_status(DDS_LivelinessChangedStatus& status) override;
  DDS_ReturnCode_t get_requested_deadline_missed_status(
      DDS_RequestedDeadlineMissedStatus& status) override;
  DDS_ReturnCode_t get_requested_incompatible_qos_status(
      DDS_RequestedIncompatibleQosStatus& status) override;
  DDS_ReturnCode_t get_sample_lost_status(DDS_SampleLostStatus& status) override;
  DDS_ReturnCode_t get_subscription_matched_status(DDS_SubscriptionMatchedStatus& status) override;
  // Some policies cannot change once the reader is enabled; a set that alters one of them is
  // refused.
  DDS_ReturnCode_t set_qos(const DDS_DataReaderQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_DataReaderQos& qos) override;
  // The reader does not own the listener, so it must stay alive until it has been replaced or the
  // reader is gone.
  DDS_ReturnCode_t set_listener(DDSDataReaderListener* listener, DDS_StatusMask mask) override;
  DDSDataReaderListener* get_listener() override;
  ~TemperatureTopicStructDataReader() override;

  // Each read/take pair calls its read-or-take operation (virtual) with the
  // take flag FALSE or TRUE.
  virtual DDS_ReturnCode_t read(TemperatureTopicStructSeq& received_data,
                                DDS_SampleInfoSeq& info_seq,
                                DDS_Long max_samples = DDS_LENGTH_UNLIMITED,
                                DDS_SampleStateMask sample_states = DDS_ANY_SAMPLE_STATE,
                                DDS_ViewStateMask view_states = DDS_ANY_VIEW_STATE,
                                DDS_InstanceStateMask instance_states = DDS_ANY_INSTANCE_STATE);
  // Samples returned here leave the reader's cache, so a later read or take does not see them
  // again, while read() leaves them in place and only marks them as read.
  virtual DDS_ReturnCode_t take(TemperatureTopicStructSeq& received_data,
                                DDS_SampleInfoSeq& info_seq,
                                DDS_Long max_samples = DDS_LENGTH_UNLIMITED,
                                DDS_SampleStateMask sample_states = DDS_ANY_SAMPLE_STATE,
                                DDS_ViewStateMask view_states = DDS_ANY_VIEW_STATE,
                                DDS_InstanceStateMask instance_states = DDS_ANY_INSTANCE_STATE);
  // The condition supplies the state masks and any query, and must have been created by this same
  // reader.
  virtual DDS_ReturnCode_t read_w_condition(TemperatureTopicStructSeq& received_data,
                                            DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
                                            DDSReadCondition* condition);
  virtual DDS_ReturnCode_t take_w_condition(TemperatureTopicStructSeq& received_data,
                                            DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
                                            DDSReadCondition* condition);
  // Copies the next sample not read before into the caller's object, so there is no loan to
  // return. When there is none, the return code says so and received_data must not be used.
  virtual DDS_ReturnCode_t read_next_sample(TemperatureTopicStruct& received_data,
                                            DDS_SampleInfo& sample_info);
  virtual DDS_ReturnCode_t take_next_sample(TemperatureTopicStruct& received_data,
                                            DDS_SampleInfo& sample_info);
  // max_samples has no default here because a_handle follows it; pass DDS_LENGTH_UNLIMITED for no
  // limit. The handle must name an instance this reader knows, for example one from
  // lookup_instance.
  virtual DDS_ReturnCode_t read_instance(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& a_handle,
      DDS_SampleStateMask sample_states = DDS_ANY_SAMPLE_STATE,
      DDS_ViewStateMask view_states = DDS_ANY_VIEW_STATE,
      DDS_InstanceStateMask instance_states = DDS_ANY_INSTANCE_STATE);
  virtual DDS_ReturnCode_t take_instance(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& a_handle,
      DDS_SampleStateMask sample_states = DDS_ANY_SAMPLE_STATE,
      DDS_ViewStateMask view_states = DDS_ANY_VIEW_STATE,
      DDS_InstanceStateMask instance_states = DDS_ANY_INSTANCE_STATE);
  virtual DDS_ReturnCode_t read_instance_w_condition(TemperatureTopicStructSeq& received_data,
                                                     DDS_SampleInfoSeq& info_seq,
                                                     DDS_Long max_samples,
                                                     const DDS_InstanceHandle_t& a_handle,
                                                     DDSReadCondition* condition);
  virtual DDS_ReturnCode_t take_instance_w_condition(TemperatureTopicStructSeq& received_data,
                                                     DDS_SampleInfoSeq& info_seq,
                                                     DDS_Long max_samples,
                                                     const DDS_InstanceHandle_t& a_handle,
                                                     DDSReadCondition* condition);
  // Walks the instances one per call: start with the nil handle, then pass the instance handle
  // from the sample infos just received, until no data is reported. As timestamp is the key,
  // readings stamped 1.0 and 2.0 are two instances and take two calls.
  virtual DDS_ReturnCode_t read_next_instance(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle,
      DDS_SampleStateMask sample_states = DDS_ANY_SAMPLE_STATE,
      DDS_ViewStateMask view_states = DDS_ANY_VIEW_STATE,
      DDS_InstanceStateMask instance_states = DDS_ANY_INSTANCE_STATE);
  virtual DDS_ReturnCode_t take_next_instance(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle,
      DDS_SampleStateMask sample_states = DDS_ANY_SAMPLE_STATE,
      DDS_ViewStateMask view_states = DDS_ANY_VIEW_STATE,
      DDS_InstanceStateMask instance_states = DDS_ANY_INSTANCE_STATE);
  virtual DDS_ReturnCode_t read_next_instance_w_condition(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition);
  virtual DDS_ReturnCode_t take_next_instance_w_condition(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition);
  // Hands a loan back to the platform; 0 at once when neither sequence holds
  // one.
  virtual DDS_ReturnCode_t return_loan(TemperatureTopicStructSeq& received_data,
                                       DDS_SampleInfoSeq& info_seq);
  // Only timestamp is meaningful in key_holder afterwards; temperature is not part of the key.
  virtual DDS_ReturnCode_t get_key_value(TemperatureTopicStruct& key_holder,
                                         const DDS_InstanceHandle_t& handle);
  // Only the key counts, so {21.5, 100.0} and {0.0, 100.0} (temperature, timestamp) look up the
  // same instance. An unknown key gives the nil handle, which must be checked before it goes to
  // read_instance.
  virtual DDS_InstanceHandle_t lookup_instance(const TemperatureTopicStruct& key_holder);

  // An override here changes both read() and take(). For example, read(data, infos) arrives with
  // DDS_LENGTH_UNLIMITED, the three "any" masks and take FALSE. No parameter has a default at this
  // level, so direct callers state each one.
  virtual DDS_ReturnCode_t read_or_take(TemperatureTopicStructSeq& received_data,
                                        DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
                                        DDS_SampleStateMask sample_states,
                                        DDS_ViewStateMask view_states,
                                        DDS_InstanceStateMask instance_states, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_w_condition(TemperatureTopicStructSeq& received_data,
                                                    DDS_SampleInfoSeq& info_seq,
                                                    DDS_Long max_samples,
                                                    DDSReadCondition* condition, DDS_Boolean take);
  // Stands apart from the sequence-filling operations: with a single caller-owned sample there is
  // neither a loan nor a sequence length to settle, so finish_read has no part in it.
  virtual DDS_ReturnCode_t read_or_take_next_sample(TemperatureTopicStruct& received_data,
                                                    DDS_SampleInfo& sample_info, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_instance(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& a_handle, DDS_SampleStateMask sample_states,
      DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_instance_w_condition(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& a_handle, DDSReadCondition* condition, DDS_Boolean take);
  // previous_handle is a position to continue after, not the instance to read, unlike a_handle in
  // read_or_take_instance.
  virtual DDS_ReturnCode_t read_or_take_next_instance(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
      DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take);
  virtual DDS_ReturnCode_t read_or_take_next_instance_w_condition(
      TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
      const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition, DDS_Boolean take);

 protected:
  // Protected, so outside code obtains a reader through create(), while derived classes can still
  // build on this one.
  explicit TemperatureTopicStructDataReader(DDSDataReader* reader);

 private:
  // What the read-or-take operations read from the caller's data sequence.
  struct SequenceFacts {
    // A snapshot, not a view: later changes to the sequence do not show here, so it has to be
    // taken before the read alters the sequence. An owning sequence with 3 elements and room for
    // 10 gives length 3, maximum 10, owned DDS_BOOLEAN_TRUE and its buffer address.
    explicit SequenceFacts(const TemperatureTopicStructSeq& seq)
        : length(seq.get_length()),
          maximum(seq.get_maximum()),
          owned(seq.has_ownership() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE),
          buffer(seq.get_contiguous_buffer()) {}
    DDS_Long length;
    DDS_Long maximum;
    // Held as DDS_Boolean rather than as the result of has_ownership(), which the constructor maps
    // explicitly to the platform's two constants.
    DDS_Boolean owned;
    // Untyped, so the element size is lost here and has to be supplied separately. It is borrowed
    // from the sequence and becomes stale if the sequence reallocates.
    void* buffer;
  };
  // Steps 3 to 7 shared by the six sequence-filling operations.
  DDS_ReturnCode_t finish_read(DDS_ReturnCode_t result, DDS_Boolean is_loan, void** pointers,
                               DDS_Long count, TemperatureTopicStructSeq& received_data,
                               DDS_SampleInfoSeq& info_seq);
};

#endif  // KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_DATA_READER_H
