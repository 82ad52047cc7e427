/*
 * Gives typed access to a DDS writer of TemperatureTopicStruct samples. narrow turns a generic
 * writer into this class after checking topic type name and dynamic type. The instance and write
 * calls take a typed reference and pass its address to the untyped methods of DDSDataWriter, which
 * do the work and supply the result. An instance may be registered first and its handle reused for
 * writing, disposing and unregistering. Status, QoS and listener calls are forwarded unchanged.
 */
#include "temperature_topic_struct_data_writer.h"

#include <new>

#include "dds_log.h"

namespace {

void log_bad_parameter(const char* what) {
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT, "TDataWriter::narrow",
             "ERROR: Bad parameter: %s\n", what);
}

}  // namespace

TemperatureTopicStructDataWriter::TemperatureTopicStructDataWriter(DDSDataWriter* writer)
    : DDSDataWriter(writer) {}

TemperatureTopicStructDataWriter::~TemperatureTopicStructDataWriter() = default;

// Yields null rather than an exception when memory runs out, so check the result. Release the
// object through destroy.
TemperatureTopicStructDataWriter* TemperatureTopicStructDataWriter::create(DDSDataWriter* writer) {
  return new (std::nothrow) TemperatureTopicStructDataWriter(writer);
}

// A null writer is accepted and also gives DDS_RETCODE_OK.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::destroy(
    TemperatureTopicStructDataWriter* writer) {
  delete writer;
  return DDS_RETCODE_OK;
}

// The result is the same object, so it must not be destroyed as if it were a second one. Null
// means that a check failed and was logged.
TemperatureTopicStructDataWriter* TemperatureTopicStructDataWriter::narrow(DDSDataWriter* writer) {
  if (writer == nullptr) {
    log_bad_parameter("null writer");
    return nullptr;
  }
  if (!writer->is_topic_type_nameI(TemperatureTopicStruct_TYPENAME)) {
    log_bad_parameter("wrong type writer");
    return nullptr;
  }
  // The name alone does not make the object ours: another type support may
  // have registered its own type under the same name.
  auto* typed = dynamic_cast<TemperatureTopicStructDataWriter*>(writer);
  // Here the topic type name matched but the object is of another class; the log text is the same
  // as for a wrong name.
  if (typed == nullptr) {
    log_bad_parameter("wrong type writer");
  }
  return typed;
}

// As in the reader, the base class qualifier on the forwarding calls prevents endless recursion.
DDSDataWriter* TemperatureTopicStructDataWriter::get_implI() { return DDSDataWriter::get_implI(); }

DDS_ReturnCode_t TemperatureTopicStructDataWriter::enable() { return DDSDataWriter::enable(); }

DDSStatusCondition* TemperatureTopicStructDataWriter::get_statuscondition() {
  return DDSDataWriter::get_statuscondition();
}

DDS_StatusMask TemperatureTopicStructDataWriter::get_status_changes() {
  return DDSDataWriter::get_status_changes();
}

