/*
 * Gives callers one set of calls for the TemperatureTopicStruct type: registration with a
 * participant, sample handling, CDR conversion and typed endpoints. Registration builds a plug-in
 * record, ties a type support object to it through userData and hands the record to the
 * participant, while both that call and unregistration run under the participant's lock. The
 * sample and buffer methods keep no state and pass straight to the plug-in functions, turning a
 * truth value into a DDS return code where there is one. The endpoint methods wrap a generic
 * reader or writer and, on destruction, first check that the object is of the typed class.
 */
#include "temperature_topic_struct_type_support.h"

#include <new>

#include "dds_log.h"
#include "temperature_topic_struct_plugin.h"
#include "temperature_topic_struct_plugin_record.h"

namespace {

// The three log helpers share severity and category and differ in their text: this one is for
// refused arguments, the next for objects that could not be made, the last for calls that returned
// an error.
void log_bad_parameter(const char* context, const char* what) {
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT, context,
             "ERROR: Bad parameter: %s\n", what);
}

void log_create_failed(const char* context, const char* what) {
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT, context,
             "!create %s\n", what);
}

void log_failed(const char* context, const char* what) {
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT, context, "!%s\n",
             what);
}

}  // namespace

TemperatureTopicStructTypeSupport::~TemperatureTopicStructTypeSupport() = default;

// Checks the arguments, builds the record and the support object, then registers them under the
// lock. Each failure releases what was made before it, so nothing is left over when the result is
// not DDS_RETCODE_OK.
DDS_ReturnCode_t TemperatureTopicStructTypeSupport::register_type(DDSDomainParticipant* participant,
                                                                  const char* type_name) {
  static const char* const context = "TTypeSupport::register_type";
  if (participant == nullptr) {
    log_bad_parameter(context, "participant");
    return DDS_RETCODE_BAD_PARAMETER;
  }
  if (type_name == nullptr) {
    log_bad_parameter(context, "type_name");
    return DDS_RETCODE_BAD_PARAMETER;
  }
  PRESTypePlugin* plugin = TemperatureTopicStructPlugin_new();
  if (plugin == nullptr) {
    log_create_failed(context, "TPlugin");
    return DDS_RETCODE_ERROR;
  }
  // The nothrow form gives null when memory runs out, so the failure leaves as a return code and
  // the record made above can still be released.
  auto* type_support = new (std::nothrow) TemperatureTopicStructTypeSupport;
  if (type_support == nullptr) {
    log_create_failed(context, "TTypeSupport");
    TemperatureTopicStructPlugin_delete(plugin);
    return DDS_RETCODE_ERROR;
  }
  plugin->userData = type_support;

  // The query and the registration form one step under the participant's
  // entity lock, so that no other registration of the name comes between.
  participant->lock();
  // Decides two things below: the last argument of the registration, and whether the new support
  // object is kept. A second registration of the same name that succeeds returns OK but leaves no
  // second object behind.
  const bool already_registered = participant->is_type_registered(type_name);
  const DDS_ReturnCode_t result = participant->register_type(
      type_name, plugin, nullptr, already_registered ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE);
  participant->unlock();

  if (result != DDS_RETCODE_OK) {
    log_failed(context, "register_type");
  }
  // The record is released here on success and on failure alike, so nothing in this method may use
  // it from here on.
  TemperatureTopicStructPlugin_delete(plugin);
  // The support object outlives the call in one case: a first registration that succeeded. For a
  // repeated name or an error it was made for nothing and goes.
  if (result != DDS_RETCODE_OK || already_registered) {
    delete type_support;
  }
  return result;
}

// Locks, unregisters and unlocks, and does not touch the participant's types when the lock cannot
// be had. The code from a failed lock is returned as it is.
DDS_ReturnCode_t TemperatureTopicStructTypeSupport::unregister_type(
    DDSDomainParticipant* participant, const char* type_name) {
  static const char* const context = "TTypeSupport::unregister_type";
  if (participant == nullptr) {
    log_bad_parameter(context, "participant");
    return DDS_RETCODE_BAD_PARAMETER;
  }
  if (type_name == nullptr) {
    log_bad_parameter(context, "type_name");
    return DDS_RETCODE_BAD_PARAMETER;
  }
  const DDS_ReturnCode_t locked = participant->lock();
  if (locked != DDS_RETCODE_OK) {
    DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT, context,
               "ERROR: failed to lock entity\n");
    return locked;
  }
  DDS_ReturnCode_t result = participant->unregister_type(type_name);
  if (result != DDS_RETCODE_OK) {
    log_failed(context, "unregister_type");
  }
  // The unlock is tried even after a failed unregistration, so the entity does not stay locked. If
  // it fails too, its DDS_RETCODE_ERROR replaces the earlier result, even an OK.
  if (participant->unlock() != DDS_RETCODE_OK) {
    DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_TYPE_SUPPORT, context,
               "ERROR: failed to unlock entity\n");
    result = DDS_RETCODE_ERROR;
  }
  return result;
}

