// TemperatureTopicStruct sample functions, plug-in support functions, type
// description and printing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dds_heap.h"
#include "dds_heap_test_seam.h"
#include "temperature_topic_struct.h"
#include "temperature_topic_struct_plugin.h"

namespace {

// The sample is filled with 7.3 and 2.0 beforehand, so reading 0.0 afterwards shows that the call
// wrote the fields.
TEST(SampleFunctions, InitialiseSetsZeroAndRefusesNull) {
  TemperatureTopicStruct sample{7.3, 2.0};
  EXPECT_TRUE(TemperatureTopicStruct_initialize(&sample));
  EXPECT_EQ(sample.temperature, 0.0);
  EXPECT_EQ(sample.timestamp, 0.0);
  // The previous call left zeros behind, so the sample is refilled before the next variant;
  // otherwise its check would pass even if the call did nothing.
  sample = {7.3, 2.0};
  EXPECT_TRUE(TemperatureTopicStruct_initialize_ex(&sample, KIV_FALSE, KIV_FALSE));
  EXPECT_EQ(sample.temperature, 0.0);
  sample = {7.3, 2.0};
  // Null parameters are accepted here, while a null sample is refused below even with valid
  // parameters.
  EXPECT_TRUE(TemperatureTopicStruct_initialize_w_params(&sample, nullptr));
  EXPECT_EQ(sample.timestamp, 0.0);

  EXPECT_FALSE(TemperatureTopicStruct_initialize(nullptr));
  EXPECT_FALSE(TemperatureTopicStruct_initialize_ex(nullptr, KIV_TRUE, KIV_TRUE));
  EXPECT_FALSE(
      TemperatureTopicStruct_initialize_w_params(nullptr, &DDS_TYPE_ALLOCATION_PARAMS_DEFAULT));
  // Finalising has nothing to do, also for null.
  TemperatureTopicStruct_finalize(&sample);
  // These calls return nothing to compare, so what is tested is that a null sample, and null
  // parameters, do not crash.
  TemperatureTopicStruct_finalize(nullptr);
  TemperatureTopicStruct_finalize_ex(nullptr, KIV_TRUE);
  TemperatureTopicStruct_finalize_w_params(nullptr, nullptr);
  TemperatureTopicStruct_finalize_optional_members(nullptr, KIV_TRUE);
}

// The destination starts with values that differ from the source, so a refused copy that still
// wrote something would show up in the checks that follow the three refusals.
TEST(SampleFunctions, CopyRefusesEitherNullAndChangesNothing) {
  const TemperatureTopicStruct src{5.3, 1.0};
  TemperatureTopicStruct dst{7.3, 2.0};
  EXPECT_FALSE(TemperatureTopicStruct_copy(&dst, nullptr));
  EXPECT_FALSE(TemperatureTopicStruct_copy(nullptr, &src));
  EXPECT_FALSE(TemperatureTopicStructPluginSupport_copy_data(&dst, nullptr));
  EXPECT_EQ(dst.temperature, 7.3);
  EXPECT_EQ(dst.timestamp, 2.0);
  EXPECT_TRUE(TemperatureTopicStructPluginSupport_copy_data(&dst, &src));
  EXPECT_EQ(dst.temperature, 5.3);
  EXPECT_EQ(dst.timestamp, 1.0);
}

TEST(SampleFunctions, DefaultParametersAreTheTwoAndThreeFlags) {
  // Three flags in 3 bytes and two flags in 2 bytes mean one byte per flag and no padding.
  EXPECT_EQ(sizeof(DDS_TypeAllocationParams), 3u);
  EXPECT_EQ(sizeof(DDS_TypeDeallocationParams), 2u);
  EXPECT_EQ(DDS_TYPE_ALLOCATION_PARAMS_DEFAULT.allocate_pointers, DDS_BOOLEAN_TRUE);
  EXPECT_EQ(DDS_TYPE_ALLOCATION_PARAMS_DEFAULT.allocate_optional_members, DDS_BOOLEAN_FALSE);
  EXPECT_EQ(DDS_TYPE_ALLOCATION_PARAMS_DEFAULT.allocate_memory, DDS_BOOLEAN_TRUE);
  EXPECT_EQ(DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT.delete_pointers, DDS_BOOLEAN_TRUE);
  EXPECT_EQ(DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT.delete_optional_members, DDS_BOOLEAN_TRUE);
}

// TearDown also runs after a failed ASSERT, so an armed allocation failure cannot leak into a
// later test.
struct HeapRestore : ::testing::Test {
  void TearDown() override { KivHeap_failNthAllocation(0); }
};

TEST_F(HeapRestore, CreatedSamplesAndKeysHoldZeroAndHeapRefusalGivesNull) {
  using Create = TemperatureTopicStruct* (*)();
  // Lambdas without captures convert to plain function pointers, which lets the variants that take
  // an argument share one table with those that take none.
  const Create creates[] = {
      TemperatureTopicStructPluginSupport_create_data,
      [] { return TemperatureTopicStructPluginSupport_create_data_ex(KIV_FALSE); },
      [] {
        return TemperatureTopicStructPluginSupport_create_data_w_params(
            &DDS_TYPE_ALLOCATION_PARAMS_DEFAULT);
      },
      TemperatureTopicStructPluginSupport_create_key,
      [] { return TemperatureTopicStructPluginSupport_create_key_ex(KIV_FALSE); },
  };
  for (Create create : creates) {
    TemperatureTopicStruct* sample = create();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->temperature, 0.0);
    EXPECT_EQ(sample->timestamp, 0.0);
    // Keys have the same type as samples, and the loop releases both through destroy_data.
    TemperatureTopicStructPluginSupport_destroy_data(sample);

    // Arming 1 refuses the next allocation. The loop does not disarm it, so the following entry's
    // first create succeeds only if one refusal uses the setting up.
    KivHeap_failNthAllocation(1);
    EXPECT_EQ(create(), nullptr);
  }
  TemperatureTopicStructPluginSupport_destroy_data_ex(
      TemperatureTopicStructPluginSupport_create_data(), KIV_FALSE);
  TemperatureTopicStructPluginSupport_destroy_data_w_params(
      TemperatureTopicStructPluginSupport_create_data(), &DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT);
  TemperatureTopicStructPluginSupport_destroy_key(TemperatureTopicStructPluginSupport_create_key());
  TemperatureTopicStructPluginSupport_destroy_key_ex(
      TemperatureTopicStructPluginSupport_create_key(), KIV_FALSE);
}

