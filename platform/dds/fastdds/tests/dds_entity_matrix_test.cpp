// Every entity operation from every calling context, as one table: each
// cell completes, or returns the code the README documents, and nothing is
// half done. A peer process streams samples to the reader, whose callback
// takes lock() at every sample, so that callbacks fire (and wait for
// lock()) beside every cell. A cell that makes no progress for a long time
// has hung: the process ends as a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dds_entities.h"
#include "listener_events.h"
#include "pair_plugin.h"

namespace kiv::dds {
namespace {

using namespace std::chrono_literals;
using kiv::test::Events;

// Progress of the running cell; a watchdog ends the process when none
// comes for `kStall` (a hang: no teardown could end either).
constexpr auto kStall = 120s;
// Bumped from several threads and compared for equality by the Watchdog. Relaxed order is enough,
// since no other data is read on the strength of its value.
std::atomic<long> progress{0};
void step() { progress.fetch_add(1, std::memory_order_relaxed); }

// Lives as long as one cell. Its thread compares `progress` with the value seen one `kStall`
// earlier and ends the process if they are equal. A hang is noticed after 120 to 240 s: if the
// last step comes 1 s into a window, the check at 120 s still sees a change and the one at 240 s
// sees none.
class Watchdog {
 public:
  explicit Watchdog(std::string cell) : cell_(std::move(cell)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      long seen = progress.load();
      while (!done_) {
        // The predicate covers spurious wakeups and a `done_` set before the wait began; false
        // therefore means a full `kStall` went by with the cell still running.
        if (changed_.wait_for(lock, kStall, [&] { return done_; })) {
          break;
        }
        const long now = progress.load();
        if (now == seen) {
          std::fprintf(stderr, "FAILED: cell \"%s\" made no progress for %llds (hang)\n",
                       cell_.c_str(), static_cast<long long>(kStall.count()));
          // _Exit need not flush open streams, so the message is pushed out first. _Exit also runs
          // no destructors, and those could block on the same hang.
          std::fflush(stderr);
          std::_Exit(1);
        }
        seen = now;
      }
    });
  }
  ~Watchdog() {
    {
      // `done_` changes under the mutex so that the thread cannot test it, miss the notification
      // and then sleep for a whole `kStall`.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::string cell_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// The reader's listener: takes lock() at every sample (what guarding
// application data looks like), and runs a job once when one is set: at
// the next sample, or at the next match (`on_match`).
class JobListener : public DDSDataReaderListener {
 public:
  explicit JobListener(Events& events) : events_(events) {}
  void on_data_available(DDSDataReader* reader) override {
    // The lock is given back before the job runs, so a job starts without a lock() taken here.
    // Otherwise the Fast DDS callback cells would also be cells that hold lock().
    reader->lock();
    ++samples_;
    reader->unlock();
    // The empty update goes with the count raised above: build() waits on `events_` with a
    // predicate that reads samples().
    events_.update([] {});
    step();
    run(reader, false);
  }
  void on_subscription_matched(DDSDataReader* reader,
                               const DDS_SubscriptionMatchedStatus&) override {
    run(reader, true);
  }
  // Job and kind of event are stored under one mutex, so a callback cannot pair a new job with the
  // old `on_match`. A job still pending is replaced.
  void set(std::function<void(DDSDataReader*)> job, bool on_match) {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    on_match_ = on_match;
  }
  long samples() const { return samples_.load(); }

 private:
  void run(DDSDataReader* reader, bool match) {
    // The job is swapped out under the mutex and called after it is released. The swap leaves
    // `job_` empty, which makes the job run once, and a job may cause further callbacks on this
    // listener without blocking on `mutex_`. An event of the other kind returns early and leaves
    // the job in place.
    std::function<void(DDSDataReader*)> job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (on_match_ != match) {
        return;
      }
      job.swap(job_);
    }
    if (job) {
      job(reader);
    }
  }
  Events& events_;
  std::mutex mutex_;
  std::function<void(DDSDataReader*)> job_;
  bool on_match_ = false;
  // Atomic because callbacks raise it while the test's thread reads it through samples().
  std::atomic<long> samples_{0};
};

// A participant with "Pair", "PairTopic", a publisher with a writer, and a
// subscriber with a reader that the peer's stream reaches.
struct World {
  DDSDomainParticipant* participant = nullptr;
  DDSTopic* topic = nullptr;
  DDSPublisher* publisher = nullptr;
  DDSSubscriber* subscriber = nullptr;
  DDSDataWriter* writer = nullptr;
  DDSDataReader* reader = nullptr;
};

// Shared by all threads, so that two of them creating topics at once get different names, such as
// "Other0" and "Other1".
std::atomic<int> names{0};
std::string unique_name(const char* prefix) { return prefix + std::to_string(names++); }

// Keeps the first failure: (OK, PNM) gives PNM, and (PNM, ERROR) gives PNM. Both arguments are
// evaluated before the call, so a chain of combine() goes on with its later calls, cleanup
// included, after one has failed.
DDS_ReturnCode_t combine(DDS_ReturnCode_t a, DDS_ReturnCode_t b) {
  return a != DDS_RETCODE_OK ? a : b;
}

// Takes on loan from `reader`, hands the loan to `with`, and returns it.
DDS_ReturnCode_t with_loan(DDSDataReader* reader, const std::function<DDS_ReturnCode_t()>& with) {
  // The loan is read with the last argument false, so the samples stay in the reader for later
  // rounds. `with` runs while the loan is out, and the loan goes back whatever `with` returned. If
  // no loan was obtained, `with` does not run and the reader's own code is the result.
  DDS_SampleInfoSeq infos;
  DDS_Boolean is_loan = DDS_BOOLEAN_FALSE;
  void** pointers = nullptr;
  DDS_Long count = 0;
  DDS_ReturnCode_t rc = DDS_RETCODE_NO_DATA;
  while (rc == DDS_RETCODE_NO_DATA) {  // the stream brings a sample soon
    rc = reader->read_or_take_untypedI(&is_loan, &pointers, &count, infos, 0, 0, DDS_BOOLEAN_TRUE,
                                       nullptr, sizeof(test::Pair), DDS_LENGTH_UNLIMITED,
                                       DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                       DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE);
    step();
  }
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  const DDS_ReturnCode_t result = with();
  return combine(result, reader->return_loan_untypedI(pointers, count, infos));
}

struct Operation {
  const char* name;
  // Runs on `world`; `self` is the reader whose callback runs it, or the
  // world's reader.
  std::function<DDS_ReturnCode_t(World&, DDSDataReader* self)> run;
  // The operation deletes the world's entities (it runs once per cell).
  bool deletes_world = false;
};

// Turns a refused creation into a code that expected() can list. The endpoint operations call it
// with null, so a writer or reader that could not be made counts as PRECONDITION_NOT_MET.
DDS_ReturnCode_t created(const void* entity) {
  return entity != nullptr ? DDS_RETCODE_OK : DDS_RETCODE_PRECONDITION_NOT_MET;
}

// Built once, on the first call. The names are also keys: expected() compares them as strings, and
// an operation renamed here alone would fall through to its default of OK.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"create and delete a writer",
       [](World& w, DDSDataReader*) {
         DDSDataWriter* made = w.publisher->create_datawriter(w.topic, DDS_DATAWRITER_QOS_DEFAULT,
                                                              nullptr, DDS_STATUS_MASK_NONE);
         return made == nullptr ? created(made) : w.publisher->delete_datawriter(made);
       }},
      {"create and delete a reader",
       [](World& w, DDSDataReader*) {
         DDSDataReader* made = w.subscriber->create_datareader(w.topic, DDS_DATAREADER_QOS_DEFAULT,
                                                               nullptr, DDS_STATUS_MASK_NONE);
         return made == nullptr ? created(made) : w.subscriber->delete_datareader(made);
       }},
      {"create and delete a publisher, subscriber and topic",
       [](World& w, DDSDataReader*) {
         DDSPublisher* p = w.participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr,
                                                           DDS_STATUS_MASK_NONE);
         DDSSubscriber* s = w.participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr,
                                                             DDS_STATUS_MASK_NONE);
         DDSTopic* t =
             w.participant->create_topic(unique_name("Other").c_str(), "Pair",
                                         DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
         // ERROR is in no set that expected() returns, so a failed creation here fails the cell in
         // every context. These are not endpoints, and they are expected to be made and deleted
         // inside callbacks and under lock() too.
         if (p == nullptr || s == nullptr || t == nullptr) {
           return DDS_RETCODE_ERROR;
         }
         // Each deletion is made whatever the others return; the first failure, in the order
         // publisher, subscriber, topic, is reported.
         const DDS_ReturnCode_t publisher = w.participant->delete_publisher(p);
         const DDS_ReturnCode_t subscriber = w.participant->delete_subscriber(s);
         return combine(combine(publisher, subscriber), w.participant->delete_topic(t));
       }},
      {"delete_contained_entities of a publisher",
       [](World& w, DDSDataReader*) {
         DDSPublisher* p = w.participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr,
                                                           DDS_STATUS_MASK_NONE);
         if (p == nullptr) {
           return DDS_RETCODE_ERROR;
         }
         DDSDataWriter* made =
             p->create_datawriter(w.topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr,
                                  DDS_STATUS_MASK_NONE);  // refused inside Fast DDS's callbacks
         const DDS_ReturnCode_t rc = p->delete_contained_entities();
         if (rc != DDS_RETCODE_OK && made != nullptr) {
           return DDS_RETCODE_ERROR;  // a writer was made, so it must go
         }
         // The publisher made for this round is deleted even when emptying it was refused, so
         // rounds do not pile up publishers. In a callback the refusal in `rc` still wins:
         // combine(PNM, OK) is PNM.
         return combine(rc, w.participant->delete_publisher(p));
       }},
      {"delete_contained_entities of a subscriber",
       [](World& w, DDSDataReader*) {
         DDSSubscriber* s = w.participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr,
                                                             DDS_STATUS_MASK_NONE);
         if (s == nullptr) {
           return DDS_RETCODE_ERROR;
         }
         DDSDataReader* made = s->create_datareader(w.topic, DDS_DATAREADER_QOS_DEFAULT, nullptr,
                                                    DDS_STATUS_MASK_NONE);
         // Either both steps work or both are refused. A reader that was made but cannot be
         // deleted again gives ERROR, which no cell allows.
         const DDS_ReturnCode_t rc = s->delete_contained_entities();
         if (rc != DDS_RETCODE_OK && made != nullptr) {
           return DDS_RETCODE_ERROR;
         }
         return combine(rc, w.participant->delete_subscriber(s));
       }},
      {"delete_contained_entities of the participant",
       [](World& w, DDSDataReader*) { return w.participant->delete_contained_entities(); }, true},
      {"delete_contained_entities of the participant with a loan out",
       [](World& w, DDSDataReader*) {
         // Uses the world's reader even when another reader's callback runs this. A refusal is
         // expected in every context, so `deletes_world` stays false: the operation is repeated in
         // the threaded cells, and the test ends by checking that the world is intact.
         return with_loan(w.reader, [&] { return w.participant->delete_contained_entities(); });
       }},
      {"set_listener, to another, to null and back",
       [](World& w, DDSDataReader* self) {
         // Static, so that they outlive the readers and participants they are set on, across all
         // cells and threads.
         static DDSDataReaderListener other;
         static DDSDomainParticipantListener participant_listener;
         // Fetched before the first change, since it is put back at the end. In the Fast DDS
         // callback and catch-up cells this is the very listener whose callback is running, so the
         // operation replaces it under its own feet.
         DDSDataReaderListener* mine = self->get_listener();
         const DDS_StatusMask mask = DDS_DATA_AVAILABLE_STATUS | DDS_SUBSCRIPTION_MATCHED_STATUS;
         DDS_ReturnCode_t rc = self->set_listener(&other, mask);
         rc = combine(rc, self->set_listener(nullptr, DDS_STATUS_MASK_NONE));
         rc = combine(rc, self->set_listener(mine, mask));
         rc = combine(rc, w.participant->set_listener(&participant_listener,
                                                      DDS_PUBLICATION_MATCHED_STATUS));
         return combine(rc, w.participant->set_listener(nullptr, DDS_STATUS_MASK_NONE));
       }},
      {"set_qos of the reader, the writer and the subscriber",
       [](World& w, DDSDataReader* self) {
         static std::atomic<unsigned char> value{0};
         DDS_DataReaderQos reader_qos;
         DDS_DataWriterQos writer_qos;
         DDS_SubscriberQos subscriber_qos;
         // The present QoS is read first and then only user_data or group_data is changed. DDS
         // lets these change on an enabled entity, whereas many other policies are fixed by then.
         DDS_ReturnCode_t rc = self->get_qos(reader_qos);
         rc = combine(rc, w.writer->get_qos(writer_qos));
         rc = combine(rc, w.subscriber->get_qos(subscriber_qos));
         // Fresh octets make each call a real change. Elements in braces are evaluated left to
         // right, so with one thread the first call has {0, 1, 2}: the reader gets all three, the
         // writer 0 and 1, the subscriber 0. The next call starts at 3, and the value wraps to 0
         // after 255.
         const unsigned char octets[3] = {value++, value++, value++};
         reader_qos.user_data.value.from_array(octets, 3);
         writer_qos.user_data.value.from_array(octets, 2);
         subscriber_qos.group_data.value.from_array(octets, 1);
         rc = combine(rc, self->set_qos(reader_qos));
         rc = combine(rc, w.writer->set_qos(writer_qos));
         return combine(rc, w.subscriber->set_qos(subscriber_qos));
       }},
      {"status getters",
       [](World& w, DDSDataReader* self) {
         DDS_SubscriptionMatchedStatus matched{};
         DDS_LivelinessChangedStatus liveliness{};
         DDS_SampleLostStatus lost{};
         DDS_SampleRejectedStatus rejected{};
         DDS_RequestedDeadlineMissedStatus deadline{};
         DDS_RequestedIncompatibleQosStatus incompatible{};
         DDS_PublicationMatchedStatus publication{};
         DDS_ReturnCode_t rc = self->get_subscription_matched_status(matched);
         rc = combine(rc, self->get_liveliness_changed_status(liveliness));
         rc = combine(rc, self->get_sample_lost_status(lost));
         rc = combine(rc, self->get_sample_rejected_status(rejected));
         rc = combine(rc, self->get_requested_deadline_missed_status(deadline));
         rc = combine(rc, self->get_requested_incompatible_qos_status(incompatible));
         rc = combine(rc, w.writer->get_publication_matched_status(publication));
         // The returned masks are not checked; these two calls have only to come back.
         self->get_status_changes();
         w.writer->get_status_changes();
         return rc;
       }},
      {"lock and unlock",
       [](World&, DDSDataReader* self) {
         // Expected to be OK even when the calling thread already holds the participant's lock(),
         // so the lock must let its holder in again.
         const DDS_ReturnCode_t locked = self->lock();
         return combine(locked, self->unlock());
       }},
      {"read, take and return_loan",
       [](World&, DDSDataReader* self) {
         DDS_ReturnCode_t rc = DDS_RETCODE_OK;
         // Reads first, which leaves the samples in place, then takes, which removes them. Each
         // pass returns its loan before the next begins. NO_DATA counts as success, because
         // another thread may have taken the samples in between.
         for (const DDS_Boolean take : {DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE}) {
           DDS_SampleInfoSeq infos;
           DDS_Boolean is_loan = DDS_BOOLEAN_FALSE;
           void** pointers = nullptr;
           DDS_Long count = 0;
           const DDS_ReturnCode_t got = self->read_or_take_untypedI(
               &is_loan, &pointers, &count, infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
               sizeof(test::Pair), DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
               DDS_ANY_INSTANCE_STATE, take);
           if (got == DDS_RETCODE_OK) {
             rc = combine(rc, self->return_loan_untypedI(pointers, count, infos));
           } else if (got != DDS_RETCODE_NO_DATA) {
             rc = combine(rc, got);
           }
         }
         return rc;
       }},
  };
  return all;
}

