// Subscriber and data reader on Fast DDS.
#include <algorithm>
#include <cstring>
#include <functional>

#include "dds_entities_impl.h"

namespace kiv::dds {

using kiv::fastdds::EndpointScope;

namespace {

// A collection over element pointers that we provide. Fast DDS treats it as
// the caller's own buffer and deserialises into the elements (its copying
// path, which drops a sample that does not decode; its lending path would
// hand the sample out regardless).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class SlotCollection final : public fdds::LoanableCollection {
 public:
  // Aims the collection at a pointer array that stays the property of the Loan. has_ownership_ is
  // set although nothing here frees the array: the flag, with a maximum above zero, is what makes
  // Fast DDS take its copying path. The length starts at 0 and is set by the read itself.
  void use(void** slots, size_type maximum) {
    elements_ = slots;
    maximum_ = maximum;
    length_ = 0;
    has_ownership_ = true;
  }

 protected:
  void resize(size_type) override {}  // never beyond `maximum`
};
#pragma GCC diagnostic pop

// Copies one info record field by field. The state masks and ranks go over unchanged, so the state
// bits of both sides have to mean the same; only times, handles and the valid flag need
// converting.
DDS_SampleInfo to_info(const fdds::SampleInfo& in) {
  DDS_SampleInfo out{};
  out.sample_state = in.sample_state;
  out.view_state = in.view_state;
  out.instance_state = in.instance_state;
  out.source_timestamp = to_time(in.source_timestamp);
  out.instance_handle = to_handle(in.instance_handle);
  out.publication_handle = to_handle(in.publication_handle);
  out.disposed_generation_count = in.disposed_generation_count;
  out.no_writers_generation_count = in.no_writers_generation_count;
  out.sample_rank = in.sample_rank;
  out.generation_rank = in.generation_rank;
  out.absolute_generation_rank = in.absolute_generation_rank;
  out.valid_data = in.valid_data ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  return out;
}

}  // namespace

// What one read or take works with: the element pointers Fast DDS fills and
// the info records. A lending read deserialises into samples of the reader's
// own, which stay with the record while it is lent and after it comes back.
// The slots keep pointing at those samples between loans, so that a take
// prepares only what it has not prepared before.
struct ReaderImpl::Loan {
  // Samples made by the type plugin and owned by this record. They are freed only in
  // delete_samples, so a record that is dropped elsewhere must not hold any.
  std::vector<void*> samples;
  std::vector<void*> slots;       // as many as the info records' maximum
  // Never larger than samples.size(). It falls to 0 when a read uses the caller's buffer, since
  // the slots then point elsewhere while the samples themselves are kept.
  std::size_t lending_slots = 0;  // leading slots that point at `samples`
  // Holds a raw pointer into `slots`, so it has to be set again after every resize of that vector;
  // prepare does so as its last step.
  SlotCollection data;
  fdds::SampleInfoSeq infos;
  // The records a caller's info sequence borrows during a loan. Its size is the number of samples
  // lent, which return_loan_untypedI compares with the count it is given.
  std::vector<DDS_SampleInfo> our_infos;

  // Sets up `limit` slots: the caller's buffer (`buffer` not null) or our
  // samples, made as needed. False when a sample cannot be made.
  bool prepare(DDS_Long limit, char* buffer, DDS_Long element_size, const PRESTypePlugin& plugin,
               PRESTypePluginEndpointData endpoint) {
    // The length left by the previous read is cleared first, so that a reused record starts out
    // empty like a new one.
    infos.length(0);
    // The maximum only grows. After a read with limit 10, one with limit 4 still has room for 10,
    // and both collections then state 10 while the read is told to fill at most 4.
    if (infos.maximum() < limit) {
      infos.length(limit);  // grows the owned info records
      infos.length(0);
    }
    // Fast DDS wants both collections of the same maximum; it fills at most
    // `limit` of them.
    slots.resize(static_cast<std::size_t>(infos.maximum()), nullptr);
    const auto wanted = static_cast<std::size_t>(limit);
    // In the caller's buffer the elements lie one after another, so slot i is i times element_size
    // bytes in: with elements of 24 bytes, slot 2 points 48 bytes past the start.
    if (buffer != nullptr) {
      for (std::size_t i = 0; i < wanted; ++i) {
        slots[i] = buffer + i * static_cast<std::size_t>(element_size);
      }
      // The slots no longer point at our samples, so the next lending read has to set them again
      // from slot 0.
      lending_slots = 0;
    } else {
      // Starts after the slots that are already right. With 3 lending slots and a limit of 5, only
      // slots 3 and 4 are set; after a read into a caller's buffer all 5 are, but samples made
      // earlier are used again.
      for (std::size_t i = lending_slots; i < wanted; ++i) {
        // i starts at or below samples.size() and a sample is added whenever the two meet, so
        // samples[i] below exists in every round.
        if (i == samples.size()) {
          void* sample = plugin.createSampleFnc(endpoint);
          if (sample == nullptr) {
            // The slots before i are set and stay usable. The samples made so far remain in the
            // record, so a later attempt continues from here instead of making them again.
            lending_slots = i;
            return false;
          }
          samples.push_back(sample);
        }
        slots[i] = samples[i];
      }
      // A smaller read must not lower the count: after 5 prepared slots, a read of 2 leaves all 5
      // pointing at their samples.
      lending_slots = std::max(lending_slots, wanted);
    }
    // Last, because the resize above may have moved the array. The maximum given is that of the
    // info records and not `limit`, since the two have to be equal.
    data.use(slots.data(), infos.maximum());
    return true;
  }
};

// Refers to the caller's callable, which must outlive it, instead of
// holding a copy: a std::function would allocate for every read or take.
struct ReaderImpl::Selection {
  // Keeps the callable's address and a captureless lambda that knows its type, which converts to a
  // plain function pointer. The type is thus forgotten without an allocation.
  template <class Run>
  explicit Selection(const Run& run)
      : callable_(&run),
        call_([](const void* callable, fdds::LoanableCollection& data, fdds::SampleInfoSeq& infos,
                 int32_t max) { return (*static_cast<const Run*>(callable))(data, infos, max); }) {}
  // Catches a callable passed as a temporary at compile time; callers name their lambda first and
  // pass the name.
  template <class Run>
  explicit Selection(const Run&&) = delete;  // would dangle

  ReturnCode_t run(fdds::LoanableCollection& data, fdds::SampleInfoSeq& infos, int32_t max) const {
    return call_(callable_, data, infos, max);
  }

 private:
  const void* callable_;
  ReturnCode_t (*call_)(const void*, fdds::LoanableCollection&, fdds::SampleInfoSeq&, int32_t);
};

