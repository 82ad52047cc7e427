// Listeners on Fast DDS: the callback guards and the relays from Fast DDS's
// listeners to the application's.
#include "dds_listeners.h"

#include <algorithm>
#include <vector>

#include "dds_entities_impl.h"

namespace kiv::dds {

namespace {

// The guards that the calling thread is inside, innermost last.
thread_local std::vector<const CallbackGuard*> entered_guards;
// How deep the calling thread is in relay callbacks from Fast DDS.
thread_local int fastdds_callbacks = 0;
// The application locks the calling thread holds, once per level.
thread_local std::vector<const void*> held_locks;

// A guard is in the list once per nested entry, so this is the calling thread's own share of the
// guard's active_: enter() raises both together and leave() lowers both.
int entered_count(const CallbackGuard* guard) {
  return static_cast<int>(std::count(entered_guards.begin(), entered_guards.end(), guard));
}

}  // namespace

// A count rather than a flag, so that a relay callback nested in another on the same thread does
// not end the outer one's mark when it returns.
FastDdsCallback::FastDdsCallback() { ++fastdds_callbacks; }
FastDdsCallback::~FastDdsCallback() { --fastdds_callbacks; }

bool CallbackGuard::inside_fastdds_callback() { return fastdds_callbacks > 0; }

bool CallbackGuard::inside_any_callback() { return !entered_guards.empty(); }

// Answers for the calling thread only, since the list is thread-local; another thread's hold on
// the same lock does not show here.
bool CallbackGuard::holds(const void* lock) {
  return std::find(held_locks.begin(), held_locks.end(), lock) != held_locks.end();
}

void CallbackGuard::held(const void* lock) { held_locks.push_back(lock); }

// Takes off one level only, the latest, so a lock taken twice still counts as held after one
// release. A lock that is not in the list is ignored.
void CallbackGuard::released(const void* lock) {
  auto it = std::find(held_locks.rbegin(), held_locks.rend(), lock);
  if (it != held_locks.rend()) {
    // A reverse iterator's base() is one place past its element, so next() comes first. With {A,
    // B, A} and a release of A, the search stops at index 2, next() moves to index 1, and its
    // base() is index 2 again, the element to erase.
    held_locks.erase(std::next(it).base());
  }
}

namespace {

// Calls `change` on each guard the thread is inside (once each) under that
// guard's mutex.
template <class Guards, class Change>
void for_each_entered(const Guards& entered, Change change) {
  // A guard entered twice is in the list twice. Visiting it once keeps blocking() and unblocked()
  // in balance: one record added per guard, one removed.
  std::vector<const CallbackGuard*> marked;
  for (const CallbackGuard* guard : entered) {
    if (std::find(marked.begin(), marked.end(), guard) != marked.end()) {
      continue;
    }
    marked.push_back(guard);
    change(*const_cast<CallbackGuard*>(guard));
  }
}

}  // namespace

// Marks each guard the thread is inside, and wakes its waiters to look.
void CallbackGuard::blocking(const void* lock) {
  // The record and the wake-up are for wait_for_others(): a thread waiting there that holds this
  // very lock would otherwise wait for a callback that is itself waiting for that thread. Both
  // happen under the guard's mutex, so a waiter cannot check its condition and then miss the
  // change.
  for_each_entered(entered_guards, [lock](CallbackGuard& g) {
    std::lock_guard<std::mutex> hold(g.mutex_);
    g.blocked_on_.push_back(lock);
    g.idle_.notify_all();
  });
}

void CallbackGuard::unblocked(const void* lock) {
  for_each_entered(entered_guards, [lock](CallbackGuard& g) {
    std::lock_guard<std::mutex> hold(g.mutex_);
    // Removes a single record, because other threads inside the same guard may be blocked on the
    // same lock and still need theirs. Waiters are not woken: one record fewer can never end a
    // wait.
    auto it = std::find(g.blocked_on_.begin(), g.blocked_on_.end(), lock);
    if (it != g.blocked_on_.end()) {
      g.blocked_on_.erase(it);
    }
  });
}

bool CallbackGuard::enter(DDS_StatusMask status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A closed guard turns the status away without noting it; only a guard that is not open yet
  // keeps it in pending_.
  if (closed_) {
    return false;
  }
  if (!ready_) {
    // Kept as one bit per kind, so the same status arriving three times before open() is handed
    // back once.
    pending_ |= status;
    return false;
  }
  // Each entry that returns true needs one leave() on the same thread: active_ is shared by all
  // threads, while the list belongs to this one.
  ++active_;
  entered_guards.push_back(this);
  return true;
}

void CallbackGuard::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --active_;
  auto it = std::find(entered_guards.rbegin(), entered_guards.rend(), this);
  if (it != entered_guards.rend()) {
    entered_guards.erase(std::next(it).base());
  }
  // All waiters are woken, since each compares active_ with its own share. The mutex is still
  // held, so no waiter can move on before the notification is done.
  idle_.notify_all();
}

