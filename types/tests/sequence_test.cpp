// TemperatureTopicStructSeq: edge cases with the exact log output, the fixes
// for null sequences and missing elements, and a randomised run of operations
// checked against a plain model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dds_heap.h"
#include "dds_heap_test_seam.h"
#include "dds_log.h"
#include "temperature_topic_struct_seq.h"

namespace {

using Seq = TemperatureTopicStructSeq;
using T = TemperatureTopicStruct;

// Runs fn with standard output captured and returns what the logger wrote.
std::string capture(const std::function<void()>& fn) {
  // Captures cannot be nested, so fn must not start one itself. A failed expectation inside fn
  // prints to the same output and ends up in the returned text.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// The message brings its own line break, so the results of several calls can be joined with + when
// one operation logs more than one line.
std::string line(const char* operation, const std::string& message) {
  return std::string("TemperatureTopicStructSeq_") + operation + ":" + message;
}

// A sequence that owns max elements, the first length of them valid, element
// i holding {i + 0.5, i}.
void fillOwned(Seq& seq, DDS_Long max, DDS_Long length) {
  // The maximum has to be set first, because set_length refuses a length above it. A failed ASSERT
  // leaves just this helper, and the caller carries on.
  ASSERT_TRUE(TemperatureTopicStructSeq_set_maximum(&seq, max));
  ASSERT_TRUE(TemperatureTopicStructSeq_set_length(&seq, length));
  for (DDS_Long i = 0; i < length; ++i) {
    seq._contiguous_buffer[i] = T{i + 0.5, static_cast<double>(i)};
  }
}

// Exact comparison is fine because the tests copy values rather than compute with them, and
// numbers such as 2.5 or 0.25 have an exact double form.
bool same(const T& a, const T& b) {
  return a.temperature == b.temperature && a.timestamp == b.timestamp;
}

// Verbosity, the allocation cap and the armed failure outlive a single sequence, so they are put
// back after each test, even one that stopped at an ASSERT.
class SequenceTest : public testing::Test {
 protected:
  void TearDown() override {
    DDSLog_setVerbosity(NDDS_CONFIG_LOG_VERBOSITY_ERROR);
    KivHeap_setMaxAllocationSize(KIV_HEAP_DEFAULT_MAX_ALLOCATION);
    KivHeap_failNthAllocation(0);
  }
};

TEST_F(SequenceTest, FreshAndZeroFilledSequencesAreEmptyAndOwned) {
  Seq fresh;
  EXPECT_EQ(fresh._sequence_init, 0x7344);
  EXPECT_TRUE(fresh.has_ownership());
  EXPECT_EQ(fresh.get_maximum(), 0);
  EXPECT_EQ(fresh.get_length(), 0);
  EXPECT_EQ(fresh.get_contiguous_buffer(), nullptr);
  EXPECT_EQ(fresh.get_discontiguous_buffer(), nullptr);
  // Both tokens start out non-null, so reading null afterwards proves that the call wrote them.
  void* tokens[2] = {&fresh, &fresh};
  fresh.get_read_token(&tokens[0], &tokens[1]);
  EXPECT_EQ(tokens[0], nullptr);
  EXPECT_EQ(tokens[1], nullptr);
  const DDS_TypeAllocationParams alloc = fresh.get_element_allocation_params();
  EXPECT_EQ(alloc.allocate_pointers, DDS_BOOLEAN_TRUE);
  EXPECT_EQ(alloc.allocate_optional_members, DDS_BOOLEAN_FALSE);
  EXPECT_EQ(alloc.allocate_memory, DDS_BOOLEAN_TRUE);
  const DDS_TypeDeallocationParams dealloc = fresh.get_element_deallocation_params();
  EXPECT_EQ(dealloc.delete_pointers, DDS_BOOLEAN_TRUE);
  EXPECT_EQ(dealloc.delete_optional_members, DDS_BOOLEAN_TRUE);

  // Storage that was never constructed behaves as an empty owned sequence.
  alignas(Seq) unsigned char storage[sizeof(Seq)] = {};
  // The storage is all zero, so _owned starts out false. The get_length call is expected to set up
  // the marker, the ownership and the default flags, which means that even a reading call can
  // write to the sequence.
  Seq* raw = reinterpret_cast<Seq*>(storage);
  EXPECT_EQ(TemperatureTopicStructSeq_get_length(raw), 0);
  EXPECT_EQ(raw->_sequence_init, 0x7344);
  EXPECT_EQ(raw->_owned, DDS_BOOLEAN_TRUE);
  EXPECT_EQ(raw->_elementAllocParams.allocate_memory, DDS_BOOLEAN_TRUE);
}

// One edge case: set up a sequence, run the operation under capture, then
// compare its result and log output and check the sequence afterwards.
struct EdgeCase {
  const char* name;
  // Runs before the capture starts, so what it logs is not part of the comparison.
  std::function<void(Seq&)> setup;
  // Folds the outcome into one bool; some cases add further conditions, such as an unchanged
  // buffer pointer.
  std::function<bool(Seq&)> operation;
  bool expected;
  // Compared as a whole, so an extra line fails a case just as a missing one does.
  std::string log;
  std::function<void(Seq&)> check;
};

T g_lent[4] = {{1.0, 10.0}, {2.0, 20.0}, {3.0, 30.0}, {4.0, 40.0}};
// Pointer i refers to g_lent[i], so a contiguous and a discontiguous loan reach the same elements.
T* g_lentPointers[4] = {&g_lent[0], &g_lent[1], &g_lent[2], &g_lent[3]};

// Length and maximum are both 2, so a request for more than two elements cannot be met without
// growing, which a loan does not allow.
void loanTwo(Seq& s) { ASSERT_TRUE(TemperatureTopicStructSeq_loan_contiguous(&s, g_lent, 2, 2)); }

TEST_F(SequenceTest, EdgeCasesReturnAndLogExactly) {
  const auto nothing = [](Seq&) {};
  const std::vector<EdgeCase> cases = {
      {"set_maximum negative", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_set_maximum(&s, -1) != 0; }, false,
       line("set_maximum", "!assert max size must be positive\n"), nothing},
      {"set_maximum to the current maximum", [](Seq& s) { fillOwned(s, 3, 2); },
       [](Seq& s) {
         // Asking for the current maximum must succeed without a new buffer, so the pointer is
         // compared and not just the result.
         T* before = s._contiguous_buffer;
         return TemperatureTopicStructSeq_set_maximum(&s, 3) && s._contiguous_buffer == before;
       },
       true, "", [](Seq& s) { EXPECT_EQ(s._length, 2u); }},
      {"set_maximum on a loan, same maximum", loanTwo,
       [](Seq& s) { return TemperatureTopicStructSeq_set_maximum(&s, 2) != 0; }, false,
       line("set_maximum", "!assert buffer must not be loaned\n"),
       [](Seq& s) { EXPECT_EQ(s._contiguous_buffer, g_lent); }},
      {"set_maximum on a loan, zero", loanTwo,
       [](Seq& s) { return TemperatureTopicStructSeq_set_maximum(&s, 0) != 0; }, false,
       line("set_maximum", "!assert buffer must not be loaned\n"), nothing},
      {"shrink keeps the first elements, grow adds zeros", [](Seq& s) { fillOwned(s, 5, 5); },
       [](Seq& s) {
         // Shrinking from 5 to 3 also cuts the length to 3, and growing to 8 leaves it there.
         return TemperatureTopicStructSeq_set_maximum(&s, 3) && s._length == 3 &&
                TemperatureTopicStructSeq_set_maximum(&s, 8);
       },
       true, "",
       [](Seq& s) {
         EXPECT_EQ(s._maximum, 8u);
         EXPECT_EQ(s._length, 3u);
         for (int i = 0; i < 3; ++i)
           EXPECT_TRUE(same(s._contiguous_buffer[i], T{i + 0.5, 1.0 * i}));
         // Slots 3 and 4 held {3.5, 3} and {4.5, 4} before the shrink. Finding zeros shows that
         // the old contents do not come back after growing again.
         for (int i = 3; i < 8; ++i) EXPECT_TRUE(same(s._contiguous_buffer[i], T{0.0, 0.0}));
       }},
      {"set_length to the maximum", [](Seq& s) { fillOwned(s, 3, 0); },
       [](Seq& s) { return TemperatureTopicStructSeq_set_length(&s, 3) != 0; }, true, "",
       [](Seq& s) { EXPECT_EQ(s._length, 3u); }},
      {"set_length above the maximum", [](Seq& s) { fillOwned(s, 3, 1); },
       [](Seq& s) { return TemperatureTopicStructSeq_set_length(&s, 4) != 0; }, false,
       line("set_length", "available space 3 < 4\n"), [](Seq& s) { EXPECT_EQ(s._length, 1u); }},
      {"set_length negative", [](Seq& s) { fillOwned(s, 3, 1); },
       [](Seq& s) { return TemperatureTopicStructSeq_set_length(&s, -1) != 0; }, false,
       line("set_length", "available space 3 < -1\n"), nothing},
      {"ensure_length above its own maximum", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_ensure_length(&s, 4, 2) != 0; }, false,
       line("ensure_length", "available space 2 < 4\n"), nothing},
      {"ensure_length grows an owned sequence to the given maximum",
       [](Seq& s) {
         fillOwned(s, 2, 2);
         // The growth message appears at this verbosity, whereas the cases that grow at the error
         // level expect no output. The loop restores the level after the case.
         DDSLog_setVerbosity(NDDS_CONFIG_LOG_VERBOSITY_STATUS_LOCAL);
       },
       [](Seq& s) { return TemperatureTopicStructSeq_ensure_length(&s, 4, 10) != 0; }, true,
       line("ensure_length", "memory allocation: original 2, new 10\n"),
       [](Seq& s) {
         // The new maximum is the 10 passed in, not the 4 elements that were needed.
         EXPECT_EQ(s._maximum, 10u);
         EXPECT_EQ(s._length, 4u);
         EXPECT_TRUE(same(s._contiguous_buffer[1], T{1.5, 1.0}));
       }},
      {"ensure_length within the maximum only sets the length", [](Seq& s) { fillOwned(s, 5, 1); },
       [](Seq& s) { return TemperatureTopicStructSeq_ensure_length(&s, 4, 10) != 0; }, true, "",
       [](Seq& s) {
         // The current maximum of 5 already holds 4 elements, so the requested maximum of 10 is
         // ignored and nothing is reallocated.
         EXPECT_EQ(s._maximum, 5u);
         EXPECT_EQ(s._length, 4u);
       }},
      {"ensure_length on a loan that is too small", loanTwo,
       [](Seq& s) { return TemperatureTopicStructSeq_ensure_length(&s, 4, 10) != 0; }, false,
       line("ensure_length", "ERROR: Sequence does not own element buffer\n"), nothing},
      {"copy grows to the source's maximum", [](Seq& s) { fillOwned(s, 1, 1); },
       [](Seq& s) {
         // The source is destroyed when this lambda returns, so the later check can succeed only
         // on elements that the target holds itself.
         Seq src;
         fillOwned(src, 7, 3);
         return TemperatureTopicStructSeq_copy(&s, &src) == &s;
       },
       true, "",
       [](Seq& s) {
         // A maximum of 1 cannot hold 3 elements, so the target grows, and it takes the source's
         // maximum of 7 rather than its length of 3.
         EXPECT_EQ(s._maximum, 7u);
         EXPECT_EQ(s._length, 3u);
         EXPECT_TRUE(same(s._contiguous_buffer[2], T{2.5, 2.0}));
       }},
      {"copy_no_alloc into a small owned sequence", [](Seq& s) { fillOwned(s, 2, 0); },
       [](Seq& s) {
         // For an owned target the refusal comes from set_length, and copy_no_allocI then adds its
         // own line, so the log holds two lines in that order.
         Seq src;
         fillOwned(src, 3, 3);
         return TemperatureTopicStructSeq_copy_no_alloc(&s, &src) != 0;
       },
       false,
       line("set_length", "available space 2 < 3\n") +
           line("copy_no_allocI", "available space 2 < 3\n"),
       [](Seq& s) { EXPECT_EQ(s._maximum, 2u); }},
      {"copy_no_alloc into a small loan", loanTwo,
       [](Seq& s) {
         // A loan that is too small is refused earlier, by copy_no_alloc itself, so set_length
         // logs nothing here.
         Seq src;
         fillOwned(src, 3, 3);
         return TemperatureTopicStructSeq_copy_no_alloc(&s, &src) != 0;
       },
       false, line("copy_no_alloc", "ERROR: Sequence does not own element buffer\n"), nothing},
      {"loan_contiguous on a sequence with elements", [](Seq& s) { fillOwned(s, 1, 0); },
       [](Seq& s) { return TemperatureTopicStructSeq_loan_contiguous(&s, g_lent, 1, 1) != 0; },
       false, line("loan_contiguous", "!assert max size must be 0\n"), nothing},
      {"loan_contiguous with a negative length", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_loan_contiguous(&s, g_lent, -1, 2) != 0; },
       false, line("loan_contiguous", "!assert negative argument\n"), nothing},
      {"loan_contiguous longer than its maximum", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_loan_contiguous(&s, g_lent, 3, 2) != 0; },
       false, line("loan_contiguous", "available space 2 < 3\n"), nothing},
      {"loan_discontiguous of null with a maximum", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_loan_discontiguous(&s, nullptr, 0, 2) != 0; },
       false, line("loan_discontiguous", "!assert NULL buffer can't have non-zero maximum\n"),
       nothing},
      {"loan of null with maximum 0", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_loan_contiguous(&s, nullptr, 0, 0) != 0; },
       true, "", [](Seq& s) { EXPECT_FALSE(TemperatureTopicStructSeq_has_ownership(&s)); }},
      {"unloan of an owned sequence", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_unloan(&s) != 0; }, false,
       line("unloan", "!assert buffer must be loaned\n"), nothing},
      {"unloan ends a loan and keeps the read tokens",
       [](Seq& s) {
         // The tokens are set before the loan begins, so the check can tell state that belongs to
         // the loan, which unloan clears, from the tokens, which it leaves alone.
         TemperatureTopicStructSeq_set_read_tokenI(&s, g_lent, g_lentPointers);
         ASSERT_TRUE(TemperatureTopicStructSeq_loan_discontiguous(&s, g_lentPointers, 3, 4));
       },
       [](Seq& s) { return TemperatureTopicStructSeq_unloan(&s) != 0; }, true, "",
       [](Seq& s) {
         EXPECT_TRUE(s.has_ownership());
         EXPECT_EQ(s._maximum, 0u);
         EXPECT_EQ(s._length, 0u);
         EXPECT_EQ(s._discontiguous_buffer, nullptr);
         EXPECT_EQ(s._read_token1, g_lent);
         EXPECT_EQ(s._read_token2, g_lentPointers);
       }},
      {"get_reference at the length", [](Seq& s) { fillOwned(s, 4, 2); },
       [](Seq& s) { return TemperatureTopicStructSeq_get_reference(&s, 2) != nullptr; }, false,
       line("get_reference", "!assert index out of bounds\n"), nothing},
      {"get at the length yields element 0", [](Seq& s) { fillOwned(s, 4, 2); },
       [](Seq& s) {
         // Slot 2 lies inside the buffer of 4 but not inside the length of 2. The call logs the
         // bad index and yields element 0, {0.5, 0.0}, so the expected result is true.
         return same(TemperatureTopicStructSeq_get(&s, 2), T{0.5, 0.0});
       },
       true, line("get", "!assert index out of bounds\n"), nothing},
      {"get through a discontiguous loan",
       [](Seq& s) { ASSERT_TRUE(s.loan_discontiguous(g_lentPointers, 4, 4)); },
       [](Seq& s) { return same(TemperatureTopicStructSeq_get(&s, 3), g_lent[3]); }, true, "",
       [](Seq& s) { s.unloan(); }},
      {"element allocation parameters need maximum 0", [](Seq& s) { fillOwned(s, 1, 0); },
       [](Seq& s) {
         // All three flags are 0, unlike the defaults, so the check on allocate_memory would
         // notice if the refused call had stored them.
         const DDS_TypeAllocationParams params = {0, 0, 0};
         return TemperatureTopicStructSeq_set_element_allocation_params(&s, &params) != 0;
       },
       false,
       line("set_element_allocation_params",
            "!assert Member allocation parameters can be configured only when the maximum size "
            "of the sequence is 0\n"),
       [](Seq& s) { EXPECT_EQ(s._elementAllocParams.allocate_memory, DDS_BOOLEAN_TRUE); }},
      {"element pointers allocation needs maximum 0", [](Seq& s) { fillOwned(s, 1, 0); },
       [](Seq& s) {
         return TemperatureTopicStructSeq_set_element_pointers_allocation(&s, KIV_FALSE) != 0;
       },
       false,
       line("set_element_pointers_allocation",
            "!assert Pointers allocation policy can be configured only when the maximum size of "
            "the sequence is 0\n"),
       nothing},
      {"element deallocation parameters at any maximum", [](Seq& s) { fillOwned(s, 1, 0); },
       [](Seq& s) {
         // Deallocation flags are accepted although the maximum is 1, in contrast to the
         // allocation flags in the two cases before.
         const DDS_TypeDeallocationParams params = {0, 0};
         return TemperatureTopicStructSeq_set_element_deallocation_params(&s, &params) != 0;
       },
       true, "",
       [](Seq& s) {
         EXPECT_EQ(s.get_element_deallocation_params().delete_optional_members, DDS_BOOLEAN_FALSE);
       }},
      {"from_array of null with count 0", [](Seq& s) { fillOwned(s, 2, 2); },
       [](Seq& s) { return TemperatureTopicStructSeq_from_array(&s, nullptr, 0) != 0; }, true, "",
       [](Seq& s) { EXPECT_EQ(s._length, 0u); }},
      {"from_array of null with count 2", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_from_array(&s, nullptr, 2) != 0; }, false,
       line("loan_contiguous", "!assert NULL buffer can't have non-zero maximum\n") +
           line("from_array", "ERROR: Failed to set loan contiguous array\n"),
       nothing},
      {"from_array copies and grows", nothing,
       [](Seq& s) { return TemperatureTopicStructSeq_from_array(&s, g_lent, 3) != 0; }, true, "",
       [](Seq& s) {
         // from_array reads the array through a temporary loan, as the loan_contiguous line in the
         // null case shows, but the target ends up owning its own copy.
         EXPECT_EQ(s._length, 3u);
         EXPECT_TRUE(s.has_ownership());
         EXPECT_TRUE(same(s._contiguous_buffer[2], g_lent[2]));
       }},
      {"to_array into a short array", [](Seq& s) { fillOwned(s, 3, 3); },
       [](Seq& s) {
         T array[2] = {{9.0, 9.0}, {9.0, 9.0}};
         const bool ok = TemperatureTopicStructSeq_to_array(&s, array, 2) != 0;
         // The result is true if the call succeeded or if it touched the array, so the expected
         // false means both refused and left unwritten.
         return ok || !same(array[0], T{9.0, 9.0}) || !same(array[1], T{9.0, 9.0});
       },
       false,
       line("set_length", "available space 2 < 3\n") +
           line("copy_no_allocI", "available space 2 < 3\n") +
           line("to_array", "ERROR: Failed to set copying array sequence\n") +
           line("set_maximum", "!assert buffer must not be loaned\n"),
       nothing},
      {"read token into a null place", nothing,
       [](Seq& s) {
         // The token starts as &s. One of the two places is null, so the call must fail before it
         // writes to the valid one.
         void* token = &s;
         TemperatureTopicStructSeq_get_read_tokenI(&s, &token, nullptr);
         return token == &s;
       },
       true, line("get_read_tokenI", "ERROR: Failed to get token (NULL)\n"), nothing},
  };

  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sequence per case keeps flags, tokens and loans from carrying over to the next one.
    Seq seq;
    c.setup(seq);
    bool result = false;
    // The capture covers the operation alone. Setup and check run outside it, so their failure
    // messages reach the real output.
    const std::string log = capture([&] { result = c.operation(seq); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(log, c.log);
    c.check(seq);
    DDSLog_setVerbosity(NDDS_CONFIG_LOG_VERBOSITY_ERROR);
    // A loan has to end before the sequence is destroyed at the end of the iteration. The test of
    // ownership is needed because some checks have already called unloan, which fails and logs on
    // an owned sequence.
    if (!seq.has_ownership()) seq.unloan();
  }
}

