// Publisher and data writer on Fast DDS.
#include <algorithm>
#include <cstring>

#include "dds_entities_impl.h"

namespace kiv::dds {

using kiv::fastdds::EndpointScope;

// Implements the DDS publisher and data writer calls on top of Fast DDS entities. A publisher
// lists its writers under the participant's entity_lock; deletion takes a writer off that list,
// closes its callback guard and only then destroys it, or lists it again if the guard will not
// close. Writers forward registrations, writes and disposals to Fast DDS while an EndpointScope is
// in place for the type plug-in. Status getters compare the totals held by the relay with those
// last reported, under status_mutex_. Both types answer QoS queries from a stored copy that starts
// as the Fast DDS entity's QoS.
PublisherImpl::PublisherImpl(ParticipantImpl* participant, fdds::Publisher* publisher)
    : participant_(participant), publisher_(publisher) {
  qos_.put(publisher->get_qos());
}

PublisherImpl::~PublisherImpl() = default;

DDS_ReturnCode_t PublisherImpl::enable() { return to_retcode(publisher_->enable()); }

DDS_StatusMask PublisherImpl::get_status_changes() {
  // The bits cross over by position, with no mapping between the two sets, so this relies on Fast
  // DDS and DDS_StatusMask giving each status the same bit.
  return static_cast<DDS_StatusMask>(publisher_->get_status_changes().to_ulong());
}

DDS_InstanceHandle_t PublisherImpl::get_instance_handle() {
  return to_handle(publisher_->get_instance_handle());
}

// The lock belongs to the participant. Locking through a publisher or through one of its writers
// therefore takes the same lock, and refused_under_lock is asked about the participant, not the
// publisher.
DDS_ReturnCode_t PublisherImpl::lock() { return participant_->lock(); }
DDS_ReturnCode_t PublisherImpl::unlock() { return participant_->unlock(); }

DDSDataWriter* PublisherImpl::create_datawriter(DDSTopic* topic, const DDS_DataWriterQos& qos,
                                                DDSDataWriterListener* listener,
                                                DDS_StatusMask mask) {
  return guarded("DDSPublisher::create_datawriter", nullptr, [&]() -> DDSDataWriter* {
    // The shared template is handed writers_, the list that lookup and deletion search, and
    // default_writer_qos_, the QoS last accepted by set_default_datawriter_qos.
    return create_endpoint<WriterImpl>("DDSPublisher::create_datawriter", *this, *participant_,
                                       writers_, default_writer_qos_, topic, qos, listener, mask);
  });
}

// Deletes the writer with its typed object; its callbacks are over (its
// guard is closed). It is no longer listed; no lock is held.
void PublisherImpl::destroy(WriterImpl* writer) {
  // The handle is read first because forget() needs it after the Fast DDS writer has been deleted.
  const fdds::InstanceHandle_t handle = writer->fastdds()->get_instance_handle();
  {
    // endpoint_changes is held just for the Fast DDS deletion and is released before the discovery
    // book is touched.
    std::lock_guard<std::mutex> changes(participant_->endpoint_changes());
    publisher_->delete_datawriter(writer->fastdds());
  }
  participant_->discovery().forget(handle);
  // This must come last: the steps above still read the Fast DDS writer through this object.
  release_endpoint(writer);
}

// Unlists the writer, closes its guard, then destroys it. Taking it off the list first means that
// of two concurrent deletes just one finds it; the other gets DDS_RETCODE_PRECONDITION_NOT_MET, as
// does a writer that belongs to another publisher.
DDS_ReturnCode_t PublisherImpl::delete_datawriter(DDSDataWriter* writer) {
  static const char* const context = "DDSPublisher::delete_datawriter";
  return guarded(context, DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (writer == nullptr) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    // Not from one of the writer's own callbacks, which could not end first.
    if (CallbackGuard::inside_callback_of(writer) || refused_in_callback(context) ||
        refused_under_lock(context, *participant_)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    WriterImpl* impl = nullptr;
    {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      // The caller may hold either the typed object, which lookup_datawriter returns, or the
      // WriterImpl itself, so both pointers are compared. The argument is not dereferenced here,
      // just matched against the list.
      auto it = std::find_if(writers_.begin(), writers_.end(), [&](WriterImpl* w) {
        return w->typed == writer || static_cast<DDSDataWriter*>(w) == writer;
      });
      if (it == writers_.end()) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
      }
      impl = *it;
      writers_.erase(it);
    }
    // A callback of the writer that waits for the caller's lock() could
    // not end first.
    if (!impl->relay->guard.close()) {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      // The refused writer becomes visible to lookups again, but at the end of the list instead of
      // its former place.
      writers_.push_back(impl);
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    destroy(impl);
    return DDS_RETCODE_OK;
  });
}

// Returns the first match in list order when several writers share a topic name. A writer whose
// deletion has begun is already off the list and is not found.
DDSDataWriter* PublisherImpl::lookup_datawriter(const char* topic_name) {
  if (topic_name == nullptr) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(participant_->entity_lock());
  for (WriterImpl* writer : writers_) {
    if (std::strcmp(writer->core().topic->get_name(), topic_name) == 0) {
      return writer->typed;
    }
  }
  return nullptr;
}

// Reads creating and writers_ without locking, so the caller must hold entity_lock. A nonzero
// creating refuses, since a writer still being made could otherwise miss the deletion; so does one
// writer whose guard is entered here.
bool PublisherImpl::deletable() const {
  return creating == 0 && std::none_of(writers_.begin(), writers_.end(), [](WriterImpl* writer) {
           return writer->relay->guard.entered_here();
         });
}

// Hands the whole list to the caller and leaves writers_ empty, so the caller alone is now
// responsible for these writers: it must destroy them or give them back through relist_writers.
// Takes no lock; the caller holds entity_lock.
std::vector<WriterImpl*> PublisherImpl::unlist_writers() {
  std::vector<WriterImpl*> writers;
  writers.swap(writers_);
  return writers;
}

void PublisherImpl::relist_writers(const std::vector<WriterImpl*>& writers) {
  // Appends instead of assigning, so writers listed since unlist_writers are kept. They then stand
  // before the returned ones.
  writers_.insert(writers_.end(), writers.begin(), writers.end());
}

// All writers go, or none: what would refuse is checked before any goes.
DDS_ReturnCode_t PublisherImpl::delete_contained_entities() {
  static const char* const context = "DDSPublisher::delete_contained_entities";
  return guarded(context, DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (refused_in_callback(context) || refused_under_lock(context, *participant_)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::vector<WriterImpl*> doomed;
    {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      // The check and the unlisting share one hold of entity_lock. Were the lock dropped between
      // them, a creation could start after the check and its writer would escape the rule that all
      // go or none.
      if (!deletable()) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
      }
      doomed = unlist_writers();
    }
    // The guards are closed as a group before the first destroy(). If that fails, nothing has been
    // destroyed yet and the full list can be restored.
    if (!close_all(doomed)) {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      relist_writers(doomed);
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    for (WriterImpl* writer : doomed) {
      destroy(writer);
    }
    return DDS_RETCODE_OK;
  });
}

DDS_ReturnCode_t PublisherImpl::get_default_datawriter_qos(DDS_DataWriterQos& qos) {
  std::lock_guard<std::mutex> lock(participant_->entity_lock());
  qos = default_writer_qos_;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t PublisherImpl::set_listener(DDSPublisherListener* listener, DDS_StatusMask mask) {
  listeners.set(listener, mask);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t PublisherImpl::set_default_datawriter_qos(const DDS_DataWriterQos& qos) {
  // The default is recognised by address, not by content: passing DDS_DATAWRITER_QOS_DEFAULT
  // itself resets to a freshly built DDS_DataWriterQos, while an equal copy of it is taken as an
  // ordinary value.
  const DDS_DataWriterQos used = &qos == &DDS_DATAWRITER_QOS_DEFAULT ? DDS_DataWriterQos{} : qos;
  // The converted QoS is thrown away; the conversion runs to find out whether Fast DDS could
  // express the values. On failure the previous default stays in force, and the lock is not needed
  // until the value is stored.
  fdds::DataWriterQos check;
  const DDS_ReturnCode_t rc =
      qos_to_fastdds("DDSPublisher::set_default_datawriter_qos", used, check);
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  std::lock_guard<std::mutex> lock(participant_->entity_lock());
  default_writer_qos_ = used;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t PublisherImpl::set_qos(const DDS_PublisherQos& qos) {
  return guarded("DDSPublisher::set_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (!qos_may_change_here("DDSPublisher::set_qos", *participant_)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // qos_ is passed along with the Fast DDS publisher because get_qos answers from it; the two
    // have to change together. The last argument says whether the call comes from outside a Fast
    // DDS callback.
    return set_entity_qos("DDSPublisher::set_qos", *publisher_, qos, qos_,
                          participant_->qos_changes(), !CallbackGuard::inside_fastdds_callback());
  });
}

DDS_ReturnCode_t PublisherImpl::get_qos(DDS_PublisherQos& qos) {
  return guarded("DDSPublisher::get_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    qos_from_fastdds(qos_.get(), qos);
    return DDS_RETCODE_OK;
  });
}

// ---------------------------------------------------------------------------
// Data writer

WriterImpl::WriterImpl(PublisherImpl* publisher, TopicImpl* topic, fdds::DataWriter* writer,
                       PRESTypePluginEndpointData endpoint_data,
                       const DDS_DataWriterQos& /*qos: Fast DDS holds it*/)
    : publisher_(publisher), writer_(writer) {
  // Seeds the stored copy from the Fast DDS writer and not from the qos parameter, so get_qos
  // reports what the entity really took.
  qos_.put(writer->get_qos());
  // The downcast holds because PublisherImpl is constructed with a ParticipantImpl.
  core_.participant = static_cast<ParticipantImpl*>(publisher->get_participant());
  core_.topic = topic;
  core_.registration = topic->registration();
  // The plug-in's endpoint data is kept in key_data, whose address each EndpointScope below passes
  // on; key_data must therefore outlive those scopes.
  core_.key_data.data = endpoint_data;
}

WriterImpl::~WriterImpl() = default;

DDS_ReturnCode_t WriterImpl::enable() { return to_retcode(writer_->enable()); }

// The writer's statuses are all counted ones: changed while a total differs
// from the one last reported.
DDS_StatusMask WriterImpl::get_status_changes() {
  // The four statuses are fetched before status_mutex_ is taken, so the relay is not called with
  // that mutex held.
  const fdds::LivelinessLostStatus lost = relay->handed(&WriterRelay::Handed::liveliness_lost);
  const fdds::OfferedDeadlineMissedStatus deadline =
      relay->handed(&WriterRelay::Handed::deadline_missed);
  const fdds::OfferedIncompatibleQosStatus incompatible =
      relay->handed(&WriterRelay::Handed::incompatible_qos);
  const fdds::PublicationMatchedStatus matched = relay->handed(&WriterRelay::Handed::matched);
  std::lock_guard<std::mutex> lock(status_mutex_);
  DDS_StatusMask mask = DDS_STATUS_MASK_NONE;
  if (lost.total_count != seen_.liveliness_lost) {
    mask |= DDS_LIVELINESS_LOST_STATUS;
  }
  // Fast DDS counts this total unsigned, while the reported value is a DDS_Long. The cast matches
  // the one in count(), so the comparison is between like values.
  if (static_cast<DDS_Long>(deadline.total_count) != seen_.deadline_missed) {
    mask |= DDS_OFFERED_DEADLINE_MISSED_STATUS;
  }
  if (static_cast<DDS_Long>(incompatible.total_count) != seen_.incompatible_qos) {
    mask |= DDS_OFFERED_INCOMPATIBLE_QOS_STATUS;
  }
  // The current count needs its own test because a reader that leaves lowers it without raising
  // the total. With 3 total and 2 current last reported, 3 total and 1 current is still a change.
  if (matched.total_count != seen_.matched_total ||
      matched.current_count != seen_.matched_current) {
    mask |= DDS_PUBLICATION_MATCHED_STATUS;
  }
  return mask;
}

DDS_InstanceHandle_t WriterImpl::get_instance_handle() {
  return to_handle(writer_->get_instance_handle());
}

DDS_ReturnCode_t WriterImpl::lock() { return core_.participant->lock(); }
DDS_ReturnCode_t WriterImpl::unlock() { return core_.participant->unlock(); }

// Reports the total and its growth since the last report, then makes that total the new baseline.
// If 3 was last reported and the total is 5, the change is 2; asking again at once gives 0.
// Reading and moving the baseline under one lock keeps two callers from both reporting the same
// growth. It also clears the status in get_status_changes.
void WriterImpl::count(const fdds::LivelinessLostStatus& s, DDS_LivelinessLostStatus& out) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  out = {s.total_count, s.total_count - seen_.liveliness_lost};
  seen_.liveliness_lost = s.total_count;
}

void WriterImpl::count(const fdds::OfferedDeadlineMissedStatus& s,
                       DDS_OfferedDeadlineMissedStatus& out) {
  const auto total = static_cast<DDS_Long>(s.total_count);
  std::lock_guard<std::mutex> lock(status_mutex_);
  out = {total, total - seen_.deadline_missed, to_handle(s.last_instance_handle)};
  seen_.deadline_missed = total;
}

void WriterImpl::count(const fdds::OfferedIncompatibleQosStatus& s,
                       DDS_OfferedIncompatibleQosStatus& out) {
  const auto total = static_cast<DDS_Long>(s.total_count);
  std::lock_guard<std::mutex> lock(status_mutex_);
  out = {total, total - seen_.incompatible_qos, static_cast<DDS_QosPolicyId_t>(s.last_policy_id)};
  seen_.incompatible_qos = total;
}

void WriterImpl::count(const fdds::PublicationMatchedStatus& s, DDS_PublicationMatchedStatus& out) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // The change of the current count can be negative: going from 2 matched readers to 1 gives -1,
  // while the total and its change stay at zero growth.
  out = {s.total_count, s.total_count - seen_.matched_total, s.current_count,
         s.current_count - seen_.matched_current, to_handle(s.last_subscription_handle)};
  seen_.matched_total = s.total_count;
  seen_.matched_current = s.current_count;
}

