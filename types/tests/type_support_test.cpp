// Type support, typed writer and typed reader of TemperatureTopicStruct
// without participants: argument checks and their messages, registration
// codes passed through from a participant double, narrow, and the typed
// reader's loan handling over an untyped reader double.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dds_log.h"
#include "pres_type_plugin.h"
#include "temperature_topic_struct_type_support.h"

namespace {

// Captures what the platform logger prints.
class LogCapture {
 public:
  // gtest allows one stdout capture at a time, so a second LogCapture may be built only after
  // text() has ended the first. The tests that loop or use several captures rely on this order.
  LogCapture() { ::testing::internal::CaptureStdout(); }
  // Reading also stops the capture and restores stdout, so call it once per object, after the code
  // under test has run.
  std::string text() { return ::testing::internal::GetCapturedStdout(); }
};

// A participant whose registration answers with a chosen code and records
// what it was given.
class ParticipantDouble : public DDSDomainParticipant {
 public:
  DDS_ReturnCode_t enable() override { return DDS_RETCODE_OK; }
  DDSStatusCondition* get_statuscondition() override { return nullptr; }
  DDS_StatusMask get_status_changes() override { return DDS_STATUS_MASK_NONE; }
  DDS_InstanceHandle_t get_instance_handle() override { return DDS_HANDLE_NIL; }
  // The attempt is counted whatever code is returned, so a test can tell "was never locked" from
  // "lock failed".
  DDS_ReturnCode_t lock() override {
    ++locks;
    return lock_result;
  }
  DDS_ReturnCode_t unlock() override {
    ++unlocks;
    return unlock_result;
  }
  // Reads userData through the plugin pointer, so the plugin must not be null. Both values are
  // stored before register_result is returned, which lets a test look at them after a failed
  // registration too.
  DDS_ReturnCode_t register_type(const char*, const PRESTypePlugin* plugin, void*,
                                 DDS_Boolean register_plugin) override {
    last_flag = register_plugin;
    last_user_data = plugin->userData;
    return register_result;
  }
  // The answer does not depend on the name asked for; one flag stands for "name taken" or "name
  // free".
  DDS_Boolean is_type_registered(const char*) override { return registered; }
  DDS_ReturnCode_t unregister_type(const char*) override { return unregister_result; }
  DDSTopic* create_topic(const char*, const char*, const DDS_TopicQos&, DDSTopicListener*,
                         DDS_StatusMask) override {
    return nullptr;
  }
  DDS_ReturnCode_t delete_topic(DDSTopic*) override { return DDS_RETCODE_OK; }
  DDSTopicDescription* lookup_topicdescription(const char*) override { return nullptr; }
  DDSPublisher* create_publisher(const DDS_PublisherQos&, DDSPublisherListener*,
                                 DDS_StatusMask) override {
    return nullptr;
  }
  DDS_ReturnCode_t delete_publisher(DDSPublisher*) override { return DDS_RETCODE_OK; }
  DDSSubscriber* create_subscriber(const DDS_SubscriberQos&, DDSSubscriberListener*,
                                   DDS_StatusMask) override {
    return nullptr;
  }
  DDS_ReturnCode_t delete_subscriber(DDSSubscriber*) override { return DDS_RETCODE_OK; }
  DDS_ReturnCode_t delete_contained_entities() override { return DDS_RETCODE_OK; }
  DDS_DomainId_t get_domain_id() override { return 0; }
  DDS_ReturnCode_t get_default_topic_qos(DDS_TopicQos&) override { return DDS_RETCODE_OK; }
  DDS_ReturnCode_t set_default_topic_qos(const DDS_TopicQos&) override { return DDS_RETCODE_OK; }
  DDS_ReturnCode_t get_qos(DDS_DomainParticipantQos&) override { return DDS_RETCODE_OK; }
  DDS_ReturnCode_t set_qos(const DDS_DomainParticipantQos&) override { return DDS_RETCODE_OK; }
  DDS_ReturnCode_t set_listener(DDSDomainParticipantListener*, DDS_StatusMask) override {
    return DDS_RETCODE_OK;
  }
  DDSDomainParticipantListener* get_listener() override { return nullptr; }

