// The typed reader against peers in other processes, through Fast DDS's
// receive path: a foreign writer's raw payloads reach the application
// exactly when the plug-in accepts them, once each, with the decoded values,
// whichever read or take form and whether lent or copied; and processes that
// end with loans out or entities left over exit cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temperature_topic_struct_type_support.h"
#include "wire_payloads.h"

namespace {

using Values = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // bits of both members

// Compares values by bit pattern, not by ==: 0.0 and -0.0 stay different, and a NaN equals itself
// when its bits match. memcpy is the well-defined way to read a double's bytes as an integer.
std::uint64_t bits(double value) {
  std::uint64_t out = 0;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

// The expected result for every case. Duplicates are kept, so a sample delivered twice or not at
// all changes the comparison with what receive() returns.
Values accepted_values() {
  Values values;
  for (const auto& payload : kiv::test::wire_payloads()) {
    if (payload.accepted) {
      values.emplace_back(bits(payload.temperature), bits(payload.timestamp));
    }
  }
  // Orders by the unsigned bit patterns, so negative values come after positive ones. That is
  // enough, because receive() sorts its values the same way.
  std::sort(values.begin(), values.end());
  return values;
}

// The order carries meaning. Even values are reads and odd ones takes, which receive() tests with
// % 2; the value also indexes kFormNames, and all_cases() counts up to the last enumerator. Add
// new forms as a read/take pair, extend kFormNames in step and move the loop's end in all_cases().
enum class Form {
  kRead,
  kTake,
  kReadWCondition,
  kTakeWCondition,
  kReadNextSample,
  kTakeNextSample,
  kReadInstance,
  kTakeInstance,
  kReadInstanceWCondition,
  kTakeInstanceWCondition,
  kReadNextInstance,
  kTakeNextInstance,
  kReadNextInstanceWCondition,
  kTakeNextInstanceWCondition,
};

// Indexed by the value of Form. GoogleTest accepts only letters, digits and underscores in
// parameter names, so these strings must keep to them.
const char* const kFormNames[] = {"read",
                                  "take",
                                  "read_w_condition",
                                  "take_w_condition",
                                  "read_next_sample",
                                  "take_next_sample",
                                  "read_instance",
                                  "take_instance",
                                  "read_instance_w_condition",
                                  "take_instance_w_condition",
                                  "read_next_instance",
                                  "take_next_instance",
                                  "read_next_instance_w_condition",
                                  "take_next_instance_w_condition"};

struct Case {
  Form form;
  bool lend;  // into a fresh sequence (a loan) or one with room (copies)
};

// Builds the cases in a fixed order that the suite relies on: position i here is the reader at
// readers_[i]. Twelve sequence forms give two cases each and the two next-sample forms one each,
// 26 in all.
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (int f = 0; f <= static_cast<int>(Form::kTakeNextInstanceWCondition); ++f) {
    const Form form = static_cast<Form>(f);
    // The next-sample forms fill a single sample the caller owns, so there is no sequence to lend
    // and only the copied case exists.
    if (form != Form::kReadNextSample && form != Form::kTakeNextSample) {
      cases.push_back({form, true});
    }
    cases.push_back({form, false});
  }
  return cases;
}

// Turns {kTake, true} into "take_lent". The suffix keeps the two cases of one form apart, as test
// names must be unique.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(kFormNames[static_cast<int>(info.param.form)]) +
         (info.param.lend ? "_lent" : "_copied");
}