// ---------------------------------------------------------------------------
// Subscriber

SubscriberImpl::SubscriberImpl(ParticipantImpl* participant, fdds::Subscriber* subscriber)
    : participant_(participant), subscriber_(subscriber) {
  // The record has to hold the QoS from the start: get_qos reports it, and set_qos compares a
  // wanted change with it.
  qos_.put(subscriber->get_qos());
}

SubscriberImpl::~SubscriberImpl() = default;

DDS_ReturnCode_t SubscriberImpl::enable() { return to_retcode(subscriber_->enable()); }

DDS_StatusMask SubscriberImpl::get_status_changes() {
  return static_cast<DDS_StatusMask>(subscriber_->get_status_changes().to_ulong());
}

DDS_InstanceHandle_t SubscriberImpl::get_instance_handle() {
  return to_handle(subscriber_->get_instance_handle());
}

// A subscriber has no lock of its own. It takes the participant's, which its readers take too, so
// locking one of these entities locks for all of them.
DDS_ReturnCode_t SubscriberImpl::lock() { return participant_->lock(); }
DDS_ReturnCode_t SubscriberImpl::unlock() { return participant_->unlock(); }

DDSDataReader* SubscriberImpl::create_datareader(DDSTopicDescription* topic,
                                                 const DDS_DataReaderQos& qos,
                                                 DDSDataReaderListener* listener,
                                                 DDS_StatusMask mask) {
  return guarded("DDSSubscriber::create_datareader", nullptr, [&]() -> DDSDataReader* {
    // The work is in the template shared with other endpoints. It is given the list the new reader
    // belongs in and the default QoS, both of which this file reads and changes under the entity
    // lock.
    return create_endpoint<ReaderImpl>("DDSSubscriber::create_datareader", *this, *participant_,
                                       readers_, default_reader_qos_, topic, qos, listener, mask);
  });
}

// Deletes the reader; its callbacks are over (its guard is closed). It is
// no longer listed; no lock is held.
void SubscriberImpl::destroy(ReaderImpl* reader) {
  // The read conditions go first, since Fast DDS refuses to delete a reader that still has some.
  reader->delete_contained_entities();
  // Copied while the Fast DDS reader still exists; the discovery book is told to forget this
  // handle after the reader is gone.
  const fdds::InstanceHandle_t handle = reader->fastdds()->get_instance_handle();
  {
    // Held for the deletion alone, so the steps after it run without this lock.
    std::lock_guard<std::mutex> changes(participant_->endpoint_changes());
    subscriber_->delete_datareader(reader->fastdds());
  }
  participant_->discovery().forget(handle);
  // The samples are destroyed through the plugin and the endpoint data in key_data, so this has to
  // come before the endpoint is released. No read can be running by now.
  reader->delete_samples();
  release_endpoint(reader);
}

void SubscriberImpl::return_all_loans() {
  // Walks readers_ without taking a lock, so the caller has to make sure that the list does not
  // change meanwhile.
  for (ReaderImpl* reader : readers_) {
    reader->return_all_loans();
  }
}

DDS_ReturnCode_t SubscriberImpl::delete_datareader(DDSDataReader* reader) {
  static const char* const context = "DDSSubscriber::delete_datareader";
  return guarded(context, DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (reader == nullptr) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    // Not from one of the reader's own callbacks, which could not end first.
    if (CallbackGuard::inside_callback_of(reader) || refused_in_callback(context) ||
        refused_under_lock(context, *participant_)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    ReaderImpl* impl = nullptr;
    {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      auto it = std::find_if(readers_.begin(), readers_.end(), [&](ReaderImpl* r) {
        // An application may hold the reader as its typed wrapper or as the plain implementation,
        // so either pointer finds it. The pointers are only compared, so one that belongs to
        // another subscriber is refused without being read.
        return r->typed == reader || static_cast<DDSDataReader*>(r) == reader;
      });
      // has_loans takes the reader's loans_mutex_ while the entity lock is held. Code that holds
      // loans_mutex_ must therefore never ask for the entity lock.
      if (it == readers_.end() || (*it)->has_loans()) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
      }
      impl = *it;
      // Taken off the list before its guard is closed, so that no other thread can find the reader
      // or delete it a second time once the entity lock is released.
      readers_.erase(it);
    }
    // A callback of the reader that waits for the caller's lock() could
    // not end first.
    if (!impl->relay->guard.close()) {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      readers_.push_back(impl);
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    destroy(impl);
    return DDS_RETCODE_OK;
  });
}

DDSDataReader* SubscriberImpl::lookup_datareader(const char* topic_name) {
  if (topic_name == nullptr) {
    return nullptr;
  }
  // If several readers have the same topic, the first in the list is returned. A reader put back
  // after a refused deletion has moved to the end, so which one comes first can change.
  std::lock_guard<std::mutex> lock(participant_->entity_lock());
  for (ReaderImpl* reader : readers_) {
    if (std::strcmp(reader->core().topic->get_name(), topic_name) == 0) {
      return reader->typed;
    }
  }
  return nullptr;
}

// To be called under the entity lock, which keeps the answer true until the readers are unlisted.
// A single reader with a loan, or one whose callback this thread is in, refuses for all of them.
bool SubscriberImpl::deletable() const {
  return creating == 0 && std::none_of(readers_.begin(), readers_.end(), [](ReaderImpl* reader) {
           return reader->has_loans() || reader->relay->guard.entered_here();
         });
}

// Empties the list in one step and hands the readers to the caller, who must either destroy them
// or give them back to relist_readers. Needs the entity lock.
std::vector<ReaderImpl*> SubscriberImpl::unlist_readers() {
  std::vector<ReaderImpl*> readers;
  readers.swap(readers_);
  return readers;
}

// Appends to what is there instead of replacing it, since other readers may have been listed while
// the lock was released. Needs the entity lock.
void SubscriberImpl::relist_readers(const std::vector<ReaderImpl*>& readers) {
  readers_.insert(readers_.end(), readers.begin(), readers.end());
}

// All readers go, or none: what would refuse is checked before any goes.
DDS_ReturnCode_t SubscriberImpl::delete_contained_entities() {
  static const char* const context = "DDSSubscriber::delete_contained_entities";
  return guarded(context, DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (refused_in_callback(context) || refused_under_lock(context, *participant_)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::vector<ReaderImpl*> doomed;
    {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      if (!deletable()) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
      }
      // The check and the unlisting share one hold of the lock; released between them, it would
      // let a new reader or a new deletion slip in.
      doomed = unlist_readers();
    }
    // Runs without the entity lock, as in delete_datareader. When one guard cannot be closed, the
    // whole set is listed again and no reader is destroyed.
    if (!close_all(doomed)) {
      std::lock_guard<std::mutex> lock(participant_->entity_lock());
      relist_readers(doomed);
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    for (ReaderImpl* reader : doomed) {
      destroy(reader);
    }
    return DDS_RETCODE_OK;
  });
}