TEST_F(SequenceTest, NullSequenceIsRefusedWithItsMessage) {
  struct NullCase {
    // Serves both as the trace label and as the function name expected in the log line.
    const char* operation;
    std::function<bool()> call;  // true when the result is the failure value
  };
  // Gives to_array a valid target, so the null sequence is the one reason left to refuse.
  T array[1] = {};
  const std::vector<NullCase> cases = {
      {"get_maximum", [] { return TemperatureTopicStructSeq_get_maximum(nullptr) == 0; }},
      {"set_maximum", [] { return !TemperatureTopicStructSeq_set_maximum(nullptr, 1); }},
      {"get_length", [] { return TemperatureTopicStructSeq_get_length(nullptr) == 0; }},
      {"set_length", [] { return !TemperatureTopicStructSeq_set_length(nullptr, 0); }},
      {"get",
       [] {
         // get returns a sample by value and has no separate error result, so its failure value is
         // a zeroed sample.
         return same(TemperatureTopicStructSeq_get(nullptr, 0), T{0.0, 0.0});
       }},
      {"get_reference",
       [] { return TemperatureTopicStructSeq_get_reference(nullptr, 0) == nullptr; }},
      {"to_array", [&] { return !TemperatureTopicStructSeq_to_array(nullptr, array, 1); }},
      {"set_element_pointers_allocation",
       [] {
         return !TemperatureTopicStructSeq_set_element_pointers_allocation(nullptr, KIV_TRUE);
       }},
      {"get_element_pointers_allocation",
       [] { return !TemperatureTopicStructSeq_get_element_pointers_allocation(nullptr); }},
      {"unloan", [] { return !TemperatureTopicStructSeq_unloan(nullptr); }},
      {"has_ownership", [] { return !TemperatureTopicStructSeq_has_ownership(nullptr); }},
      {"copy_no_alloc",
       [] {
         // The source is a valid empty sequence, so the message must come from the null target.
         Seq src;
         return !TemperatureTopicStructSeq_copy_no_alloc(nullptr, &src);
       }},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.operation);
    bool failed = false;
    const std::string log = capture([&] { failed = c.call(); });
    EXPECT_TRUE(failed);
    // The whole output must be this one line, which also shows that the call went no further and
    // triggered no second message.
    EXPECT_EQ(log, line(c.operation, "ERROR: Bad parameter: self\n"));
  }

  // Here the sequence itself is valid, so the message has to name the other argument, src or
  // params.
  Seq seq;
  EXPECT_EQ(capture([&] { EXPECT_EQ(TemperatureTopicStructSeq_copy(&seq, nullptr), nullptr); }),
            line("copy", "ERROR: Bad parameter: src\n"));
  EXPECT_EQ(capture([&] {
              EXPECT_FALSE(TemperatureTopicStructSeq_set_element_allocation_params(&seq, nullptr));
            }),
            line("set_element_allocation_params", "ERROR: Bad parameter: params\n"));
}

