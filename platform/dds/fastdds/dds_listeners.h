// Listeners on Fast DDS (internal to the platform layer).
//
// Every Fast DDS writer, reader and topic gets a relay as its Fast DDS
// listener, for every status, from its creation on; the relay finds the
// application's listener for the status (entity, then parent, then
// participant) and calls it with our entity objects, with the status that
// Fast DDS handed the callback (a getter would take the entity's Fast DDS
// mutex, which another Fast DDS thread may hold while it waits for this
// one). A guard per entity holds its listener and mask and counts the
// callbacks in progress, so that changing the listener and deleting the
// entity can wait for them (within the rule of dds_entities_impl.h: never
// from inside a callback, never for a callback that waits for a lock() the
// caller holds).
//
// Fast DDS calls the relay while it creates the entity (a match with an
// endpoint of the same participant, or with a remote one already known),
// before our object exists. Such a callback waits for nothing: the guard
// notes its status as pending and the creating thread, once the object is
// made, delivers the pending statuses itself (with no lock held). A
// callback thus never waits for something only the creating thread gives.
//
// Because the relay takes every status, Fast DDS resets the change counts
// of its statuses whether or not the application has a listener; our status
// getters therefore count changes themselves, from the totals.
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_LISTENERS_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_LISTENERS_H

#include <atomic>
#include <condition_variable>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/topic/TopicListener.hpp>
#include <mutex>
#include <vector>

#include "dds_discovery.h"
#include "dds_entities.h"

namespace kiv::dds {

class ReaderImpl;
class WriterImpl;
class TopicImpl;

// The callbacks in progress with one entity's listener.
class CallbackGuard {
 public:
  explicit CallbackGuard(bool ready) : ready_(ready) {}
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;

  // Counts the calling thread in for a callback of `status`; false once the
  // entity is closed, and false (with `status` noted as pending) while it
  // is not made yet. Never waits.
  bool enter(DDS_StatusMask status);
  void leave();
  // The entity is made: callbacks may go ahead. Returns the statuses that
  // came before, for the caller to deliver.
  DDS_StatusMask open();
  // No callback starts any more; waits until those of other threads end.
  // False (nothing changes) when the calling thread is inside one, or when
  // one of them waits for an application lock (lock()) that the calling
  // thread holds.
  bool close();
  // Closes every guard of `guards`, or (reopening those it closed) none:
  // false when one refuses.
  static bool close_all(const std::vector<CallbackGuard*>& guards);
  // Undoes a close() that returned true (a deletion that is not going
  // ahead); statuses reported in between are lost.
  void reopen();
  // Whether the calling thread is inside a callback through this guard.
  bool entered_here() const;
  // Names the entity (both its objects) whose callbacks the guard counts;
  // before open().
  void name(const void* entity, const void* impl) {
    entity_ = entity;
    impl_ = impl;
  }
  // Whether the calling thread is inside a callback of `entity` (either of
  // its objects); asks nothing of the entity, which may be gone.
  static bool inside_callback_of(const void* entity);
  // Whether the calling thread is one of Fast DDS's, inside a relay's
  // callback (Fast DDS holds locks of its own around it).
  static bool inside_fastdds_callback();
  // Whether the calling thread is inside any callback of ours (from Fast
  // DDS or the creating thread's catch-up).
  static bool inside_any_callback();

  // The application locks (lock()) a thread holds and waits for, so that a
  // waiter can tell a callback that waits for its own lock. Call
  // held(lock) once taken and released(lock) before it is let go; call
  // blocking(lock) before waiting for it and unblocked(lock) once taken.
  static bool holds(const void* lock);
  static void held(const void* lock);
  static void released(const void* lock);
  static void blocking(const void* lock);
  static void unblocked(const void* lock);

