// Type support of TemperatureTopicStruct: registers the type with a
// participant and is the factory through which the participant wraps its
// writers and readers of the type in the typed classes.
#ifndef KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_TYPE_SUPPORT_H
#define KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_TYPE_SUPPORT_H

#include "dds_entities.h"
#include "temperature_topic_struct.h"
#include "temperature_topic_struct_data_reader.h"
#include "temperature_topic_struct_data_writer.h"

class TemperatureTopicStructTypeSupport : public DDSTypeSupport {
 public:
  // Registers the type under type_name. The participant keeps its own copy
  // of the plug-in record and, when the name was not registered before, the
  // type-support object made here. 3 for a missing argument, 1 when the
  // record or the object cannot be made, else the participant's code.
  static DDS_ReturnCode_t register_type(DDSDomainParticipant* participant,
                                        const char* type_name = TemperatureTopicStruct_TYPENAME);
  // Removes the registration under the participant's entity lock; the
  // participant deletes the type-support object it owns.
  static DDS_ReturnCode_t unregister_type(DDSDomainParticipant* participant,
                                          const char* type_name = TemperatureTopicStruct_TYPENAME);
  static const char* get_type_name();
  static const DDS_TypeCode* get_typecode();

  static TemperatureTopicStruct* create_data_ex(DDS_Boolean allocate_pointers);
  static TemperatureTopicStruct* create_data_w_params(const DDS_TypeAllocationParams& params);
  static DDS_ReturnCode_t delete_data_ex(TemperatureTopicStruct* sample,
                                         DDS_Boolean delete_pointers);
  static DDS_ReturnCode_t delete_data_w_params(TemperatureTopicStruct* sample,
                                               const DDS_TypeDeallocationParams& params);
  static void print_data(const TemperatureTopicStruct* sample);
  static DDS_ReturnCode_t copy_data(TemperatureTopicStruct* destination,
                                    const TemperatureTopicStruct* source);
  static DDS_ReturnCode_t initialize_data_ex(TemperatureTopicStruct* sample,
                                             DDS_Boolean allocate_pointers);
  static DDS_ReturnCode_t initialize_data_w_params(TemperatureTopicStruct* sample,
                                                   const DDS_TypeAllocationParams& params);
  static DDS_ReturnCode_t finalize_data_ex(TemperatureTopicStruct* sample,
                                           DDS_Boolean delete_pointers);
  static DDS_ReturnCode_t finalize_data_w_params(TemperatureTopicStruct* sample,
                                                 const DDS_TypeDeallocationParams& params);
  static DDS_ReturnCode_t serialize_data_to_cdr_buffer(char* buffer, DDS_UnsignedLong& length,
                                                       const TemperatureTopicStruct* sample);
  static DDS_ReturnCode_t deserialize_data_from_cdr_buffer(TemperatureTopicStruct* sample,
                                                           const char* buffer,
                                                           DDS_UnsignedLong length);

  DDSDataReader* create_typed_datareader(DDSDataReader* reader) override;
  DDS_ReturnCode_t destroy_typed_datareader(DDSDataReader* reader) override;
  DDSDataWriter* create_typed_datawriter(DDSDataWriter* writer) override;
  DDS_ReturnCode_t destroy_typed_datawriter(DDSDataWriter* writer) override;
  ~TemperatureTopicStructTypeSupport() override;
};

#endif  // KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_TYPE_SUPPORT_H