DDS_StatusMask CallbackGuard::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  // ready_ is set and pending_ emptied in one hold of the mutex, so a status arriving at the same
  // time either is in the returned mask or enters by itself, never both and never neither.
  ready_ = true;
  const DDS_StatusMask pending = pending_;
  pending_ = DDS_STATUS_MASK_NONE;
  return pending;
}

namespace {

// Calls `deliver` with each status kind of `statuses`.
template <class Deliver>
void each_status(DDS_StatusMask statuses, Deliver deliver) {
  // Goes from the lowest bit up and clears each bit it delivers, so the loop ends after the last
  // one set. For 5 it delivers 1, skips 2, delivers 4 and stops with nothing left.
  for (DDS_StatusMask bit = 1; bit != 0 && statuses != 0; bit <<= 1) {
    if ((statuses & bit) != 0) {
      statuses &= ~bit;
      deliver(static_cast<DDS_StatusKind>(bit));
    }
  }
}

}  // namespace

// True means that no thread is inside the guard and that enter() refuses new ones until reopen().
// On false the guard is left open to callbacks as before.
bool CallbackGuard::close() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A callback cannot close its own guard: its entry ends only after this call returns, so the
  // guard could not become empty here.
  if (entered_count(this) > 0) {
    return false;
  }
  // Set before the wait, which releases the mutex: new callbacks are refused meanwhile, and
  // active_ can only fall.
  closed_ = true;
  idle_.notify_all();
  if (!wait_for_others(lock)) {
    // The wait was given up because a callback needs a lock that this thread holds. The closing is
    // undone so that callbacks can enter again.
    closed_ = false;
    return false;
  }
  return true;
}

// All or nothing: either every guard ends up closed, or the ones this call closed are opened
// again.
bool CallbackGuard::close_all(const std::vector<CallbackGuard*>& guards) {
  for (std::size_t i = 0; i < guards.size(); ++i) {
    if (!guards[i]->close()) {
      // If the guard at index 2 fails, those at 0 and 1 are reopened; the failing one has already
      // put itself back in close().
      for (std::size_t j = 0; j < i; ++j) {
        guards[j]->reopen();
      }
      return false;
    }
  }
  return true;
}

void CallbackGuard::reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

bool CallbackGuard::entered_here() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entered_count(this) > 0;
}

bool CallbackGuard::inside_callback_of(const void* entity) {
  // Null matches nothing, not even a guard whose own pointers are null. Otherwise either of the
  // two pointers given to name() will do, and nested callbacks further out count too.
  return entity != nullptr &&
         std::any_of(entered_guards.begin(), entered_guards.end(), [&](const CallbackGuard* guard) {
           return guard->entity_ == entity || guard->impl_ == entity;
         });
}

// The caller holds mutex_ through `lock`. Returns true once only the calling thread's own entries
// are left, false when waiting on would deadlock.
bool CallbackGuard::wait_for_others(std::unique_lock<std::mutex>& lock) {
  // The thread's own entries cannot end while it waits here, so they are left out: with one of its
  // own and active_ at 2, it waits for active_ to drop to 1.
  const int own = entered_count(this);
  bool waited_for_by_others = false;
  idle_.wait(lock, [&] {
    waited_for_by_others =
        std::any_of(blocked_on_.begin(), blocked_on_.end(), [](const void* blocked) {
          // The condition runs on the waiting thread, so held_locks is that thread's list: this
          // asks whether a callback is blocked on a lock the waiter itself holds.
          return std::find(held_locks.begin(), held_locks.end(), blocked) != held_locks.end();
        });
    return active_ == own || waited_for_by_others;
  });
  // Checked afresh, so if the others have left, the result is true even when a blocked record also
  // ended the wait.
  return active_ == own;
}