  // The defaults describe a participant on which everything succeeds and no type name is taken. A
  // test changes just the answer it is about before making the call.
  DDS_ReturnCode_t register_result = DDS_RETCODE_OK;
  DDS_ReturnCode_t unregister_result = DDS_RETCODE_OK;
  DDS_ReturnCode_t lock_result = DDS_RETCODE_OK;
  DDS_ReturnCode_t unlock_result = DDS_RETCODE_OK;
  DDS_Boolean registered = DDS_BOOLEAN_FALSE;
  DDS_Boolean last_flag = DDS_BOOLEAN_FALSE;
  // Just the address is kept. The object behind it may already be deleted when the test looks, so
  // compare it with null but do not dereference it.
  void* last_user_data = nullptr;
  int locks = 0;
  int unlocks = 0;
};

TEST(TypeSupport, RefusesMissingArgumentsWithTheirMessages) {
  struct Case {
    // Default arguments do not travel through a function pointer, so both arguments are passed in
    // every call, also for unregister_type, which can otherwise be called with the participant
    // alone.
    DDS_ReturnCode_t (*call)(DDSDomainParticipant*, const char*);
    // Picks the one argument that is null. The other is valid, so the message can come only from
    // the check the row names.
    bool null_participant;
    std::string expected;
  };
  ParticipantDouble participant;
  const std::vector<Case> cases = {
      {TemperatureTopicStructTypeSupport::register_type, true,
       "TTypeSupport::register_type:ERROR: Bad parameter: participant\n"},
      {TemperatureTopicStructTypeSupport::register_type, false,
       "TTypeSupport::register_type:ERROR: Bad parameter: type_name\n"},
      {TemperatureTopicStructTypeSupport::unregister_type, true,
       "TTypeSupport::unregister_type:ERROR: Bad parameter: participant\n"},
      {TemperatureTopicStructTypeSupport::unregister_type, false,
       "TTypeSupport::unregister_type:ERROR: Bad parameter: type_name\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The first row calls with a null participant and a good name and expects the message about
    // participant; the second calls with the double and a null name and expects the one about
    // type_name.
    const DDS_ReturnCode_t rc = c.null_participant ? c.call(nullptr, "TemperatureTopicStruct")
                                                   : c.call(&participant, nullptr);
    EXPECT_EQ(rc, DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.text(), c.expected);
  }
  // The rows with a null name did reach a usable participant, so a count of 0 shows that the
  // argument checks come before any locking.
  EXPECT_EQ(participant.locks, 0);
}

TEST(TypeSupport, PassesAFailingRegistrationCodeOnAndKeepsNothing) {
  ParticipantDouble participant;
  participant.register_result = DDS_RETCODE_OUT_OF_RESOURCES;
  LogCapture log;
  EXPECT_EQ(
      TemperatureTopicStructTypeSupport::register_type(&participant, "TemperatureTopicStruct"),
      DDS_RETCODE_OUT_OF_RESOURCES);
  EXPECT_EQ(log.text(), "TTypeSupport::register_type:!register_type\n");
  // The double reports the name as free, so registration is attempted with the ownership flag set.
  // The test below covers the taken name, where the flag is false.
  EXPECT_TRUE(participant.last_flag);
  EXPECT_NE(participant.last_user_data, nullptr);  // deleted again (LeakSanitizer checks)
  // On the failing path as well, each lock has to be matched by an unlock, or the participant
  // would stay locked for later callers.
  EXPECT_EQ(participant.locks, participant.unlocks);
}

TEST(TypeSupport, RegistersWithoutOwnershipWhenTheNameIsTaken) {
  ParticipantDouble participant;
  participant.registered = DDS_BOOLEAN_TRUE;
  EXPECT_EQ(
      TemperatureTopicStructTypeSupport::register_type(&participant, "TemperatureTopicStruct"),
      DDS_RETCODE_OK);
  EXPECT_FALSE(participant.last_flag);  // and the object made for it is gone again
}

TEST(TypeSupport, UnregisterPassesCodesOnAndUnlockFailureWins) {
  struct Case {
    // The first three are the codes the double answers with, 0 being success; the fourth is what
    // the caller must see. The message column holds the whole log text, so an extra or missing
    // line fails the row.
    DDS_ReturnCode_t lock, unregister, unlock, expected;
    const char* message;
  };
  // In the last row unregistering answers 4 and unlocking 1: both messages are logged in that
  // order, yet the caller gets 1. With a working unlock, as in the second row, the 4 comes
  // through.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, ""},
      {0, 4, 0, 4, "TTypeSupport::unregister_type:!unregister_type\n"},
      {1, 0, 0, 1, "TTypeSupport::unregister_type:ERROR: failed to lock entity\n"},
      {0, 0, 1, 1, "TTypeSupport::unregister_type:ERROR: failed to unlock entity\n"},
      {0, 4, 1, 1,
       "TTypeSupport::unregister_type:!unregister_type\n"
       "TTypeSupport::unregister_type:ERROR: failed to unlock entity\n"},
  };
  for (const Case& c : cases) {
    // A new double for each row keeps the codes of one row out of the next.
    ParticipantDouble participant;
    participant.lock_result = c.lock;
    participant.unregister_result = c.unregister;
    participant.unlock_result = c.unlock;
    LogCapture log;
    // The name is left out here, so this also goes through the default type name.
    EXPECT_EQ(TemperatureTopicStructTypeSupport::unregister_type(&participant), c.expected);
    EXPECT_EQ(log.text(), c.message);
  }
}

TEST(TypeSupport, NamesAndConvenienceFunctions) {
  EXPECT_STREQ(TemperatureTopicStructTypeSupport::get_type_name(), "TemperatureTopicStruct");
  EXPECT_STREQ(TemperatureTopicStructTypeSupport::get_typecode()->name, "TemperatureTopicStruct");
  TemperatureTopicStruct sample{7.3, 2.0};
  // The destination comes first and the source second, so this is a copy from a null source. It
  // must leave the sample alone, since the same sample is the source of the good copy below.
  EXPECT_EQ(TemperatureTopicStructTypeSupport::copy_data(&sample, nullptr), DDS_RETCODE_ERROR);
  TemperatureTopicStruct* made =
      TemperatureTopicStructTypeSupport::create_data_ex(DDS_BOOLEAN_TRUE);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(TemperatureTopicStructTypeSupport::copy_data(made, &sample), DDS_RETCODE_OK);
  // Sized to fit exactly: 4 bytes of CDR encapsulation header plus two 8-byte doubles make 20.
  char buffer[20];
  // Goes in as the size of the buffer, must be 20 after serialising, and is then the byte count
  // given to deserialising.
  DDS_UnsignedLong length = sizeof buffer;
  ASSERT_EQ(TemperatureTopicStructTypeSupport::serialize_data_to_cdr_buffer(buffer, length, made),
            DDS_RETCODE_OK);
  EXPECT_EQ(length, 20u);
  TemperatureTopicStruct back{};
  EXPECT_EQ(
      TemperatureTopicStructTypeSupport::deserialize_data_from_cdr_buffer(&back, buffer, length),
      DDS_RETCODE_OK);
  // Comparing doubles with == is right here: the values are only copied and serialised, with no
  // arithmetic that could round them.
  EXPECT_EQ(back.temperature, 7.3);
  EXPECT_EQ(back.timestamp, 2.0);
  // Pairs with create_data_ex above and uses the same flag; the sample belongs to the caller until
  // this call.
  EXPECT_EQ(TemperatureTopicStructTypeSupport::delete_data_ex(made, DDS_BOOLEAN_TRUE),
            DDS_RETCODE_OK);
}

// An untyped reader that answers read and take as told and records what it
// was asked.
class UntypedReaderDouble : public DDSDataReader {
 public:
  // The three read-or-take entries share one answer(). The arguments left unnamed, such as the
  // sample limit, the state masks and the handle, have no effect on what the double returns.
  DDS_ReturnCode_t read_or_take_untypedI(DDS_Boolean* is_loan, void*** sample_pointers,
                                         DDS_Long* sample_count, DDS_SampleInfoSeq&,
                                         DDS_Long data_length, DDS_Long data_maximum,
                                         DDS_Boolean data_owned, void* contiguous_buffer,
                                         DDS_Long element_size, DDS_Long, DDS_SampleStateMask,
                                         DDS_ViewStateMask, DDS_InstanceStateMask,
                                         DDS_Boolean take) override {
    return answer(is_loan, sample_pointers, sample_count, data_length, data_maximum, data_owned,
                  contiguous_buffer, element_size, take);
  }
  DDS_ReturnCode_t read_or_take_instance_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count, DDS_SampleInfoSeq&,
      DDS_Long data_length, DDS_Long data_maximum, DDS_Boolean data_owned, void* contiguous_buffer,
      DDS_Long element_size, DDS_Long, const DDS_InstanceHandle_t&, DDS_SampleStateMask,
      DDS_ViewStateMask, DDS_InstanceStateMask, DDS_Boolean take) override {
    return answer(is_loan, sample_pointers, sample_count, data_length, data_maximum, data_owned,
                  contiguous_buffer, element_size, take);
  }
  DDS_ReturnCode_t read_or_take_next_instance_untypedI(
      DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count, DDS_SampleInfoSeq&,
      DDS_Long data_length, DDS_Long data_maximum, DDS_Boolean data_owned, void* contiguous_buffer,
      DDS_Long element_size, DDS_Long, const DDS_InstanceHandle_t&, DDS_SampleStateMask,
      DDS_ViewStateMask, DDS_InstanceStateMask, DDS_Boolean take) override {
    return answer(is_loan, sample_pointers, sample_count, data_length, data_maximum, data_owned,
                  contiguous_buffer, element_size, take);
  }
  DDS_ReturnCode_t answer(DDS_Boolean* is_loan, void*** sample_pointers, DDS_Long* sample_count,
                          DDS_Long data_length, DDS_Long data_maximum, DDS_Boolean data_owned,
                          void* contiguous_buffer, DDS_Long element_size, DDS_Boolean take) {
    // Recorded before the result is looked at, so a test can inspect the request even when the
    // call is told to fail.
    seen = {data_length, data_maximum, data_owned, contiguous_buffer, element_size, take};
    // On a failure the output arguments stay unwritten, so the typed reader must not use them
    // unless the code is OK.
    if (result != DDS_RETCODE_OK) {
      return result;
    }
    *is_loan = lend;
    // A loan hands out the double's own array of three pointers, not one block of samples, and
    // does so whether or not the caller's sequence can accept it. The refused-loan test depends on
    // that.
    if (lend) {
      *sample_pointers = reinterpret_cast<void**>(pointers);
      *sample_count = 3;
    } else {
      // Copies go straight into the caller's buffer without a look at data_maximum. A test must
      // therefore keep copies within both the sequence's maximum and the four samples held here;
      // with copies at 0 the buffer is not touched and may be null.
      auto* out = static_cast<TemperatureTopicStruct*>(contiguous_buffer);
      for (int i = 0; i < copies; ++i) {
        out[i] = samples[i];
      }
      *sample_count = copies;
    }
    return DDS_RETCODE_OK;
  }
  DDS_ReturnCode_t return_loan_untypedI(void** sample_pointers, DDS_Long sample_count,
                                        DDS_SampleInfoSeq&) override {
    // Nothing is freed, since the lent memory is part of this object. Keeping pointer and count
    // lets a test check that exactly the loan that was handed out came back.
    returned.push_back({sample_pointers, sample_count});
    return DDS_RETCODE_OK;
  }