 protected:
  // Waits, with `lock` held on mutex_, until only the calling thread's own
  // callbacks are in progress; false (stops waiting) once one of the
  // others waits for an application lock that the calling thread holds.
  bool wait_for_others(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;

 private:
  std::condition_variable idle_;
  int active_ = 0;
  bool ready_;
  bool closed_ = false;
  // The application locks that threads inside callbacks here wait for.
  std::vector<const void*> blocked_on_;
  DDS_StatusMask pending_ = DDS_STATUS_MASK_NONE;  // came before open()
  const void* entity_ = nullptr;                   // set before open(), then fixed
  const void* impl_ = nullptr;
};

// Marks the calling thread as inside a relay's callback from Fast DDS for
// the scope.
class FastDdsCallback {
 public:
  FastDdsCallback();
  ~FastDdsCallback();
  FastDdsCallback(const FastDdsCallback&) = delete;
  FastDdsCallback& operator=(const FastDdsCallback&) = delete;
};

// Leaves the guard at the end of the scope.
class Entered {
 public:
  explicit Entered(CallbackGuard& guard) : guard_(guard) {}
  ~Entered() { guard_.leave(); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  CallbackGuard& guard_;
};

template <class Listener>
class ListenerGuard : public CallbackGuard {
 public:
  ListenerGuard(Listener* listener, DDS_StatusMask mask, bool ready)
      : CallbackGuard(ready), listener_(listener), mask_(effective(listener, mask)) {}

  // Whether the listener takes `status` (without locking; a hint only).
  bool wants(DDS_StatusKind status) const {
    return (mask_.load(std::memory_order_relaxed) & status) != 0;
  }
  // The listener for `status`, or null; call while entered.
  Listener* listener_for(DDS_StatusKind status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (mask_.load(std::memory_order_relaxed) & status) != 0 ? listener_ : nullptr;
  }
  Listener* get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_;
  }
  // Sets the listener for the next callbacks. Returns once no other
  // thread calls the old one, except from inside a callback or while such
  // a thread waits for an application lock the caller holds: then at once.
  void set(Listener* listener, DDS_StatusMask mask) {
    std::unique_lock<std::mutex> lock(mutex_);
    listener_ = listener;
    mask_.store(effective(listener, mask), std::memory_order_relaxed);
    if (!inside_any_callback()) {
      wait_for_others(lock);
    }
  }

 private:
  static DDS_StatusMask effective(Listener* listener, DDS_StatusMask mask) {
    return listener != nullptr ? mask : DDS_STATUS_MASK_NONE;
  }

  Listener* listener_;
  std::atomic<DDS_StatusMask> mask_;
};

using ParticipantGuard = ListenerGuard<DDSDomainParticipantListener>;
using PublisherGuard = ListenerGuard<DDSPublisherListener>;
using SubscriberGuard = ListenerGuard<DDSSubscriberListener>;

// What Fast DDS last handed a relay's callbacks, one member of `Record` per
// status: Fast DDS calls the relay at every change of every status, so this
// is the entity's status as of its last callback, known without Fast DDS's
// locks.
template <class Record>
class HandedStatuses {
 public:
  using Handed = Record;
  // What Fast DDS last handed a callback of `S`.
  template <class S>
  S handed(S Record::*member) {
    std::lock_guard<std::mutex> lock(handed_mutex_);
    return handed_.*member;
  }

 protected:
  template <class S>
  void hand(S Record::*member, const S& status) {
    std::lock_guard<std::mutex> lock(handed_mutex_);
    handed_.*member = status;
  }

