// Writers and readers constructed around an untyped one (the typed writers
// and readers of the type supports) hand every operation to it.
#include "dds_entities.h"

// Implements the base writer and reader as thin forwarders around one pointer, untyped_, which the
// constructors set and nothing else here changes. Each operation tests that pointer, passes its
// arguments on unchanged and returns the inner object's result as it is; a null pointer gives a
// fixed failure value that suits the return type, such as DDS_RETCODE_ERROR, DDS_HANDLE_NIL or
// nullptr. An object built by the default constructor can therefore only work through a derived
// class with its own versions of these methods. get_implI differs: with nothing wrapped it returns
// the object itself.
DDSDataWriter* DDSDataWriter::get_implI() { return untyped_ != nullptr ? untyped_ : this; }

// Acts on the inner writer only; nothing is recorded in this object.
DDS_ReturnCode_t DDSDataWriter::enable() {
  return untyped_ != nullptr ? untyped_->enable() : DDS_RETCODE_ERROR;
}

// The condition returned is the inner writer's, so waiting on it reports that writer's statuses.
// Test for nullptr before attaching it to a wait set.
DDSStatusCondition* DDSDataWriter::get_statuscondition() {
  return untyped_ != nullptr ? untyped_->get_statuscondition() : nullptr;
}

// DDS_STATUS_MASK_NONE is also the answer of a writer with no pending changes, so the result alone
// does not reveal a missing inner writer.
DDS_StatusMask DDSDataWriter::get_status_changes() {
  return untyped_ != nullptr ? untyped_->get_status_changes() : DDS_STATUS_MASK_NONE;
}

// The handle identifies the inner writer, so two wrappers around one writer report the same
// handle.
DDS_InstanceHandle_t DDSDataWriter::get_instance_handle() {
  return untyped_ != nullptr ? untyped_->get_instance_handle() : DDS_HANDLE_NIL;
}

// The lock taken is the inner writer's, so it is shared with other wrappers of that writer and
// with direct users of it. When a null untyped_ gives DDS_RETCODE_ERROR nothing has been locked,
// and there is nothing to unlock.
DDS_ReturnCode_t DDSDataWriter::lock() {
  return untyped_ != nullptr ? untyped_->lock() : DDS_RETCODE_ERROR;
}

// Reaches the same writer that lock() reached, because untyped_ does not change between the two
// calls.
DDS_ReturnCode_t DDSDataWriter::unlock() {
  return untyped_ != nullptr ? untyped_->unlock() : DDS_RETCODE_ERROR;
}