// Captures standard output around the call, so the printing must go through stdout to be seen
// here.
std::string printed(const TemperatureTopicStruct* sample, const char* desc, DDS_Long level) {
  ::testing::internal::CaptureStdout();
  TemperatureTopicStructPluginSupport_print_data(sample, desc, level);
  return ::testing::internal::GetCapturedStdout();
}

TEST(PrintData, LinesIndentationAndNull) {
  const TemperatureTopicStruct sample{7.3, 2.0};
  // Indentation is three spaces per level, and the members sit one level below the description:
  // level 0 puts "sample:" at column 0 and the members at column 3.
  EXPECT_EQ(printed(&sample, "sample", 0),
            "sample:\n   temperature: 7.300000\n   timestamp: 2.000000\n");
  // Level 2 indents the description by 2 * 3 = 6 spaces, but the NULL line is not indented.
  EXPECT_EQ(printed(nullptr, "x", 2), "      x:\nNULL\n");
  // Without a description the name and colon disappear while the line break stays.
  EXPECT_EQ(printed(&sample, nullptr, 0), "\n   temperature: 7.300000\n   timestamp: 2.000000\n");
  EXPECT_EQ(printed(&sample, "s", 1),
            "   s:\n      temperature: 7.300000\n      timestamp: 2.000000\n");
  // Negative levels add no indentation: the description is at -2 and the members at -1, so both
  // start at column 0.
  EXPECT_EQ(printed(&sample, "s", -2), "s:\ntemperature: 7.300000\ntimestamp: 2.000000\n");
}

TEST(TypeDescription, ContentAndMembers) {
  const DDS_TypeCode* tc = TemperatureTopicStruct_get_typecode();
  ASSERT_NE(tc, nullptr);
  // Repeated calls must return the same object, not a new description per call.
  EXPECT_EQ(tc, TemperatureTopicStruct_get_typecode());
  EXPECT_EQ(tc->kind, DDS_TK_STRUCT);
  EXPECT_EQ(tc->kind, 10u);
  EXPECT_EQ(tc->kind & (DDS_TK_FINAL_FLAG | DDS_TK_MUTABLE_FLAG), 0u);
  EXPECT_STREQ(tc->name, "TemperatureTopicStruct");
  EXPECT_STREQ(tc->name, TemperatureTopicStruct_TYPENAME);
  EXPECT_EQ(tc->default_index, -1);
  EXPECT_EQ(tc->type_modifier, 0);
  EXPECT_EQ(tc->base_type, nullptr);
  // This has to be an ASSERT because the loop below indexes two members.
  ASSERT_EQ(tc->member_count, 2u);
  const struct {
    const char* name;
    DDS_Long id;
    DDS_Octet keyFlag;
  } expected[] = {{"temperature", 0, 2}, {"timestamp", 1, 1}};
  for (int i = 0; i < 2; ++i) {
    const DDS_TypeCode_Member& m = tc->members[i];
    EXPECT_STREQ(m.name, expected[i].name);
    EXPECT_EQ(m.member_id, expected[i].id);
    EXPECT_EQ(m.key_flag, expected[i].keyFlag);
    // The type is compared by address, so a member must refer to the shared double description
    // itself, not to an equal copy.
    EXPECT_EQ(m.type, &KivTypeCode_double);
    EXPECT_EQ(m.is_pointer, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(m.bits, -1);
    EXPECT_EQ(m.visibility, 1);
    EXPECT_EQ(m.representation_count, 1);
  }
  EXPECT_EQ(DDS_TypeCode_kind(&KivTypeCode_double), DDS_TK_DOUBLE);
}

// Concurrent first calls link the description once and see the same content
// (run under ThreadSanitizer).
TEST(TypeDescription, ConcurrentFirstCallsAgree) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own slot, so
  // no lock is needed.
  std::vector<const DDS_TypeCode*> seen(8, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      const DDS_TypeCode* tc = TemperatureTopicStruct_get_typecode();
      // A thread that sees a member type not yet linked stores null, which then fails the
      // comparison after the joins.
      seen[i] = tc->members[1].type == &KivTypeCode_double ? tc : nullptr;
    });
  }
  // The joins must come before the results are read, since they make the threads' writes visible
  // here.
  for (auto& t : threads) t.join();
  for (const DDS_TypeCode* tc : seen) EXPECT_EQ(tc, TemperatureTopicStruct_get_typecode());
}

}  // namespace