 private:
  std::mutex handed_mutex_;
  Record handed_;
};

struct ReaderStatuses {
  eprosima::fastdds::dds::SubscriptionMatchedStatus matched;
  eprosima::fastrtps::RequestedDeadlineMissedStatus deadline_missed;
  eprosima::fastrtps::LivelinessChangedStatus liveliness;
  eprosima::fastrtps::SampleRejectedStatus rejected;
  eprosima::fastdds::dds::RequestedIncompatibleQosStatus incompatible_qos;
  eprosima::fastdds::dds::SampleLostStatus lost;
};

struct WriterStatuses {
  eprosima::fastdds::dds::PublicationMatchedStatus matched;
  eprosima::fastdds::dds::OfferedDeadlineMissedStatus deadline_missed;
  eprosima::fastdds::dds::OfferedIncompatibleQosStatus incompatible_qos;
  eprosima::fastdds::dds::LivelinessLostStatus liveliness_lost;
};

// Fast DDS's listener of one of our readers.
class ReaderRelay final : public eprosima::fastdds::dds::DataReaderListener,
                          public HandedStatuses<ReaderStatuses> {
 public:
  ReaderRelay(DDSDataReaderListener* listener, DDS_StatusMask mask, SubscriberGuard& subscriber,
              ParticipantGuard& participant, DiscoveryBook& book)
      : guard(listener, mask, false),
        subscriber_(subscriber),
        participant_(participant),
        book_(book) {}

  // The reader is made: callbacks go to it from now on. Returns the
  // statuses that came while it was made, for catch_up().
  DDS_StatusMask activate(ReaderImpl* reader);
  // Delivers `pending` (from activate()) in the calling thread.
  void catch_up(DDS_StatusMask pending);
  // Samples that did not decode were found in a read or take.
  void samples_lost();

  void on_data_available(eprosima::fastdds::dds::DataReader*) override;
  void on_subscription_matched(eprosima::fastdds::dds::DataReader*,
                               const eprosima::fastdds::dds::SubscriptionMatchedStatus&) override;
  void on_requested_deadline_missed(
      eprosima::fastdds::dds::DataReader*,
      const eprosima::fastrtps::RequestedDeadlineMissedStatus&) override;
  void on_liveliness_changed(eprosima::fastdds::dds::DataReader*,
                             const eprosima::fastrtps::LivelinessChangedStatus&) override;
  void on_sample_rejected(eprosima::fastdds::dds::DataReader*,
                          const eprosima::fastrtps::SampleRejectedStatus&) override;
  void on_requested_incompatible_qos(
      eprosima::fastdds::dds::DataReader*,
      const eprosima::fastdds::dds::RequestedIncompatibleQosStatus&) override;
  void on_sample_lost(eprosima::fastdds::dds::DataReader*,
                      const eprosima::fastdds::dds::SampleLostStatus&) override;

  ListenerGuard<DDSDataReaderListener> guard;

 private:
  // Reports `status` (one status kind) to the listener that takes it.
  void deliver(DDS_StatusKind status);
  void data_available();
  // Calls `call` on the first listener for `status`: the reader's, the
  // subscriber's, the participant's.
  template <class Call>
  void dispatch(DDS_StatusKind status, Call call);

  SubscriberGuard& subscriber_;
  ParticipantGuard& participant_;
  // The participant's record of matches: Fast DDS calls this listener, not
  // the participant's, for the reader's matches.
  DiscoveryBook& book_;
  ReaderImpl* reader_ = nullptr;  // set once, under the guard's lock
};

// Fast DDS's listener of one of our writers.
class WriterRelay final : public eprosima::fastdds::dds::DataWriterListener,
                          public HandedStatuses<WriterStatuses> {
 public:
  WriterRelay(DDSDataWriterListener* listener, DDS_StatusMask mask, PublisherGuard& publisher,
              ParticipantGuard& participant, DiscoveryBook& book)
      : guard(listener, mask, false),
        publisher_(publisher),
        participant_(participant),
        book_(book) {}

  DDS_StatusMask activate(WriterImpl* writer);
  void catch_up(DDS_StatusMask pending);

  void on_publication_matched(eprosima::fastdds::dds::DataWriter*,
                              const eprosima::fastdds::dds::PublicationMatchedStatus&) override;
  void on_offered_deadline_missed(
      eprosima::fastdds::dds::DataWriter*,
      const eprosima::fastdds::dds::OfferedDeadlineMissedStatus&) override;
  void on_offered_incompatible_qos(
      eprosima::fastdds::dds::DataWriter*,
      const eprosima::fastdds::dds::OfferedIncompatibleQosStatus&) override;
  void on_liveliness_lost(eprosima::fastdds::dds::DataWriter*,
                          const eprosima::fastdds::dds::LivelinessLostStatus&) override;

  ListenerGuard<DDSDataWriterListener> guard;

 private:
  void deliver(DDS_StatusKind status);
  template <class Call>
  void dispatch(DDS_StatusKind status, Call call);

  PublisherGuard& publisher_;
  ParticipantGuard& participant_;
  // The participant's record of matches (see ReaderRelay).
  DiscoveryBook& book_;
  WriterImpl* writer_ = nullptr;
};

// Fast DDS's listener of one of our topics.
class TopicRelay final : public eprosima::fastdds::dds::TopicListener {
 public:
  TopicRelay(DDSTopicListener* listener, DDS_StatusMask mask, ParticipantGuard& participant)
      : guard(listener, mask, false), participant_(participant) {}

  void activate(TopicImpl* topic);

  void on_inconsistent_topic(eprosima::fastdds::dds::Topic*,
                             eprosima::fastdds::dds::InconsistentTopicStatus) override;

  ListenerGuard<DDSTopicListener> guard;

 private:
  void deliver();

  ParticipantGuard& participant_;
  TopicImpl* topic_ = nullptr;
};

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_LISTENERS_H