// One participant with a reliable keep-all reader per case, and the foreign
// writer in its own process; the writer has sent everything (and had it
// acknowledged by every reader) before the first test runs.
class ForeignWriter : public ::testing::TestWithParam<Case> {
 public:
  static void SetUpTestSuite() {
    DDSDomainParticipantFactory* factory = DDSDomainParticipantFactory::get_instance();
    participant_ =
        factory->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(participant_, nullptr);
    ASSERT_EQ(
        TemperatureTopicStructTypeSupport::register_type(participant_, "TemperatureTopicStruct"),
        DDS_RETCODE_OK);
    DDSTopic* topic =
        participant_->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                   DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    DDSSubscriber* subscriber =
        participant_->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic, nullptr);
    ASSERT_NE(subscriber, nullptr);
    // Reliable and keep-all, because a reader's samples wait untouched until its own test runs.
    // Under a keep-last history a later sample could push out an earlier one of the same instance.
    DDS_DataReaderQos qos;
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // One reader per case, so that taking or marking samples as read in one test leaves the
    // samples of the others alone and the tests can run in any order or selection.
    for (std::size_t i = 0; i < all_cases().size(); ++i) {
      readers_.push_back(TemperatureTopicStructDataReader::narrow(
          subscriber->create_datareader(topic, qos, nullptr, DDS_STATUS_MASK_NONE)));
      ASSERT_NE(readers_.back(), nullptr);
    }
    // Started only after all readers exist. The foreign writer is volatile, so a reader that
    // matched late would miss samples; the count passed here makes it hold back until that many
    // readers have matched.
    writer_ = std::make_unique<ChildProcess>(
        KIV_READER_PEER_PATH, std::vector<std::string>{"writer", std::to_string(readers_.size())});
    ASSERT_TRUE(writer_->started());
    std::string line;
    // The peer allows up to 30 s for matching and 30 s for the acknowledgments, and 60 s covers
    // both. If either wait fails it exits without printing this line.
    ASSERT_TRUE(writer_->readLine(line, std::chrono::seconds(60)));
    ASSERT_EQ(line, "written");
  }
  static void TearDownTestSuite() {
    writer_.reset();
    // Still null when setup failed before or at creating the participant. The contained entities
    // must go first, since DDS refuses to delete a participant that still has some; the pointers
    // in readers_ are dead from then on.
    if (participant_ != nullptr) {
      EXPECT_EQ(participant_->delete_contained_entities(), DDS_RETCODE_OK);
      EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->delete_participant(participant_),
                DDS_RETCODE_OK);
    }
  }

 protected:
  // Everything the case's form delivers until it says no data.
  Values receive(TemperatureTopicStructDataReader* reader, const Case& c) {
    Values values;
    // Relies on the read/take alternation of Form: kReadInstance is 6, a read, and kTakeInstance
    // is 7, a take.
    const bool take = static_cast<int>(c.form) % 2 == 1;
    // Selects the same unread samples as the mask `fresh` below, so the condition forms and the
    // mask forms must deliver the same set. It is created for every case, also those that don't
    // use it.
    DDSReadCondition* condition = reader->create_readcondition(
        DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    EXPECT_NE(condition, nullptr);
    // One call of a sequence form: appends what it gets; its result.
    auto call = [&](auto&& operation) {
      // New sequences for each call: an empty one with no room asks for a loan, and one that has
      // been given room asks for copies.
      TemperatureTopicStructSeq data;
      DDS_SampleInfoSeq infos;
      if (!c.lend) {
        // 64 is the largest max_samples passed below; a sequence that owns its buffer needs room
        // for at least the number asked for.
        data.set_maximum(64);
      }
      const DDS_ReturnCode_t rc = operation(data, infos);
      if (rc == DDS_RETCODE_OK) {
        EXPECT_EQ(data.has_ownership(), !c.lend);
        for (DDS_Long i = 0; i < data.get_length(); ++i) {
          EXPECT_TRUE(infos[i].valid_data);
          values.emplace_back(bits(data[i].temperature), bits(data[i].timestamp));
        }
        // Kept for the next-instance loops. The first info is enough, as such a call delivers
        // samples of one instance only. It has to be saved before return_loan takes the infos
        // back.
        last_handle_ = data.get_length() > 0 ? infos[0].instance_handle : DDS_HANDLE_NIL;
        // Called for copies too, where nothing is lent and it must still return OK. A loan left
        // out would stand in the way of deleting the reader at teardown.
        EXPECT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
      }
      return rc;
    };
    // This mask is also what ends the read loops: a read leaves samples in place but marks them as
    // read, so without it the same ones would come back forever.
    const DDS_SampleStateMask fresh = DDS_NOT_READ_SAMPLE_STATE;
    switch (c.form) {
      case Form::kRead:
      case Form::kTake:
        // At most 3 samples a call, so that the set is delivered in several batches: 7 unread
        // samples would come as 3, 3 and 1, then no data. Any other error ends the loop as well
        // and shows up as missing values.
        while (call([&](auto& d, auto& i) {
                 return take ? reader->take(d, i, 3, fresh) : reader->read(d, i, 3, fresh);
               }) == DDS_RETCODE_OK) {
        }
        break;
      case Form::kReadWCondition:
      case Form::kTakeWCondition:
        while (call([&](auto& d, auto& i) {
                 return take ? reader->take_w_condition(d, i, 3, condition)
                             : reader->read_w_condition(d, i, 3, condition);
               }) == DDS_RETCODE_OK) {
        }
        break;
      case Form::kReadNextSample:
      case Form::kTakeNextSample: {
        TemperatureTopicStruct sample{};
        DDS_SampleInfo info{};
        // These calls take no mask: by definition they deliver the next sample not read before,
        // one at a time.
        while ((take ? reader->take_next_sample(sample, info)
                     : reader->read_next_sample(sample, info)) == DDS_RETCODE_OK) {
          EXPECT_TRUE(info.valid_data);
          values.emplace_back(bits(sample.temperature), bits(sample.timestamp));
        }
        break;
      }
      case Form::kReadInstance:
      case Form::kTakeInstance:
      case Form::kReadInstanceWCondition:
      case Form::kTakeInstanceWCondition: {
        const bool with_condition =
            c.form == Form::kReadInstanceWCondition || c.form == Form::kTakeInstanceWCondition;
        // The distinct keys of the accepted payloads, in order of first appearance: timestamps
        // 2.0, 5.0, 2.0 would give 2.0 and 5.0. The timestamp is the key member.
        std::vector<double> keys;
        for (const auto& payload : kiv::test::wire_payloads()) {
          if (payload.accepted &&
              std::find(keys.begin(), keys.end(), payload.timestamp) == keys.end()) {
            keys.push_back(payload.timestamp);
          }
        }
        for (double key : keys) {
          // Only the key counts for the lookup; the temperature is a filler.
          const TemperatureTopicStruct holder{0.0, key};
          const DDS_InstanceHandle_t handle = reader->lookup_instance(holder);
          EXPECT_TRUE(handle.isValid) << key;
          // One call per instance with its result unused. An instance with more than 64 samples
          // would leave some behind, which the comparison in the test would show.
          call([&](auto& d, auto& i) {
            if (with_condition) {
              return take ? reader->take_instance_w_condition(d, i, 64, handle, condition)
                          : reader->read_instance_w_condition(d, i, 64, handle, condition);
            }
            return take ? reader->take_instance(d, i, 64, handle, fresh)
                        : reader->read_instance(d, i, 64, handle, fresh);
          });
        }
        break;
      }
      case Form::kReadNextInstance:
      case Form::kTakeNextInstance:
      case Form::kReadNextInstanceWCondition:
      case Form::kTakeNextInstanceWCondition: {
        const bool with_condition = c.form == Form::kReadNextInstanceWCondition ||
                                    c.form == Form::kTakeNextInstanceWCondition;
        // The nil handle stands before the first instance. After each successful call the search
        // moves on from the instance just delivered, until no later one has unread samples.
        DDS_InstanceHandle_t previous = DDS_HANDLE_NIL;
        while (
            call([&](auto& d, auto& i) {
              if (with_condition) {
                return take ? reader->take_next_instance_w_condition(d, i, 64, previous, condition)
                            : reader->read_next_instance_w_condition(d, i, 64, previous, condition);
              }
              return take ? reader->take_next_instance(d, i, 64, previous, fresh)
                          : reader->read_next_instance(d, i, 64, previous, fresh);
            }) == DDS_RETCODE_OK) {
          previous = last_handle_;
        }
        break;
      }
    }
    EXPECT_EQ(reader->delete_readcondition(condition), DDS_RETCODE_OK);
    // The forms deliver in different orders, some instance by instance, so only sorted lists can
    // be compared.
    std::sort(values.begin(), values.end());
    return values;
  }

  // Static, since the whole suite shares one participant, one set of readers and one writer
  // process. last_handle_ is a plain member and starts as nil in each test, because GoogleTest
  // builds a new fixture object for every test.
  static inline DDSDomainParticipant* participant_ = nullptr;
  static inline std::vector<TemperatureTopicStructDataReader*> readers_;
  static inline std::unique_ptr<ChildProcess> writer_;
  DDS_InstanceHandle_t last_handle_ = DDS_HANDLE_NIL;
};

