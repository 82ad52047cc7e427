// Participant factory, participant (type registrations, topics, publishers,
// subscribers) and topic on Fast DDS.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <string>

#include "dds_entities_impl.h"
#include "dds_log.h"
#include "fastdds_log_output.h"
#include "fastdds_standard_qos.h"
#include "guard/fastdds_datagram_guard.h"
#include "guard/fastdds_sample_limit.h"

// Base-class destructors.
DDSListener::~DDSListener() = default;
DDSCondition::~DDSCondition() = default;
DDSEntity::~DDSEntity() = default;
DDSTopicDescription::~DDSTopicDescription() = default;
DDSTypeSupport::~DDSTypeSupport() = default;
DDSDomainParticipantFactory::~DDSDomainParticipantFactory() = default;

// Nothing is stored as triggered: each call asks the entity for its current status changes and
// intersects them with the enabled ones. With changes 0x6 and enabled 0x4 the result is 0x4, so
// the condition is true; with enabled 0x1 it is 0 and the condition is false.
DDS_Boolean DDSStatusCondition::get_trigger_value() {
  return (entity_->get_status_changes() & get_enabled_statuses()) != 0 ? DDS_BOOLEAN_TRUE
                                                                       : DDS_BOOLEAN_FALSE;
}

// The mask stands alone and publishes no other data, so a relaxed store is enough. Nobody is woken
// here; the new mask counts from the next get_trigger_value().
DDS_ReturnCode_t DDSStatusCondition::set_enabled_statuses(DDS_StatusMask mask) {
  enabled_.store(mask, std::memory_order_relaxed);
  return DDS_RETCODE_OK;
}

// The cast is checked at run time: a description that is not a DDSTopic gives null, and so does a
// null description, so callers have to test the result.
DDSTopic* DDSTopic::narrow(DDSTopicDescription* description) {
  return dynamic_cast<DDSTopic*>(description);
}

namespace kiv::dds {

// True means that the caller must stop and report the refusal, which is logged here already. Only
// callbacks that Fast DDS itself runs count: while a creating thread delivers pending statuses it
// holds no Fast DDS lock, so this check lets it through.
bool refused_in_callback(const char* context) {
  if (!CallbackGuard::inside_fastdds_callback()) {
    return false;
  }
  log_error(context,
            "precondition not met: writers and readers cannot be created or deleted in a "
            "listener callback from Fast DDS, which holds the locks that this would wait for");
  return true;
}

// The second half of the check before endpoints are created or deleted;
// delete_contained_entities() asks both. Waiting for a callback that itself waits for this
// thread's lock() would end in a deadlock, so the call is refused before anything has changed.
bool refused_under_lock(const char* context, const ParticipantImpl& participant) {
  if (!participant.locked_here()) {
    return false;
  }
  log_error(context,
            "precondition not met: writers and readers cannot be created or deleted under "
            "lock(), which a callback may be waiting for while it holds their Fast DDS locks");
  return true;
}

// The same test as refused_under_lock(), for reads and takes. It does not ask whether the thread
// is inside a callback, so a data callback that has not taken lock() passes.
bool refused_read_under_lock(const char* context, const ParticipantImpl& participant) {
  if (!participant.locked_here()) {
    return false;
  }
  log_error(context,
            "precondition not met: a reader does not read or take under lock(), which its data "
            "callback may be waiting for while it holds the reader's Fast DDS lock");
  return true;
}

// The sense is the reverse of the refused_ functions: true means go on. Both situations are
// tested, the Fast DDS callback first, so a thread that is in a callback and also holds lock()
// gets the callback message.
bool qos_may_change_here(const char* context, const ParticipantImpl& participant) {
  if (CallbackGuard::inside_fastdds_callback()) {
    log_error(context,
              "precondition not met: the QoS of writers, readers, publishers and subscribers "
              "cannot change in a listener callback from Fast DDS: the change waits for "
              "discovery, which may wait for the endpoint lock that the callback holds");
    return false;
  }
  if (!participant.locked_here()) {
    return true;
  }
  log_error(context,
            "precondition not met: the QoS of writers, readers, publishers and subscribers "
            "cannot change under lock(), which the endpoints' callbacks may be waiting for "
            "while they hold the endpoint's Fast DDS lock");
  return false;
}

// ---------------------------------------------------------------------------
// Factory

namespace {

class FactoryImpl final : public DDSDomainParticipantFactory {
 public:
  // Fast DDS's first log message may come from this factory (a profile
  // that does not parse): its log output is set first.
  explicit FactoryImpl(std::shared_ptr<fdds::DomainParticipantFactory> factory)
      : factory_(std::move(factory)) {
    kiv::fastdds::route_log_to_standard_error();
  }

  // At process exit: whatever participants are left go with their entities,
  // before Fast DDS's factory (kept alive until now) goes.
  // A participant whose entities cannot all go keeps its registrations,
  // which Fast DDS may still use; Fast DDS's factory then ends it.
  ~FactoryImpl() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& participant : participants_) {
      // The try is inside the loop so that an exception from one participant neither leaves the
      // destructor, which would end the process, nor keeps the remaining participants from being
      // torn down.
      try {
        if (participant->tear_down()) {
          factory_->delete_participant(participant->fastdds());
        } else {
          // Letting go of the pointer without deleting is deliberate: the object, with its type
          // registrations, relays and discovery book, has to stay in memory while Fast DDS may
          // still call into it.
          static_cast<void>(participant.release());
        }
      } catch (const std::exception& e) {
        log_error("DDSDomainParticipantFactory::finalize_instance", e.what());
        static_cast<void>(participant.release());
      }
    }
    // Destroys our objects only after their Fast DDS participants were deleted in the loop; the
    // entries released above are null by now and cost nothing.
    participants_.clear();
  }