TEST_F(SequenceTest, GetNeverReadsAMissingElement) {
  // No buffer at all: the out-of-range index has no element 0 to fall back on.
  Seq empty;
  // Starts at ones so that the zeros checked below must come from the call.
  T got{1.0, 1.0};
  EXPECT_EQ(capture([&] { got = TemperatureTopicStructSeq_get(&empty, 0); }),
            line("get", "!assert index out of bounds\n"));
  EXPECT_TRUE(same(got, T{0.0, 0.0}));

  // A lent pointer array whose first pointer is null.
  T* holes[2] = {nullptr, &g_lent[1]};
  Seq loaned;
  // Length 1 and maximum 2, with a null pointer in slot 0. Index 5 falls back to element 0, meets
  // the null there and has to end with a zeroed sample.
  ASSERT_TRUE(loaned.loan_discontiguous(holes, 1, 2));
  got = T{1.0, 1.0};
  capture([&] { got = TemperatureTopicStructSeq_get(&loaned, 5); });
  EXPECT_TRUE(same(got, T{0.0, 0.0}));
  // Index 0 is in range this time, so the null pointer must be handled on the normal path too and
  // not just in the fallback.
  EXPECT_TRUE(same(TemperatureTopicStructSeq_get(&loaned, 0), T{0.0, 0.0}));

  // The class's operator[] out of range gives a zeroed scratch sample.
  Seq owned(2);
  EXPECT_EQ(capture([&] {
              EXPECT_TRUE(same(owned[3], T{0.0, 0.0}));
            }),
            line("get_reference", "!assert index out of bounds\n"));
  EXPECT_EQ(capture([&] {
              // The maximum is 2 but the length is still 0, so even index 0 is refused although
              // its slot has memory. Once set_length(1) has run, the same call succeeds.
              EXPECT_EQ(owned.set_at(0, T{1.0, 2.0}), nullptr);
            }),
            line("get_reference", "!assert index out of bounds\n"));
  ASSERT_TRUE(owned.set_length(1));
  ASSERT_NE(owned.set_at(0, T{1.0, 2.0}), nullptr);
  EXPECT_TRUE(same(owned[0], T{1.0, 2.0}));
  // holes is declared before loaned and so outlives it, but the loan must still be handed back
  // before the sequence is destroyed.
  loaned.unloan();
}

