// Participant factory, participant (type registrations, topics, publishers,
// subscribers) and topic on Fast DDS.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <string>

#include "dds_entities_impl.h"
#include "dds_log.h"
#include "fastdds_datagram_guard.h"
#include "fastdds_sample_limit.h"
#include "fastdds_standard_qos.h"

// Base-class destructors.
DDSListener::~DDSListener() = default;
DDSCondition::~DDSCondition() = default;
DDSEntity::~DDSEntity() = default;
DDSTopicDescription::~DDSTopicDescription() = default;
DDSTypeSupport::~DDSTypeSupport() = default;
DDSDomainParticipantFactory::~DDSDomainParticipantFactory() = default;

DDS_Boolean DDSStatusCondition::get_trigger_value() {
  return (entity_->get_status_changes() & get_enabled_statuses()) != 0 ? DDS_BOOLEAN_TRUE
                                                                       : DDS_BOOLEAN_FALSE;
}

DDS_ReturnCode_t DDSStatusCondition::set_enabled_statuses(DDS_StatusMask mask) {
  enabled_.store(mask, std::memory_order_relaxed);
  return DDS_RETCODE_OK;
}

DDSTopic* DDSTopic::narrow(DDSTopicDescription* description) {
  return dynamic_cast<DDSTopic*>(description);
}

namespace kiv::dds {

void log_error(const char* context, const char* message) {
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_ENTITIES, context, "%s\n", message);
}

void log_exception(const char* context) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    log_error(context, e.what());
  } catch (...) {
    log_error(context, "unknown exception");
  }
}

DDS_ReturnCode_t to_retcode(const ReturnCode_t& code) {
  return static_cast<DDS_ReturnCode_t>(code());
}

DDS_InstanceHandle_t to_handle(const fdds::InstanceHandle_t& handle) {
  DDS_InstanceHandle_t out = DDS_HANDLE_NIL;
  if (handle.isDefined()) {
    for (int i = 0; i < 16; ++i) {
      out.value[i] = handle.value[i];
    }
    out.isValid = DDS_BOOLEAN_TRUE;
  }
  return out;
}

DDS_ReturnCode_t to_handles(const ReturnCode_t& rc,
                            const std::vector<fdds::InstanceHandle_t>& matched,
                            DDS_InstanceHandleSeq& handles) {
  if (rc != ReturnCode_t::RETCODE_OK) {
    return to_retcode(rc);
  }
  if (!handles.ensure_length(static_cast<DDS_Long>(matched.size()))) {
    return DDS_RETCODE_OUT_OF_RESOURCES;
  }
  for (std::size_t i = 0; i < matched.size(); ++i) {
    handles[static_cast<DDS_Long>(i)] = to_handle(matched[i]);
  }
  return DDS_RETCODE_OK;
}

fdds::InstanceHandle_t to_fastdds(const DDS_InstanceHandle_t& handle) {
  fdds::InstanceHandle_t out;
  if (handle.isValid) {
    for (int i = 0; i < 16; ++i) {
      out.value[i] = handle.value[i];
    }
  }
  return out;
}

eprosima::fastrtps::Time_t to_fastdds(const DDS_Time_t& time) {
  return eprosima::fastrtps::Time_t(time.sec, time.nanosec);
}

eprosima::fastrtps::Duration_t to_fastdds(const DDS_Duration_t& duration) {
  if (duration.sec == DDS_DURATION_INFINITE.sec &&
      duration.nanosec == DDS_DURATION_INFINITE.nanosec) {
    return eprosima::fastrtps::c_TimeInfinite;
  }
  return eprosima::fastrtps::Duration_t(duration.sec, duration.nanosec);
}

DDS_Time_t to_time(const eprosima::fastrtps::rtps::Time_t& time) {
  return DDS_Time_t{time.seconds(), time.nanosec()};
}

// ---------------------------------------------------------------------------
// Factory

namespace {

class FactoryImpl final : public DDSDomainParticipantFactory {
 public:
  explicit FactoryImpl(std::shared_ptr<fdds::DomainParticipantFactory> factory)
      : factory_(std::move(factory)) {}