  // Prepares the QoS in layers (profile, then standard policies, then guarded transports), creates
  // the Fast DDS participant with the factory's lock let go, and takes the lock again to list our
  // object. Any refusal on the way gives null.
  DDSDomainParticipant* create_participant(DDS_DomainId_t domain_id,
                                           const DDS_DomainParticipantQos& qos,
                                           DDSDomainParticipantListener* listener,
                                           DDS_StatusMask mask) override {
    return guarded(
        "DDSDomainParticipantFactory::create_participant", nullptr, [&]() -> DDSDomainParticipant* {
          {
            // The lock makes the profile loading one thread's work at a time. It ends with this
            // block because the mutex is not recursive and is taken again below.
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
            // The default is recognised by its address, not its contents: a copy of
            // DDS_PARTICIPANT_QOS_DEFAULT counts as an ordinary QoS. The name `used` is a
            // reference that may point into this factory, so the lock has to last until the
            // conversion is done, or set_default_participant_qos() could change it halfway.
            const DDS_DomainParticipantQos& used =
                &qos == &DDS_PARTICIPANT_QOS_DEFAULT ? default_participant_qos_ : qos;
            if (qos_to_fastdds("DDSDomainParticipantFactory::create_participant", used,
                               participant_qos) != DDS_RETCODE_OK) {
              return nullptr;
            }
          }
          // The book is made before the participant because Fast DDS gets it as the listener in
          // the creating call and may use it at once. It learns its participant only afterwards,
          // through own(), so callbacks can reach it before that.
          auto discovery = std::make_unique<DiscoveryBook>();
          // Shared because the guarded transports and the participant object both work with it:
          // the transports get it here, before any type is known, and register_type() adds each
          // type later.
          auto keys = std::make_shared<ParticipantDisposes>(*discovery);
          kiv::fastdds::guard_transports(participant_qos, keys);
          fdds::DomainParticipant* participant = factory_->create_participant(
              domain_id, participant_qos, discovery.get(), DiscoveryBook::mask());
          // The book and the key record go with this scope when Fast DDS refuses, so nothing has
          // to be undone.
          if (participant == nullptr) {
            return nullptr;
          }
          discovery->own(participant);
          std::lock_guard<std::mutex> lock(mutex_);
          // The list holds pointers, so the address returned to the application stays the same
          // when the vector grows or other participants are removed.
          participants_.push_back(std::make_unique<ParticipantImpl>(participant, domain_id));
          participants_.back()->adopt_discovery(std::move(discovery));
          participants_.back()->adopt_disposes(std::move(keys));
          // The application's listener is set last, when the discovery book and the key record are
          // in place, since its callbacks may use the participant straight away.
          participants_.back()->listeners.set(listener, mask);
          return participants_.back().get();
        });
  }

  // The argument is only compared with the listed participants before it is used, so a pointer
  // that is not on the list gives BAD_PARAMETER without being dereferenced. A participant that
  // still has topics, publishers or subscribers is refused with PRECONDITION_NOT_MET.
  DDS_ReturnCode_t delete_participant(DDSDomainParticipant* participant) override {
    return guarded(
        "DDSDomainParticipantFactory::delete_participant", DDS_RETCODE_ERROR,
        [&]() -> DDS_ReturnCode_t {
          if (participant == nullptr) {
            return DDS_RETCODE_BAD_PARAMETER;
          }
          // Fast DDS's deletion waits for its threads, whose
          // callbacks may ask this factory: the factory's lock is
          // not held across it.
          std::unique_ptr<ParticipantImpl> doomed;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find_if(participants_.begin(), participants_.end(),
                                   [&](const auto& p) { return p.get() == participant; });
            if (it == participants_.end()) {
              return DDS_RETCODE_BAD_PARAMETER;
            }
            // Takes the participant's entity lock while the factory's is held. The order is
            // factory first, then participant; taking them the other way round elsewhere could
            // deadlock.
            if ((*it)->has_contained_entities()) {
              return DDS_RETCODE_PRECONDITION_NOT_MET;
            }
            doomed = std::move(*it);
            participants_.erase(it);
          }
          // Has to come before the deletion below, because unregistering a type is a call on the
          // Fast DDS participant that is about to go.
          doomed->unregister_all_types();
          // Our object outlives this call on purpose: it owns the discovery book, which is the
          // Fast DDS participant's listener until the deletion is through.
          const DDS_ReturnCode_t rc = to_retcode(factory_->delete_participant(doomed->fastdds()));
          if (rc != DDS_RETCODE_OK) {
            std::lock_guard<std::mutex> lock(mutex_);
            participants_.push_back(std::move(doomed));
          }
          return rc;
        });
  }

  // Gives the first match in list order: with two participants in domain 0, the one listed earlier
  // is returned each time. Null when the domain has none; nothing is created.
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
  // Passing DDS_PARTICIPANT_QOS_DEFAULT itself puts the built-in values back. The QoS is stored
  // without a check; a policy that cannot be converted shows up only when create_participant()
  // uses it.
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
    // A variable that is unset or empty names no file, so there is nothing to insist on, and the
    // usual loading in create_participant() decides.
    if (file == nullptr || *file == '\0') {
      return true;
    }
    // Loads the named file first, once: Fast DDS's usual loading then finds
    // it parsed already. A file that did not load is tried again on the next
    // call, and the usual loading (which would log its errors a second
    // time) does not run before it loads.
    if (factory_->load_XML_profiles_file(file) == ReturnCode_t::RETCODE_OK) {
      factory_->load_profiles();
      return true;
    }
    const std::string message = std::string("the profile file \"") + file +
                                "\" named by FASTRTPS_DEFAULT_PROFILES_FILE is missing or does not "
                                "parse: no participant is created";
    log_error("DDSDomainParticipantFactory::create_participant", message.c_str());
    return false;
  }

  std::shared_ptr<fdds::DomainParticipantFactory> factory_;
  // Guards the participant list and the default QoS. It is not recursive, so a method that holds
  // it must not call another one of this class that takes it.
  std::mutex mutex_;
  std::vector<std::unique_ptr<ParticipantImpl>> participants_;
  DDS_DomainParticipantQos default_participant_qos_;
};

}  // namespace

}  // namespace kiv::dds

