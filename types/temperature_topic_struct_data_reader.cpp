/*
 * Gives typed access to a DDS reader of TemperatureTopicStruct samples on top of the untyped calls
 * of DDSDataReader. The sequence-based read and take calls differ in how they select samples; each
 * read/take pair meets in one helper, which passes the state of the caller's sequence to the base
 * class and lets finish_read turn the outcome into a loaned or filled sequence. A loan stays open
 * until return_loan gives the buffers back, so the caller has to pair the two. Single-sample calls
 * bypass this path and fill the caller's struct. Status, QoS, condition and listener calls go
 * straight to the base class.
 */
#include "temperature_topic_struct_data_reader.h"

#include <new>

#include "dds_log.h"

namespace {

// The log text names narrow as its origin, so a call from another method would be reported
// wrongly. The unnamed namespace keeps this function apart from the writer's one of the same name.
void log_bad_parameter(const char* what) {
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT, "TDataReader::narrow",
             "ERROR: Bad parameter: %s\n", what);
}

}  // namespace

TemperatureTopicStructDataReader::TemperatureTopicStructDataReader(DDSDataReader* reader)
    : DDSDataReader(reader) {}

TemperatureTopicStructDataReader::~TemperatureTopicStructDataReader() = default;

// Returns null instead of throwing when memory runs out, so the caller has to check the result.
// The object comes from new and is released through destroy, which uses the matching delete.
TemperatureTopicStructDataReader* TemperatureTopicStructDataReader::create(DDSDataReader* reader) {
  return new (std::nothrow) TemperatureTopicStructDataReader(reader);
}

// Deleting null does nothing, so a null reader also yields DDS_RETCODE_OK.
DDS_ReturnCode_t TemperatureTopicStructDataReader::destroy(
    TemperatureTopicStructDataReader* reader) {
  delete reader;
  return DDS_RETCODE_OK;
}

// Returns the same object under its typed interface, or null after logging; nothing is created and
// ownership does not change. The null check has to come first because the name check dereferences
// reader.
TemperatureTopicStructDataReader* TemperatureTopicStructDataReader::narrow(DDSDataReader* reader) {
  if (reader == nullptr) {
    log_bad_parameter("null reader");
    return nullptr;
  }
  if (!reader->is_topic_type_nameI(TemperatureTopicStruct_TYPENAME)) {
    log_bad_parameter("wrong type reader");
    return nullptr;
  }
  // The name alone does not make the object ours: another type support may
  // have registered its own type under the same name.
  auto* typed = dynamic_cast<TemperatureTopicStructDataReader*>(reader);
  // Logs the same text as a name mismatch, so the log alone does not tell which of the two checks
  // failed. The null pointer then falls through to the return.
  if (typed == nullptr) {
    log_bad_parameter("wrong type reader");
  }
  return typed;
}

// The DDSDataReader:: qualifier is essential here and in the forwarding methods below: without it
// the name would resolve to this class's own method and the call would recurse without end.
DDSDataReader* TemperatureTopicStructDataReader::get_implI() { return DDSDataReader::get_implI(); }

DDS_ReturnCode_t TemperatureTopicStructDataReader::enable() { return DDSDataReader::enable(); }

DDSStatusCondition* TemperatureTopicStructDataReader::get_statuscondition() {
  return DDSDataReader::get_statuscondition();
}

DDS_StatusMask TemperatureTopicStructDataReader::get_status_changes() {
  return DDSDataReader::get_status_changes();
}

