// Typed data writer of TemperatureTopicStruct: the writer that the platform
// hands out for a topic of this type. Every typed operation passes its
// arguments unchanged to the untyped operation of the DDSDataWriter base; the
// object belongs to the platform writer it wraps, which deletes it through
// its virtual destructor.
#ifndef KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_DATA_WRITER_H
#define KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_DATA_WRITER_H

#include "dds_entities.h"
#include "temperature_topic_struct.h"

class TemperatureTopicStructDataWriter : public DDSDataWriter {
 public:
  // A typed writer around the platform's untyped writer; null when it cannot
  // be allocated.
  static TemperatureTopicStructDataWriter* create(DDSDataWriter* writer);
  // Deletes a non-null writer; always 0.
  static DDS_ReturnCode_t destroy(TemperatureTopicStructDataWriter* writer);
  // The writer as a TemperatureTopicStructDataWriter: null (with a logged
  // bad-parameter message) for null, for a writer of another type name and
  // for an object that is not a typed writer of this type.
  static TemperatureTopicStructDataWriter* narrow(DDSDataWriter* writer);

  // Forwarding overrides: each calls the DDSDataWriter base's own operation.
  DDSDataWriter* get_implI() override;
  DDS_ReturnCode_t enable() override;
  DDSStatusCondition* get_statuscondition() override;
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
  DDSTopic* get_topic() override;
  DDSPublisher* get_publisher() override;
  DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t& max_wait) override;
  DDS_ReturnCode_t set_qos(const DDS_DataWriterQos& qos) override;
  DDS_ReturnCode_t get_qos(DDS_DataWriterQos& qos) override;
  DDS_ReturnCode_t set_listener(DDSDataWriterListener* listener, DDS_StatusMask mask) override;
  DDSDataWriterListener* get_listener() override;
  ~TemperatureTopicStructDataWriter() override;

  virtual DDS_InstanceHandle_t register_instance(const TemperatureTopicStruct& instance);
  virtual DDS_InstanceHandle_t register_instance_w_timestamp(const TemperatureTopicStruct& instance,
                                                             const DDS_Time_t& source_timestamp);
  virtual DDS_InstanceHandle_t register_instance_w_params(const TemperatureTopicStruct& instance,
                                                          DDS_WriteParams& params);
  virtual DDS_ReturnCode_t unregister_instance(const TemperatureTopicStruct& instance,
                                               const DDS_InstanceHandle_t& handle);
  virtual DDS_ReturnCode_t unregister_instance_w_timestamp(const TemperatureTopicStruct& instance,
                                                           const DDS_InstanceHandle_t& handle,
                                                           const DDS_Time_t& source_timestamp);
  virtual DDS_ReturnCode_t unregister_instance_w_params(const TemperatureTopicStruct& instance,
                                                        DDS_WriteParams& params);
  virtual DDS_ReturnCode_t write(const TemperatureTopicStruct& instance_data,
                                 const DDS_InstanceHandle_t& handle);
  virtual DDS_ReturnCode_t write_w_timestamp(const TemperatureTopicStruct& instance_data,
                                             const DDS_InstanceHandle_t& handle,
                                             const DDS_Time_t& source_timestamp);
  virtual DDS_ReturnCode_t write_w_params(const TemperatureTopicStruct& instance_data,
                                          DDS_WriteParams& params);
  virtual DDS_ReturnCode_t dispose(const TemperatureTopicStruct& instance_data,
                                   const DDS_InstanceHandle_t& instance_handle);
  virtual DDS_ReturnCode_t dispose_w_timestamp(const TemperatureTopicStruct& instance_data,
                                               const DDS_InstanceHandle_t& instance_handle,
                                               const DDS_Time_t& source_timestamp);
  virtual DDS_ReturnCode_t dispose_w_params(const TemperatureTopicStruct& instance_data,
                                            DDS_WriteParams& params);
  virtual DDS_ReturnCode_t get_key_value(TemperatureTopicStruct& key_holder,
                                         const DDS_InstanceHandle_t& handle);
  virtual DDS_InstanceHandle_t lookup_instance(const TemperatureTopicStruct& key_holder);

 private:
  explicit TemperatureTopicStructDataWriter(DDSDataWriter* writer);
};

#endif  // KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_DATA_WRITER_H