// A new context needs a case in context_name() and in Matrix::run(), a place in the test's list,
// and its codes in expected().
enum class Context {
  application,      // the application's thread
  fastdds,          // the reader's data callback, in Fast DDS's thread
  catch_up,         // a match callback the creating thread delivers
  under_lock,       // the application's thread, holding lock()
  two_threads,      // two application threads at once, repeatedly
  beside_deletion,  // while another thread deletes around the entity
};

const char* context_name(Context context) {
  switch (context) {
    case Context::application:
      return "application thread";
    case Context::fastdds:
      return "Fast DDS callback";
    case Context::catch_up:
      return "creating thread's catch-up";
    case Context::under_lock:
      return "holding lock()";
    case Context::two_threads:
      return "two threads";
    case Context::beside_deletion:
      return "beside deletions in the parent";
  }
  return "?";
}

constexpr auto PNM = DDS_RETCODE_PRECONDITION_NOT_MET;

// The documented codes of a cell (OK unless listed).
std::set<DDS_ReturnCode_t> expected(const std::string& op, Context context) {
  // The first match decides, so the order of the checks matters: the loan case comes first and
  // holds in every context, and what no check catches must return OK.
  const bool fast = context == Context::fastdds;
  if (op == "delete_contained_entities of the participant with a loan out") {
    return {PNM};  // before anything is deleted
  }
  if (op == "delete_contained_entities of the participant" &&
      (fast || context == Context::catch_up)) {
    return {PNM};  // the callback's own reader would go
  }
  const bool makes_or_deletes_endpoints = op == "create and delete a writer" ||
                                          op == "create and delete a reader" ||
                                          op == "delete_contained_entities of a publisher" ||
                                          op == "delete_contained_entities of a subscriber" ||
                                          op == "delete_contained_entities of the participant";
  // catch_up is absent here: the creating thread may make and delete endpoints inside the match
  // callback. Deleting the whole participant from there has already been answered above.
  if ((fast || context == Context::under_lock) && makes_or_deletes_endpoints) {
    // Fast DDS would wait for the locks that its thread holds, or that a
    // callback waiting for lock() holds.
    return {PNM};
  }
  if (op == "set_qos of the reader, the writer and the subscriber") {
    if (context == Context::under_lock || fast) {
      return {PNM};  // an endpoint's QoS does not change under lock() or there
    }
    if (context == Context::two_threads) {
      return {DDS_RETCODE_OK};
    }
  }
  if (op == "read, take and return_loan" && context == Context::under_lock) {
    return {PNM};  // Fast DDS would wait for the reader's lock
  }
  return {DDS_RETCODE_OK};
}