TEST_F(SequenceTest, CopyFromALentArrayWithANullFails) {
  // The null sits in the middle, so the copy meets a good element before it has to fail.
  T* holes[3] = {&g_lent[0], nullptr, &g_lent[2]};
  Seq src;
  ASSERT_TRUE(src.loan_discontiguous(holes, 3, 3));
  // A maximum of 3 leaves room for the whole source, so lack of space cannot be the cause of the
  // failure.
  Seq dst(3);
  EXPECT_FALSE(TemperatureTopicStructSeq_copy_no_allocI(&dst, &src));
  EXPECT_FALSE(dst.copy_no_alloc(src));
  src.unloan();
}

// An element takes 16 bytes. For 0x7fffffff elements that makes 2147483647 * 16 = 34359738352
// bytes, which needs a 64-bit size; in 32 bits the product would wrap and the request could look
// small.
TEST_F(SequenceTest, AllocationFailureLeavesTheSequenceUnchanged) {
  Seq seq;
  fillOwned(seq, 2, 2);
  T* before = seq._contiguous_buffer;

  // Beyond the heap's cap: nothing is allocated, let alone touched.
  EXPECT_EQ(capture([&] { EXPECT_FALSE(TemperatureTopicStructSeq_set_maximum(&seq, 0x7fffffff)); }),
            line("set_maximum", "!malloc 34359738352 bytes\n"));
  // A cap of 1024 bytes fits 64 elements of 16 bytes, so 65 elements, or 1040 bytes, is the
  // smallest request that it refuses.
  KivHeap_setMaxAllocationSize(1024);
  EXPECT_EQ(capture([&] { EXPECT_FALSE(TemperatureTopicStructSeq_set_maximum(&seq, 65)); }),
            line("set_maximum", "!malloc 1040 bytes\n"));
  // Four elements need 64 bytes, well below the cap, so this refusal comes from the armed failure.
  // set_maximum logs first, and ensure_length then reports the old maximum of 2.
  KivHeap_failNthAllocation(1);
  EXPECT_EQ(
      capture([&] { EXPECT_FALSE(seq.ensure_length(4, 4)); }),
      line("set_maximum", "!malloc 64 bytes\n") + line("ensure_length", "available space 2 < 4\n"));
  // After three refused requests the buffer, the sizes and the elements must be as before, so the
  // old buffer may be released only once a new one has been obtained.
  EXPECT_EQ(seq._contiguous_buffer, before);
  EXPECT_EQ(seq._maximum, 2u);
  EXPECT_EQ(seq._length, 2u);
  EXPECT_TRUE(same(seq._contiguous_buffer[1], T{1.5, 1.0}));
}