TEST_P(ForeignWriter, DeliversExactlyTheAcceptedPayloadsOnce) {
  const std::vector<Case> cases = all_cases();
  // Finds the reader that belongs to this case. Without a match the index would equal the number
  // of cases, and the check below would stop the test.
  const auto index = static_cast<std::size_t>(std::find_if(cases.begin(), cases.end(),
                                                           [&](const Case& c) {
                                                             return c.form == GetParam().form &&
                                                                    c.lend == GetParam().lend;
                                                           }) -
                                              cases.begin());
  ASSERT_LT(index, readers_.size());
  TemperatureTopicStructDataReader* reader = readers_[index];
  EXPECT_EQ(receive(reader, GetParam()), accepted_values());
  // Every sample was delivered once: nothing is left unread.
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  EXPECT_EQ(reader->read(data, infos, DDS_LENGTH_UNLIMITED, DDS_NOT_READ_SAMPLE_STATE),
            DDS_RETCODE_NO_DATA);
  // Each refused payload counts as lost, once.
  const auto refused =
      std::count_if(kiv::test::wire_payloads().begin(), kiv::test::wire_payloads().end(),
                    [](const auto& payload) { return !payload.accepted; });
  // The flag is checked before the status is fetched, because fetching clears it along with
  // total_count_change. With 5 refused payloads the first call gives total 5 and change 5, the
  // second change 0.
  EXPECT_NE(reader->get_status_changes() & DDS_SAMPLE_LOST_STATUS, 0U);
  DDS_SampleLostStatus lost{};
  ASSERT_EQ(reader->get_sample_lost_status(lost), DDS_RETCODE_OK);
  EXPECT_EQ(lost.total_count, refused);
  EXPECT_EQ(lost.total_count_change, refused);
  ASSERT_EQ(reader->get_sample_lost_status(lost), DDS_RETCODE_OK);
  EXPECT_EQ(lost.total_count_change, 0);
  EXPECT_EQ(reader->get_status_changes() & DDS_SAMPLE_LOST_STATUS, 0U);
}