  struct Seen {
    DDS_Long length, maximum;
    DDS_Boolean owned;
    void* buffer;
    DDS_Long element_size;
    DDS_Boolean take;
  } seen{};
  DDS_ReturnCode_t result = DDS_RETCODE_OK;
  DDS_Boolean lend = DDS_BOOLEAN_TRUE;
  int copies = 0;
  // Element i holds i + 1 in both fields, so a value read through a sequence tells which element
  // it came from: data[2] gives 3.0.
  TemperatureTopicStruct samples[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  // These point into this same object, so do not copy the double: the copy would lend the samples
  // of the original. The fourth sample is reachable only by copying.
  TemperatureTopicStruct* pointers[3] = {&samples[0], &samples[1], &samples[2]};
  std::vector<std::pair<void**, DDS_Long>> returned;
};

class TypedReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The typed reader works on the address of untyped_. That is a fixture member, so it is
    // destroyed only after TearDown has destroyed the typed reader.
    reader_ = TemperatureTopicStructDataReader::create(&untyped_);
    ASSERT_NE(reader_, nullptr);
  }
  // gtest runs this even if SetUp failed with reader_ still null; destroy accepts null and returns
  // 0, as the narrow test checks.
  void TearDown() override { EXPECT_EQ(TemperatureTopicStructDataReader::destroy(reader_), 0); }

  UntypedReaderDouble untyped_;
  TemperatureTopicStructDataReader* reader_ = nullptr;
};