namespace {

// The first of the guards whose listener takes `status`, entered; the
// reader's or writer's own guard is entered by the caller. Calls `call`
// with that listener; false when there is none.
template <class Guard, class Call>
bool call_through(Guard& guard, DDS_StatusKind status, Call& call) {
  if (!guard.wants(status) || !guard.enter(status)) {
    return false;
  }
  Entered entered(guard);
  // Asked for only after entering, so that close() waits for the call made through it. wants() was
  // asked before the entry, hence the null check; false lets the caller try the next guard.
  auto* listener = guard.listener_for(status);
  if (listener == nullptr) {
    return false;
  }
  call(*listener);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

DDS_StatusMask ReaderRelay::activate(ReaderImpl* reader) {
  reader_ = reader;  // seen by every callback: they enter after open()
  // inside_callback_of() compares plain addresses. Both pointers are cast to the same base class
  // because a derived object's address may differ from that of its base part.
  guard.name(static_cast<DDSDataReader*>(reader->typed), static_cast<DDSDataReader*>(reader));
  return guard.open();
}

// Takes the mask that activate() returned. The listener gets one call per kind, with the figures
// as they stand now, not one call per earlier event.
void ReaderRelay::catch_up(DDS_StatusMask pending) {
  each_status(pending, [&](DDS_StatusKind status) { deliver(status); });
}

template <class Call>
void ReaderRelay::dispatch(DDS_StatusKind status, Call call) {
  // Asked before entering, so that a status nobody wants is not noted as pending in a guard that
  // is not open yet.
  if (!guard.wants(status) && !subscriber_.wants(status) && !participant_.wants(status)) {
    return;
  }
  // The reader's guard is entered even when the subscriber's or participant's listener takes the
  // call. Closing it thus waits for every call made about this reader, and reader_ is used only
  // after activate() has set it.
  if (!guard.enter(status)) {
    return;
  }
  Entered entered(guard);
  if (DDSDataReaderListener* listener = guard.listener_for(status)) {
    call(*listener);
    return;
  }
  if (!call_through(subscriber_, status, call)) {
    call_through(participant_, status, call);
  }
}

// DATA_ON_READERS goes first, to the subscriber's or the participant's
// listener; DATA_AVAILABLE only when neither takes that.
void ReaderRelay::data_available() {
  if (subscriber_.wants(DDS_DATA_ON_READERS_STATUS) ||
      participant_.wants(DDS_DATA_ON_READERS_STATUS)) {
    // Entered under DATA_AVAILABLE although DATA_ON_READERS is tried first: if the guard is not
    // open, this is the bit that gets noted, and deliver() has a case only for it. catch_up() then
    // comes back through here and makes the same choice.
    if (!guard.enter(DDS_DATA_AVAILABLE_STATUS)) {
      return;
    }
    Entered entered(guard);
    auto on_readers = [&](DDSSubscriberListener& listener) {
      listener.on_data_on_readers(reader_->get_subscriber());
    };
    if (call_through(subscriber_, DDS_DATA_ON_READERS_STATUS, on_readers) ||
        call_through(participant_, DDS_DATA_ON_READERS_STATUS, on_readers)) {
      return;
    }
  }
  // The entry above has ended with its block, so dispatch() enters the guard anew.
  dispatch(DDS_DATA_AVAILABLE_STATUS,
           [&](DDSDataReaderListener& listener) { listener.on_data_available(reader_->typed); });
}

void ReaderRelay::deliver(DDS_StatusKind status) {
  switch (status) {
    case DDS_DATA_AVAILABLE_STATUS:
      data_available();
      break;
    case DDS_SUBSCRIPTION_MATCHED_STATUS:
      // The status is filled inside the callable, so count() runs only when a listener has been
      // found to take it. The cases below work the same way.
      dispatch(status, [&](DDSDataReaderListener& listener) {
        DDS_SubscriptionMatchedStatus s{};
        reader_->count(handed(&Handed::matched), s);
        listener.on_subscription_matched(reader_->typed, s);
      });
      break;
    case DDS_REQUESTED_DEADLINE_MISSED_STATUS:
      dispatch(status, [&](DDSDataReaderListener& listener) {
        DDS_RequestedDeadlineMissedStatus s{};
        reader_->count(handed(&Handed::deadline_missed), s);
        listener.on_requested_deadline_missed(reader_->typed, s);
      });
      break;
    case DDS_LIVELINESS_CHANGED_STATUS:
      dispatch(status, [&](DDSDataReaderListener& listener) {
        DDS_LivelinessChangedStatus s{};
        reader_->count(handed(&Handed::liveliness), s);
        listener.on_liveliness_changed(reader_->typed, s);
      });
      break;
    case DDS_SAMPLE_REJECTED_STATUS:
      dispatch(status, [&](DDSDataReaderListener& listener) {
        DDS_SampleRejectedStatus s{};
        reader_->count(handed(&Handed::rejected), s);
        listener.on_sample_rejected(reader_->typed, s);
      });
      break;
    case DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS:
      dispatch(status, [&](DDSDataReaderListener& listener) {
        DDS_RequestedIncompatibleQosStatus s{};
        reader_->count(handed(&Handed::incompatible_qos), s);
        listener.on_requested_incompatible_qos(reader_->typed, s);
      });
      break;
    case DDS_SAMPLE_LOST_STATUS:
      dispatch(status, [&](DDSDataReaderListener& listener) {
        DDS_SampleLostStatus s{};
        reader_->count(handed(&Handed::lost), s);
        listener.on_sample_lost(reader_->typed, s);
      });
      break;
    default:
      break;
  }
}

void ReaderRelay::on_data_available(eprosima::fastdds::dds::DataReader*) {
  // Lasts until the listener has returned, so inside_fastdds_callback() is true for application
  // code called from here. Calls that come by way of catch_up() do not set it.
  FastDdsCallback inside;
  deliver(DDS_DATA_AVAILABLE_STATUS);
}

void ReaderRelay::on_subscription_matched(
    eprosima::fastdds::dds::DataReader* reader,
    const eprosima::fastdds::dds::SubscriptionMatchedStatus& matched) {
  FastDdsCallback inside;
  // The book is updated whether or not a listener wants the status, and before one can see it.
  book_.on_subscription_matched(reader, matched);
  // Comes before deliver(), which reads the figures back through handed(); in the other order the
  // listener would get those of the event before.
  hand(&Handed::matched, matched);
  deliver(DDS_SUBSCRIPTION_MATCHED_STATUS);
}

void ReaderRelay::on_requested_deadline_missed(
    eprosima::fastdds::dds::DataReader*,
    const eprosima::fastrtps::RequestedDeadlineMissedStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::deadline_missed, status);
  deliver(DDS_REQUESTED_DEADLINE_MISSED_STATUS);
}

void ReaderRelay::on_liveliness_changed(eprosima::fastdds::dds::DataReader*,
                                        const eprosima::fastrtps::LivelinessChangedStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::liveliness, status);
  deliver(DDS_LIVELINESS_CHANGED_STATUS);
}