// all_cases() runs here, in the suite's setup and in the test body, so it must return the same
// list each time.
INSTANTIATE_TEST_SUITE_P(EveryForm, ForeignWriter, ::testing::ValuesIn(all_cases()), case_name);

// A process that ends with what the application still holds exits with 0.
TEST(ReaderTeardown, ExitsCleanlyWithALoanOutOrEntitiesLeft) {
  for (const char* mode : {"exit-with-loan", "exit-leftover"}) {
    ChildProcess child(KIV_READER_PEER_PATH, {mode});
    ASSERT_TRUE(child.started());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reading in the loop keeps the child's output drained while waiting for it to end, and the
    // short timeout lets the deadline be checked regularly.
    while (child.running() && std::chrono::steady_clock::now() < end) {
      std::string ignored;
      child.readLine(ignored, std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(child.running()) << mode;
    // A crash during static destruction ends the child by a signal, which WIFEXITED reports as
    // false. The exit code means something only when this holds; the peer uses 2 to 4 for its own
    // failures, such as 4 when the data was not on loan.
    EXPECT_TRUE(WIFEXITED(child.exitStatus())) << mode << ": " << child.exitStatus();
    EXPECT_EQ(WEXITSTATUS(child.exitStatus()), 0) << mode;
  }
}

// Where Fast DDS cannot start its threads, participant creation throws
// inside Fast DDS; the layer refuses the participant and the process goes on.
// A few MiB beyond what the process maps already leave no room for a
// thread's stack (8 MiB).
TEST(LowMemory, ParticipantCreationFailsWithoutEndingTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // __has_feature is tested in a nested #if because a preprocessor that lacks it could not parse
  // the call in the same condition.
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
#endif
  for (const char* mebibytes : {"4"}) {
    ChildProcess child(KIV_READER_PEER_PATH, {"low-memory", mebibytes});
    ASSERT_TRUE(child.started());
    std::string line;  // the layer's log lines come first
    // Skips other lines until the verdict. If the output ends or stays silent for 30 s, `line`
    // holds something else and the expectation below fails.
    while (child.readLine(line, std::chrono::seconds(30)) && line != "refused" &&
           line != "created") {
    }
    EXPECT_EQ(line, "refused") << mebibytes;
    // The address space limit still applies while the child shuts down, so this also checks that
    // it can leave main and exit with 0 after the refusal.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.running() && std::chrono::steady_clock::now() < end) {
      child.readLine(line, std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(child.running()) << mebibytes;
    EXPECT_TRUE(WIFEXITED(child.exitStatus())) << mebibytes << ": " << child.exitStatus();
    EXPECT_EQ(WEXITSTATUS(child.exitStatus()), 0) << mebibytes;
  }
}

}  // namespace