DDSDomainParticipantFactory* DDSDomainParticipantFactory::get_instance() {
  // The local static is built once even when several threads come first together. Should its
  // construction throw, it counts as not built and the next call tries again.
  return kiv::dds::guarded(
      "DDSDomainParticipantFactory::get_instance", nullptr, [&]() -> DDSDomainParticipantFactory* {
        // Holding Fast DDS's factory keeps it alive as long as ours: our factory is
        // built on the first call, so it outlives every static (such as a
        // participant holder) whose construction called this.
        static kiv::dds::FactoryImpl factory(
            eprosima::fastdds::dds::DomainParticipantFactory::get_shared_instance());
        return &factory;
      });
}

namespace kiv::dds {

// ---------------------------------------------------------------------------
// Participant

ParticipantImpl::ParticipantImpl(fdds::DomainParticipant* participant, DDS_DomainId_t domain_id)
    : participant_(participant), domain_id_(domain_id) {
  // Starts our copy of the QoS from what Fast DDS really uses, profile settings included.
  // get_qos() answers from this copy and set_qos() builds on it.
  qos_.put(participant->get_qos());
}

// Makes no call to delete anything in Fast DDS: the factory unregisters the types and deletes the
// Fast DDS participant first, and only then lets this object go.
ParticipantImpl::~ParticipantImpl() = default;

DDS_ReturnCode_t ParticipantImpl::enable() { return to_retcode(participant_->enable()); }

// The bits are passed on as they stand, with no translation table, so this relies on Fast DDS's
// status bits having the same positions as those of DDS_StatusMask.
DDS_StatusMask ParticipantImpl::get_status_changes() {
  return static_cast<DDS_StatusMask>(participant_->get_status_changes().to_ulong());
}

DDS_InstanceHandle_t ParticipantImpl::get_instance_handle() {
  return to_handle(participant_->get_instance_handle());
}

// A callback that has to wait for the lock says so, so that a thread that
// holds it and would wait for that callback (a deletion, a listener
// change) does not.
DDS_ReturnCode_t ParticipantImpl::lock() {
  // The lock is recursive, so a thread that holds it already succeeds here too. Only when another
  // thread has it does the slow path run, and only then is there a wait to announce.
  if (!application_lock_.try_lock()) {
    const bool in_callback = CallbackGuard::inside_any_callback();
    if (in_callback) {
      // Has to come before the wait: a thread that holds the lock and waits in close() for this
      // callback learns from it that the callback cannot end, and gives up instead of waiting
      // forever.
      CallbackGuard::blocking(&application_lock_);
    }
    application_lock_.lock();
    if (in_callback) {
      CallbackGuard::unblocked(&application_lock_);
    }
  }
  // Noted once per successful lock(), nested ones included, and matched by one released() in each
  // unlock().
  CallbackGuard::held(&application_lock_);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ParticipantImpl::unlock() {
  // The note goes while the lock is still held, so the record does not claim a lock that this
  // thread has already let go. Calls to unlock() must pair with calls to lock() in the same
  // thread.
  CallbackGuard::released(&application_lock_);
  application_lock_.unlock();
  return DDS_RETCODE_OK;
}

// Compares the names as text and takes no lock itself: is_type_registered(), register_type() and
// create_topic() call it with the entity lock held, since the list can change otherwise.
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
  // Takes the application lock before the entity lock, the same order as register_type() and
  // unregister_type(). While another thread is halfway through a registration this waits for its
  // outcome.
  std::lock_guard<std::recursive_mutex> application(application_lock_);
  std::lock_guard<std::mutex> lock(mutex_);
  return find_registration(type_name) != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Builds a registration in steps (participant data, endpoint data, the Fast DDS type) and lists it
// only when all have succeeded. Each failure after the first attachment goes through release(),
// which undoes just what exists by then. Registering a known name again is a success that changes
// nothing.
DDS_ReturnCode_t ParticipantImpl::register_type(const char* type_name, const PRESTypePlugin* plugin,
                                                void* registration_data,
                                                DDS_Boolean register_plugin) {
  return guarded(
      "DDSDomainParticipant::register_type", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
        static const char* const context = "DDSDomainParticipant::register_type";
        if (type_name == nullptr || plugin == nullptr || !has_required_entries(*plugin)) {
          log_error(context, "bad parameter");
          return DDS_RETCODE_BAD_PARAMETER;
        }
        // Registrations change only under the application lock; the entity
        // lock is taken around the list alone, not across Fast DDS.
        std::lock_guard<std::recursive_mutex> application(application_lock_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (find_registration(type_name) != nullptr) {
            // The first registration stays, with its record and its user data.
            return DDS_RETCODE_OK;
          }
        }
        auto registration = std::make_unique<TypeRegistration>();
        registration->name = type_name;
        // The plugin table is copied, so the registration does not depend on the caller's table
        // staying as it is, and release() can clear the user data pointer in its own copy.
        registration->plugin = *plugin;

        const PRESTypePluginParticipantInfo participant_info{domain_id_};
        if (plugin->onParticipantAttached != nullptr) {
          registration->participant_data = plugin->onParticipantAttached(
              registration_data, &participant_info, KIV_TRUE, nullptr, plugin->typeCode);
          // Null is an error only when the plugin has the callback. A plugin without it is
          // accepted, and its participant data simply stays null. Nothing is attached yet at this
          // point, so there is nothing to release.
          if (registration->participant_data == nullptr) {
            log_error(context, "participant data not created");
            return DDS_RETCODE_ERROR;
          }
        }
        // Endpoint data for the key hashes that Fast DDS asks for from its own
        // threads (received samples without a key hash).
        const PRESTypePluginEndpointInfo endpoint_info{PRES_TYPEPLUGIN_ENDPOINT_READER};
        registration->own_endpoint = plugin->onEndpointAttached(registration->participant_data,
                                                                &endpoint_info, KIV_TRUE, nullptr);
        if (registration->own_endpoint == nullptr) {
          log_error(context, "endpoint data not created");
          release(registration.get());
          return DDS_RETCODE_ERROR;
        }

        const kiv::fastdds::TypeCallbacks callbacks = plugin_callbacks(*registration);
        // The TypeSupport on the next statement takes ownership of this object; `adapter` is only
        // a second, non-owning pointer to it and must not be deleted.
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
        // Set only after Fast DDS has accepted the type. On the failures above the flag is still
        // unset, so release() leaves the user data alone and it remains the caller's.
        registration->owns_user_data = register_plugin && plugin->userData != nullptr;
        if (disposes_) {
          // Comes before the registration is moved into the list, because the move leaves
          // `registration` null.
          disposes_->add(registration->name, registration->plugin, registration->participant_data);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.push_back(std::move(registration));
        return DDS_RETCODE_OK;
      });
}

// Detaches what the registration created and deletes the user data that it
// owns.
void ParticipantImpl::release(TypeRegistration* registration) {
  // The order runs from user to used: the key record and the Fast DDS type work with the endpoint
  // and participant data, so they go first; the endpoint data was made from the participant data,
  // so it is detached before it.
  if (disposes_) {
    disposes_->remove(registration->name);
  }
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
  // The language is checked because only the user data of a C++ plugin is treated as a
  // DDSTypeSupport; deleting anything else through this cast would be undefined.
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
  std::lock_guard<std::recursive_mutex> application(application_lock_);
  // Unlisted first (no topic or endpoint of the type can come then), so
  // that Fast DDS is called without the entity lock.
  std::unique_ptr<TypeRegistration> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const auto& r) { return r->name == type_name; });
    if (it == registrations_.end()) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    // Each topic of the type holds one count, from create_topic() until its deletion, so the type
    // cannot be pulled from under it. With two topics the count is 2 and both have to go first.
    if ((*it)->users > 0) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    doomed = std::move(*it);
    registrations_.erase(it);
  }
  const DDS_ReturnCode_t rc = to_retcode(participant_->unregister_type(type_name));
  // Fast DDS still has the type, so the registration is listed again unchanged, at the end of the
  // list. Only after a success may release() free what the Fast DDS type calls into.
  if (rc != DDS_RETCODE_OK) {
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.push_back(std::move(doomed));
    return rc;
  }
  release(doomed.get());
  return DDS_RETCODE_OK;
}