  // At process exit: whatever participants are left go with their entities,
  // before Fast DDS's factory (kept alive until now) goes.
  // A participant whose entities cannot all go keeps its registrations,
  // which Fast DDS may still use; Fast DDS's factory then ends it.
  ~FactoryImpl() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& participant : participants_) {
      try {
        if (participant->tear_down()) {
          factory_->delete_participant(participant->fastdds());
        } else {
          static_cast<void>(participant.release());
        }
      } catch (const std::exception& e) {
        log_error("DDSDomainParticipantFactory::finalize_instance", e.what());
        static_cast<void>(participant.release());
      }
    }
    participants_.clear();
  }

  DDSDomainParticipant* create_participant(DDS_DomainId_t domain_id,
                                           const DDS_DomainParticipantQos& qos,
                                           DDSDomainParticipantListener* listener,
                                           DDS_StatusMask mask) override try {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!named_profile_loaded()) {
        return nullptr;
      }
    }
    // Fast DDS's default participant QoS: its profile (the loopback one in
    // tests) decides the transports, each wrapped so that malformed
    // datagrams are dropped before Fast DDS parses them.
    factory_->load_profiles();
    fdds::DomainParticipantQos participant_qos = factory_->get_default_participant_qos();
    {
      // The standard policies go onto the profile's QoS.
      std::lock_guard<std::mutex> lock(mutex_);
      const DDS_DomainParticipantQos& used =
          &qos == &DDS_PARTICIPANT_QOS_DEFAULT ? default_participant_qos_ : qos;
      if (qos_to_fastdds("DDSDomainParticipantFactory::create_participant", used,
                         participant_qos) != DDS_RETCODE_OK) {
        return nullptr;
      }
    }
    kiv::fastdds::guard_transports(participant_qos);
    auto discovery = std::make_unique<DiscoveryBook>();
    fdds::DomainParticipant* participant = factory_->create_participant(
        domain_id, participant_qos, discovery.get(), DiscoveryBook::mask());
    if (participant == nullptr) {
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    participants_.push_back(std::make_unique<ParticipantImpl>(participant, domain_id));
    participants_.back()->adopt_discovery(std::move(discovery));
    participants_.back()->listeners.set(listener, mask);
    return participants_.back().get();
  } catch (...) {
    log_exception("DDSDomainParticipantFactory::create_participant");
    return nullptr;
  }

  DDS_ReturnCode_t delete_participant(DDSDomainParticipant* participant) override try {
    if (participant == nullptr) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(participants_.begin(), participants_.end(),
                           [&](const auto& p) { return p.get() == participant; });
    if (it == participants_.end()) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    ParticipantImpl* impl = it->get();
    {
      std::lock_guard<std::recursive_mutex> entity(impl->entity_lock());
      if (impl->has_contained_entities()) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
      }
      impl->unregister_all_types();
    }
    const DDS_ReturnCode_t rc = to_retcode(factory_->delete_participant(impl->fastdds()));
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
    participants_.erase(it);
    return DDS_RETCODE_OK;
  } catch (...) {
    log_exception("DDSDomainParticipantFactory::delete_participant");
    return DDS_RETCODE_ERROR;
  }

  DDSDomainParticipant* lookup_participant(DDS_DomainId_t domain_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& participant : participants_) {
      if (participant->get_domain_id() == domain_id) {
        return participant.get();
      }
    }
    return nullptr;
  }

  DDS_ReturnCode_t get_default_participant_qos(DDS_DomainParticipantQos& qos) override {
    std::lock_guard<std::mutex> lock(mutex_);
    qos = default_participant_qos_;
    return DDS_RETCODE_OK;
  }
  DDS_ReturnCode_t set_default_participant_qos(const DDS_DomainParticipantQos& qos) override {
    std::lock_guard<std::mutex> lock(mutex_);
    default_participant_qos_ =
        &qos == &DDS_PARTICIPANT_QOS_DEFAULT ? DDS_DomainParticipantQos{} : qos;
    return DDS_RETCODE_OK;
  }

 private:
  // Fast DDS goes on with its default transports (the real network) when
  // the profile file named by FASTRTPS_DEFAULT_PROFILES_FILE is missing or
  // does not parse; no participant may start then.
  bool named_profile_loaded() {
    const char* file = std::getenv("FASTRTPS_DEFAULT_PROFILES_FILE");
    if (file == nullptr || *file == '\0') {
      return true;
    }
    // Loads the named file the usual way first; asking again then only
    // confirms a file that loaded and retries one that did not.
    factory_->load_profiles();
    if (factory_->load_XML_profiles_file(file) == ReturnCode_t::RETCODE_OK) {
      return true;
    }
    const std::string message = std::string("the profile file \"") + file +
                                "\" named by FASTRTPS_DEFAULT_PROFILES_FILE is missing or does not "
                                "parse: no participant is created";
    log_error("DDSDomainParticipantFactory::create_participant", message.c_str());
    return false;
  }

  std::shared_ptr<fdds::DomainParticipantFactory> factory_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ParticipantImpl>> participants_;
  DDS_DomainParticipantQos default_participant_qos_;
};

}  // namespace

}  // namespace kiv::dds