// Runs one cell at a time against a new World. The peer process and whether it has begun to write
// are shared by the suite, so the stream is started once and each new reader joins it.
class Matrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new ChildProcess(KIV_ENTITY_PEER_PATH, std::vector<std::string>{"stream"});
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  // A new world, with the stream reaching its reader.
  bool build(World& w, JobListener& listener) {
    auto* factory = DDSDomainParticipantFactory::get_instance();
    w.participant =
        factory->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (w.participant == nullptr) {
      return false;
    }
    const PRESTypePlugin record = test::pair_record(new test::PairTypeSupport);
    w.participant->register_type("Pair", &record, nullptr, DDS_BOOLEAN_TRUE);
    w.topic = w.participant->create_topic("PairTopic", "Pair", DDS_TOPIC_QOS_DEFAULT, nullptr,
                                          DDS_STATUS_MASK_NONE);
    w.publisher =
        w.participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    w.subscriber =
        w.participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (w.topic == nullptr || w.publisher == nullptr || w.subscriber == nullptr) {
      return false;
    }
    w.writer = w.publisher->create_datawriter(w.topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr,
                                              DDS_STATUS_MASK_NONE);
    // The listener goes in at creation, not afterwards, so that the first samples already reach it
    // and are counted.
    w.reader = w.subscriber->create_datareader(
        w.topic, DDS_DATAREADER_QOS_DEFAULT, &listener,
        DDS_DATA_AVAILABLE_STATUS | DDS_SUBSCRIPTION_MATCHED_STATUS);
    if (w.writer == nullptr || w.reader == nullptr) {
      return false;
    }
    // The peer's "writing" line is read once, by the first build(). Later cells find `writing_`
    // true and do not wait for a line again.
    if (!writing_) {
      std::string line;
      writing_ = peer_->readLine(line, 60s) && line == "writing";
    }
    // Returning only after a sample was delivered means that discovery is over and callbacks are
    // already running beside the operation when the cell starts.
    return writing_ && events_.wait([&] { return listener.samples() > 0; }, 120s);
  }

  void tear_down(World& w) {
    auto* factory = DDSDomainParticipantFactory::get_instance();
    // The reader is null when the cell has deleted the world. Otherwise the listener is taken off
    // first, so that its callbacks do not take lock() while the entities are being deleted.
    if (w.reader != nullptr) {
      w.reader->set_listener(nullptr, DDS_STATUS_MASK_NONE);
    }
    // Part of the test as well as cleanup: a loan left out or an entity left half deleted would
    // show as a refusal here. After a cell that deleted the world the participant is empty, and OK
    // is still expected.
    EXPECT_EQ(w.participant->delete_contained_entities(), DDS_RETCODE_OK);
    EXPECT_EQ(factory->delete_participant(w.participant), DDS_RETCODE_OK);
  }

  // Whether the world's entities are all still there.
  static bool intact(World& w) {
    // The topic comes first on purpose. Once the world is deleted its lookup no longer gives
    // `w.topic`, and && stops before the publisher and subscriber pointers, which are then
    // dangling, are used.
    return w.participant->lookup_topicdescription("PairTopic") == w.topic &&
           w.publisher->lookup_datawriter("PairTopic") == w.writer &&
           w.subscriber->lookup_datareader("PairTopic") == w.reader;
  }

  // Runs `op` in `context`; the codes it returned.
  std::vector<DDS_ReturnCode_t> run(const Operation& op, Context context, World& w,
                                    JobListener& listener) {
    std::vector<DDS_ReturnCode_t> codes;
    std::mutex codes_mutex;
    // Threads may record at the same time, hence the mutex. Each recorded code also counts as
    // progress for the Watchdog.
    auto record = [&](DDS_ReturnCode_t rc) {
      std::lock_guard<std::mutex> lock(codes_mutex);
      codes.push_back(rc);
      step();
    };
    // Used by the two threaded contexts: two_threads yields 40 codes and beside_deletion 20. An
    // operation that deletes the world runs once per thread, because a further round could use
    // pointers to deleted entities.
    const int rounds = op.deletes_world ? 1 : 20;
    switch (context) {
      case Context::application:
        record(op.run(w, w.reader));
        break;
      case Context::under_lock:
        // While this thread holds the lock, the stream's next callback blocks in JobListener's
        // reader->lock(), which is the situation the operation has to cope with.
        w.participant->lock();
        record(op.run(w, w.reader));
        w.participant->unlock();
        break;
      case Context::fastdds: {
        bool done = false;
        listener.set(
            [&](DDSDataReader* self) {
              // Run outside update(), so that other callbacks can still use `events_` while the
              // operation is busy. The code is recorded before `done` is set, so `codes` is
              // complete when the wait ends.
              const DDS_ReturnCode_t rc = op.run(w, self);
              events_.update([&] {
                record(rc);
                done = true;
              });
            },
            false);
        // The job refers to local variables of this function, so the case must not end before the
        // job has run.
        while (!events_.wait([&] { return done; }, 1s)) {
          step();  // the stream goes on: the callback comes
        }
        break;
      }
      case Context::catch_up: {
        // A reader made next to the world's writer hears of the match
        // while it is made; the creating thread delivers it.
        Events mine;
        JobListener late(mine);
        const std::thread::id creator = std::this_thread::get_id();
        // Stays false if no match arrives before creation returns, so the check below catches a
        // missing callback as well as one on the wrong thread. A missing callback would record no
        // code, and the test's loop over the codes would then have nothing to fail on.
        bool on_creator = false;
        late.set(
            [&](DDSDataReader* self) {
              on_creator = std::this_thread::get_id() == creator;
              record(op.run(w, self));
            },
            true);
        // The job runs inside this call, with `self` being the reader still under construction
        // here. The mask leaves out data, so `late` hears of matches alone until an operation
        // changes the listener.
        DDSDataReader* made = w.subscriber->create_datareader(
            w.topic, DDS_DATAREADER_QOS_DEFAULT, &late, DDS_SUBSCRIPTION_MATCHED_STATUS);
        EXPECT_NE(made, nullptr);
        EXPECT_TRUE(on_creator) << "the match came on another thread";
        if (made != nullptr && !op.deletes_world) {
          EXPECT_EQ(w.subscriber->delete_datareader(made), DDS_RETCODE_OK);
        } else if (made != nullptr && intact(w)) {
          // `late` dies at the end of this case, but after a refused deletion the reader lives on
          // until tear_down(), so it must let go of the listener now. If the world is gone, `made`
          // went with it and is not touched.
          made->set_listener(nullptr, DDS_STATUS_MASK_NONE);
        }
        break;
      }
      case Context::two_threads: {
        auto many = [&] {
          for (int i = 0; i < rounds; ++i) {
            record(op.run(w, w.reader));
          }
        };
        std::thread other(many);
        many();
        // Joined before the case ends, since the thread uses `codes` and the world by reference.
        other.join();
        break;
      }
      case Context::beside_deletion: {
        // The other thread deletes what the parent holds beside the
        // entity, and tries the parents, which stay while they hold it.
        std::atomic<bool> stop{false};
        std::thread deleter([&] {
          while (!stop.load()) {
            // Both are made and deleted within one pass, so stopping the loop leaves nothing
            // behind in the participant.
            DDSPublisher* p = w.participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr,
                                                              DDS_STATUS_MASK_NONE);
            DDSSubscriber* s = w.participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr,
                                                                DDS_STATUS_MASK_NONE);
            // The operation may delete these first when it deletes the world.
            for (const DDS_ReturnCode_t rc :
                 {w.participant->delete_publisher(p), w.participant->delete_subscriber(s)}) {
              EXPECT_TRUE(rc == DDS_RETCODE_OK || (op.deletes_world && rc == PNM)) << rc;
            }
            // Compared, not used: these may be gone (the operation deletes
            // the world).
            EXPECT_EQ(w.participant->delete_subscriber(w.subscriber), PNM);
            // PNM is right in both states: a living parent still holds its endpoint, and a deleted
            // one is no longer known to the participant.
            EXPECT_EQ(w.participant->delete_publisher(w.publisher), PNM);
            step();
          }
        });
        for (int i = 0; i < rounds; ++i) {
          record(op.run(w, w.reader));
        }
        // The deleter finishes its current pass and is joined before the caller inspects or tears
        // down the world.
        stop = true;
        deleter.join();
        break;
      }
    }
    return codes;
  }

  static ChildProcess* peer_;
  static bool writing_;
  // One object serves the listeners of all cells in turn; each cell has its own JobListener, so
  // sample counts start from zero.
  Events events_;
};