// The status getters report what Fast DDS last handed the relay (see the
// reader's), and count the changes since the last report themselves.

DDS_ReturnCode_t WriterImpl::get_liveliness_lost_status(DDS_LivelinessLostStatus& status) {
  count(relay->handed(&WriterRelay::Handed::liveliness_lost), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t WriterImpl::get_offered_deadline_missed_status(
    DDS_OfferedDeadlineMissedStatus& status) {
  count(relay->handed(&WriterRelay::Handed::deadline_missed), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t WriterImpl::get_offered_incompatible_qos_status(
    DDS_OfferedIncompatibleQosStatus& status) {
  count(relay->handed(&WriterRelay::Handed::incompatible_qos), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t WriterImpl::get_publication_matched_status(DDS_PublicationMatchedStatus& status) {
  count(relay->handed(&WriterRelay::Handed::matched), status);
  return DDS_RETCODE_OK;
}

// Asserting automatic liveliness changes nothing (Fast DDS would report an
// error for it); the manual kinds go to Fast DDS.
DDS_ReturnCode_t WriterImpl::assert_liveliness() {
  if (qos_.get().liveliness().kind == fdds::AUTOMATIC_LIVELINESS_QOS) {
    return DDS_RETCODE_OK;
  }
  return to_retcode(writer_->assert_liveliness());
}

// The matched endpoints come from the participant's discovery book.

DDS_ReturnCode_t WriterImpl::get_matched_subscriptions(DDS_InstanceHandleSeq& handles) {
  return guarded("DDSDataWriter::get_matched_subscriptions", DDS_RETCODE_ERROR,
                 [&]() -> DDS_ReturnCode_t {
                   const std::vector<fdds::InstanceHandle_t> matched =
                       core_.participant->discovery().matches(writer_->get_instance_handle());
                   // The discovery book returns a plain list and no return code, so RETCODE_OK is
                   // passed as the outcome that to_handles expects.
                   return to_handles(ReturnCode_t::RETCODE_OK, matched, handles);
                 });
}

DDS_ReturnCode_t WriterImpl::get_matched_subscription_data(DDS_SubscriptionBuiltinTopicData& data,
                                                           const DDS_InstanceHandle_t& handle) {
  return guarded("DDSDataWriter::get_matched_subscription_data", DDS_RETCODE_ERROR,
                 [&]() -> DDS_ReturnCode_t {
                   // The lookup takes this writer's handle as well as the given one, so it asks
                   // about a match of this writer and not about an endpoint alone.
                   return discovered("DDSDataWriter::get_matched_subscription_data",
                                     core_.participant->discovery().subscription_data(
                                         writer_->get_instance_handle(), to_fastdds(handle), data));
                 });
}

DDS_ReturnCode_t WriterImpl::get_matched_subscription_participant_data(
    DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return guarded("DDSDataWriter::get_matched_subscription_participant_data", DDS_RETCODE_ERROR,
                 [&]() -> DDS_ReturnCode_t {
                   return discovered("DDSDataWriter::get_matched_subscription_participant_data",
                                     core_.participant->discovery().participant_data(
                                         writer_->get_instance_handle(), to_fastdds(handle), data));
                 });
}

// Blocks the calling thread until the matched reliable readers have acknowledged or max_wait has
// passed; a timeout comes back as its return code.
DDS_ReturnCode_t WriterImpl::wait_for_acknowledgments(const DDS_Duration_t& max_wait) {
  return to_retcode(writer_->wait_for_acknowledgments(to_fastdds(max_wait)));
}

DDS_ReturnCode_t WriterImpl::set_qos(const DDS_DataWriterQos& qos) {
  return guarded("DDSDataWriter::set_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (!qos_may_change_here("DDSDataWriter::set_qos", *core_.participant)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return set_entity_qos("DDSDataWriter::set_qos", *writer_, qos, qos_,
                          core_.participant->qos_changes(),
                          !CallbackGuard::inside_fastdds_callback());
  });
}

DDS_ReturnCode_t WriterImpl::get_qos(DDS_DataWriterQos& qos) {
  return guarded("DDSDataWriter::get_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    qos_from_fastdds(qos_.get(), qos);
    return DDS_RETCODE_OK;
  });
}

DDS_ReturnCode_t WriterImpl::set_listener(DDSDataWriterListener* listener, DDS_StatusMask mask) {
  // The listener lives in the same guard that deletion closes, so closing that guard also governs
  // the callbacks of a listener set here.
  relay->guard.set(listener, mask);
  return DDS_RETCODE_OK;
}

DDS_Boolean WriterImpl::is_topic_type_nameI(const char* type_name) {
  // The null test must come first, so that the registered name is not compared with a null
  // pointer.
  return type_name != nullptr && core_.registration->name == type_name ? DDS_BOOLEAN_TRUE
                                                                       : DDS_BOOLEAN_FALSE;
}

// Every call below can reach the type plug-in; the scope gives it this
// writer's endpoint data.

DDS_InstanceHandle_t WriterImpl::register_instance_untypedI(const void* instance) {
  // The return type has no room for an error code, so a null sample yields the nil handle, which
  // callers must check for.
  if (instance == nullptr) {
    return DDS_HANDLE_NIL;
  }
  // The scope must be a named local made before the Fast DDS call: as an unnamed temporary it
  // would end at the semicolon, before the plug-in runs.
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  return to_handle(writer_->register_instance(const_cast<void*>(instance)));
}

DDS_InstanceHandle_t WriterImpl::register_instance_w_timestamp_untypedI(
    const void* instance, const DDS_Time_t& source_timestamp) {
  if (instance == nullptr) {
    return DDS_HANDLE_NIL;
  }
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  return to_handle(writer_->register_instance_w_timestamp(const_cast<void*>(instance),
                                                          to_fastdds(source_timestamp)));
}

DDS_InstanceHandle_t WriterImpl::register_instance_w_params_untypedI(const void* instance,
                                                                     DDS_WriteParams& params) {
  // Both fields must match the invalid time before the timestamp counts as absent. Then Fast DDS
  // stamps the registration itself.
  if (params.source_timestamp.sec == DDS_TIME_INVALID.sec &&
      params.source_timestamp.nanosec == DDS_TIME_INVALID.nanosec) {
    return register_instance_untypedI(instance);
  }
  return register_instance_w_timestamp_untypedI(instance, params.source_timestamp);
}

DDS_ReturnCode_t WriterImpl::unregister_instance_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle) {
  if (instance == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  return to_retcode(writer_->unregister_instance(const_cast<void*>(instance), to_fastdds(handle)));
}

DDS_ReturnCode_t WriterImpl::unregister_instance_w_timestamp_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle, const DDS_Time_t& source_timestamp) {
  if (instance == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  return to_retcode(writer_->unregister_instance_w_timestamp(
      const_cast<void*>(instance), to_fastdds(handle), to_fastdds(source_timestamp)));
}

namespace {
// A time counts as absent only when both fields equal those of DDS_TIME_INVALID; one that shares
// just its sec with it is still passed on as a timestamp.
bool time_given(const DDS_Time_t& time) {
  return !(time.sec == DDS_TIME_INVALID.sec && time.nanosec == DDS_TIME_INVALID.nanosec);
}
}  // namespace

// Only chooses the route. The null check and the endpoint scope are in the two methods it calls,
// which holds for the write and dispose variants too.
DDS_ReturnCode_t WriterImpl::unregister_instance_w_params_untyped_generalI(
    const void* instance, DDS_WriteParams& params) {
  return time_given(params.source_timestamp)
             ? unregister_instance_w_timestamp_untyped_generalI(instance, params.handle,
                                                                params.source_timestamp)
             : unregister_instance_untyped_generalI(instance, params.handle);
}

DDS_ReturnCode_t WriterImpl::write_untyped_generalI(const void* instance,
                                                    const DDS_InstanceHandle_t& handle) {
  return guarded("DDSDataWriter::write", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (instance == nullptr) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    // Writing makes Fast DDS serialize the sample and, for keyed types, compute its key, both
    // through the type plug-in, so the scope has to span the whole call.
    EndpointScope scope(core_.registration->adapter, &core_.key_data);
    return to_retcode(writer_->write(const_cast<void*>(instance), to_fastdds(handle)));
  });
}

DDS_ReturnCode_t WriterImpl::write_w_timestamp_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle, const DDS_Time_t& source_timestamp) {
  return guarded("DDSDataWriter::write_w_timestamp", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (instance == nullptr) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    EndpointScope scope(core_.registration->adapter, &core_.key_data);
    return to_retcode(writer_->write_w_timestamp(const_cast<void*>(instance), to_fastdds(handle),
                                                 to_fastdds(source_timestamp)));
  });
}