void ReaderRelay::on_sample_rejected(eprosima::fastdds::dds::DataReader*,
                                     const eprosima::fastrtps::SampleRejectedStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::rejected, status);
  deliver(DDS_SAMPLE_REJECTED_STATUS);
}

void ReaderRelay::on_requested_incompatible_qos(
    eprosima::fastdds::dds::DataReader*,
    const eprosima::fastdds::dds::RequestedIncompatibleQosStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::incompatible_qos, status);
  deliver(DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS);
}

void ReaderRelay::on_sample_lost(eprosima::fastdds::dds::DataReader*,
                                 const eprosima::fastdds::dds::SampleLostStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::lost, status);
  deliver(DDS_SAMPLE_LOST_STATUS);
}

// Brings no new figures from Fast DDS: the listener gets what count() makes of those handed over
// last.
void ReaderRelay::samples_lost() { deliver(DDS_SAMPLE_LOST_STATUS); }

// ---------------------------------------------------------------------------
// Writer

DDS_StatusMask WriterRelay::activate(WriterImpl* writer) {
  writer_ = writer;  // seen by every callback: they enter after open()
  // Cast to the common base for the same reason as in ReaderRelay::activate(): the addresses are
  // compared as they are.
  guard.name(static_cast<DDSDataWriter*>(writer->typed), static_cast<DDSDataWriter*>(writer));
  return guard.open();
}

void WriterRelay::catch_up(DDS_StatusMask pending) {
  each_status(pending, [&](DDS_StatusKind status) { deliver(status); });
}

// Tries the writer's listener, then the publisher's, then the participant's, and stops at the
// first that takes the status. The writer's guard stays entered throughout, so closing it waits
// for calls to the other two as well.
template <class Call>
void WriterRelay::dispatch(DDS_StatusKind status, Call call) {
  if (!guard.wants(status) && !publisher_.wants(status) && !participant_.wants(status)) {
    return;
  }
  if (!guard.enter(status)) {
    return;
  }
  Entered entered(guard);
  if (DDSDataWriterListener* listener = guard.listener_for(status)) {
    call(*listener);
    return;
  }
  if (!call_through(publisher_, status, call)) {
    call_through(participant_, status, call);
  }
}