DDS_InstanceHandle_t TemperatureTopicStructDataWriter::get_instance_handle() {
  return DDSDataWriter::get_instance_handle();
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::lock() { return DDSDataWriter::lock(); }

DDS_ReturnCode_t TemperatureTopicStructDataWriter::unlock() { return DDSDataWriter::unlock(); }

// DDS resets the change counts of a status when it is read, so separate pollers of one writer
// would each see just part of the changes.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_liveliness_lost_status(
    DDS_LivelinessLostStatus& status) {
  return DDSDataWriter::get_liveliness_lost_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_offered_deadline_missed_status(
    DDS_OfferedDeadlineMissedStatus& status) {
  return DDSDataWriter::get_offered_deadline_missed_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_offered_incompatible_qos_status(
    DDS_OfferedIncompatibleQosStatus& status) {
  return DDSDataWriter::get_offered_incompatible_qos_status(status);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_publication_matched_status(
    DDS_PublicationMatchedStatus& status) {
  return DDSDataWriter::get_publication_matched_status(status);
}

// Needed when liveliness is set to a manual kind and no data is written for a while; writing a
// sample asserts it as well.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::assert_liveliness() {
  return DDSDataWriter::assert_liveliness();
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_matched_subscriptions(
    DDS_InstanceHandleSeq& handles) {
  return DDSDataWriter::get_matched_subscriptions(handles);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_matched_subscription_data(
    DDS_SubscriptionBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return DDSDataWriter::get_matched_subscription_data(data, handle);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_matched_subscription_participant_data(
    DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return DDSDataWriter::get_matched_subscription_participant_data(data, handle);
}

DDSTopic* TemperatureTopicStructDataWriter::get_topic() { return DDSDataWriter::get_topic(); }

DDSPublisher* TemperatureTopicStructDataWriter::get_publisher() {
  return DDSDataWriter::get_publisher();
}

// Blocks until matched reliable readers have acknowledged the written samples or max_wait has
// passed; check the return code to tell these apart.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::wait_for_acknowledgments(
    const DDS_Duration_t& max_wait) {
  return DDSDataWriter::wait_for_acknowledgments(max_wait);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::set_qos(const DDS_DataWriterQos& qos) {
  return DDSDataWriter::set_qos(qos);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_qos(DDS_DataWriterQos& qos) {
  return DDSDataWriter::get_qos(qos);
}

// Null removes the current listener. An installed listener must outlive its use by the writer.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::set_listener(DDSDataWriterListener* listener,
                                                                DDS_StatusMask mask) {
  return DDSDataWriter::set_listener(listener, mask);
}

DDSDataWriterListener* TemperatureTopicStructDataWriter::get_listener() {
  return DDSDataWriter::get_listener();
}

// Returns a handle instead of a return code, so failure shows as the nil handle. The type code
// makes timestamp the key: samples with timestamps 10.0 and 11.0 are two instances and need two
// handles.
DDS_InstanceHandle_t TemperatureTopicStructDataWriter::register_instance(
    const TemperatureTopicStruct& instance) {
  return DDSDataWriter::register_instance_untypedI(&instance);
}

// source_timestamp is DDS metadata and independent of the struct's own timestamp field, which
// stays as the caller set it.
DDS_InstanceHandle_t TemperatureTopicStructDataWriter::register_instance_w_timestamp(
    const TemperatureTopicStruct& instance, const DDS_Time_t& source_timestamp) {
  return DDSDataWriter::register_instance_w_timestamp_untypedI(&instance, source_timestamp);
}

// params is a non-const reference, here and in the other calls that take it, so do not assume it
// is unchanged afterwards.
DDS_InstanceHandle_t TemperatureTopicStructDataWriter::register_instance_w_params(
    const TemperatureTopicStruct& instance, DDS_WriteParams& params) {
  return DDSDataWriter::register_instance_w_params_untypedI(&instance, params);
}

// Tells DDS that this writer will no longer update the instance; unlike dispose, it does not
// declare the instance deleted.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::unregister_instance(
    const TemperatureTopicStruct& instance, const DDS_InstanceHandle_t& handle) {
  return DDSDataWriter::unregister_instance_untyped_generalI(&instance, handle);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::unregister_instance_w_timestamp(
    const TemperatureTopicStruct& instance, const DDS_InstanceHandle_t& handle,
    const DDS_Time_t& source_timestamp) {
  return DDSDataWriter::unregister_instance_w_timestamp_untyped_generalI(&instance, handle,
                                                                         source_timestamp);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::unregister_instance_w_params(
    const TemperatureTopicStruct& instance, DDS_WriteParams& params) {
  return DDSDataWriter::unregister_instance_w_params_untyped_generalI(&instance, params);
}

// With the nil handle DDS finds the instance from the key in instance_data. Any other handle must
// fit that key: one registered for timestamp 10.0 does not fit a sample with 11.0.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::write(
    const TemperatureTopicStruct& instance_data, const DDS_InstanceHandle_t& handle) {
  return DDSDataWriter::write_untyped_generalI(&instance_data, handle);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::write_w_timestamp(
    const TemperatureTopicStruct& instance_data, const DDS_InstanceHandle_t& handle,
    const DDS_Time_t& source_timestamp) {
  return DDSDataWriter::write_w_timestamp_untyped_generalI(&instance_data, handle,
                                                           source_timestamp);
}

// There is no separate handle or time argument here; such details have to travel in params.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::write_w_params(
    const TemperatureTopicStruct& instance_data, DDS_WriteParams& params) {
  return DDSDataWriter::write_w_params_untyped_generalI(&instance_data, params);
}

// The instance is identified by handle or key, so the temperature passed in does not select
// anything.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::dispose(
    const TemperatureTopicStruct& instance_data, const DDS_InstanceHandle_t& instance_handle) {
  return DDSDataWriter::dispose_untyped_generalI(&instance_data, instance_handle);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::dispose_w_timestamp(
    const TemperatureTopicStruct& instance_data, const DDS_InstanceHandle_t& instance_handle,
    const DDS_Time_t& source_timestamp) {
  return DDSDataWriter::dispose_w_timestamp_untyped_generalI(&instance_data, instance_handle,
                                                             source_timestamp);
}

DDS_ReturnCode_t TemperatureTopicStructDataWriter::dispose_w_params(
    const TemperatureTopicStruct& instance_data, DDS_WriteParams& params) {
  return DDSDataWriter::dispose_w_params_untyped_generalI(&instance_data, params);
}

// Turns a handle back into its key, the reverse of lookup_instance; the type code puts that key in
// timestamp.
DDS_ReturnCode_t TemperatureTopicStructDataWriter::get_key_value(
    TemperatureTopicStruct& key_holder, const DDS_InstanceHandle_t& handle) {
  return DDSDataWriter::get_key_value_untypedI(&key_holder, handle);
}

// Does not register the instance; an unknown key gives the nil handle.
DDS_InstanceHandle_t TemperatureTopicStructDataWriter::lookup_instance(
    const TemperatureTopicStruct& key_holder) {
  return DDSDataWriter::lookup_instance_untypedI(&key_holder);
}