DDS_InstanceHandle_t TemperatureTopicStructDataReader::get_instance_handle() {
  return DDSDataReader::get_instance_handle();
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::lock() { return DDSDataReader::lock(); }

DDS_ReturnCode_t TemperatureTopicStructDataReader::unlock() { return DDSDataReader::unlock(); }

// A sample has to match all three masks to trigger the condition. The condition is tied to this
// reader and is released through delete_readcondition on the same reader.
DDSReadCondition* TemperatureTopicStructDataReader::create_readcondition(
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states) {
  return DDSDataReader::create_readcondition(sample_states, view_states, instance_states);
}

// The parameters replace the numbered placeholders of query_expression: the first array entry
// stands for %0, the second for %1.
DDSQueryCondition* TemperatureTopicStructDataReader::create_querycondition(
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, const char* query_expression,
    const char* const* query_parameters) {
  return DDSDataReader::create_querycondition(sample_states, view_states, instance_states,
                                              query_expression, query_parameters);
}

DDSIndexCondition* TemperatureTopicStructDataReader::create_indexcondition(
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, const char* index_name, void* index_values) {
  return DDSDataReader::create_indexcondition(sample_states, view_states, instance_states,
                                              index_name, index_values);
}

// Properties and result are untyped pointers, so neither the compiler nor this wrapper checks what
// they point to.
void* TemperatureTopicStructDataReader::create_index(void* index_properties) {
  return DDSDataReader::create_index(index_properties);
}

void* TemperatureTopicStructDataReader::create_index_with_generator(void* index_generator) {
  return DDSDataReader::create_index_with_generator(index_generator);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::delete_index(void* index) {
  return DDSDataReader::delete_index(index);
}

// Query conditions are deleted here too, since in DDS they are a kind of read condition. The
// condition must have been created by this reader, otherwise DDS reports an unmet precondition.
DDS_ReturnCode_t TemperatureTopicStructDataReader::delete_readcondition(
    DDSReadCondition* condition) {
  return DDSDataReader::delete_readcondition(condition);
}

// Deletes the conditions created from this reader, so pointers to them must not be used
// afterwards. DDS refuses to delete a reader that still has such conditions.
DDS_ReturnCode_t TemperatureTopicStructDataReader::delete_contained_entities() {
  return DDSDataReader::delete_contained_entities();
}

// Blocks the calling thread for at most max_wait; a timeout comes back as a return code.
DDS_ReturnCode_t TemperatureTopicStructDataReader::wait_for_historical_data(
    const DDS_Duration_t& max_wait) {
  return DDSDataReader::wait_for_historical_data(max_wait);
}

// The handles collected here serve as input for the two lookups below. A publication may disappear
// in between, so those calls can fail for a handle that was just listed.
DDS_ReturnCode_t TemperatureTopicStructDataReader::get_matched_publications(
    DDS_InstanceHandleSeq& handles) {
  return DDSDataReader::get_matched_publications(handles);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_matched_publication_data(
    DDS_PublicationBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return DDSDataReader::get_matched_publication_data(data, handle);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_matched_publication_participant_data(
    DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return DDSDataReader::get_matched_publication_participant_data(data, handle);
}

DDSTopicDescription* TemperatureTopicStructDataReader::get_topicdescription() {
  return DDSDataReader::get_topicdescription();
}

DDSSubscriber* TemperatureTopicStructDataReader::get_subscriber() {
  return DDSDataReader::get_subscriber();
}

// Reading a status is not a pure query: DDS resets its change count. If 2 samples were rejected
// since the last call, this one reports a change of 2 and an immediate second call 0, so two
// pollers take changes from each other. The status getters below with change counts behave alike.
DDS_ReturnCode_t TemperatureTopicStructDataReader::get_sample_rejected_status(
    DDS_SampleRejectedStatus& status) {
  return DDSDataReader::get_sample_rejected_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_liveliness_changed_status(
    DDS_LivelinessChangedStatus& status) {
  return DDSDataReader::get_liveliness_changed_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_requested_deadline_missed_status(
    DDS_RequestedDeadlineMissedStatus& status) {
  return DDSDataReader::get_requested_deadline_missed_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_requested_incompatible_qos_status(
    DDS_RequestedIncompatibleQosStatus& status) {
  return DDSDataReader::get_requested_incompatible_qos_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_sample_lost_status(
    DDS_SampleLostStatus& status) {
  return DDSDataReader::get_sample_lost_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_subscription_matched_status(
    DDS_SubscriptionMatchedStatus& status) {
  return DDSDataReader::get_subscription_matched_status(status);
}

// Replaces the whole set of policies, so to change one, fetch the set with get_qos, edit it and
// pass it back. Policies that DDS fixes once the reader is enabled are rejected with an error.
DDS_ReturnCode_t TemperatureTopicStructDataReader::set_qos(const DDS_DataReaderQos& qos) {
  return DDSDataReader::set_qos(qos);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::get_qos(DDS_DataReaderQos& qos) {
  return DDSDataReader::get_qos(qos);
}

// Replaces the previous listener, and null removes it. The listener has to stay alive while it is
// installed, because callbacks reach it through this pointer.
DDS_ReturnCode_t TemperatureTopicStructDataReader::set_listener(DDSDataReaderListener* listener,
                                                                DDS_StatusMask mask) {
  return DDSDataReader::set_listener(listener, mask);
}

DDSDataReaderListener* TemperatureTopicStructDataReader::get_listener() {
  return DDSDataReader::get_listener();
}

// Leaves the samples in the reader, marked as read, so a later call can return them again. The
// false flag is the sole difference from take. If the data arrives as a loan, return_loan has to
// follow.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read(TemperatureTopicStructSeq& received_data,
                                                        DDS_SampleInfoSeq& info_seq,
                                                        DDS_Long max_samples,
                                                        DDS_SampleStateMask sample_states,
                                                        DDS_ViewStateMask view_states,
                                                        DDS_InstanceStateMask instance_states) {
  return read_or_take(received_data, info_seq, max_samples, sample_states, view_states,
                      instance_states, DDS_BOOLEAN_FALSE);
}

// Removes the samples from the reader's later results. A loan from take still has to go back
// through return_loan.
DDS_ReturnCode_t TemperatureTopicStructDataReader::take(TemperatureTopicStructSeq& received_data,
                                                        DDS_SampleInfoSeq& info_seq,
                                                        DDS_Long max_samples,
                                                        DDS_SampleStateMask sample_states,
                                                        DDS_ViewStateMask view_states,
                                                        DDS_InstanceStateMask instance_states) {
  return read_or_take(received_data, info_seq, max_samples, sample_states, view_states,
                      instance_states, DDS_BOOLEAN_TRUE);
}

// The condition carries the state masks, and a query condition its content filter as well, so no
// masks are passed. It has to come from this reader.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    DDSReadCondition* condition) {
  return read_or_take_w_condition(received_data, info_seq, max_samples, condition,
                                  DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::take_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    DDSReadCondition* condition) {
  return read_or_take_w_condition(received_data, info_seq, max_samples, condition,
                                  DDS_BOOLEAN_TRUE);
}

// Limits the result to the instance named by a_handle, which has to be known to the reader. Such a
// handle can be obtained from lookup_instance or from the info of an earlier sample.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_instance(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& a_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states) {
  return read_or_take_instance(received_data, info_seq, max_samples, a_handle, sample_states,
                               view_states, instance_states, DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::take_instance(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& a_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states) {
  return read_or_take_instance(received_data, info_seq, max_samples, a_handle, sample_states,
                               view_states, instance_states, DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::read_instance_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& a_handle, DDSReadCondition* condition) {
  return read_or_take_instance_w_condition(received_data, info_seq, max_samples, a_handle,
                                           condition, DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::take_instance_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& a_handle, DDSReadCondition* condition) {
  return read_or_take_instance_w_condition(received_data, info_seq, max_samples, a_handle,
                                           condition, DDS_BOOLEAN_TRUE);
}

// Supports a walk over the instances: start with the nil handle, then pass the instance handle
// just received. With two instances holding matching data, nil yields the first, its handle the
// second, and the second handle DDS_RETCODE_NO_DATA. The previous instance need not exist any
// more.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_next_instance(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states) {
  return read_or_take_next_instance(received_data, info_seq, max_samples, previous_handle,
                                    sample_states, view_states, instance_states, DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::take_next_instance(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states) {
  return read_or_take_next_instance(received_data, info_seq, max_samples, previous_handle,
                                    sample_states, view_states, instance_states, DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::read_next_instance_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition) {
  return read_or_take_next_instance_w_condition(received_data, info_seq, max_samples,
                                                previous_handle, condition, DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::take_next_instance_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition) {
  return read_or_take_next_instance_w_condition(received_data, info_seq, max_samples,
                                                previous_handle, condition, DDS_BOOLEAN_TRUE);
}

// Delivers one sample not read before into the caller's struct. No sequence is involved, so there
// is nothing to hand to return_loan.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_next_sample(
    TemperatureTopicStruct& received_data, DDS_SampleInfo& sample_info) {
  return read_or_take_next_sample(received_data, sample_info, DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::take_next_sample(
    TemperatureTopicStruct& received_data, DDS_SampleInfo& sample_info) {
  return read_or_take_next_sample(received_data, sample_info, DDS_BOOLEAN_TRUE);
}

// Exchanges no loan flag, count or element size, unlike the sequence helpers, so the base class's
// result is returned directly without finish_read.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_or_take_next_sample(
    TemperatureTopicStruct& received_data, DDS_SampleInfo& sample_info, DDS_Boolean take) {
  return DDSDataReader::read_or_take_next_sample_untypedI(&received_data, sample_info, take);
}

// Common ending of the sequence-based helpers. is_loan, pointers and count are used only after the
// two result checks, so what they hold after a failed call does not matter.
DDS_ReturnCode_t TemperatureTopicStructDataReader::finish_read(
    DDS_ReturnCode_t result, DDS_Boolean is_loan, void** pointers, DDS_Long count,
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq) {
  // Length 0 keeps samples from an earlier call from being taken for new ones.
  if (result == DDS_RETCODE_NO_DATA) {
    TemperatureTopicStructSeq_set_length(&received_data, 0);
    return DDS_RETCODE_NO_DATA;
  }
  // Other failures leave received_data untouched here, so the caller must check the code before
  // looking at the sequence.
  if (result != DDS_RETCODE_OK) {
    return result;
  }
  if (is_loan) {
    // No sample is copied; the sequence just points at the reader's buffers. count serves as both
    // length and maximum: a loan of 3 samples sets both to 3. return_loan passes the maximum, so
    // all 3 go back even if the caller has shortened the length to 1.
    if (!TemperatureTopicStructSeq_loan_discontiguous(
            &received_data, reinterpret_cast<TemperatureTopicStruct**>(pointers), count, count)) {
      // The sequence did not accept the loan, so the caller could not return it through
      // received_data. The samples go back now, while pointers and count are at hand, and the
      // outcome is an error whatever this call returns.
      return_loan_untypedI(pointers, count, info_seq);
      return DDS_RETCODE_ERROR;
    }
  } else if (!TemperatureTopicStructSeq_set_length(&received_data, count)) {
    // Without a loan the samples already lie in the caller's buffer and just the length is
    // missing: 4 samples need length 4. This line is reached when the sequence refuses that
    // length.
    return DDS_RETCODE_ERROR;
  }
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t TemperatureTopicStructDataReader::return_loan(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq) {
  // Nothing is on loan when both sequences own their memory, so calling this after a read that
  // copied its samples succeeds without effect. A loan in either sequence is enough to go on.
  if (received_data.has_ownership() && info_seq.has_ownership()) {
    return DDS_RETCODE_OK;
  }
  // Has to run before the unloan below, which detaches the buffer and maximum needed here. The
  // maximum is the loaned count set in finish_read.
  const DDS_ReturnCode_t result =
      return_loan_untypedI(reinterpret_cast<void**>(received_data.get_discontiguous_buffer()),
                           received_data.get_maximum(), info_seq);
  // On failure the sequence keeps its loan, so the pointers are still there for another attempt.
  if (result != DDS_RETCODE_OK) {
    return result;
  }
  // The samples have already gone back to the reader, so even if unloan fails the sequence's
  // elements must no longer be used.
  if (!TemperatureTopicStructSeq_unloan(&received_data)) {
    DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT,
               "TDataReader::return_loan", "!%s\n", "unloan sequence");
    return DDS_RETCODE_ERROR;
  }
  return DDS_RETCODE_OK;
}

// Fills in the key, which the type code places in timestamp; do not rely on temperature
// afterwards.
DDS_ReturnCode_t TemperatureTopicStructDataReader::get_key_value(
    TemperatureTopicStruct& key_holder, const DDS_InstanceHandle_t& handle) {
  return DDSDataReader::get_key_value_untypedI(&key_holder, handle);
}

// Searches by key without registering anything, and DDS answers with the nil handle for an unknown
// instance. A key_holder with timestamp 12.5 asks for the instance 12.5 whatever its temperature.
DDS_InstanceHandle_t TemperatureTopicStructDataReader::lookup_instance(
    const TemperatureTopicStruct& key_holder) {
  return DDSDataReader::lookup_instance_untypedI(&key_holder);
}

// facts supplies the length, maximum, ownership and buffer of the caller's sequence. By the DDS
// rules an owning sequence with maximum 0 receives a loan, while one with storage of its own
// receives copies. The element size lets the untyped code step through that buffer.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_or_take(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  SequenceFacts facts(received_data);
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  const DDS_ReturnCode_t result = DDSDataReader::read_or_take_untypedI(
      &is_loan, &pointers, &count, info_seq, facts.length, facts.maximum, facts.owned, facts.buffer,
      sizeof(TemperatureTopicStruct), max_samples, sample_states, view_states, instance_states,
      take);
  return finish_read(result, is_loan, pointers, count, received_data, info_seq);
}

// Follows the same steps as read_or_take, with the condition in place of the three masks.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_or_take_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    DDSReadCondition* condition, DDS_Boolean take) {
  SequenceFacts facts(received_data);
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  const DDS_ReturnCode_t result = DDSDataReader::read_or_take_w_condition_untypedI(
      &is_loan, &pointers, &count, info_seq, facts.length, facts.maximum, facts.owned, facts.buffer,
      sizeof(TemperatureTopicStruct), max_samples, condition, take);
  return finish_read(result, is_loan, pointers, count, received_data, info_seq);
}

// a_handle is not checked here; a rejected handle shows up as the base class's return code, which
// finish_read passes on.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_or_take_instance(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& a_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  SequenceFacts facts(received_data);
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  const DDS_ReturnCode_t result = DDSDataReader::read_or_take_instance_untypedI(
      &is_loan, &pointers, &count, info_seq, facts.length, facts.maximum, facts.owned, facts.buffer,
      sizeof(TemperatureTopicStruct), max_samples, a_handle, sample_states, view_states,
      instance_states, take);
  return finish_read(result, is_loan, pointers, count, received_data, info_seq);
}

// Both limits apply: samples must belong to a_handle and also satisfy the condition.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_or_take_instance_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& a_handle, DDSReadCondition* condition, DDS_Boolean take) {
  SequenceFacts facts(received_data);
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  const DDS_ReturnCode_t result = DDSDataReader::read_or_take_instance_w_condition_untypedI(
      &is_loan, &pointers, &count, info_seq, facts.length, facts.maximum, facts.owned, facts.buffer,
      sizeof(TemperatureTopicStruct), max_samples, a_handle, condition, take);
  return finish_read(result, is_loan, pointers, count, received_data, info_seq);
}

// The base class picks the instance, so the caller learns which one it was from info_seq, not from
// previous_handle.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_or_take_next_instance(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  SequenceFacts facts(received_data);
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  const DDS_ReturnCode_t result = DDSDataReader::read_or_take_next_instance_untypedI(
      &is_loan, &pointers, &count, info_seq, facts.length, facts.maximum, facts.owned, facts.buffer,
      sizeof(TemperatureTopicStruct), max_samples, previous_handle, sample_states, view_states,
      instance_states, take);
  return finish_read(result, is_loan, pointers, count, received_data, info_seq);
}

// When no later instance has samples that satisfy the condition, the result is DDS_RETCODE_NO_DATA
// and finish_read empties received_data, which ends a walk.
DDS_ReturnCode_t TemperatureTopicStructDataReader::read_or_take_next_instance_w_condition(
    TemperatureTopicStructSeq& received_data, DDS_SampleInfoSeq& info_seq, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition, DDS_Boolean take) {
  SequenceFacts facts(received_data);
  DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  const DDS_ReturnCode_t result = DDSDataReader::read_or_take_next_instance_w_condition_untypedI(
      &is_loan, &pointers, &count, info_seq, facts.length, facts.maximum, facts.owned, facts.buffer,
      sizeof(TemperatureTopicStruct), max_samples, previous_handle, condition, take);
  return finish_read(result, is_loan, pointers, count, received_data, info_seq);
}