// At deletion of the participant, when nothing uses the types any more: no
// lock of ours is held across Fast DDS.
void ParticipantImpl::unregister_all_types() {
  std::vector<std::unique_ptr<TypeRegistration>> all;
  {
    // The swap empties the list in one step, so the lock is held for a moment only, and the loop
    // below works on entries that no other thread can find.
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(registrations_);
  }
  for (auto& registration : all) {
    // Neither the user counts nor this result is looked at: the callers come here only once no
    // topic, publisher or subscriber is left, and the registration is released in any case.
    participant_->unregister_type(registration->name);
    release(registration.get());
  }
}

// Compares addresses alone and does not touch the object behind `topic`, so it can be asked about
// a pointer of unknown origin. Like find_topic(), it takes no lock itself.
bool ParticipantImpl::owns_topic(const DDSTopicDescription* topic) {
  for (auto& t : topics_) {
    if (t.get() == topic) {
      return true;
    }
  }
  return false;
}

TopicImpl* ParticipantImpl::find_topic(const char* topic_name) {
  for (auto& topic : topics_) {
    if (std::strcmp(topic->get_name(), topic_name) == 0) {
      return topic.get();
    }
  }
  return nullptr;
}

TypeRegistration* ParticipantImpl::endpoint_registration(const char* context,
                                                         DDSTopicDescription* topic) {
  // Must stay ahead of get_type_name(), the first use of the pointer: until the topic is found on
  // our list, nothing says that it points to a live object.
  if (!owns_topic(topic)) {
    log_error(context, "topic of another participant");
    return nullptr;
  }
  TypeRegistration* registration = find_registration(topic->get_type_name());
  // A type can be registered, and have topics, without C++ user data. Such a type is turned down
  // only here, when an endpoint is wanted for it.
  if (registration == nullptr || registration->plugin.userData == nullptr ||
      registration->plugin.languageKind != PRES_TYPEPLUGIN_LANGUAGE_CPP) {
    log_error(context, "user type not registered with participant");
    return nullptr;
  }
  return registration;
}