DDS_ReturnCode_t WriterImpl::write_w_params_untyped_generalI(const void* instance,
                                                             DDS_WriteParams& params) {
  // Without a given time the plain write is used and Fast DDS supplies the source timestamp; the
  // handle from params is passed on in either case.
  return time_given(params.source_timestamp)
             ? write_w_timestamp_untyped_generalI(instance, params.handle, params.source_timestamp)
             : write_untyped_generalI(instance, params.handle);
}

DDS_ReturnCode_t WriterImpl::dispose_untyped_generalI(const void* instance,
                                                      const DDS_InstanceHandle_t& handle) {
  if (instance == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  return to_retcode(writer_->dispose(const_cast<void*>(instance), to_fastdds(handle)));
}

DDS_ReturnCode_t WriterImpl::dispose_w_timestamp_untyped_generalI(
    const void* instance, const DDS_InstanceHandle_t& handle, const DDS_Time_t& source_timestamp) {
  if (instance == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  return to_retcode(writer_->dispose_w_timestamp(const_cast<void*>(instance), to_fastdds(handle),
                                                 to_fastdds(source_timestamp)));
}

DDS_ReturnCode_t WriterImpl::dispose_w_params_untyped_generalI(const void* instance,
                                                               DDS_WriteParams& params) {
  return time_given(params.source_timestamp) ? dispose_w_timestamp_untyped_generalI(
                                                   instance, params.handle, params.source_timestamp)
                                             : dispose_untyped_generalI(instance, params.handle);
}

DDS_ReturnCode_t WriterImpl::get_key_value_untypedI(void* key_holder,
                                                    const DDS_InstanceHandle_t& handle) {
  // An invalid handle is refused here because the key is rebuilt from the handle itself further
  // down.
  if (key_holder == nullptr || !handle.isValid) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  // Fast DDS knows whether the writer has the instance, but leaves the key
  // holder unfilled for our types; the key comes from the handle.
  DDS_ReturnCode_t rc;
  {
    EndpointScope scope(core_.registration->adapter, &core_.key_data);
    rc = to_retcode(writer_->get_key_value(key_holder, to_fastdds(handle)));
  }
  // The membership answer has to come first. Without it, a well-formed handle for an instance this
  // writer does not hold would also be turned into a key. On failure the Fast DDS code is returned
  // and key_from_handle does not run.
  return rc == DDS_RETCODE_OK ? key_from_handle(core_, key_holder, handle) : rc;
}

// The handle is the plug-in's key hash; Fast DDS's writer tells whether it
// holds that instance (written or registered) by answering get_key_value,
// which gets a scratch sample of ours to fill.
DDS_InstanceHandle_t WriterImpl::lookup_instance_untypedI(const void* key_holder) {
  return guarded("DDSDataWriter::lookup_instance", DDS_HANDLE_NIL, [&]() -> DDS_InstanceHandle_t {
    if (key_holder == nullptr) {
      return DDS_HANDLE_NIL;
    }
    const PRESTypePlugin& plugin = core_.registration->plugin;
    // Opened before getKey, because computing the key, creating the sample and querying the writer
    // can each reach the plug-in.
    EndpointScope scope(core_.registration->adapter, &core_.key_data);
    fdds::InstanceHandle_t handle;
    // Fast DDS's getKey returns false when it yields no key, as for an unkeyed type, and there is
    // then no instance to find. The last argument leaves MD5 hashing unforced.
    if (!core_.registration->adapter->getKey(const_cast<void*>(key_holder), &handle, false)) {
      return DDS_HANDLE_NIL;
    }
    // The caller's key_holder is const and must stay untouched, so get_key_value gets a temporary
    // sample from the plug-in instead.
    void* scratch = plugin.createSampleFnc(core_.key_data.data);
    if (scratch == nullptr) {
      return DDS_HANDLE_NIL;
    }
    const ReturnCode_t rc = writer_->get_key_value(scratch, handle);
    // Released before the result is examined, so found and not found both free the sample. It must
    // go back through the plug-in with the same endpoint data that created it.
    plugin.destroySampleFnc(core_.key_data.data, scratch);
    // A key hash can be computed for any valid key, so a handle alone proves nothing; it is
    // returned only once the writer has confirmed the instance.
    return rc == ReturnCode_t::RETCODE_OK ? to_handle(handle) : DDS_HANDLE_NIL;
  });
}

}  // namespace kiv::dds