const char* TemperatureTopicStructTypeSupport::get_type_name() {
  return TemperatureTopicStruct_TYPENAME;
}

const DDS_TypeCode* TemperatureTopicStructTypeSupport::get_typecode() {
  return TemperatureTopicStruct_get_typecode();
}

TemperatureTopicStruct* TemperatureTopicStructTypeSupport::create_data_ex(
    DDS_Boolean allocate_pointers) {
  return TemperatureTopicStructPluginSupport_create_data_ex(allocate_pointers);
}

TemperatureTopicStruct* TemperatureTopicStructTypeSupport::create_data_w_params(
    const DDS_TypeAllocationParams& params) {
  return TemperatureTopicStructPluginSupport_create_data_w_params(&params);
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::delete_data_ex(TemperatureTopicStruct* sample,
                                                                   DDS_Boolean delete_pointers) {
  // The destroy call gives no result to examine, so the method answers OK in every case; the same
  // holds for the other delete, initialize and finalize methods here.
  TemperatureTopicStructPluginSupport_destroy_data_ex(sample, delete_pointers);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::delete_data_w_params(
    TemperatureTopicStruct* sample, const DDS_TypeDeallocationParams& params) {
  TemperatureTopicStructPluginSupport_destroy_data_w_params(sample, &params);
  return DDS_RETCODE_OK;
}

void TemperatureTopicStructTypeSupport::print_data(const TemperatureTopicStruct* sample) {
  TemperatureTopicStructPluginSupport_print_data(sample, nullptr, 0);
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::copy_data(
    TemperatureTopicStruct* destination, const TemperatureTopicStruct* source) {
  return TemperatureTopicStruct_copy(destination, source) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::initialize_data_ex(
    TemperatureTopicStruct* sample, DDS_Boolean allocate_pointers) {
  TemperatureTopicStruct_initialize_ex(sample, allocate_pointers, KIV_TRUE);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::initialize_data_w_params(
    TemperatureTopicStruct* sample, const DDS_TypeAllocationParams& params) {
  TemperatureTopicStruct_initialize_w_params(sample, &params);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::finalize_data_ex(TemperatureTopicStruct* sample,
                                                                     DDS_Boolean delete_pointers) {
  TemperatureTopicStruct_finalize_ex(sample, delete_pointers);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::finalize_data_w_params(
    TemperatureTopicStruct* sample, const DDS_TypeDeallocationParams& params) {
  TemperatureTopicStruct_finalize_w_params(sample, &params);
  return DDS_RETCODE_OK;
}

// length is passed on by address, so the plug-in function can both read and change the caller's
// variable.
DDS_ReturnCode_t TemperatureTopicStructTypeSupport::serialize_data_to_cdr_buffer(
    char* buffer, DDS_UnsignedLong& length, const TemperatureTopicStruct* sample) {
  return TemperatureTopicStructPlugin_serialize_to_cdr_buffer(buffer, &length, sample)
             ? DDS_RETCODE_OK
             : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::deserialize_data_from_cdr_buffer(
    TemperatureTopicStruct* sample, const char* buffer, DDS_UnsignedLong length) {
  return TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(sample, buffer, length)
             ? DDS_RETCODE_OK
             : DDS_RETCODE_ERROR;
}

DDSDataReader* TemperatureTopicStructTypeSupport::create_typed_datareader(DDSDataReader* reader) {
  return TemperatureTopicStructDataReader::create(reader);
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::destroy_typed_datareader(
    DDSDataReader* reader) {
  // The cast gives null both for a null reader and for one of another class, so the test below
  // looks at the original pointer to tell them apart. A null reader goes on to destroy as null.
  auto* typed = dynamic_cast<TemperatureTopicStructDataReader*>(reader);
  // An object of another class is not ours to delete.
  if (reader != nullptr && typed == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  return TemperatureTopicStructDataReader::destroy(typed);
}

DDSDataWriter* TemperatureTopicStructTypeSupport::create_typed_datawriter(DDSDataWriter* writer) {
  return TemperatureTopicStructDataWriter::create(writer);
}

DDS_ReturnCode_t TemperatureTopicStructTypeSupport::destroy_typed_datawriter(
    DDSDataWriter* writer) {
  // Same rule as for readers: a writer of another class is refused and left untouched, while null
  // is passed on.
  auto* typed = dynamic_cast<TemperatureTopicStructDataWriter*>(writer);
  if (writer != nullptr && typed == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  return TemperatureTopicStructDataWriter::destroy(typed);
}