// With a null untyped_ the caller's status is left as it was, so its fields mean something only
// once the return code has been checked. The same holds for the other status getters below.
DDS_ReturnCode_t DDSDataWriter::get_liveliness_lost_status(DDS_LivelinessLostStatus& status) {
  return untyped_ != nullptr ? untyped_->get_liveliness_lost_status(status) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::get_offered_deadline_missed_status(
    DDS_OfferedDeadlineMissedStatus& status) {
  return untyped_ != nullptr ? untyped_->get_offered_deadline_missed_status(status)
                             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::get_offered_incompatible_qos_status(
    DDS_OfferedIncompatibleQosStatus& status) {
  return untyped_ != nullptr ? untyped_->get_offered_incompatible_qos_status(status)
                             : DDS_RETCODE_ERROR;
}

// DDS resets a status's change counters when it is read. The counters belong to the inner writer,
// so a read through this object is also noticed by others who poll that writer.
DDS_ReturnCode_t DDSDataWriter::get_publication_matched_status(
    DDS_PublicationMatchedStatus& status) {
  return untyped_ != nullptr ? untyped_->get_publication_matched_status(status) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::assert_liveliness() {
  return untyped_ != nullptr ? untyped_->assert_liveliness() : DDS_RETCODE_ERROR;
}

// The handles listed here are the ones get_matched_subscription_data expects, and both calls reach
// the same inner writer. The sequence is not cleared when untyped_ is null, so old entries may
// still be in it after an error.
DDS_ReturnCode_t DDSDataWriter::get_matched_subscriptions(DDS_InstanceHandleSeq& handles) {
  return untyped_ != nullptr ? untyped_->get_matched_subscriptions(handles) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::get_matched_subscription_data(
    DDS_SubscriptionBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->get_matched_subscription_data(data, handle)
                             : DDS_RETCODE_ERROR;
}

// Takes a subscription handle, as get_matched_subscription_data does, but the data filled in
// describes the participant that owns the subscription.
DDS_ReturnCode_t DDSDataWriter::get_matched_subscription_participant_data(
    DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->get_matched_subscription_participant_data(data, handle)
                             : DDS_RETCODE_ERROR;
}

DDSTopic* DDSDataWriter::get_topic() {
  return untyped_ != nullptr ? untyped_->get_topic() : nullptr;
}

DDSPublisher* DDSDataWriter::get_publisher() {
  return untyped_ != nullptr ? untyped_->get_publisher() : nullptr;
}

// Any waiting happens inside the inner writer. A null untyped_ returns DDS_RETCODE_ERROR at once,
// without using up max_wait.
DDS_ReturnCode_t DDSDataWriter::wait_for_acknowledgments(const DDS_Duration_t& max_wait) {
  return untyped_ != nullptr ? untyped_->wait_for_acknowledgments(max_wait) : DDS_RETCODE_ERROR;
}

// The policies go straight to the inner writer and no copy is stored here, so get_qos, which asks
// that same writer, cannot return a stale set.
DDS_ReturnCode_t DDSDataWriter::set_qos(const DDS_DataWriterQos& qos) {
  return untyped_ != nullptr ? untyped_->set_qos(qos) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::get_qos(DDS_DataWriterQos& qos) {
  return untyped_ != nullptr ? untyped_->get_qos(qos) : DDS_RETCODE_ERROR;
}

// The listener is registered with the inner writer, so a later call through another wrapper of
// that writer acts on the same registration. This object does not take ownership of the listener.
DDS_ReturnCode_t DDSDataWriter::set_listener(DDSDataWriterListener* listener, DDS_StatusMask mask) {
  return untyped_ != nullptr ? untyped_->set_listener(listener, mask) : DDS_RETCODE_ERROR;
}

// A nullptr can mean that no listener is set or that there is no inner writer.
DDSDataWriterListener* DDSDataWriter::get_listener() {
  return untyped_ != nullptr ? untyped_->get_listener() : nullptr;
}

// DDS_BOOLEAN_FALSE covers a missing inner writer as well as a different type name, so a caller
// that checks the type first also turns down an object that wraps nothing.
DDS_Boolean DDSDataWriter::is_topic_type_nameI(const char* type_name) {
  return untyped_ != nullptr ? untyped_->is_topic_type_nameI(type_name) : DDS_BOOLEAN_FALSE;
}

// The instance arrives as const void*, so the compiler can no longer check its type: the caller
// must pass the type that the inner writer handles. There is no return code in the register calls,
// which is why DDS_HANDLE_NIL reports the failure.
DDS_InstanceHandle_t DDSDataWriter::register_instance_untypedI(const void* instance) {
  return untyped_ != nullptr ? untyped_->register_instance_untypedI(instance) : DDS_HANDLE_NIL;
}

DDS_InstanceHandle_t DDSDataWriter::register_instance_w_timestamp_untypedI(
    const void* instance, const DDS_Time_t& source_timestamp) {
  return untyped_ != nullptr
             ? untyped_->register_instance_w_timestamp_untypedI(instance, source_timestamp)
             : DDS_HANDLE_NIL;
}

// The params object is a non-const reference handed on as it is, so anything the inner writer
// stores in it reaches the caller.
DDS_InstanceHandle_t DDSDataWriter::register_instance_w_params_untypedI(const void* instance,
                                                                        DDS_WriteParams& params) {
  return untyped_ != nullptr ? untyped_->register_instance_w_params_untypedI(instance, params)
                             : DDS_HANDLE_NIL;
}

// Instance and handle are passed on without being compared; whether they agree is left to the
// inner writer.
DDS_ReturnCode_t DDSDataWriter::unregister_instance_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->unregister_instance_untyped_generalI(instance, handle)
                             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::unregister_instance_w_timestamp_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle, const DDS_Time_t& source_timestamp) {
  return untyped_ != nullptr ? untyped_->unregister_instance_w_timestamp_untyped_generalI(
                                   instance, handle, source_timestamp)
                             : DDS_RETCODE_ERROR;
}

// Unlike the two forms above, this one has no handle argument, so params has to carry whatever is
// needed beyond the instance.
DDS_ReturnCode_t DDSDataWriter::unregister_instance_w_params_untyped_generalI(
    const void* instance, DDS_WriteParams& params) {
  return untyped_ != nullptr
             ? untyped_->unregister_instance_w_params_untyped_generalI(instance, params)
             : DDS_RETCODE_ERROR;
}

// The sample is neither copied nor serialized at this level. Only its address is passed on, so it
// must stay valid and unchanged for the length of the call.
DDS_ReturnCode_t DDSDataWriter::write_untyped_generalI(const void* instance,
                                                       const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->write_untyped_generalI(instance, handle)
                             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::write_w_timestamp_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle, const DDS_Time_t& source_timestamp) {
  return untyped_ != nullptr
             ? untyped_->write_w_timestamp_untyped_generalI(instance, handle, source_timestamp)
             : DDS_RETCODE_ERROR;
}

// Neither handle nor timestamp has an argument of its own here; a caller that moves from the other
// two write forms must carry them over in params.
DDS_ReturnCode_t DDSDataWriter::write_w_params_untyped_generalI(const void* instance,
                                                                DDS_WriteParams& params) {
  return untyped_ != nullptr ? untyped_->write_w_params_untyped_generalI(instance, params)
                             : DDS_RETCODE_ERROR;
}

// In DDS, disposing declares the instance itself gone, while unregistering only says that this
// writer stops updating it. The signatures of the two families match, so forwarding to the wrong
// one would still compile.
DDS_ReturnCode_t DDSDataWriter::dispose_untyped_generalI(const void* instance,
                                                         const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->dispose_untyped_generalI(instance, handle)
                             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::dispose_w_timestamp_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle, const DDS_Time_t& source_timestamp) {
  return untyped_ != nullptr
             ? untyped_->dispose_w_timestamp_untyped_generalI(instance, handle, source_timestamp)
             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataWriter::dispose_w_params_untyped_generalI(const void* instance,
                                                                  DDS_WriteParams& params) {
  return untyped_ != nullptr ? untyped_->dispose_w_params_untyped_generalI(instance, params)
                             : DDS_RETCODE_ERROR;
}

// The key_holder must point to storage of the inner writer's sample type, as nothing here can
// check its size or layout. It is left untouched when untyped_ is null.
DDS_ReturnCode_t DDSDataWriter::get_key_value_untypedI(void* key_holder,
                                                       const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->get_key_value_untypedI(key_holder, handle)
                             : DDS_RETCODE_ERROR;
}

// DDS_HANDLE_NIL stands for an unknown key as well as for a missing inner writer.
DDS_InstanceHandle_t DDSDataWriter::lookup_instance_untypedI(const void* key_holder) {
  return untyped_ != nullptr ? untyped_->lookup_instance_untypedI(key_holder) : DDS_HANDLE_NIL;
}

// The pointer is kept without a null test. Passing nullptr leaves untyped_ as the default
// constructor does, and the forwarders then take their failure branches.
DDSDataWriter::DDSDataWriter(DDSDataWriter* untyped) : untyped_(untyped) {}
DDSDataWriter::DDSDataWriter() : untyped_(nullptr) {}
// Does not delete untyped_. The inner writer has to be destroyed elsewhere, and not before the
// last call made through this object.
DDSDataWriter::~DDSDataWriter() = default;

// Goes one step inward only: if the inner reader wraps another in its turn, the result is that
// middle reader and not the innermost one.
DDSDataReader* DDSDataReader::get_implI() { return untyped_ != nullptr ? untyped_ : this; }

DDS_ReturnCode_t DDSDataReader::enable() {
  return untyped_ != nullptr ? untyped_->enable() : DDS_RETCODE_ERROR;
}

// The condition is shared with the inner reader, so enabling statuses on it through this object
// changes what waiters on that reader see.
DDSStatusCondition* DDSDataReader::get_statuscondition() {
  return untyped_ != nullptr ? untyped_->get_statuscondition() : nullptr;
}

DDS_StatusMask DDSDataReader::get_status_changes() {
  return untyped_ != nullptr ? untyped_->get_status_changes() : DDS_STATUS_MASK_NONE;
}

DDS_InstanceHandle_t DDSDataReader::get_instance_handle() {
  return untyped_ != nullptr ? untyped_->get_instance_handle() : DDS_HANDLE_NIL;
}

// A matching unlock must lead to the same inner reader; unlocking through a wrapper of another
// reader would leave this lock held.
DDS_ReturnCode_t DDSDataReader::lock() {
  return untyped_ != nullptr ? untyped_->lock() : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::unlock() {
  return untyped_ != nullptr ? untyped_->unlock() : DDS_RETCODE_ERROR;
}

// The condition is created by the inner reader and belongs to it. Keep the masks in the order
// sample, view, instance, since a mix-up between bit masks is easy to miss.
DDSReadCondition* DDSDataReader::create_readcondition(DDS_SampleStateMask sample_states,
                                                      DDS_ViewStateMask view_states,
                                                      DDS_InstanceStateMask instance_states) {
  return untyped_ != nullptr
             ? untyped_->create_readcondition(sample_states, view_states, instance_states)
             : nullptr;
}

// Expression and parameters are passed on unparsed, so a malformed query can only be noticed by
// the inner reader. A nullptr result does not tell that case from a missing reader.
DDSQueryCondition* DDSDataReader::create_querycondition(DDS_SampleStateMask sample_states,
                                                        DDS_ViewStateMask view_states,
                                                        DDS_InstanceStateMask instance_states,
                                                        const char* query_expression,
                                                        const char* const* query_parameters) {
  return untyped_ != nullptr
             ? untyped_->create_querycondition(sample_states, view_states, instance_states,
                                               query_expression, query_parameters)
             : nullptr;
}

// The index_values pointer carries no type, so the caller must make sure that what it points to
// suits the index called index_name.
DDSIndexCondition* DDSDataReader::create_indexcondition(DDS_SampleStateMask sample_states,
                                                        DDS_ViewStateMask view_states,
                                                        DDS_InstanceStateMask instance_states,
                                                        const char* index_name,
                                                        void* index_values) {
  return untyped_ != nullptr
             ? untyped_->create_indexcondition(sample_states, view_states, instance_states,
                                               index_name, index_values)
             : nullptr;
}

// Keep the returned pointer for delete_index; it is opaque here and has meaning only for the inner
// reader that made it.
void* DDSDataReader::create_index(void* index_properties) {
  return untyped_ != nullptr ? untyped_->create_index(index_properties) : nullptr;
}

void* DDSDataReader::create_index_with_generator(void* index_generator) {
  return untyped_ != nullptr ? untyped_->create_index_with_generator(index_generator) : nullptr;
}

// The index must come from a create call that reached the same inner reader. As the parameter is
// void*, a wrong pointer would compile.
DDS_ReturnCode_t DDSDataReader::delete_index(void* index) {
  return untyped_ != nullptr ? untyped_->delete_index(index) : DDS_RETCODE_ERROR;
}

// Accepts a condition made through this object or directly on the inner reader, since the same
// reader created both. Query conditions are released here too, because DDS derives them from read
// conditions.
DDS_ReturnCode_t DDSDataReader::delete_readcondition(DDSReadCondition* condition) {
  return untyped_ != nullptr ? untyped_->delete_readcondition(condition) : DDS_RETCODE_ERROR;
}

// Clears out the inner reader, including conditions made through other wrappers of it, so pointers
// to them must not be used after success. This object and its untyped_ pointer stay as they are.
DDS_ReturnCode_t DDSDataReader::delete_contained_entities() {
  return untyped_ != nullptr ? untyped_->delete_contained_entities() : DDS_RETCODE_ERROR;
}

// An error from a null untyped_ comes back at once and must not be taken for a wait that ran out.
DDS_ReturnCode_t DDSDataReader::wait_for_historical_data(const DDS_Duration_t& max_wait) {
  return untyped_ != nullptr ? untyped_->wait_for_historical_data(max_wait) : DDS_RETCODE_ERROR;
}

// The handles feed the two calls below. A remote writer can disappear in between, so those calls
// may fail for a handle that was valid when it was listed.
DDS_ReturnCode_t DDSDataReader::get_matched_publications(DDS_InstanceHandleSeq& handles) {
  return untyped_ != nullptr ? untyped_->get_matched_publications(handles) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_matched_publication_data(DDS_PublicationBuiltinTopicData& data,
                                                             const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->get_matched_publication_data(data, handle)
                             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_matched_publication_participant_data(
    DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->get_matched_publication_participant_data(data, handle)
                             : DDS_RETCODE_ERROR;
}

// A DDS reader can be created on a content-filtered topic as well as on a plain one, hence the
// wider return type than that of the writer's get_topic.
DDSTopicDescription* DDSDataReader::get_topicdescription() {
  return untyped_ != nullptr ? untyped_->get_topicdescription() : nullptr;
}

DDSSubscriber* DDSDataReader::get_subscriber() {
  return untyped_ != nullptr ? untyped_->get_subscriber() : nullptr;
}

// As with the writer, status keeps its earlier contents when untyped_ is null; a caller reusing
// one variable could mistake old counts for new ones.
DDS_ReturnCode_t DDSDataReader::get_sample_rejected_status(DDS_SampleRejectedStatus& status) {
  return untyped_ != nullptr ? untyped_->get_sample_rejected_status(status) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_liveliness_changed_status(DDS_LivelinessChangedStatus& status) {
  return untyped_ != nullptr ? untyped_->get_liveliness_changed_status(status) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_requested_deadline_missed_status(
    DDS_RequestedDeadlineMissedStatus& status) {
  return untyped_ != nullptr ? untyped_->get_requested_deadline_missed_status(status)
                             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_requested_incompatible_qos_status(
    DDS_RequestedIncompatibleQosStatus& status) {
  return untyped_ != nullptr ? untyped_->get_requested_incompatible_qos_status(status)
                             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_sample_lost_status(DDS_SampleLostStatus& status) {
  return untyped_ != nullptr ? untyped_->get_sample_lost_status(status) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_subscription_matched_status(
    DDS_SubscriptionMatchedStatus& status) {
  return untyped_ != nullptr ? untyped_->get_subscription_matched_status(status)
                             : DDS_RETCODE_ERROR;
}

// Nothing is checked here. If the inner reader refuses the change, for example to a policy that is
// fixed once the reader is enabled, its return code comes back unchanged.
DDS_ReturnCode_t DDSDataReader::set_qos(const DDS_DataReaderQos& qos) {
  return untyped_ != nullptr ? untyped_->set_qos(qos) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_qos(DDS_DataReaderQos& qos) {
  return untyped_ != nullptr ? untyped_->get_qos(qos) : DDS_RETCODE_ERROR;
}

// Changes the registration on the inner reader, so it affects everyone who uses that reader and
// not just callers of this object.
DDS_ReturnCode_t DDSDataReader::set_listener(DDSDataReaderListener* listener, DDS_StatusMask mask) {
  return untyped_ != nullptr ? untyped_->set_listener(listener, mask) : DDS_RETCODE_ERROR;
}

DDSDataReaderListener* DDSDataReader::get_listener() {
  return untyped_ != nullptr ? untyped_->get_listener() : nullptr;
}

DDS_Boolean DDSDataReader::is_topic_type_nameI(const char* type_name) {
  return untyped_ != nullptr ? untyped_->is_topic_type_nameI(type_name) : DDS_BOOLEAN_FALSE;
}

// A typed sequence cannot cross this untyped call, so it is taken apart: length, maximum,
// ownership, buffer and element size go in as plain values, and results come back through is_loan,
// sample_pointers and sample_count. Those three are not set when untyped_ is null. Four of the
// inputs share the type DDS_Long, so swapping two of them would still compile.
DDS_ReturnCode_t DDSDataReader::read_or_take_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  // The take flag travels last and decides whether samples are removed or left for later reads, so
  // one forwarder serves both operations.
  return untyped_ != nullptr ? untyped_->read_or_take_untypedI(
                                   is_loan, sample_pointers, sample_count, info_seq, data_length,
                                   data_maximum, data_owned, contiguous_buffer, element_size,
                                   max_samples, sample_states, view_states, instance_states, take)
                             : DDS_RETCODE_ERROR;
}

// The condition stands in for the three masks. It should belong to the same inner reader, which
// holds for one obtained from create_readcondition on this object.
DDS_ReturnCode_t DDSDataReader::read_or_take_w_condition_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    DDSReadCondition* condition, DDS_Boolean take) {
  return untyped_ != nullptr
             ? untyped_->read_or_take_w_condition_untypedI(
                   is_loan, sample_pointers, sample_count, info_seq, data_length, data_maximum,
                   data_owned, contiguous_buffer, element_size, max_samples, condition, take)
             : DDS_RETCODE_ERROR;
}

// The handle comes before the masks and narrows the call to one instance, so a max_samples of 10
// asks for at most ten samples of that instance.
DDS_ReturnCode_t DDSDataReader::read_or_take_instance_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  return untyped_ != nullptr
             ? untyped_->read_or_take_instance_untypedI(
                   is_loan, sample_pointers, sample_count, info_seq, data_length, data_maximum,
                   data_owned, contiguous_buffer, element_size, max_samples, handle, sample_states,
                   view_states, instance_states, take)
             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::read_or_take_instance_w_condition_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& handle, DDSReadCondition* condition, DDS_Boolean take) {
  return untyped_ != nullptr ? untyped_->read_or_take_instance_w_condition_untypedI(
                                   is_loan, sample_pointers, sample_count, info_seq, data_length,
                                   data_maximum, data_owned, contiguous_buffer, element_size,
                                   max_samples, handle, condition, take)
                             : DDS_RETCODE_ERROR;
}

// Here previous_handle is a position and not a selection: samples come from an instance after it.
// A loop starts with DDS_HANDLE_NIL, then passes the handle of the instance it has just received,
// until no data is reported. A null untyped_ gives DDS_RETCODE_ERROR instead, so the loop must
// stop on errors too.
DDS_ReturnCode_t DDSDataReader::read_or_take_next_instance_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  return untyped_ != nullptr
             ? untyped_->read_or_take_next_instance_untypedI(
                   is_loan, sample_pointers, sample_count, info_seq, data_length, data_maximum,
                   data_owned, contiguous_buffer, element_size, max_samples, previous_handle,
                   sample_states, view_states, instance_states, take)
             : DDS_RETCODE_ERROR;
}

// Steps through instances in the same way, but with the condition choosing the samples; keep the
// same condition for the whole loop, or instances may be skipped.
DDS_ReturnCode_t DDSDataReader::read_or_take_next_instance_w_condition_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition, DDS_Boolean take) {
  return untyped_ != nullptr ? untyped_->read_or_take_next_instance_w_condition_untypedI(
                                   is_loan, sample_pointers, sample_count, info_seq, data_length,
                                   data_maximum, data_owned, contiguous_buffer, element_size,
                                   max_samples, previous_handle, condition, take)
                             : DDS_RETCODE_ERROR;
}

// Fills storage that the caller supplies for a single sample, so there are no loan outputs.
// Neither sample nor info is written when untyped_ is null.
DDS_ReturnCode_t DDSDataReader::read_or_take_next_sample_untypedI(void* sample,
                                                                  DDS_SampleInfo& info,
                                                                  DDS_Boolean take) {
  return untyped_ != nullptr ? untyped_->read_or_take_next_sample_untypedI(sample, info, take)
                             : DDS_RETCODE_ERROR;
}

// Gives back what a read or take handed out with is_loan set. The inner reader made the loan, so
// it must be returned to that reader, with the pointers, count and info_seq that came from the
// same call.
DDS_ReturnCode_t DDSDataReader::return_loan_untypedI(void** sample_pointers, DDS_Long sample_count,
                                                     DDS_SampleInfoSeq& info_seq) {
  return untyped_ != nullptr
             ? untyped_->return_loan_untypedI(sample_pointers, sample_count, info_seq)
             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDataReader::get_key_value_untypedI(void* key_holder,
                                                       const DDS_InstanceHandle_t& handle) {
  return untyped_ != nullptr ? untyped_->get_key_value_untypedI(key_holder, handle)
                             : DDS_RETCODE_ERROR;
}

// As DDS_HANDLE_NIL is also the starting value for the next-instance calls, test the result before
// passing it on, or a failed lookup would start from the first instance.
DDS_InstanceHandle_t DDSDataReader::lookup_instance_untypedI(const void* key_holder) {
  return untyped_ != nullptr ? untyped_->lookup_instance_untypedI(key_holder) : DDS_HANDLE_NIL;
}

// Only the address is stored, so several typed readers can be built around one untyped reader and
// share its samples: what one of them takes is gone for the others.
DDSDataReader::DDSDataReader(DDSDataReader* untyped) : untyped_(untyped) {}
DDSDataReader::DDSDataReader() : untyped_(nullptr) {}
// Leaves the inner reader alive and returns no outstanding loans; both remain the business of the
// code that holds them.
DDSDataReader::~DDSDataReader() = default;