// Checks the names under the entity lock, creates the Fast DDS topic without it, then lists the
// result. The relay with the application's listener exists first, since Fast DDS may call it
// during the creation.
DDSTopic* ParticipantImpl::create_topic(const char* topic_name, const char* type_name,
                                        const DDS_TopicQos& qos, DDSTopicListener* listener,
                                        DDS_StatusMask mask) {
  static const char* const context = "DDSDomainParticipant::create_topic";
  return guarded(context, nullptr, [&]() -> DDSTopic* {
    if (topic_name == nullptr || type_name == nullptr) {
      log_error(context, "bad parameter");
      return nullptr;
    }
    // A topic name has at least one character (the standard's naming rules).
    if (*topic_name == '\0') {
      log_error(context, "empty topic name");
      return nullptr;
    }
    TypeRegistration* registration = nullptr;
    DDS_TopicQos used;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      registration = find_registration(type_name);
      if (registration == nullptr) {
        log_error(context, "type not registered");
        return nullptr;
      }
      if (find_topic(topic_name) != nullptr) {
        log_error(context, "topic exists already");
        return nullptr;
      }
      // Copied rather than referenced, because the lock ends with this block and the default may
      // be changed while the topic is being created.
      used = &qos == &DDS_TOPIC_QOS_DEFAULT ? default_topic_qos_ : qos;
      // The count that the finished topic will hold is taken in advance. From 0 it becomes 1 here;
      // a failed creation takes it back to 0, otherwise it stays 1 until the topic is deleted.
      // Without it unregister_type() could free the registration in between.
      ++registration->users;  // the type stays while no lock is held
    }
    fdds::TopicQos fast_qos;
    fdds::Topic* topic = nullptr;
    auto relay = std::make_unique<TopicRelay>(listener, mask, listeners);
    // Fast DDS refuses a second topic of the same name.
    if (qos_to_fastdds(context, used, fast_qos) == DDS_RETCODE_OK) {
      topic = participant_->create_topic(topic_name, type_name, fast_qos, relay.get(),
                                         fdds::StatusMask::all());
    }
    if (topic == nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      --registration->users;
      return nullptr;
    }
    auto made = std::make_unique<TopicImpl>(this, registration, topic, used);
    // Moves the ownership only; the relay's address, which Fast DDS already has, does not change.
    made->relay = std::move(relay);
    TopicImpl* result = made.get();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      topics_.push_back(std::move(made));
    }
    discovery().add_topic(result, topic_name, type_name);
    // Last, because from here on callbacks may hand the topic to the application. By then it is on
    // the list and known to the discovery book, so calls made from the callback find it.
    result->relay->activate(result);
    return result;
  });
}

// Takes the topic off the list, waits for its callbacks, deletes it in Fast DDS and gives back its
// count on the type. When a callback cannot be waited for, the topic returns to the list.
DDS_ReturnCode_t ParticipantImpl::delete_topic(DDSTopic* topic) {
  return guarded(
      "DDSDomainParticipant::delete_topic", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
        if (topic == nullptr) {
          return DDS_RETCODE_BAD_PARAMETER;
        }
        std::unique_ptr<TopicImpl> doomed;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = std::find_if(topics_.begin(), topics_.end(),
                                 [&](const auto& t) { return t.get() == topic; });
          // A thread inside a callback of this very topic would have to wait for itself. It is
          // turned away here, before the topic leaves the list.
          if (it == topics_.end() || (*it)->users > 0 || (*it)->relay->guard.entered_here()) {
            return DDS_RETCODE_PRECONDITION_NOT_MET;
          }
          doomed = std::move(*it);
          topics_.erase(it);
        }
        // Waits with the entity lock let go, since a callback in progress may call
        // lookup_topicdescription() or another method that needs that lock. A refused close()
        // leaves the guard as it was, so listing the topic again restores everything but its
        // position.
        if (!doomed->relay->guard.close()) {
          std::lock_guard<std::mutex> lock(mutex_);
          topics_.push_back(std::move(doomed));
          return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        const DDS_ReturnCode_t rc = to_retcode(participant_->delete_topic(doomed->fastdds()));
        // Declared after `doomed`, so it is unlocked before the topic object is destroyed: the
        // topic's destructor calls the discovery book, which then happens without the entity lock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (rc != DDS_RETCODE_OK) {
          topics_.push_back(std::move(doomed));
          return rc;
        }
        --doomed->registration()->users;
        return DDS_RETCODE_OK;
      });
}