DDS_ReturnCode_t SubscriberImpl::get_default_datareader_qos(DDS_DataReaderQos& qos) {
  std::lock_guard<std::mutex> lock(participant_->entity_lock());
  qos = default_reader_qos_;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t SubscriberImpl::set_listener(DDSSubscriberListener* listener,
                                              DDS_StatusMask mask) {
  listeners.set(listener, mask);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t SubscriberImpl::set_default_datareader_qos(const DDS_DataReaderQos& qos) {
  // The default constant is recognised by its address, not by its contents: passing that object
  // itself restores the standard defaults, while an equal copy is treated as an ordinary value.
  const DDS_DataReaderQos used = &qos == &DDS_DATAREADER_QOS_DEFAULT ? DDS_DataReaderQos{} : qos;
  // The converted value is thrown away. The conversion is done for its checks, so that invalid
  // defaults are refused here and not at a later create_datareader.
  fdds::DataReaderQos check;
  const DDS_ReturnCode_t rc =
      qos_to_fastdds("DDSSubscriber::set_default_datareader_qos", used, check);
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  std::lock_guard<std::mutex> lock(participant_->entity_lock());
  default_reader_qos_ = used;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t SubscriberImpl::set_qos(const DDS_SubscriberQos& qos) {
  return guarded("DDSSubscriber::set_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (!qos_may_change_here("DDSSubscriber::set_qos", *participant_)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // Inside a callback from Fast DDS may_wait is false, so the change is refused instead of
    // waiting when another thread is changing a QoS of this participant.
    return set_entity_qos("DDSSubscriber::set_qos", *subscriber_, qos, qos_,
                          participant_->qos_changes(), !CallbackGuard::inside_fastdds_callback());
  });
}

DDS_ReturnCode_t SubscriberImpl::get_qos(DDS_SubscriberQos& qos) {
  return guarded("DDSSubscriber::get_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    // Answered from our own copy, which set_entity_qos refreshes after each successful change, so
    // no lock of Fast DDS is needed.
    qos_from_fastdds(qos_.get(), qos);
    return DDS_RETCODE_OK;
  });
}

// ---------------------------------------------------------------------------
// Data reader

ReaderImpl::ReaderImpl(SubscriberImpl* subscriber, TopicImpl* topic, fdds::DataReader* reader,
                       PRESTypePluginEndpointData endpoint_data, const DDS_DataReaderQos& qos)
    : subscriber_(subscriber),
      reader_(reader),
      lending_room_(qos.resource_limits.max_samples > 0 ? qos.resource_limits.max_samples
                                                        : kLendingCeiling) {
  core_.participant = static_cast<ParticipantImpl*>(subscriber->get_participant());
  core_.topic = topic;
  core_.registration = topic->registration();
  // The endpoint data every plugin call of this reader needs, for making, copying and destroying
  // samples alike.
  core_.key_data.data = endpoint_data;
  qos_.put(reader->get_qos());
}

ReaderImpl::~ReaderImpl() = default;

bool ReaderImpl::has_loans() {
  std::lock_guard<std::mutex> lock(loans_mutex_);
  return !lent_.empty();
}

// Ends each loan from our side alone: the records become spare with their samples alive, and the
// sequences of the callers are not touched. A later return of such a loan is refused, because the
// record is no longer in lent_.
void ReaderImpl::return_all_loans() {
  std::lock_guard<std::mutex> lock(loans_mutex_);
  for (auto& loan : lent_) {
    spare_loans_.push_back(std::move(loan));
  }
  lent_.clear();
}

void ReaderImpl::delete_samples() {
  // Before the lock below, since return_all_loans takes the same mutex, which is not recursive.
  // Afterwards the spare list holds the lent records too, and one loop reaches all samples.
  return_all_loans();
  std::lock_guard<std::mutex> lock(loans_mutex_);
  for (auto& loan : spare_loans_) {
    for (void* sample : loan->samples) {
      core_.registration->plugin.destroySampleFnc(core_.key_data.data, sample);
    }
  }
  spare_loans_.clear();
}

// The record that came back last is used first, so its prepared samples serve the next read. A new
// one is made only when all are in use, so their number follows the most reads and loans held at
// one time.
std::unique_ptr<ReaderImpl::Loan> ReaderImpl::acquire_loan() {
  {
    std::lock_guard<std::mutex> lock(loans_mutex_);
    if (!spare_loans_.empty()) {
      std::unique_ptr<Loan> loan = std::move(spare_loans_.back());
      spare_loans_.pop_back();
      return loan;
    }
  }
  return std::make_unique<Loan>();
}

// Every way out of a read that does not lend ends here. The record keeps its samples and its room,
// which spares the next read the allocations.
void ReaderImpl::recycle(std::unique_ptr<Loan> loan) {
  std::lock_guard<std::mutex> lock(loans_mutex_);
  spare_loans_.push_back(std::move(loan));
}

DDS_ReturnCode_t ReaderImpl::enable() { return to_retcode(reader_->enable()); }

// New data as Fast DDS reports it; the counted statuses changed while a
// total differs from the one last reported.
DDS_StatusMask ReaderImpl::get_status_changes() {
  // Only the data bits are taken from Fast DDS. The bits for the counted statuses are worked out
  // below against seen_, which is what this reader last reported.
  DDS_StatusMask mask = static_cast<DDS_StatusMask>(reader_->get_status_changes().to_ulong()) &
                        (DDS_DATA_AVAILABLE_STATUS | DDS_DATA_ON_READERS_STATUS);
  const fdds::SampleRejectedStatus rejected = relay->handed(&ReaderRelay::Handed::rejected);
  const fdds::LivelinessChangedStatus liveliness = relay->handed(&ReaderRelay::Handed::liveliness);
  const fdds::RequestedDeadlineMissedStatus deadline =
      relay->handed(&ReaderRelay::Handed::deadline_missed);
  const fdds::RequestedIncompatibleQosStatus incompatible =
      relay->handed(&ReaderRelay::Handed::incompatible_qos);
  const fdds::SampleLostStatus lost = relay->handed(&ReaderRelay::Handed::lost);
  const fdds::SubscriptionMatchedStatus matched = relay->handed(&ReaderRelay::Handed::matched);
  // Taken after the relay has been asked, so the two locks are not nested. seen_ is only read
  // here: asking for the changes does not use them up, only a count call does.
  std::lock_guard<std::mutex> lock(status_mutex_);
  // Must be the same sum as in the count for lost samples. With a highest Fast DDS total of 5 and
  // 2 undecodable samples it is 7; if 4 was reported last, the bit is set.
  const auto lost_total =
      std::max(seen_.fastdds_lost, static_cast<DDS_Long>(lost.total_count)) +
      static_cast<DDS_Long>(core_.key_data.undecodable.load(std::memory_order_relaxed));
  if (static_cast<DDS_Long>(rejected.total_count) != seen_.sample_rejected) {
    mask |= DDS_SAMPLE_REJECTED_STATUS;
  }
  // Both counts are compared, since a writer that loses its liveliness moves from one to the
  // other. Inequality is the test because either may also fall.
  if (liveliness.alive_count != seen_.alive || liveliness.not_alive_count != seen_.not_alive) {
    mask |= DDS_LIVELINESS_CHANGED_STATUS;
  }
  if (static_cast<DDS_Long>(deadline.total_count) != seen_.deadline_missed) {
    mask |= DDS_REQUESTED_DEADLINE_MISSED_STATUS;
  }
  if (static_cast<DDS_Long>(incompatible.total_count) != seen_.incompatible_qos) {
    mask |= DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS;
  }
  if (lost_total != seen_.sample_lost) {
    mask |= DDS_SAMPLE_LOST_STATUS;
  }
  // A writer that goes away lowers the current count and leaves the total alone, so the total by
  // itself would miss it.
  if (matched.total_count != seen_.matched_total ||
      matched.current_count != seen_.matched_current) {
    mask |= DDS_SUBSCRIPTION_MATCHED_STATUS;
  }
  return mask;
}

DDS_InstanceHandle_t ReaderImpl::get_instance_handle() {
  return to_handle(reader_->get_instance_handle());
}

DDS_ReturnCode_t ReaderImpl::lock() { return core_.participant->lock(); }
DDS_ReturnCode_t ReaderImpl::unlock() { return core_.participant->unlock(); }

DDSReadCondition* ReaderImpl::create_readcondition(DDS_SampleStateMask sample_states,
                                                   DDS_ViewStateMask view_states,
                                                   DDS_InstanceStateMask instance_states) {
  return guarded("DDSDataReader::create_readcondition", nullptr, [&]() -> DDSReadCondition* {
    std::lock_guard<std::mutex> lock(conditions_mutex_);
    Condition condition;
    condition.fast = reader_->create_readcondition(sample_states, view_states, instance_states);
    if (condition.fast == nullptr) {
      return nullptr;
    }
    // The condition is tied to the typed reader when there is one, so the application gets back
    // the reader it knows.
    condition.ours = std::make_unique<DDSReadCondition>(
        typed != nullptr ? typed : this, sample_states, view_states, instance_states);
    conditions_.push_back(std::move(condition));
    // The object belongs to conditions_ through a unique_ptr, so its address stays the same when
    // the vector grows. It is valid until delete_readcondition or delete_contained_entities.
    return conditions_.back().ours.get();
  });
}

// Compares addresses only, so a condition this reader does not have gives FALSE. The lock is held
// while Fast DDS is asked, which keeps the condition from being deleted in between.
DDS_Boolean ReaderImpl::condition_trigger(const DDSReadCondition* condition) {
  std::lock_guard<std::mutex> lock(conditions_mutex_);
  for (const Condition& c : conditions_) {
    if (c.ours.get() == condition) {
      return c.fast->get_trigger_value() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
  }
  return DDS_BOOLEAN_FALSE;
}

DDSQueryCondition* ReaderImpl::create_querycondition(DDS_SampleStateMask, DDS_ViewStateMask,
                                                     DDS_InstanceStateMask, const char*,
                                                     const char* const*) {
  // Query conditions are not offered: the answer is null whatever the arguments, and nothing is
  // logged.
  return nullptr;
}

DDSIndexCondition* ReaderImpl::create_indexcondition(DDS_SampleStateMask, DDS_ViewStateMask,
                                                     DDS_InstanceStateMask, const char*, void*) {
  return nullptr;
}

void* ReaderImpl::create_index(void*) { return nullptr; }
void* ReaderImpl::create_index_with_generator(void*) { return nullptr; }
DDS_ReturnCode_t ReaderImpl::delete_index(void*) { return DDS_RETCODE_UNSUPPORTED; }

// Null is BAD_PARAMETER, and a condition of another reader is PRECONDITION_NOT_MET. The lock ends
// with the check, so the application must not delete a condition while a read with it is under
// way.
DDS_ReturnCode_t ReaderImpl::check_condition(DDSReadCondition* condition) {
  if (condition == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(conditions_mutex_);
  for (const Condition& c : conditions_) {
    if (c.ours.get() == condition) {
      return DDS_RETCODE_OK;
    }
  }
  return DDS_RETCODE_PRECONDITION_NOT_MET;
}

DDS_ReturnCode_t ReaderImpl::delete_readcondition(DDSReadCondition* condition) {
  if (condition == nullptr) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(conditions_mutex_);
  auto it = std::find_if(conditions_.begin(), conditions_.end(),
                         [&](const Condition& c) { return c.ours.get() == condition; });
  if (it == conditions_.end()) {
    return DDS_RETCODE_PRECONDITION_NOT_MET;
  }
  // The Fast DDS condition goes first, while our entry still holds its pointer. Erasing the entry
  // then destroys our object, and the caller's pointer is no longer valid.
  reader_->delete_readcondition(it->fast);
  conditions_.erase(it);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ReaderImpl::delete_contained_entities() {
  // Removes the conditions only; loans and samples stay as they are. With no conditions it does
  // nothing and returns OK, so calling it again does no harm.
  std::lock_guard<std::mutex> lock(conditions_mutex_);
  for (const Condition& c : conditions_) {
    reader_->delete_readcondition(c.fast);
  }
  conditions_.clear();
  return DDS_RETCODE_OK;
}

// A volatile reader asks for no historical data, so it has it all at once.
// Fast DDS does not tell when a durable reader has caught up with its
// writers' histories.
DDS_ReturnCode_t ReaderImpl::wait_for_historical_data(const DDS_Duration_t&) {
  // The duration is not used: the answer comes at once in both cases, from the QoS copy.
  if (qos_.get().durability().kind == fdds::VOLATILE_DURABILITY_QOS) {
    return DDS_RETCODE_OK;
  }
  log_error("DDSDataReader::wait_for_historical_data",
            "Fast DDS does not tell when a durable reader has received its writers' history");
  return DDS_RETCODE_UNSUPPORTED;
}

// The matched endpoints come from the participant's discovery book.

DDS_ReturnCode_t ReaderImpl::get_matched_publications(DDS_InstanceHandleSeq& handles) {
  return guarded("DDSDataReader::get_matched_publications", DDS_RETCODE_ERROR,
                 [&]() -> DDS_ReturnCode_t {
                   const std::vector<fdds::InstanceHandle_t> matched =
                       core_.participant->discovery().matches(reader_->get_instance_handle());
                   // The discovery book returns a plain list and no return code, so to_handles is
                   // given a fixed OK.
                   return to_handles(ReturnCode_t::RETCODE_OK, matched, handles);
                 });
}

DDS_ReturnCode_t ReaderImpl::get_matched_publication_data(DDS_PublicationBuiltinTopicData& data,
                                                          const DDS_InstanceHandle_t& handle) {
  return guarded("DDSDataReader::get_matched_publication_data", DDS_RETCODE_ERROR,
                 [&]() -> DDS_ReturnCode_t {
                   return discovered("DDSDataReader::get_matched_publication_data",
                                     core_.participant->discovery().publication_data(
                                         reader_->get_instance_handle(), to_fastdds(handle), data));
                 });
}

DDS_ReturnCode_t ReaderImpl::get_matched_publication_participant_data(
    DDS_ParticipantBuiltinTopicData& data, const DDS_InstanceHandle_t& handle) {
  return guarded("DDSDataReader::get_matched_publication_participant_data", DDS_RETCODE_ERROR,
                 [&]() -> DDS_ReturnCode_t {
                   return discovered("DDSDataReader::get_matched_publication_participant_data",
                                     core_.participant->discovery().participant_data(
                                         reader_->get_instance_handle(), to_fastdds(handle), data));
                 });
}

// Each count overload reports the total and its change since the previous report, then remembers
// the total. A total of 7 after 4 gives a change of 3, and asking again at once gives 0. Both
// steps share one lock, so two callers never get the same change twice.
void ReaderImpl::count(const fdds::SampleRejectedStatus& s, DDS_SampleRejectedStatus& out) {
  const auto total = static_cast<DDS_Long>(s.total_count);
  std::lock_guard<std::mutex> lock(status_mutex_);
  out = {total, total - seen_.sample_rejected,
         static_cast<DDS_SampleRejectedStatusKind>(s.last_reason),
         to_handle(s.last_instance_handle)};
  seen_.sample_rejected = total;
}

void ReaderImpl::count(const fdds::LivelinessChangedStatus& s, DDS_LivelinessChangedStatus& out) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // The changes can be negative. If 3 writers were alive and one of them stops, the counts 2 and 1
  // against the seen 3 and 0 give changes of -1 and +1.
  out = {s.alive_count, s.not_alive_count, s.alive_count - seen_.alive,
         s.not_alive_count - seen_.not_alive, to_handle(s.last_publication_handle)};
  seen_.alive = s.alive_count;
  seen_.not_alive = s.not_alive_count;
}

void ReaderImpl::count(const fdds::RequestedDeadlineMissedStatus& s,
                       DDS_RequestedDeadlineMissedStatus& out) {
  const auto total = static_cast<DDS_Long>(s.total_count);
  std::lock_guard<std::mutex> lock(status_mutex_);
  out = {total, total - seen_.deadline_missed, to_handle(s.last_instance_handle)};
  seen_.deadline_missed = total;
}

void ReaderImpl::count(const fdds::RequestedIncompatibleQosStatus& s,
                       DDS_RequestedIncompatibleQosStatus& out) {
  const auto total = static_cast<DDS_Long>(s.total_count);
  std::lock_guard<std::mutex> lock(status_mutex_);
  out = {total, total - seen_.incompatible_qos, static_cast<DDS_QosPolicyId_t>(s.last_policy_id)};
  seen_.incompatible_qos = total;
}

// Samples that arrived but did not decode count as lost, beside those that
// Fast DDS reports (its highest total: a read reports without asking it).
void ReaderImpl::count(const fdds::SampleLostStatus& s, DDS_SampleLostStatus& out) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // The highest total is kept because a status with a lower one may come in. After a total of 5
  // with 2 undecodable samples, 7 was reported; a status of 0 with 3 undecodable gives 5 + 3 = 8,
  // a change of 1 and not a fall.
  seen_.fastdds_lost = std::max(seen_.fastdds_lost, static_cast<DDS_Long>(s.total_count));
  const auto total =
      seen_.fastdds_lost +
      static_cast<DDS_Long>(core_.key_data.undecodable.load(std::memory_order_relaxed));
  out = {total, total - seen_.sample_lost};
  seen_.sample_lost = total;
}

void ReaderImpl::count(const fdds::SubscriptionMatchedStatus& s,
                       DDS_SubscriptionMatchedStatus& out) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // The total never falls, but the current count does when a writer leaves, so its change may be
  // negative.
  out = {s.total_count, s.total_count - seen_.matched_total, s.current_count,
         s.current_count - seen_.matched_current, to_handle(s.last_publication_handle)};
  seen_.matched_total = s.total_count;
  seen_.matched_current = s.current_count;
}

// The status getters report what Fast DDS last handed the relay (it calls
// the relay at every change), without Fast DDS's locks: a callback of the
// reader may hold those while it waits for the caller. They count the
// changes since the last report themselves.

DDS_ReturnCode_t ReaderImpl::get_sample_rejected_status(DDS_SampleRejectedStatus& status) {
  // The relay returns a copy of the status and count works on that, which is the path of all six
  // getters. Calling one also resets the change that the next caller sees.
  count(relay->handed(&ReaderRelay::Handed::rejected), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ReaderImpl::get_liveliness_changed_status(DDS_LivelinessChangedStatus& status) {
  count(relay->handed(&ReaderRelay::Handed::liveliness), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ReaderImpl::get_requested_deadline_missed_status(
    DDS_RequestedDeadlineMissedStatus& status) {
  count(relay->handed(&ReaderRelay::Handed::deadline_missed), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ReaderImpl::get_requested_incompatible_qos_status(
    DDS_RequestedIncompatibleQosStatus& status) {
  count(relay->handed(&ReaderRelay::Handed::incompatible_qos), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ReaderImpl::get_sample_lost_status(DDS_SampleLostStatus& status) {
  count(relay->handed(&ReaderRelay::Handed::lost), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ReaderImpl::get_subscription_matched_status(
    DDS_SubscriptionMatchedStatus& status) {
  count(relay->handed(&ReaderRelay::Handed::matched), status);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t ReaderImpl::set_qos(const DDS_DataReaderQos& qos) {
  return guarded("DDSDataReader::set_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (!qos_may_change_here("DDSDataReader::set_qos", *core_.participant)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return set_entity_qos("DDSDataReader::set_qos", *reader_, qos, qos_,
                          core_.participant->qos_changes(),
                          !CallbackGuard::inside_fastdds_callback());
  });
}

DDS_ReturnCode_t ReaderImpl::get_qos(DDS_DataReaderQos& qos) {
  return guarded("DDSDataReader::get_qos", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    qos_from_fastdds(qos_.get(), qos);
    return DDS_RETCODE_OK;
  });
}

DDS_ReturnCode_t ReaderImpl::set_listener(DDSDataReaderListener* listener, DDS_StatusMask mask) {
  relay->guard.set(listener, mask);
  return DDS_RETCODE_OK;
}

DDS_Boolean ReaderImpl::is_topic_type_nameI(const char* type_name) {
  // Null is tested first, so the comparison with the registered name runs on a real string only.
  return type_name != nullptr && core_.registration->name == type_name ? DDS_BOOLEAN_TRUE
                                                                       : DDS_BOOLEAN_FALSE;
}

// Samples that did not decode are found while reading; their loss is
// reported from here, once for each new count.
void ReaderImpl::notice_undecodable() {
  const std::uint32_t undecodable = core_.key_data.undecodable.load(std::memory_order_relaxed);
  std::uint32_t notified = notified_undecodable_.load(std::memory_order_relaxed);
  // Several threads may read at once and see the same new count. With 3 undecodable and 1
  // notified, the exchange succeeds for one thread, which reports the loss; the other finds the
  // value changed and stays silent.
  if (undecodable != notified &&
      notified_undecodable_.compare_exchange_strong(notified, undecodable)) {
    relay->samples_lost();
  }
}

// Fast DDS hands out every disposing sample without its value; the value of
// a write-dispose comes from what the participant's transports kept for
// that writer's sample, whatever state its instance is in by now.
bool ReaderImpl::restore_disposed_value(const fdds::SampleInfo& info, void* sample) {
  // The participant may keep no disposed values at all; the sample then stays without its value,
  // as Fast DDS delivered it.
  ParticipantDisposes* disposes = core_.participant->disposes();
  if (disposes == nullptr) {
    return false;
  }
  const eprosima::fastrtps::rtps::GUID_t& guid = info.sample_identity.writer_guid();
  // The key to the kept value is the writer's full identity: 12 bytes of participant prefix
  // followed by 4 bytes of entity id, together with the sequence number.
  std::uint8_t writer[16];
  std::memcpy(writer, guid.guidPrefix.value, 12);
  std::memcpy(writer + 12, guid.entityId.value, 4);
  const eprosima::fastrtps::rtps::SequenceNumber_t& number = info.sample_identity.sequence_number();
  // The number comes in two halves of 32 bits, joined by shifting the high one up: high 1 and low
  // 5 make 4294967301.
  const std::int64_t sequence = static_cast<std::int64_t>(number.high) * 4294967296LL + number.low;
  std::vector<std::uint8_t> bytes;
  if (!disposes->value(writer, sequence, bytes)) {
    return false;
  }
  // The bytes are copied into a payload of their own, which frees them when it goes out of scope.
  // Its length has to be set by hand, because the constructor only reserves the room.
  eprosima::fastrtps::rtps::SerializedPayload_t payload(static_cast<std::uint32_t>(bytes.size()));
  std::memcpy(payload.data, bytes.data(), bytes.size());
  payload.length = static_cast<std::uint32_t>(bytes.size());
  // Ties the adapter to this reader's key_data while it decodes, as around the reads. A false
  // result means the value did not decode, and callers then leave valid_data false.
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  return core_.registration->adapter->deserialize(&payload, sample);
}

// The shared step of every sequence-filling read and take. Nothing is taken
// unless the caller's sequences can receive all of it.
DDS_ReturnCode_t ReaderImpl::select(DDS_Boolean* is_loan, void*** sample_pointers,
                                    DDS_Long* sample_count, DDS_SampleInfoSeq& info_seq,
                                    DDS_Long data_maximum, DDS_Boolean data_owned,
                                    void* contiguous_buffer, DDS_Long element_size,
                                    DDS_Long max_samples, const Selection& selection) {
  return guarded("DDSDataReader::read_or_take", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    // A limit of 0, or below the unlimited value of -1, is refused. The element size has to be
    // positive because slot addresses are computed from it.
    if (is_loan == nullptr || sample_pointers == nullptr || sample_count == nullptr ||
        element_size <= 0 || max_samples == 0 || max_samples < DDS_LENGTH_UNLIMITED ||
        data_maximum < 0) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    *sample_count = 0;
    if (refused_read_under_lock("DDSDataReader::read_or_take", *core_.participant)) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // A sequence on loan (from us or anyone) receives nothing.
    if (!data_owned || !info_seq.has_ownership()) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (data_maximum > 0 && contiguous_buffer == nullptr) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    // The data sequence's maximum decides the mode: 0 asks for a loan of our samples, anything
    // else means that the samples are written into the caller's buffer.
    const bool lend = data_maximum == 0;
    DDS_Long limit = max_samples;
    if (lend) {
      // Both sequences have to be in the same mode, so an info sequence with room of its own does
      // not go with a loan.
      if (info_seq.maximum() != 0) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
      }
      // With a lending room of 100, an unlimited read and one for 500 both become 100, while one
      // for 10 stays 10.
      if (limit == DDS_LENGTH_UNLIMITED || limit > lending_room_) {
        limit = lending_room_;
      }
    } else {
      if (limit == DDS_LENGTH_UNLIMITED || limit > data_maximum) {
        limit = data_maximum;
      }
      // Grown before the read: once samples have been taken they are gone from the reader, so a
      // failure to store their infos has to show up earlier.
      if (info_seq.maximum() < limit && !info_seq.maximum(limit)) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
      }
    }

    std::unique_ptr<Loan> loan = acquire_loan();
    if (!loan->prepare(limit, lend ? nullptr : static_cast<char*>(contiguous_buffer), element_size,
                       core_.registration->plugin, core_.key_data.data)) {
      recycle(std::move(loan));
      return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    ReturnCode_t rc;
    {
      // Decoding happens inside this call, so the scope covers it and ends before the loss is
      // reported below.
      EndpointScope scope(core_.registration->adapter, &core_.key_data);
      rc = selection.run(loan->data, loan->infos, limit);
    }
    notice_undecodable();
    // No matching data comes this way too. The sample count was set to 0 above, nothing is lent,
    // and the record goes back to the spares.
    if (rc != ReturnCode_t::RETCODE_OK) {
      recycle(std::move(loan));
      return to_retcode(rc);
    }
    const DDS_Long count = static_cast<DDS_Long>(loan->data.length());
    for (DDS_Long i = 0; i < count; ++i) {
      // Done before the infos are converted, so that a restored sample reaches the caller with
      // valid_data TRUE. A sample that cannot be restored is still delivered, as a state change
      // without a value.
      if (!loan->infos[i].valid_data && restore_disposed_value(loan->infos[i], loan->slots[i])) {
        loan->infos[i].valid_data = true;
      }
    }
    if (lend) {
      // Sized before its address is given away, and to exactly `count`, which is what the return
      // of the loan is checked against. A reused record may shrink here.
      loan->our_infos.resize(static_cast<std::size_t>(count));
      for (DDS_Long i = 0; i < count; ++i) {
        loan->our_infos[static_cast<std::size_t>(i)] = to_info(loan->infos[i]);
      }
      info_seq.loan_contiguous(loan->our_infos.data(), count, count);
      *is_loan = DDS_BOOLEAN_TRUE;
      *sample_pointers = loan->slots.data();
      *sample_count = count;
      // Moving the record moves only its pointer. The arrays of slots and infos stay where they
      // are, so the addresses handed to the caller hold until the loan is returned.
      std::lock_guard<std::mutex> lock(loans_mutex_);
      lent_.push_back(std::move(loan));
      return DDS_RETCODE_OK;
    }
    for (DDS_Long i = 0; i < count; ++i) {
      info_seq[i] = to_info(loan->infos[i]);
    }
    info_seq.length(count);
    // Can go back at once, because the samples are already in the caller's buffer and the infos
    // are copied. Its slots still point into that buffer, but lending_slots is 0, so a lending
    // read sets them anew first.
    recycle(std::move(loan));
    *is_loan = DDS_BOOLEAN_FALSE;
    *sample_count = count;
    return DDS_RETCODE_OK;
  });
}

DDS_ReturnCode_t ReaderImpl::read_or_take_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long /*data_length*/, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  // Runs inside select, after all checks. It has a name because Selection refers to it, and it
  // lives until select has returned.
  const auto run = [&](fdds::LoanableCollection& data, fdds::SampleInfoSeq& infos, int32_t max) {
    return take ? reader_->take(data, infos, max, sample_states, view_states, instance_states)
                : reader_->read(data, infos, max, sample_states, view_states, instance_states);
  };
  return select(is_loan, sample_pointers, sample_count, info_seq, data_maximum, data_owned,
                contiguous_buffer, element_size, max_samples, Selection(run));
}

DDS_ReturnCode_t ReaderImpl::read_or_take_w_condition_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    DDSReadCondition* condition, DDS_Boolean take) {
  // Has to come before the condition's masks are read below, since it also refuses null.
  const DDS_ReturnCode_t checked = check_condition(condition);
  if (checked != DDS_RETCODE_OK) {
    return checked;
  }
  return read_or_take_untypedI(
      is_loan, sample_pointers, sample_count, info_seq, data_length, data_maximum, data_owned,
      contiguous_buffer, element_size, max_samples, condition->get_sample_state_mask(),
      condition->get_view_state_mask(), condition->get_instance_state_mask(), take);
}

DDS_ReturnCode_t ReaderImpl::read_or_take_instance_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long /*data_length*/, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  // Naming an instance needs a valid handle; the nil handle names none.
  if (!handle.isValid) {
    return DDS_RETCODE_BAD_PARAMETER;
  }
  const fdds::InstanceHandle_t instance = to_fastdds(handle);
  const auto run = [&](fdds::LoanableCollection& data, fdds::SampleInfoSeq& infos, int32_t max) {
    return take ? reader_->take_instance(data, infos, max, instance, sample_states, view_states,
                                         instance_states)
                : reader_->read_instance(data, infos, max, instance, sample_states, view_states,
                                         instance_states);
  };
  return select(is_loan, sample_pointers, sample_count, info_seq, data_maximum, data_owned,
                contiguous_buffer, element_size, max_samples, Selection(run));
}

DDS_ReturnCode_t ReaderImpl::read_or_take_instance_w_condition_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& handle, DDSReadCondition* condition, DDS_Boolean take) {
  const DDS_ReturnCode_t checked = check_condition(condition);
  if (checked != DDS_RETCODE_OK) {
    return checked;
  }
  return read_or_take_instance_untypedI(
      is_loan, sample_pointers, sample_count, info_seq, data_length, data_maximum, data_owned,
      contiguous_buffer, element_size, max_samples, handle, condition->get_sample_state_mask(),
      condition->get_view_state_mask(), condition->get_instance_state_mask(), take);
}

DDS_ReturnCode_t ReaderImpl::read_or_take_next_instance_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long /*data_length*/, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
  // Unlike the read of one instance, this does not test isValid: by the DDS standard a nil handle
  // here means to start with the first instance.
  const fdds::InstanceHandle_t previous = to_fastdds(previous_handle);
  const auto run = [&](fdds::LoanableCollection& data, fdds::SampleInfoSeq& infos, int32_t max) {
    return take ? reader_->take_next_instance(data, infos, max, previous, sample_states,
                                              view_states, instance_states)
                : reader_->read_next_instance(data, infos, max, previous, sample_states,
                                              view_states, instance_states);
  };
  return select(is_loan, sample_pointers, sample_count, info_seq, data_maximum, data_owned,
                contiguous_buffer, element_size, max_samples, Selection(run));
}

DDS_ReturnCode_t ReaderImpl::read_or_take_next_instance_w_condition_untypedI(
    DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
    DDS_SampleInfoSeq& info_seq, DDS_Long data_length, DDS_Long data_maximum,
    DDS_Boolean data_owned, void* contiguous_buffer, DDS_Long element_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t& previous_handle, DDSReadCondition* condition, DDS_Boolean take) {
  // Only the condition's ownership is checked here. The next-instance read it hands over to makes
  // the other checks.
  const DDS_ReturnCode_t checked = check_condition(condition);
  if (checked != DDS_RETCODE_OK) {
    return checked;
  }
  return read_or_take_next_instance_untypedI(
      is_loan, sample_pointers, sample_count, info_seq, data_length, data_maximum, data_owned,
      contiguous_buffer, element_size, max_samples, previous_handle,
      condition->get_sample_state_mask(), condition->get_view_state_mask(),
      condition->get_instance_state_mask(), take);
}

DDS_ReturnCode_t ReaderImpl::read_or_take_next_sample_untypedI(void* sample, DDS_SampleInfo& info,
                                                               DDS_Boolean take) {
  return guarded("DDSDataReader::read_or_take_next_sample", DDS_RETCODE_ERROR,
                 [&]() -> DDS_ReturnCode_t {
                   if (sample == nullptr) {
                     return DDS_RETCODE_BAD_PARAMETER;
                   }
                   if (refused_read_under_lock("DDSDataReader::read_or_take_next_sample",
                                               *core_.participant)) {
                     return DDS_RETCODE_PRECONDITION_NOT_MET;
                   }
                   // A single sample goes straight into the caller's memory, so no Loan is
                   // involved. The caller's info is written only when a sample was read, and
                   // otherwise keeps what it held.
                   fdds::SampleInfo fast_info;
                   ReturnCode_t rc;
                   {
                     EndpointScope scope(core_.registration->adapter, &core_.key_data);
                     rc = take ? reader_->take_next_sample(sample, &fast_info)
                               : reader_->read_next_sample(sample, &fast_info);
                   }
                   notice_undecodable();
                   if (rc == ReturnCode_t::RETCODE_OK) {
                     // The same restoring step as in select, here on the caller's own sample and
                     // again before the info is converted.
                     if (!fast_info.valid_data && restore_disposed_value(fast_info, sample)) {
                       fast_info.valid_data = true;
                     }
                     info = to_info(fast_info);
                   }
                   return to_retcode(rc);
                 });
}

DDS_ReturnCode_t ReaderImpl::return_loan_untypedI(void** sample_pointers, DDS_Long sample_count,
                                                  DDS_SampleInfoSeq& info_seq) {
  {
    std::lock_guard<std::mutex> lock(loans_mutex_);
    // A loan is recognised by the address of its slot array, which was handed out as
    // sample_pointers and is unique among the lent records.
    auto it = std::find_if(lent_.begin(), lent_.end(), [&](const std::unique_ptr<Loan>& loan) {
      return loan->slots.data() == sample_pointers;
    });
    // The count and the info buffer have to belong to the same loan, so a data sequence paired
    // with the infos of another read is refused. Nothing has changed at that point, and the right
    // pair can still be returned.
    if (sample_pointers == nullptr || it == lent_.end() ||
        static_cast<DDS_Long>((*it)->our_infos.size()) != sample_count ||
        info_seq.get_contiguous_buffer() != (*it)->our_infos.data()) {
      return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // Moved to the spares before the entry is erased; erasing first would destroy the record and
    // lose track of its samples.
    spare_loans_.push_back(std::move(*it));
    lent_.erase(it);
  }
  // Only the info sequence is passed in as an object, so it is released here. The data sequence
  // came as a bare pointer and is left to the caller.
  info_seq.unloan();
  return DDS_RETCODE_OK;
}

bool ReaderImpl::knows_instance(const fdds::InstanceHandle_t& handle) {
  // Fast DDS's lookup reads its instance map without the reader's lock. A
  // read of the instance in no state at all takes the lock, selects and
  // marks nothing, and tells an unknown instance (BAD_PARAMETER) from a
  // known one (NO_DATA).
  void* no_slot = nullptr;
  SlotCollection data;
  // One slot and one info record, so the maxima agree. The slot may be null because masks of 0
  // match no sample, and so nothing is written to it.
  data.use(&no_slot, 1);
  fdds::SampleInfoSeq infos(1);
  const ReturnCode_t rc = reader_->read_instance(data, infos, 1, handle, 0, 0, 0);
  // Any answer other than NO_DATA, an error included, counts as unknown.
  return rc == ReturnCode_t::RETCODE_NO_DATA;
}

// The handle of an instance with a key of at most 16 bytes is the key
// itself; the key read back from it must hash to the same handle and name
// an instance that the reader knows. The key holder changes only then.
DDS_ReturnCode_t ReaderImpl::get_key_value_untypedI(void* key_holder,
                                                    const DDS_InstanceHandle_t& handle) {
  return guarded("DDSDataReader::get_key_value", DDS_RETCODE_ERROR, [&]() -> DDS_ReturnCode_t {
    if (key_holder == nullptr || !handle.isValid) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    const PRESTypePlugin& plugin = core_.registration->plugin;
    // Tested before anything is made, since without a copy function the key could not be given to
    // the caller in the end.
    if (plugin.copySampleFnc == nullptr) {
      return DDS_RETCODE_UNSUPPORTED;
    }
    // A scratch sample that takes the key first. The deleter returns it to the plugin on every way
    // out, and is not run when no sample could be made.
    std::unique_ptr<void, std::function<void(void*)>> key(
        plugin.createSampleFnc(core_.key_data.data),
        [&](void* sample) { plugin.destroySampleFnc(core_.key_data.data, sample); });
    if (!key) {
      return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const DDS_ReturnCode_t rc = key_from_handle(core_, key.get(), handle);
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
    const fdds::InstanceHandle_t named = to_fastdds(handle);
    fdds::InstanceHandle_t rehashed;
    EndpointScope scope(core_.registration->adapter, &core_.key_data);
    // A longer key has a hash as its handle; read as a key, those bytes would not give the same
    // handle again and are refused. The instance lookup comes last, so it runs only for a handle
    // that passed.
    if (!core_.registration->adapter->getKey(key.get(), &rehashed, false) || rehashed != named ||
        !knows_instance(named)) {
      return DDS_RETCODE_BAD_PARAMETER;
    }
    // The first and only write to the caller's key holder, after every check has passed.
    return plugin.copySampleFnc(core_.key_data.data, key_holder, key.get()) == KIV_TRUE
               ? DDS_RETCODE_OK
               : DDS_RETCODE_ERROR;
  });
}

DDS_InstanceHandle_t ReaderImpl::lookup_instance_untypedI(const void* key_holder) {
  if (key_holder == nullptr) {
    return DDS_HANDLE_NIL;
  }
  fdds::InstanceHandle_t handle;
  EndpointScope scope(core_.registration->adapter, &core_.key_data);
  // getKey takes a pointer to non-const, hence the cast. A key whose instance the reader has not
  // met gives the nil handle, just like a key that cannot be hashed.
  if (!core_.registration->adapter->getKey(const_cast<void*>(key_holder), &handle, false) ||
      !knows_instance(handle)) {
    return DDS_HANDLE_NIL;
  }
  return to_handle(handle);
}

}  // namespace kiv::dds

// A read condition's trigger is that of the Fast DDS read condition behind
// it: TRUE while the reader holds samples in each of the selected sample,
// view and instance states (Fast DDS keeps the states of all its samples and
// instances).
DDS_Boolean DDSReadCondition::get_trigger_value() {
  // The cast gives null when the reader has no implementation or one of another kind, and the
  // trigger is then FALSE. Otherwise the reader finds the condition by its address, in its own
  // list.
  auto* impl = dynamic_cast<kiv::dds::ReaderImpl*>(reader_->get_implI());
  return impl == nullptr ? DDS_BOOLEAN_FALSE : impl->condition_trigger(this);
}