TEST_F(TypedReader, LendsIntoAFreshSequenceAndTakesTheLoanBack) {
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  ASSERT_EQ(reader_->take(data, infos), DDS_RETCODE_OK);
  // An empty, owned sequence is passed down as maximum 0 with ownership set, which is the state in
  // which a sequence can accept a loan.
  EXPECT_EQ(untyped_.seen.maximum, 0);
  EXPECT_TRUE(untyped_.seen.owned);
  // The size of one sample: two doubles of 8 bytes each.
  EXPECT_EQ(untyped_.seen.element_size, 16);
  EXPECT_TRUE(untyped_.seen.take);
  // While the loan lasts the sequence does not own its elements, and length and maximum both equal
  // the 3 samples lent.
  EXPECT_FALSE(data.has_ownership());
  EXPECT_EQ(data.get_length(), 3);
  EXPECT_EQ(data.get_maximum(), 3);
  EXPECT_EQ(data[2].timestamp, 3.0);

  // The double lends no info records, so the info sequence stays owned.
  ASSERT_EQ(reader_->return_loan(data, infos), DDS_RETCODE_OK);
  ASSERT_EQ(untyped_.returned.size(), 1u);
  // The very pointer array that was lent must come back, not a copy of it, together with its count
  // of 3.
  EXPECT_EQ(untyped_.returned[0].first, reinterpret_cast<void**>(untyped_.pointers));
  EXPECT_EQ(untyped_.returned[0].second, 3);
  // The sequence is back in its starting state, owned with length and maximum 0, so it could take
  // another loan.
  EXPECT_TRUE(data.has_ownership());
  EXPECT_EQ(data.get_length(), 0);
  EXPECT_EQ(data.get_maximum(), 0);
  // Nothing on loan: nothing to do.
  EXPECT_EQ(reader_->return_loan(data, infos), DDS_RETCODE_OK);
  // Still 1: the second return_loan succeeded without calling the untyped reader.
  EXPECT_EQ(untyped_.returned.size(), 1u);
}