DDSDomainParticipantFactory* DDSDomainParticipantFactory::get_instance() try {
  // Holding Fast DDS's factory keeps it alive as long as ours: our factory is
  // built on the first call, so it outlives every static (such as a
  // participant holder) whose construction called this.
  static kiv::dds::FactoryImpl factory(
      eprosima::fastdds::dds::DomainParticipantFactory::get_shared_instance());
  return &factory;
} catch (...) {
  kiv::dds::log_exception("DDSDomainParticipantFactory::get_instance");
  return nullptr;
}

namespace kiv::dds {

// ---------------------------------------------------------------------------
// Type plug-in callbacks behind the Fast DDS data type.

namespace {

KivEncapsulationId host_encapsulation_id() {
  return static_cast<KivEncapsulationId>(kiv::fastdds::host_encapsulation());
}

bool plugin_serialize(void* type, void* endpoint, const void* sample, std::uint8_t* buffer,
                      std::uint32_t capacity, std::uint16_t encapsulation, std::uint32_t* length) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, reinterpret_cast<char*>(buffer), capacity);
  const KivBool ok =
      plugin.serializeFnc(endpoint, sample, &stream, KIV_TRUE, encapsulation, KIV_TRUE, nullptr);
  *length = RTICdrStream_getCurrentPositionOffset(&stream);
  return ok == KIV_TRUE;
}

bool plugin_deserialize(void* type, void* endpoint, void* sample, const std::uint8_t* data,
                        std::uint32_t length) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  // The stream only reads from the buffer.
  RTICdrStream_set(&stream, const_cast<char*>(reinterpret_cast<const char*>(data)), length);
  void* target = sample;
  KivBool drop = KIV_FALSE;
  return plugin.deserializeFnc(endpoint, &target, &drop, &stream, KIV_TRUE, KIV_TRUE, nullptr) ==
         KIV_TRUE;
}

std::uint32_t plugin_serialized_size(void* type, void* endpoint, const void* sample) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  return plugin.getSerializedSampleSizeFnc(endpoint, KIV_TRUE, host_encapsulation_id(), 0, sample);
}

void* plugin_create_sample(void* type, void* endpoint) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  return plugin.createSampleFnc(endpoint);
}

void plugin_delete_sample(void* type, void* endpoint, void* sample) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  plugin.destroySampleFnc(endpoint, sample);
}

bool plugin_key_hash(void* type, void* endpoint, const void* sample, std::uint8_t hash[16]) {
  const PRESTypePlugin& plugin = static_cast<TypeRegistration*>(type)->plugin;
  DDS_KeyHash_t key_hash{};
  if (plugin.instanceToKeyHashFnc(endpoint, &key_hash, sample) != KIV_TRUE ||
      key_hash.length > DDS_KEYHASH_VALUE_LENGTH) {
    return false;
  }
  std::memcpy(hash, key_hash.value, DDS_KEYHASH_VALUE_LENGTH);
  return true;
}