TEST_F(SequenceTest, ClassCopiesAndAssigns) {
  Seq src(4);
  fillOwned(src, 4, 3);
  Seq copied(src);
  // Copying takes over the maximum of 4, not just the 3 valid elements.
  EXPECT_EQ(copied.get_maximum(), 4);
  EXPECT_EQ(copied.get_length(), 3);
  EXPECT_TRUE(same(copied[2], src[2]));
  // Two owners must not share a buffer, since both would release it.
  EXPECT_NE(copied.get_contiguous_buffer(), src.get_contiguous_buffer());

  // A maximum of 1 forces the assignment to grow before it can hold three elements.
  Seq assigned(1);
  assigned = src;
  EXPECT_EQ(assigned.get_maximum(), 4);
  EXPECT_EQ(assigned.get_length(), 3);
  EXPECT_TRUE(same(assigned[1], T{1.5, 1.0}));
  Seq& alias = assigned;
  // Self-assignment must keep the elements, so the target may not be emptied before the source is
  // read.
  assigned = alias;
  EXPECT_TRUE(same(assigned[1], T{1.5, 1.0}));

  // Assigning into a loan that cannot take the source fails quietly but logs.
  Seq loaned;
  // Room for one element cannot take three, and a loan cannot be replaced by a larger buffer, so
  // the copy is refused and the loan stays in place.
  ASSERT_TRUE(loaned.loan_contiguous(g_lent, 1, 1));
  EXPECT_FALSE(capture([&] { EXPECT_FALSE(loaned.copy(src)); }).empty());
  EXPECT_EQ(loaned.get_contiguous_buffer(), g_lent);
  loaned.unloan();
}