DDSTopicDescription* ParticipantImpl::lookup_topicdescription(const char* topic_name) {
  if (topic_name == nullptr) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return find_topic(topic_name);
}

// Fast DDS gets no listener for the publisher. The application's one is kept in `listeners`, where
// the writers' relays look for it after the writer's own. It is set before the publisher is
// listed, so nobody finds one without it.
DDSPublisher* ParticipantImpl::create_publisher(const DDS_PublisherQos& qos,
                                                DDSPublisherListener* listener,
                                                DDS_StatusMask mask) {
  return guarded("DDSDomainParticipant::create_publisher", nullptr, [&]() -> DDSPublisher* {
    fdds::PublisherQos fast_qos;
    if (qos_to_fastdds("DDSDomainParticipant::create_publisher", qos, fast_qos) != DDS_RETCODE_OK) {
      return nullptr;
    }
    fdds::Publisher* publisher = participant_->create_publisher(fast_qos);
    if (publisher == nullptr) {
      return nullptr;
    }
    auto made = std::make_unique<PublisherImpl>(this, publisher);
    made->listeners.set(listener, mask);
    std::lock_guard<std::mutex> lock(mutex_);
    publishers_.push_back(std::move(made));
    return publishers_.back().get();
  });
}

DDS_ReturnCode_t ParticipantImpl::delete_publisher(DDSPublisher* publisher) {
  if (publisher == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::unique_ptr<PublisherImpl> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(publishers_.begin(), publishers_.end(),
                           [&](const auto& p) { return p.get() == publisher; });
    // A publisher that is not on this participant's list gets the same answer as one that still
    // has writers; only null is a bad parameter.
    if (it == publishers_.end() || (*it)->has_writers()) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    doomed = std::move(*it);
    publishers_.erase(it);
  }
  const DDS_ReturnCode_t rc = to_retcode(participant_->delete_publisher(doomed->fastdds()));
  // On a refusal the object goes back on the list, so the application's pointer remains valid and
  // the deletion can be tried again.
  if (rc != DDS_RETCODE_OK) {
    std::lock_guard<std::mutex> lock(mutex_);
    publishers_.push_back(std::move(doomed));
  }
  return rc;
}

// Works like create_publisher(): the listener stays on our side, for the readers' relays to fall
// back on.
DDSSubscriber* ParticipantImpl::create_subscriber(const DDS_SubscriberQos& qos,
                                                  DDSSubscriberListener* listener,
                                                  DDS_StatusMask mask) {
  return guarded("DDSDomainParticipant::create_subscriber", nullptr, [&]() -> DDSSubscriber* {
    fdds::SubscriberQos fast_qos;
    if (qos_to_fastdds("DDSDomainParticipant::create_subscriber", qos, fast_qos) !=
        DDS_RETCODE_OK) {
      return nullptr;
    }
    fdds::Subscriber* subscriber = participant_->create_subscriber(fast_qos);
    if (subscriber == nullptr) {
      return nullptr;
    }
    auto made = std::make_unique<SubscriberImpl>(this, subscriber);
    made->listeners.set(listener, mask);
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.push_back(std::move(made));
    return subscribers_.back().get();
  });
}

// Follows delete_publisher() step by step, with readers in place of writers: unlisted under the
// lock, deleted in Fast DDS without it, and listed again when Fast DDS refuses.
DDS_ReturnCode_t ParticipantImpl::delete_subscriber(DDSSubscriber* subscriber) {
  if (subscriber == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::unique_ptr<SubscriberImpl> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                           [&](const auto& s) { return s.get() == subscriber; });
    if (it == subscribers_.end() || (*it)->has_readers()) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    doomed = std::move(*it);
    subscribers_.erase(it);
  }
  const DDS_ReturnCode_t rc = to_retcode(participant_->delete_subscriber(doomed->fastdds()));
  if (rc != DDS_RETCODE_OK) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.push_back(std::move(doomed));
  }
  return rc;
}