// The record entries that the Fast DDS data type calls.
bool has_required_entries(const PRESTypePlugin& plugin) {
  return plugin.serializeFnc != nullptr && plugin.deserializeFnc != nullptr &&
         plugin.getSerializedSampleSizeFnc != nullptr &&
         plugin.getSerializedSampleMaxSizeFnc != nullptr && plugin.createSampleFnc != nullptr &&
         plugin.destroySampleFnc != nullptr && plugin.onEndpointAttached != nullptr &&
         plugin.onEndpointDetached != nullptr;
}

}  // namespace

DDS_ReturnCode_t key_from_handle(EndpointCore& core, void* key_holder,
                                 const DDS_InstanceHandle_t& handle) {
  const PRESTypePlugin& plugin = core.registration->plugin;
  if (plugin.getSerializedKeyMaxSizeFnc == nullptr || plugin.deserializeKeySampleFnc == nullptr) {
    return DDS_RETCODE_UNSUPPORTED;
  }
  const DDS_UnsignedLong key_size = plugin.getSerializedKeyMaxSizeFnc(
      core.key_data.data, KIV_FALSE, KIV_CDR_ENCAPSULATION_ID_CDR_BE, 0);
  if (key_size > DDS_KEYHASH_VALUE_LENGTH) {
    return DDS_RETCODE_UNSUPPORTED;
  }
  char key[DDS_KEYHASH_VALUE_LENGTH];
  std::memcpy(key, handle.value, sizeof key);
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, key, key_size);
  RTICdrStream_setEndian(&stream, KIV_CDR_ENDIAN_BIG);
  std::lock_guard<std::mutex> lock(core.key_data.key_lock);
  return plugin.deserializeKeySampleFnc(core.key_data.data, key_holder, &stream, KIV_FALSE,
                                        KIV_TRUE, nullptr) == KIV_TRUE
             ? DDS_RETCODE_OK
             : DDS_RETCODE_ERROR;
}

// ---------------------------------------------------------------------------
// Participant

ParticipantImpl::ParticipantImpl(fdds::DomainParticipant* participant, DDS_DomainId_t domain_id)
    : participant_(participant), domain_id_(domain_id) {}

ParticipantImpl::~ParticipantImpl() = default;

DDS_ReturnCode_t ParticipantImpl::enable() { return to_retcode(participant_->enable()); }

DDS_StatusMask ParticipantImpl::get_status_changes() {
  return static_cast<DDS_StatusMask>(participant_->get_status_changes().to_ulong());
}

DDS_InstanceHandle_t ParticipantImpl::get_instance_handle() {
  return to_handle(participant_->get_instance_handle());
}