// ---------------------------------------------------------------------------
// Randomised operations against a model.

struct Model {
  // The defaults match a newly built sequence: owned, with maximum and length 0. Assigning Model{}
  // is therefore enough to model the end of a loan.
  bool owned = true;
  DDS_Long max = 0;
  DDS_Long length = 0;
  std::vector<T> owned_elements;  // all max elements of an owned buffer
  // A loan is recorded as a pointer to the lender's memory and not as a copy, so the model and the
  // sequence look at the same elements.
  T* lentArray = nullptr;         // a contiguous loan
  T** lentPointers = nullptr;     // a discontiguous loan

  T element(DDS_Long i) const {
    // The index may run up to max - 1 and not just to the length, because the slots beyond the
    // length of an owned buffer are compared as well.
    if (owned) return owned_elements[static_cast<size_t>(i)];
    return lentPointers != nullptr ? *lentPointers[i] : lentArray[i];
  }
  // On a loan this writes into the lender's memory, so the value outlasts the loan and shows up
  // again in a later one.
  void set(DDS_Long i, const T& value) {
    if (owned) {
      owned_elements[static_cast<size_t>(i)] = value;
    } else if (lentPointers != nullptr) {
      *lentPointers[i] = value;
    } else {
      lentArray[i] = value;
    }
  }
  bool setMaximum(DDS_Long n) {
    if (n < 0 || !owned) return false;
    // Returning before the rebuild matters: with maximum 5 and length 2, asking for 5 keeps what
    // is in slots 2 to 4, while asking for 6 resets slots 2 to 5 to zero.
    if (n == max) return true;
    // Only the valid elements move to the new buffer; the rest start at 0.0.
    if (length > n) length = n;
    std::vector<T> resized(static_cast<size_t>(n), T{0.0, 0.0});
    for (DDS_Long i = 0; i < length; ++i)
      resized[static_cast<size_t>(i)] = owned_elements[static_cast<size_t>(i)];
    owned_elements.swap(resized);
    max = n;
    return true;
  }
  // Elements are left alone, so cutting the length from 5 to 2 and raising it again brings the old
  // values back into view.
  bool setLength(DDS_Long n) {
    if (n < 0 || n > max) return false;
    length = n;
    return true;
  }
  bool copyNoAlloc(const std::vector<T>& src) {
    const auto count = static_cast<DDS_Long>(src.size());
    // A loan that is too small and an owned buffer that is too small both give false; the sequence
    // differs just in which message it logs.
    if (!owned && count > max) return false;
    if (!setLength(count)) return false;
    // Slots past count keep their old contents, and the check on owned buffers relies on this.
    for (DDS_Long i = 0; i < count; ++i) set(i, src[static_cast<size_t>(i)]);
    return true;
  }
  bool copy(const std::vector<T>& src, DDS_Long srcMax) {
    // Growth depends on the number of elements but goes to the source's maximum: with maximum 2,
    // three elements and srcMax 5, the result is a maximum of 5. With maximum 4 nothing grows. On
    // a loan setMaximum refuses, and so does the copy.
    if (max < static_cast<DDS_Long>(src.size()) && !setMaximum(srcMax)) return false;
    return copyNoAlloc(src);
  }
};