ChildProcess* Matrix::peer_ = nullptr;
bool Matrix::writing_ = false;

TEST_F(Matrix, EveryOperationFromEveryContextCompletesOrReturnsItsDocumentedCode) {
  ASSERT_TRUE(peer_->started());
  for (const Operation& op : operations()) {
    for (Context context : {Context::application, Context::fastdds, Context::catch_up,
                            Context::under_lock, Context::two_threads, Context::beside_deletion}) {
      const std::string cell = std::string(op.name) + " / " + context_name(context);
      SCOPED_TRACE(cell);
      // Declared before the world and the listener, so it is destroyed after them and also covers
      // build() and tear_down().
      Watchdog watchdog(cell);
      World w;
      JobListener listener(events_);
      // A failure here ends the whole test, not just this cell.
      ASSERT_TRUE(build(w, listener));
      const std::vector<DDS_ReturnCode_t> codes = run(op, context, w, listener);
      const std::set<DDS_ReturnCode_t> allowed = expected(op.name, context);
      for (DDS_ReturnCode_t rc : codes) {
        EXPECT_TRUE(allowed.count(rc) == 1) << "returned " << rc;
      }
      // What refused deleted nothing; what the world's deletion did not
      // refuse left nothing.
      if (op.deletes_world) {
        const bool all_ok = std::all_of(codes.begin(), codes.end(),
                                        [](DDS_ReturnCode_t rc) { return rc == DDS_RETCODE_OK; });
        const bool none_ok = std::none_of(codes.begin(), codes.end(),
                                          [](DDS_ReturnCode_t rc) { return rc == DDS_RETCODE_OK; });
        // Tested first because with no codes at all both flags are true; nothing ran then, so the
        // world must be intact.
        if (none_ok) {
          EXPECT_TRUE(intact(w));
        } else {
          // Two threads may end with different codes for one deletion, so a mixture passes this
          // check; the loop above still holds each code to the expected set.
          EXPECT_TRUE(all_ok || context == Context::two_threads);
          EXPECT_EQ(w.participant->lookup_topicdescription("PairTopic"), nullptr);
          // The reader is gone, and the null tells tear_down() not to call set_listener() on it.
          w.reader = nullptr;
        }
      } else {
        EXPECT_TRUE(intact(w));
      }
      // Must come before `listener` leaves scope, as the world's reader may still be calling it.
      tear_down(w);
    }
  }
}

}  // namespace
}  // namespace kiv::dds