DDS_ReturnCode_t ParticipantImpl::lock() {
  mutex_.lock();
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ParticipantImpl::unlock() {
  mutex_.unlock();
  return DDS_RETCODE_OK;
}

TypeRegistration* ParticipantImpl::find_registration(const char* type_name) {
  for (auto& registration : registrations_) {
    if (registration->name == type_name) {
      return registration.get();
    }
  }
  return nullptr;
}

DDS_Boolean ParticipantImpl::is_type_registered(const char* type_name) {
  if (type_name == nullptr) {
    return DDS_BOOLEAN_FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return find_registration(type_name) != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_ReturnCode_t ParticipantImpl::register_type(const char* type_name, const PRESTypePlugin* plugin,
                                                void* registration_data,
                                                DDS_Boolean register_plugin) try {
  static const char* const context = "DDSDomainParticipant::register_type";
  if (type_name == nullptr || plugin == nullptr || !has_required_entries(*plugin)) {
    log_error(context, "bad parameter");
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (find_registration(type_name) != nullptr) {
    // The first registration stays, with its record and its user data.
    return DDS_RETCODE_OK;
  }
  auto registration = std::make_unique<TypeRegistration>();
  registration->name = type_name;
  registration->plugin = *plugin;

  const PRESTypePluginParticipantInfo participant_info{domain_id_};
  if (plugin->onParticipantAttached != nullptr) {
    registration->participant_data = plugin->onParticipantAttached(
        registration_data, &participant_info, KIV_TRUE, nullptr, plugin->typeCode);
    if (registration->participant_data == nullptr) {
      log_error(context, "participant data not created");
      return DDS_RETCODE_ERROR;
    }
  }
  // Endpoint data for the key hashes that Fast DDS asks for from its own
  // threads (received samples without a key hash).
  const PRESTypePluginEndpointInfo endpoint_info{PRES_TYPEPLUGIN_ENDPOINT_READER};
  registration->own_endpoint =
      plugin->onEndpointAttached(registration->participant_data, &endpoint_info, KIV_TRUE, nullptr);
  if (registration->own_endpoint == nullptr) {
    log_error(context, "endpoint data not created");
    release(registration.get());
    return DDS_RETCODE_ERROR;
  }

  kiv::fastdds::TypeCallbacks callbacks;
  callbacks.type = registration.get();
  callbacks.keyed = plugin->getKeyKindFnc != nullptr &&
                    plugin->getKeyKindFnc() != PRES_TYPEPLUGIN_NO_KEY &&
                    plugin->instanceToKeyHashFnc != nullptr;
  callbacks.max_serialized_size = plugin->getSerializedSampleMaxSizeFnc(
      registration->own_endpoint, KIV_TRUE, host_encapsulation_id(), 0);
  callbacks.serialize = plugin_serialize;
  callbacks.deserialize = plugin_deserialize;
  callbacks.serialized_size = plugin_serialized_size;
  callbacks.create_sample = plugin_create_sample;
  callbacks.delete_sample = plugin_delete_sample;
  callbacks.key_hash = plugin_key_hash;
  registration->adapter =
      new kiv::fastdds::CallbackType(type_name, callbacks, registration->own_endpoint);
  registration->support = fdds::TypeSupport(registration->adapter);
  const DDS_ReturnCode_t rc =
      to_retcode(registration->support.register_type(participant_, type_name));
  if (rc != DDS_RETCODE_OK) {
    log_error(context, "Fast DDS refused the type");
    release(registration.get());
    return rc;
  }
  // Fragmented samples of the type must get through the datagram guard.
  kiv::fastdds::admit_fragmented_samples_of(callbacks.max_serialized_size);
  registration->owns_user_data = register_plugin && plugin->userData != nullptr;
  registrations_.push_back(std::move(registration));
  return DDS_RETCODE_OK;
} catch (...) {
  log_exception("DDSDomainParticipant::register_type");
  return DDS_RETCODE_ERROR;
}

// Detaches what the registration created and deletes the user data that it
// owns.
void ParticipantImpl::release(TypeRegistration* registration) {
  registration->support.reset();  // the Fast DDS data type goes with it
  registration->adapter = nullptr;
  if (registration->own_endpoint != nullptr) {
    registration->plugin.onEndpointDetached(registration->own_endpoint);
    registration->own_endpoint = nullptr;
  }
  if (registration->participant_data != nullptr &&
      registration->plugin.onParticipantDetached != nullptr) {
    registration->plugin.onParticipantDetached(registration->participant_data);
  }
  registration->participant_data = nullptr;
  if (registration->owns_user_data &&
      registration->plugin.languageKind == PRES_TYPEPLUGIN_LANGUAGE_CPP) {
    delete static_cast<DDSTypeSupport*>(registration->plugin.userData);
  }
  registration->owns_user_data = false;
  registration->plugin.userData = nullptr;
}

DDS_ReturnCode_t ParticipantImpl::unregister_type(const char* type_name) {
  if (type_name == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [&](const auto& r) { return r->name == type_name; });
  if (it == registrations_.end()) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  if ((*it)->users > 0) {
    return DDS_RETCODE_PRECONDITION_NOT_MET;
  }
  const DDS_ReturnCode_t rc = to_retcode(participant_->unregister_type(type_name));
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  release(it->get());
  registrations_.erase(it);
  return DDS_RETCODE_OK;
}

void ParticipantImpl::unregister_all_types() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& registration : registrations_) {
    participant_->unregister_type(registration->name);
    release(registration.get());
  }
  registrations_.clear();
}

bool ParticipantImpl::owns_topic(const DDSTopicDescription* topic) {
  for (auto& t : topics_) {
    if (t.get() == topic) {
      return true;
    }
  }
  return false;
}

TypeRegistration* ParticipantImpl::endpoint_registration(const char* context,
                                                         DDSTopicDescription* topic) {
  if (!owns_topic(topic)) {
    log_error(context, "topic of another participant");
    return nullptr;
  }
  TypeRegistration* registration = find_registration(topic->get_type_name());
  if (registration == nullptr || registration->plugin.userData == nullptr ||
      registration->plugin.languageKind != PRES_TYPEPLUGIN_LANGUAGE_CPP) {
    log_error(context, "user type not registered with participant");
    return nullptr;
  }
  return registration;
}

PRESTypePluginEndpointData attach_endpoint(const char* context, TypeRegistration& registration,
                                           DDS_Long kind) {
  const PRESTypePluginEndpointInfo info{kind};
  PRESTypePluginEndpointData endpoint_data = registration.plugin.onEndpointAttached(
      registration.participant_data, &info, KIV_TRUE, nullptr);
  if (endpoint_data == nullptr) {
    log_error(context, "endpoint data not created");
  }
  return endpoint_data;
}

DDSTopic* ParticipantImpl::create_topic(const char* topic_name, const char* type_name,
                                        const DDS_TopicQos& qos, DDSTopicListener* listener,
                                        DDS_StatusMask mask) try {
  static const char* const context = "DDSDomainParticipant::create_topic";
  if (topic_name == nullptr || type_name == nullptr) {
    log_error(context, "bad parameter");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  TypeRegistration* registration = find_registration(type_name);
  if (registration == nullptr) {
    log_error(context, "type not registered");
    return nullptr;
  }
  if (lookup_topicdescription(topic_name) != nullptr) {
    log_error(context, "topic exists already");
    return nullptr;
  }
  const DDS_TopicQos& used = &qos == &DDS_TOPIC_QOS_DEFAULT ? default_topic_qos_ : qos;
  fdds::TopicQos fast_qos;
  if (qos_to_fastdds(context, used, fast_qos) != DDS_RETCODE_OK) {
    return nullptr;
  }
  auto relay = std::make_unique<TopicRelay>(listener, mask, listeners);
  fdds::Topic* topic = participant_->create_topic(topic_name, type_name, fast_qos, relay.get(),
                                                  fdds::StatusMask::all());
  if (topic == nullptr) {
    return nullptr;
  }
  topics_.push_back(std::make_unique<TopicImpl>(this, registration, topic, used));
  topics_.back()->relay = std::move(relay);
  topics_.back()->relay->activate(topics_.back().get());
  ++registration->users;
  return topics_.back().get();
} catch (...) {
  log_exception("DDSDomainParticipant::create_topic");
  return nullptr;
}

DDS_ReturnCode_t ParticipantImpl::delete_topic(DDSTopic* topic) {
  if (topic == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it =
      std::find_if(topics_.begin(), topics_.end(), [&](const auto& t) { return t.get() == topic; });
  if (it == topics_.end()) {
    return DDS_RETCODE_PRECONDITION_NOT_MET;
  }
  if ((*it)->users > 0 || !(*it)->relay->guard.close()) {
    return DDS_RETCODE_PRECONDITION_NOT_MET;
  }
  const DDS_ReturnCode_t rc = to_retcode(participant_->delete_topic((*it)->fastdds()));
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  --(*it)->registration()->users;
  topics_.erase(it);
  return DDS_RETCODE_OK;
}

DDSTopicDescription* ParticipantImpl::lookup_topicdescription(const char* topic_name) {
  if (topic_name == nullptr) {
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& topic : topics_) {
    if (std::strcmp(topic->get_name(), topic_name) == 0) {
      return topic.get();
    }
  }
  return nullptr;
}

DDSPublisher* ParticipantImpl::create_publisher(const DDS_PublisherQos& qos,
                                                DDSPublisherListener* listener,
                                                DDS_StatusMask mask) try {
  fdds::PublisherQos fast_qos;
  if (qos_to_fastdds("DDSDomainParticipant::create_publisher", qos, fast_qos) != DDS_RETCODE_OK) {
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  fdds::Publisher* publisher = participant_->create_publisher(fast_qos);
  if (publisher == nullptr) {
    return nullptr;
  }
  publishers_.push_back(std::make_unique<PublisherImpl>(this, publisher));
  publishers_.back()->listeners.set(listener, mask);
  return publishers_.back().get();
} catch (...) {
  log_exception("DDSDomainParticipant::create_publisher");
  return nullptr;
}

DDS_ReturnCode_t ParticipantImpl::delete_publisher(DDSPublisher* publisher) {
  if (publisher == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find_if(publishers_.begin(), publishers_.end(),
                         [&](const auto& p) { return p.get() == publisher; });
  if (it == publishers_.end() || (*it)->has_writers()) {
    return DDS_RETCODE_PRECONDITION_NOT_MET;
  }
  const DDS_ReturnCode_t rc = to_retcode(participant_->delete_publisher((*it)->fastdds()));
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  publishers_.erase(it);
  return DDS_RETCODE_OK;
}

DDSSubscriber* ParticipantImpl::create_subscriber(const DDS_SubscriberQos& qos,
                                                  DDSSubscriberListener* listener,
                                                  DDS_StatusMask mask) try {
  fdds::SubscriberQos fast_qos;
  if (qos_to_fastdds("DDSDomainParticipant::create_subscriber", qos, fast_qos) != DDS_RETCODE_OK) {
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  fdds::Subscriber* subscriber = participant_->create_subscriber(fast_qos);
  if (subscriber == nullptr) {
    return nullptr;
  }
  subscribers_.push_back(std::make_unique<SubscriberImpl>(this, subscriber));
  subscribers_.back()->listeners.set(listener, mask);
  return subscribers_.back().get();
} catch (...) {
  log_exception("DDSDomainParticipant::create_subscriber");
  return nullptr;
}

DDS_ReturnCode_t ParticipantImpl::delete_subscriber(DDSSubscriber* subscriber) {
  if (subscriber == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                         [&](const auto& s) { return s.get() == subscriber; });
  if (it == subscribers_.end() || (*it)->has_readers()) {
    return DDS_RETCODE_PRECONDITION_NOT_MET;
  }
  const DDS_ReturnCode_t rc = to_retcode(participant_->delete_subscriber((*it)->fastdds()));
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  subscribers_.erase(it);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ParticipantImpl::delete_contained_entities() try {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  DDS_ReturnCode_t result = DDS_RETCODE_OK;
  while (!publishers_.empty()) {
    PublisherImpl* publisher = publishers_.back().get();
    DDS_ReturnCode_t rc = publisher->delete_contained_entities();
    if (rc == DDS_RETCODE_OK) {
      rc = delete_publisher(publisher);
    }
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
  }
  while (!subscribers_.empty()) {
    SubscriberImpl* subscriber = subscribers_.back().get();
    DDS_ReturnCode_t rc = subscriber->delete_contained_entities();
    if (rc == DDS_RETCODE_OK) {
      rc = delete_subscriber(subscriber);
    }
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
  }
  while (!topics_.empty()) {
    const DDS_ReturnCode_t rc = delete_topic(topics_.back().get());
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
  }
  return result;
} catch (...) {
  log_exception("DDSDomainParticipant::delete_contained_entities");
  return DDS_RETCODE_ERROR;
}

bool ParticipantImpl::tear_down() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& subscriber : subscribers_) {
    subscriber->return_all_loans();
  }
  if (delete_contained_entities() != DDS_RETCODE_OK) {
    log_error("DDSDomainParticipant::delete_contained_entities", "entities left at exit");
    return false;
  }
  unregister_all_types();
  return true;
}

bool ParticipantImpl::has_contained_entities() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return !topics_.empty() || !publishers_.empty() || !subscribers_.empty();
}

DDS_ReturnCode_t ParticipantImpl::get_default_topic_qos(DDS_TopicQos& qos) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  qos = default_topic_qos_;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ParticipantImpl::set_default_topic_qos(const DDS_TopicQos& qos) {
  fdds::TopicQos check;
  const DDS_TopicQos used = &qos == &DDS_TOPIC_QOS_DEFAULT ? DDS_TopicQos{} : qos;
  const DDS_ReturnCode_t rc =
      qos_to_fastdds("DDSDomainParticipant::set_default_topic_qos", used, check);
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  default_topic_qos_ = used;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ParticipantImpl::get_qos(DDS_DomainParticipantQos& qos) try {
  qos_from_fastdds(participant_->get_qos(), qos);
  return DDS_RETCODE_OK;
} catch (...) {
  log_exception("DDSDomainParticipant::get_qos");
  return DDS_RETCODE_ERROR;
}

// Every standard participant policy may change; the rest of Fast DDS's QoS
// (the profile's) stays as it is.
DDS_ReturnCode_t ParticipantImpl::set_qos(const DDS_DomainParticipantQos& qos) try {
  static const char* const context = "DDSDomainParticipant::set_qos";
  fdds::DomainParticipantQos fast_qos = participant_->get_qos();
  const DDS_ReturnCode_t rc = qos_to_fastdds(context, qos, fast_qos);
  return rc != DDS_RETCODE_OK ? rc : to_retcode(participant_->set_qos(fast_qos));
} catch (...) {
  log_exception("DDSDomainParticipant::set_qos");
  return DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t ParticipantImpl::set_listener(DDSDomainParticipantListener* listener,
                                               DDS_StatusMask mask) {
  listeners.set(listener, mask);
  return DDS_RETCODE_OK;
}

// ---------------------------------------------------------------------------
// Topic

TopicImpl::TopicImpl(ParticipantImpl* participant, TypeRegistration* registration,
                     fdds::Topic* topic, const DDS_TopicQos& qos)
    : participant_(participant),
      registration_(registration),
      topic_(topic),
      name_(topic->get_name()),
      qos_(qos) {}

TopicImpl::~TopicImpl() = default;

DDS_ReturnCode_t TopicImpl::enable() { return to_retcode(topic_->enable()); }

DDS_StatusMask TopicImpl::get_status_changes() {
  return static_cast<DDS_StatusMask>(topic_->get_status_changes().to_ulong());
}

DDS_InstanceHandle_t TopicImpl::get_instance_handle() {
  return to_handle(topic_->get_instance_handle());
}

DDS_ReturnCode_t TopicImpl::lock() { return participant_->lock(); }
DDS_ReturnCode_t TopicImpl::unlock() { return participant_->unlock(); }

DDS_ReturnCode_t TopicImpl::get_inconsistent_topic_status(DDS_Long& total_count) {
  DDS_InconsistentTopicStatus status{};
  const DDS_ReturnCode_t rc = get_inconsistent_topic_status(status);
  total_count = status.total_count;
  return rc;
}

DDS_ReturnCode_t TopicImpl::get_inconsistent_topic_status(DDS_InconsistentTopicStatus& status) {
  fdds::InconsistentTopicStatus s;
  const DDS_ReturnCode_t rc = to_retcode(topic_->get_inconsistent_topic_status(s));
  std::lock_guard<std::mutex> lock(status_mutex_);
  status = {s.total_count, s.total_count - seen_inconsistent_};
  seen_inconsistent_ = s.total_count;
  return rc;
}

DDS_ReturnCode_t TopicImpl::set_qos(const DDS_TopicQos& qos) try {
  return set_entity_qos("DDSTopic::set_qos", *topic_, qos, qos_);
} catch (...) {
  log_exception("DDSTopic::set_qos");
  return DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t TopicImpl::get_qos(DDS_TopicQos& qos) try {
  qos_from_fastdds(topic_->get_qos(), qos);
  return DDS_RETCODE_OK;
} catch (...) {
  log_exception("DDSTopic::get_qos");
  return DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t TopicImpl::set_listener(DDSTopicListener* listener, DDS_StatusMask mask) {
  relay->guard.set(listener, mask);
  return DDS_RETCODE_OK;
}

DDSTopicListener* TopicImpl::get_listener() { return relay->guard.get(); }

}  // namespace kiv::dds