TEST_F(TypedReader, CopiesIntoAnOwnedSequence) {
  untyped_.lend = DDS_BOOLEAN_FALSE;
  untyped_.copies = 4;
  // A maximum of 10 gives the sequence a buffer of its own, with room for the four copies.
  TemperatureTopicStructSeq data(10);
  DDS_SampleInfoSeq infos;
  ASSERT_EQ(reader_->read(data, infos), DDS_RETCODE_OK);
  EXPECT_FALSE(untyped_.seen.take);
  EXPECT_EQ(untyped_.seen.maximum, 10);
  // The untyped reader is given the sequence's own buffer, so the samples land in place and only
  // the length has to be set afterwards, from 0 to 4.
  EXPECT_EQ(untyped_.seen.buffer, data.get_contiguous_buffer());
  EXPECT_TRUE(data.has_ownership());
  EXPECT_EQ(data.get_length(), 4);
  EXPECT_EQ(data[3].temperature, 4.0);
}

TEST_F(TypedReader, NoDataEmptiesTheSequenceAndErrorsPassThrough) {
  untyped_.lend = DDS_BOOLEAN_FALSE;
  untyped_.copies = 2;
  TemperatureTopicStructSeq data(10);
  DDS_SampleInfoSeq infos;
  ASSERT_EQ(reader_->take(data, infos), DDS_RETCODE_OK);
  // Leaves a length of 2 behind, so that the emptying by NO_DATA below can be seen.
  ASSERT_EQ(data.get_length(), 2);
  untyped_.result = DDS_RETCODE_NO_DATA;
  EXPECT_EQ(reader_->take(data, infos), DDS_RETCODE_NO_DATA);
  EXPECT_EQ(data.get_length(), 0);
  untyped_.result = DDS_RETCODE_PRECONDITION_NOT_MET;
  // NO_DATA has just set the length to 0. It is raised to 1 so the next check can tell "left
  // alone" from "emptied": other errors must not change the sequence.
  ASSERT_TRUE(data.set_length(1));
  EXPECT_EQ(reader_->take(data, infos), DDS_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(data.get_length(), 1);
}

TEST_F(TypedReader, RefusedLoanIsGivenStraightBack) {
  TemperatureTopicStructSeq data(1);  // maximum not 0: the sequence refuses a loan
  DDS_SampleInfoSeq infos;
  LogCapture log;
  // The double lends three samples regardless, so the typed reader holds a loan it cannot place in
  // the sequence and has to report an error of its own.
  EXPECT_EQ(reader_->take(data, infos), DDS_RETCODE_ERROR);
  EXPECT_NE(log.text().find("max size must be 0"), std::string::npos);
  // The whole loan of 3 goes back once. The caller cannot do this, because the sequence never
  // received the pointers.
  ASSERT_EQ(untyped_.returned.size(), 1u);
  EXPECT_EQ(untyped_.returned[0].second, 3);
  EXPECT_TRUE(data.has_ownership());
}

TEST_F(TypedReader, EveryReadAndTakePairSetsItsTakeFlag) {
  DDSReadCondition* condition = nullptr;  // passed through untouched
  const DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
  struct Case {
    const char* name;
    // The calls differ in their extra arguments; each lambda fills those in, so one loop can drive
    // them all with just the two sequences.
    std::function<DDS_ReturnCode_t(TemperatureTopicStructSeq&, DDS_SampleInfoSeq&)> call;
    bool take;
  };
  TemperatureTopicStructDataReader* r = reader_;
  const std::vector<Case> cases = {
      {"read", [&](auto& d, auto& i) { return r->read(d, i); }, false},
      {"take", [&](auto& d, auto& i) { return r->take(d, i); }, true},
      {"read_instance", [&](auto& d, auto& i) { return r->read_instance(d, i, 1, handle); }, false},
      {"take_instance", [&](auto& d, auto& i) { return r->take_instance(d, i, 1, handle); }, true},
      {"read_next_instance",
       [&](auto& d, auto& i) { return r->read_next_instance(d, i, 1, handle); }, false},
      {"take_next_instance",
       [&](auto& d, auto& i) { return r->take_next_instance(d, i, 1, handle); }, true},
  };
  for (const Case& c : cases) {
    TemperatureTopicStructSeq data;
    DDS_SampleInfoSeq infos;
    // Cleared so that values from the previous row cannot pass for this one: element_size is 0
    // until this row's call reaches the double.
    untyped_.seen = {};
    ASSERT_EQ(c.call(data, infos), DDS_RETCODE_OK) << c.name;
    EXPECT_EQ(untyped_.seen.take != 0, c.take) << c.name;
    EXPECT_EQ(untyped_.seen.element_size, 16) << c.name;
    EXPECT_EQ(reader_->return_loan(data, infos), DDS_RETCODE_OK) << c.name;
  }
  // The condition variants reach the platform's condition operations, which
  // the double does not answer.
  TemperatureTopicStructSeq data;
  DDS_SampleInfoSeq infos;
  EXPECT_EQ(reader_->read_w_condition(data, infos, 1, condition), DDS_RETCODE_ERROR);
}

TEST(TypedNarrow, RefusesNullAndForeignObjects) {
  {
    // The block ends this capture's use before the next LogCapture starts.
    LogCapture log;
    EXPECT_EQ(TemperatureTopicStructDataWriter::narrow(nullptr), nullptr);
    EXPECT_EQ(log.text(), "TDataWriter::narrow:ERROR: Bad parameter: null writer\n");
  }
  {
    LogCapture log;
    EXPECT_EQ(TemperatureTopicStructDataReader::narrow(nullptr), nullptr);
    EXPECT_EQ(log.text(), "TDataReader::narrow:ERROR: Bad parameter: null reader\n");
  }
  // A reader that claims the type name but is not a typed reader of ours.
  class Impostor : public DDSDataReader {
   public:
    // Says yes to every name, so the check of the type name passes and only a check of the
    // object's real class can refuse it.
    DDS_Boolean is_topic_type_nameI(const char*) override { return DDS_BOOLEAN_TRUE; }
  } impostor;
  LogCapture log;
  EXPECT_EQ(TemperatureTopicStructDataReader::narrow(&impostor), nullptr);
  EXPECT_EQ(log.text(), "TDataReader::narrow:ERROR: Bad parameter: wrong type reader\n");
  EXPECT_EQ(TemperatureTopicStructDataWriter::destroy(nullptr), 0);
  EXPECT_EQ(TemperatureTopicStructDataReader::destroy(nullptr), 0);
}

// The type support deletes only typed objects of its own class; a platform
// object of another class stays and the call says so.
TEST(TypedDestroy, RefusesObjectsOfAnotherClass) {
  class OtherReader : public DDSDataReader {};
  class OtherWriter : public DDSDataWriter {};
  TemperatureTopicStructTypeSupport support;
  // On the heap because destroying a typed reader would delete it; a refusal leaves the object
  // with the test, which deletes it at the end.
  auto* reader = new OtherReader;
  auto* writer = new OtherWriter;
  EXPECT_EQ(support.destroy_typed_datareader(reader), DDS_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(support.destroy_typed_datawriter(writer), DDS_RETCODE_BAD_PARAMETER);
  // Null is accepted as nothing to destroy, unlike an object of the wrong class.
  EXPECT_EQ(support.destroy_typed_datareader(nullptr), DDS_RETCODE_OK);
  EXPECT_EQ(support.destroy_typed_datawriter(nullptr), DDS_RETCODE_OK);
  delete reader;  // still alive: ASan would report a double delete otherwise
  delete writer;
}

// The typed reader's own operations occupy its virtual slots in the order
// that subscribers built against it expect (Itanium C++ ABI: a pointer to a
// virtual member holds one plus its slot's byte offset).
TEST(TypedReaderLayout, TypedOperationsFollowTheirSlotOrder) {
  using R = TemperatureTopicStructDataReader;
  // Works for names that are not overloaded: with a second overload of, say, read, the compiler
  // could not deduce the type of member and the test would not build.
  auto slot = [](auto member) {
    std::uintptr_t raw = 0;
    // A member pointer is larger than one word; the copy takes its first word only. Reading the
    // virtual flag from there fits platforms such as x86-64.
    static_assert(sizeof(member) >= sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    // For a virtual member at byte offset 16 the word is 17: the low bit is set, and taking 1 off
    // gives the offset. A non-virtual member holds a code address instead.
    EXPECT_EQ(raw & 1U, 1U) << "not a virtual member";
    return raw - 1;
  };
  // The list is the expected order itself. A virtual member added, removed or moved between these
  // entries shifts the slots after it and breaks callers built against the old table.
  const std::uintptr_t order[] = {
      slot(&R::read),
      slot(&R::take),
      slot(&R::read_w_condition),
      slot(&R::take_w_condition),
      slot(&R::read_next_sample),
      slot(&R::take_next_sample),
      slot(&R::read_instance),
      slot(&R::take_instance),
      slot(&R::read_instance_w_condition),
      slot(&R::take_instance_w_condition),
      slot(&R::read_next_instance),
      slot(&R::take_next_instance),
      slot(&R::read_next_instance_w_condition),
      slot(&R::take_next_instance_w_condition),
      slot(&R::return_loan),
      slot(&R::get_key_value),
      slot(&R::lookup_instance),
      slot(&R::read_or_take),
      slot(&R::read_or_take_w_condition),
      slot(&R::read_or_take_next_sample),
      slot(&R::read_or_take_instance),
      slot(&R::read_or_take_instance_w_condition),
      slot(&R::read_or_take_next_instance),
      slot(&R::read_or_take_next_instance_w_condition),
  };
  // Compares neighbours only, so the slots inherited from the base may grow in number without
  // failing here. With 8-byte pointers, read at offset 800 requires take at 808.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    EXPECT_EQ(order[i], order[i - 1] + sizeof(void*)) << "slot " << i;
  }
}

}  // namespace