void WriterRelay::deliver(DDS_StatusKind status) {
  switch (status) {
    case DDS_PUBLICATION_MATCHED_STATUS:
      dispatch(status, [&](DDSDataWriterListener& listener) {
        DDS_PublicationMatchedStatus s{};
        writer_->count(handed(&Handed::matched), s);
        listener.on_publication_matched(writer_->typed, s);
      });
      break;
    case DDS_OFFERED_DEADLINE_MISSED_STATUS:
      dispatch(status, [&](DDSDataWriterListener& listener) {
        DDS_OfferedDeadlineMissedStatus s{};
        writer_->count(handed(&Handed::deadline_missed), s);
        listener.on_offered_deadline_missed(writer_->typed, s);
      });
      break;
    case DDS_OFFERED_INCOMPATIBLE_QOS_STATUS:
      dispatch(status, [&](DDSDataWriterListener& listener) {
        DDS_OfferedIncompatibleQosStatus s{};
        writer_->count(handed(&Handed::incompatible_qos), s);
        listener.on_offered_incompatible_qos(writer_->typed, s);
      });
      break;
    case DDS_LIVELINESS_LOST_STATUS:
      dispatch(status, [&](DDSDataWriterListener& listener) {
        DDS_LivelinessLostStatus s{};
        writer_->count(handed(&Handed::liveliness_lost), s);
        listener.on_liveliness_lost(writer_->typed, s);
      });
      break;
    default:
      break;
  }
}

void WriterRelay::on_publication_matched(
    eprosima::fastdds::dds::DataWriter* writer,
    const eprosima::fastdds::dds::PublicationMatchedStatus& matched) {
  FastDdsCallback inside;
  book_.on_publication_matched(writer, matched);
  hand(&Handed::matched, matched);
  deliver(DDS_PUBLICATION_MATCHED_STATUS);
}

void WriterRelay::on_offered_deadline_missed(
    eprosima::fastdds::dds::DataWriter*,
    const eprosima::fastdds::dds::OfferedDeadlineMissedStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::deadline_missed, status);
  deliver(DDS_OFFERED_DEADLINE_MISSED_STATUS);
}

void WriterRelay::on_offered_incompatible_qos(
    eprosima::fastdds::dds::DataWriter*,
    const eprosima::fastdds::dds::OfferedIncompatibleQosStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::incompatible_qos, status);
  deliver(DDS_OFFERED_INCOMPATIBLE_QOS_STATUS);
}

void WriterRelay::on_liveliness_lost(eprosima::fastdds::dds::DataWriter*,
                                     const eprosima::fastdds::dds::LivelinessLostStatus& status) {
  FastDdsCallback inside;
  hand(&Handed::liveliness_lost, status);
  deliver(DDS_LIVELINESS_LOST_STATUS);
}

// ---------------------------------------------------------------------------
// Topic

void TopicRelay::activate(TopicImpl* topic) {
  topic_ = topic;  // seen by every callback: they enter after open()
  // There is only one status kind here, so whatever is pending means one delivery, made at once on
  // the activating thread instead of through a mask and catch_up().
  if (guard.open() != DDS_STATUS_MASK_NONE) {
    deliver();
  }
}

void TopicRelay::deliver() {
  const DDS_StatusKind kind = DDS_INCONSISTENT_TOPIC_STATUS;
  if ((!guard.wants(kind) && !participant_.wants(kind)) || !guard.enter(kind)) {
    return;
  }
  Entered entered(guard);
  auto call = [&](DDSTopicListener& listener) {
    DDS_InconsistentTopicStatus status{};
    // The figures come from the topic itself at the time of the call, which is why
    // on_inconsistent_topic() does not use the status Fast DDS passes to it.
    topic_->get_inconsistent_topic_status(status);
    listener.on_inconsistent_topic(topic_, status);
  };
  if (DDSTopicListener* listener = guard.listener_for(kind)) {
    call(*listener);
    return;
  }
  call_through(participant_, kind, call);
}

void TopicRelay::on_inconsistent_topic(eprosima::fastdds::dds::Topic*,
                                       eprosima::fastdds::dds::InconsistentTopicStatus) {
  FastDdsCallback inside;
  deliver();
}

}  // namespace kiv::dds