// Publishers, subscribers and topics, each with what it contains: all, or
// nothing. What would refuse is checked, and everything is taken off the
// lists (this thread then owns it), in one hold of the entity lock; every
// callback guard is closed before anything is deleted.
DDS_ReturnCode_t ParticipantImpl::delete_contained_entities() {
  static const char* const context = "DDSDomainParticipant::delete_contained_entities";
  return guarded(context, DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    // Asked before anything is touched. The deletions below wait for Fast DDS's locks, which this
    // thread's own callback, or one that waits for this thread's lock(), may be holding.
    if (refused_in_callback(context) || refused_under_lock(context, *this)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::vector<std::unique_ptr<PublisherImpl>> publishers;
    std::vector<std::unique_ptr<SubscriberImpl>> subscribers;
    std::vector<std::unique_ptr<TopicImpl>> topics;
    // Runs in parallel with `publishers`: writers[i] are the writers of publishers[i], and
    // readers[i] likewise belong to subscribers[i]. The loops below rely on the shared index.
    std::vector<std::vector<WriterImpl*>> writers;
    std::vector<std::vector<ReaderImpl*>> readers;
    std::vector<CallbackGuard*> guards;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only asks, for every entity, whether it could go; nothing has been changed when one says
      // no. The lock is kept from here until the lists are swapped, so the answers still hold
      // then.
      const bool refused = std::any_of(publishers_.begin(), publishers_.end(),
                                       [](const auto& p) { return !p->deletable(); }) ||
                           std::any_of(subscribers_.begin(), subscribers_.end(),
                                       [](const auto& s) { return !s->deletable(); }) ||
                           std::any_of(topics_.begin(), topics_.end(), [](const auto& t) {
                             return t->relay->guard.entered_here();
                           });
      if (refused) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
      }
      publishers.swap(publishers_);
      subscribers.swap(subscribers_);
      topics.swap(topics_);
      for (auto& publisher : publishers) {
        writers.push_back(publisher->unlist_writers());
        for (WriterImpl* writer : writers.back()) {
          guards.push_back(&writer->relay->guard);
        }
      }
      for (auto& subscriber : subscribers) {
        readers.push_back(subscriber->unlist_readers());
        for (ReaderImpl* reader : readers.back()) {
          guards.push_back(&reader->relay->guard);
        }
      }
      for (auto& topic : topics) {
        guards.push_back(&topic->relay->guard);
      }
    }
    // Waits for callbacks, so the entity lock is not held. When one guard refuses, those closed
    // before it are reopened, and each writer and reader goes back to the parent it was taken
    // from.
    if (!CallbackGuard::close_all(guards)) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t i = 0; i < publishers.size(); ++i) {
        publishers[i]->relist_writers(writers[i]);
        publishers_.push_back(std::move(publishers[i]));
      }
      for (std::size_t i = 0; i < subscribers.size(); ++i) {
        subscribers[i]->relist_readers(readers[i]);
        subscribers_.push_back(std::move(subscribers[i]));
      }
      for (auto& topic : topics) {
        topics_.push_back(std::move(topic));
      }
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // What Fast DDS does not delete stays listed (it may still use it).
    auto keep = [&](DDS_ReturnCode_t rc, auto& list, auto& entity) {
      if (rc != DDS_RETCODE_OK) {
        result = rc;
        std::lock_guard<std::mutex> lock(mutex_);
        list.push_back(std::move(entity));
      }
    };
    // Endpoints go before the publisher or subscriber that contains them, and all of them before
    // the topics, because Fast DDS does not delete a topic that a writer or reader still uses.
    for (std::size_t i = 0; i < publishers.size(); ++i) {
      for (WriterImpl* writer : writers[i]) {
        publishers[i]->destroy(writer);
      }
      keep(to_retcode(participant_->delete_publisher(publishers[i]->fastdds())), publishers_,
           publishers[i]);
    }
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
      for (ReaderImpl* reader : readers[i]) {
        subscribers[i]->destroy(reader);
      }
      keep(to_retcode(participant_->delete_subscriber(subscribers[i]->fastdds())), subscribers_,
           subscribers[i]);
    }
    for (auto& topic : topics) {
      const DDS_ReturnCode_t rc = to_retcode(participant_->delete_topic(topic->fastdds()));
      if (rc == DDS_RETCODE_OK) {
        // This lock ends with the block because keep() takes the same non-recursive mutex when it
        // lists an entity again. The type's count drops only for a topic that is really gone.
        std::lock_guard<std::mutex> lock(mutex_);
        --topic->registration()->users;
      }
      keep(rc, topics_, topic);
    }
    return result;
  });
}

// The shutdown path used by the factory's destructor. False means that entities are left; the
// types then stay registered, because those entities may still need them.
bool ParticipantImpl::tear_down() {
  {
    // Loans come first, since a reader with samples still on loan to the application cannot be
    // deleted. The block ends the lock before delete_contained_entities(), which takes it itself.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& subscriber : subscribers_) {
      subscriber->return_all_loans();
    }
  }
  if (delete_contained_entities() != DDS_RETCODE_OK) {
    log_error("DDSDomainParticipant::delete_contained_entities", "entities left at exit");
    return false;
  }
  unregister_all_types();
  return true;
}

bool ParticipantImpl::has_contained_entities() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !topics_.empty() || !publishers_.empty() || !subscribers_.empty();
}