// The ASSERTs return from this helper alone, so the caller has to test HasFatalFailure to stop the
// run.
void checkAgainstModel(Seq& seq, const Model& model) {
  ASSERT_EQ(seq.has_ownership(), model.owned);
  ASSERT_EQ(seq.get_maximum(), model.max);
  ASSERT_EQ(seq.get_length(), model.length);
  ASSERT_LE(seq._length, seq._maximum);
  if (seq.has_ownership()) {
    ASSERT_EQ(seq._discontiguous_buffer, nullptr);
    // An owned sequence has a buffer exactly when its maximum is above 0, so setting the maximum
    // to 0 must also drop the pointer.
    ASSERT_EQ(seq._contiguous_buffer == nullptr, seq._maximum == 0);
    // Runs to the maximum, not the length, so stale or unset values in the spare slots are found
    // too.
    for (DDS_Long i = 0; i < model.max; ++i) {
      ASSERT_TRUE(same(seq._contiguous_buffer[i], model.element(i))) << "element " << i;
    }
  } else {
    // Loans are compared by address, which shows that the sequence uses the lender's memory and
    // made no copy.
    ASSERT_EQ(seq._contiguous_buffer, model.lentArray);
    ASSERT_EQ(seq._discontiguous_buffer, model.lentPointers);
  }
  // Reads the valid elements a second time through get, which has to find them for owned buffers
  // and both kinds of loan.
  for (DDS_Long i = 0; i < model.length; ++i) {
    ASSERT_TRUE(same(TemperatureTopicStructSeq_get(&seq, i), model.element(i))) << "element " << i;
  }
}