DDS_ReturnCode_t ParticipantImpl::get_default_topic_qos(DDS_TopicQos& qos) {
  std::lock_guard<std::mutex> lock(mutex_);
  qos = default_topic_qos_;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ParticipantImpl::set_default_topic_qos(const DDS_TopicQos& qos) {
  // Only a place for the conversion to write to: the QoS is converted to find out whether it can
  // be, and the outcome is thrown away. A QoS that cannot be converted leaves the old default in
  // force.
  fdds::TopicQos check;
  const DDS_TopicQos used = &qos == &DDS_TOPIC_QOS_DEFAULT ? DDS_TopicQos{} : qos;
  const DDS_ReturnCode_t rc =
      qos_to_fastdds("DDSDomainParticipant::set_default_topic_qos", used, check);
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  default_topic_qos_ = used;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ParticipantImpl::get_qos(DDS_DomainParticipantQos& qos) {
  return guarded("DDSDomainParticipant::get_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    // Reads our copy, not Fast DDS, so the call does not need Fast DDS's locks to get the values.
    qos_from_fastdds(qos_.get(), qos);
    return DDS_RETCODE_OK;
  });
}

// Every standard participant policy may change; the rest of Fast DDS's QoS
// (the profile's) stays as it is.
DDS_ReturnCode_t ParticipantImpl::set_qos(const DDS_DomainParticipantQos& qos) {
  static const char* const context = "DDSDomainParticipant::set_qos";
  return guarded(context, DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    // Declared out here so that whatever lock begin_qos_change() puts into it lasts until the new
    // QoS is stored; two changes must not both start from the same old copy.
    std::unique_lock<std::mutex> changing;
    DDS_ReturnCode_t rc = begin_qos_change(context, qos_changes_, changing,
                                           !CallbackGuard::inside_fastdds_callback());
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
    // Starts from the current QoS and lets the conversion write the standard policies over it.
    // Starting from an empty one would reset the transports and other profile settings.
    fdds::DomainParticipantQos fast_qos = qos_.get();
    rc = qos_to_fastdds(context, qos, fast_qos);
    if (rc == DDS_RETCODE_OK) {
      rc = to_retcode(participant_->set_qos(fast_qos));
    }
    if (rc == DDS_RETCODE_OK) {
      // Our copy is refreshed from Fast DDS, not from what was asked for, and only after a
      // success; a refused change leaves it as it was.
      qos_.put(participant_->get_qos());
    }
    return rc;
  });
}

DDS_ReturnCode_t ParticipantImpl::set_listener(DDSDomainParticipantListener* listener,
                                               DDS_StatusMask mask) {
  // The participant's listener is the last one a relay tries, so this reaches the topics, writers
  // and readers whose nearer listeners do not take a status. The call may wait for callbacks to
  // the old listener in other threads. A null listener takes no status, whatever the mask says.
  listeners.set(listener, mask);
  return DDS_RETCODE_OK;
}

// ---------------------------------------------------------------------------
// Topic

TopicImpl::TopicImpl(ParticipantImpl* participant, TypeRegistration* registration,
                     fdds::Topic* topic, const DDS_TopicQos& /*qos: Fast DDS holds it*/)
    : participant_(participant),
      registration_(registration),
      topic_(topic),
      name_(topic->get_name()) {
  qos_.put(topic->get_qos());
}

// Goes through the participant, which therefore has to outlive its topics, so that the discovery
// book is not left with a pointer to this object.
TopicImpl::~TopicImpl() { participant_->discovery().remove_topic(this); }

DDS_ReturnCode_t TopicImpl::enable() { return to_retcode(topic_->enable()); }

DDS_StatusMask TopicImpl::get_status_changes() {
  return static_cast<DDS_StatusMask>(topic_->get_status_changes().to_ulong());
}

DDS_InstanceHandle_t TopicImpl::get_instance_handle() {
  return to_handle(topic_->get_instance_handle());
}

// There is one application lock per participant: locking two of its topics takes the same
// recursive lock twice, and each lock() needs its own unlock().
DDS_ReturnCode_t TopicImpl::lock() { return participant_->lock(); }
DDS_ReturnCode_t TopicImpl::unlock() { return participant_->unlock(); }

DDS_ReturnCode_t TopicImpl::get_inconsistent_topic_status(DDS_Long& total_count) {
  DDS_InconsistentTopicStatus status{};
  // Goes through the full getter, so this form also uses up the change count, although it returns
  // only the total.
  const DDS_ReturnCode_t rc = get_inconsistent_topic_status(status);
  total_count = status.total_count;
  return rc;
}

// Fast DDS 2.9.1 keeps no such status (its getter is UNSUPPORTED); the
// participant's discovery book counts it.
DDS_ReturnCode_t TopicImpl::get_inconsistent_topic_status(DDS_InconsistentTopicStatus& status) {
  const DDS_Long total = participant_->discovery().inconsistent_count(name_);
  std::lock_guard<std::mutex> lock(status_mutex_);
  // The change is counted since the last call: with a total of 5 and 3 seen before, the status is
  // {5, 2}; a second call with no new mismatch gives {5, 0}. The mutex keeps two callers from both
  // reporting the same change.
  status = {total, total - seen_inconsistent_};
  seen_inconsistent_ = total;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t TopicImpl::set_qos(const DDS_TopicQos& qos) {
  return guarded("DDSTopic::set_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    // Passes the participant's own change lock, so QoS changes of topics and of the participant go
    // through the same one.
    return set_entity_qos("DDSTopic::set_qos", *topic_, qos, qos_, participant_->qos_changes(),
                          !CallbackGuard::inside_fastdds_callback());
  });
}

DDS_ReturnCode_t TopicImpl::get_qos(DDS_TopicQos& qos) {
  return guarded("DDSTopic::get_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    qos_from_fastdds(qos_.get(), qos);
    return DDS_RETCODE_OK;
  });
}

DDS_ReturnCode_t TopicImpl::set_listener(DDSTopicListener* listener, DDS_StatusMask mask) {
  // The relay stays Fast DDS's listener for good; only the target inside its guard is exchanged.
  // As with the participant, this may wait until other threads have finished calling the old
  // listener.
  relay->guard.set(listener, mask);
  return DDS_RETCODE_OK;
}

DDSTopicListener* TopicImpl::get_listener() { return relay->guard.get(); }

}  // namespace kiv::dds