TEST_F(SequenceTest, RandomOperationsKeepTheInvariants) {
  constexpr DDS_Long kLent = 12;
  // The seeds are fixed, so a failure reported with its seed and step can be repeated. Another
  // standard library may draw different numbers, because the distribution's algorithm is not
  // prescribed.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto value = [&] { return T{pick(0, 99) + 0.25, static_cast<double>(pick(0, 99))}; };

    // Declared before the sequence and not resized afterwards, so the lent pointers stay valid for
    // as long as the sequence may hold them.
    std::vector<T> lender(kLent);
    std::vector<T*> lenderPointers(kLent);
    for (DDS_Long i = 0; i < kLent; ++i)
      lenderPointers[static_cast<size_t>(i)] = &lender[static_cast<size_t>(i)];

    Seq seq;
    Model model;
    for (int step = 0; step < 400; ++step) {
      // A loaned sequence must never allocate: the heap refuses everything
      // while one is held, and the model expects no allocation failure.
      KivHeap_setMaxAllocationSize(model.owned ? KIV_HEAP_DEFAULT_MAX_ALLOCATION : 0);
      bool got = false;
      bool expected = false;
      // Stays true for operations that read nothing, so the check after the switch can be the same
      // for them all.
      bool readsMatch = true;  // elements read out during the operation
      const int op = pick(0, 10);
      // Output is captured per step; no assertion runs while it is.
      testing::internal::CaptureStdout();
      switch (op) {
        case 0: {
          // Covers the refused -1 and also 0, which gives up the buffer and makes the sequence
          // ready for a loan.
          const DDS_Long n = pick(-1, 10);
          got = TemperatureTopicStructSeq_set_maximum(&seq, n) != 0;
          expected = model.setMaximum(n);
          break;
        }
        case 1: {
          const DDS_Long n = pick(-1, 11);
          got = TemperatureTopicStructSeq_set_length(&seq, n) != 0;
          expected = model.setLength(n);
          break;
        }
        case 2: {
          const DDS_Long len = pick(-1, 10);
          const DDS_Long max = pick(0, 10);
          got = TemperatureTopicStructSeq_ensure_length(&seq, len, max) != 0;
          // The two arguments are compared before the sequence is looked at: with a current
          // maximum of 8, a length of 4 and a maximum of 2 are still refused.
          if (len > max) {
            expected = false;
          } else if (model.max >= len) {
            // A length of -1 lands here too, since the maximum is at least 0, and setLength then
            // refuses it.
            expected = model.setLength(len);
          } else {
            // The && chain stops at the first refusal, so a loan leaves the model unchanged.
            expected = model.owned && model.setMaximum(max) && model.setLength(len);
          }
          break;
        }
        case 3: {
          // Both ends of the range are invalid, -1 and the length itself, so on an empty sequence
          // this case is always refused.
          const DDS_Long i = pick(-1, model.length);
          const T v = value();
          TemperatureTopicStruct* ref = TemperatureTopicStructSeq_get_reference(&seq, i);
          got = ref != nullptr;
          expected = i >= 0 && i < model.length;
          // The value is written once through the sequence's pointer and once through the model.
          // On a loan both writes hit the same slot with the same value.
          if (got) *ref = v;
          if (expected) model.set(i, v);
          break;
        }
        case 4:
        case 5: {
          const DDS_Long max = pick(0, kLent);
          // May exceed the maximum by one, which must be refused.
          const DDS_Long len = pick(0, max + 1);
          const bool discontiguous = op == 5;
          got = discontiguous
                    ? TemperatureTopicStructSeq_loan_discontiguous(&seq, lenderPointers.data(), len,
                                                                   max) != 0
                    : TemperatureTopicStructSeq_loan_contiguous(&seq, lender.data(), len, max) != 0;
          // Only the maximum decides, not ownership. A loan with maximum 0 leaves it at 0, so
          // another loan may follow without unloan; the model then keeps the earlier pointer, and
          // element() looks at lentPointers first.
          expected = model.max == 0 && len <= max;
          if (expected) {
            model.owned = false;
            model.max = max;
            model.length = len;
            model.owned_elements.clear();
            if (discontiguous) {
              model.lentPointers = lenderPointers.data();
            } else {
              model.lentArray = lender.data();
            }
          }
          break;
        }
        case 6:
          got = TemperatureTopicStructSeq_unloan(&seq) != 0;
          expected = !model.owned;
          if (expected) model = Model{};
          break;
        case 7:
        case 8: {
          std::vector<T> content(static_cast<size_t>(pick(0, 6)));
          for (T& t : content) t = value();
          const auto len = static_cast<DDS_Long>(content.size());
          if (op == 7) {
            // Building the source needs the heap even while the tested sequence is on loan, so the
            // cap is lifted here and put back before the operation under test.
            KivHeap_setMaxAllocationSize(KIV_HEAP_DEFAULT_MAX_ALLOCATION);
            Seq src;
            // Up to three spare slots make the source's maximum differ from its length, so growing
            // to the wrong one of the two is noticed.
            const DDS_Long srcMax = len + pick(0, 3);
            // No assertion may run during the capture, so a failure to build the source is noted
            // in readsMatch and reported after the switch.
            readsMatch = src.set_maximum(srcMax) && src.from_array(content.data(), len);
            KivHeap_setMaxAllocationSize(model.owned ? KIV_HEAP_DEFAULT_MAX_ALLOCATION : 0);
            if (pick(0, 1) == 0) {
              got = TemperatureTopicStructSeq_copy_no_alloc(&seq, &src) != 0;
              expected = model.copyNoAlloc(content);
            } else {
              // copy returns its target on success, so the result is compared with the address of
              // seq.
              got = TemperatureTopicStructSeq_copy(&seq, &src) == &seq;
              expected = model.copy(content, srcMax);
            }
            KivHeap_setMaxAllocationSize(KIV_HEAP_DEFAULT_MAX_ALLOCATION);
          } else {
            got = TemperatureTopicStructSeq_from_array(&seq, content.data(), len) != 0;
            // from_array has no spare room to pass on, so it is modelled as a copy whose source
            // maximum equals its length.
            expected = model.copy(content, len);
          }
          break;
        }
        case 9: {
          // The array is filled with -1, which value() cannot produce, so a slot that to_array
          // failed to write is recognised.
          std::vector<T> out(static_cast<size_t>(pick(0, 10)), T{-1.0, -1.0});
          got = TemperatureTopicStructSeq_to_array(&seq, out.data(),
                                                   static_cast<DDS_Long>(out.size())) != 0;
          expected = model.length <= static_cast<DDS_Long>(out.size());
          // Testing expected in the loop condition keeps the index inside out, which is shorter
          // than the sequence when the call is refused.
          for (DDS_Long i = 0; expected && i < model.length; ++i) {
            readsMatch = readsMatch && same(out[static_cast<size_t>(i)], model.element(i));
          }
          break;
        }
        default: {
          // Any element read through get matches the model.
          const DDS_Long i = pick(0, model.length);
          got = expected = true;
          // When i equals the length there is nothing valid to read, so the step passes without a
          // call; this covers the empty sequence.
          if (i < model.length) {
            readsMatch = same(TemperatureTopicStructSeq_get(&seq, i), model.element(i));
          }
          break;
        }
      }
      // The capture must end before the first ASSERT, because a failing one returns from the test
      // and its message would otherwise be swallowed.
      const std::string log = testing::internal::GetCapturedStdout();
      KivHeap_setMaxAllocationSize(KIV_HEAP_DEFAULT_MAX_ALLOCATION);
      ASSERT_EQ(got, expected) << "step " << step << " op " << op;
      ASSERT_TRUE(readsMatch) << "step " << step << " op " << op;
      // During a loan the cap is 0, so an attempt to allocate would leave this text in the log.
      // The search catches it even when the operation's result agrees with the model.
      ASSERT_EQ(log.find("!malloc"), std::string::npos) << "step " << step << " op " << op;
      checkAgainstModel(seq, model);
      if (HasFatalFailure()) return;
    }
    // The loan is ended while the lender still exists, before seq is destroyed at the end of this
    // seed's run.
    if (!seq.has_ownership()) seq.unloan();
  }
}

}  // namespace
