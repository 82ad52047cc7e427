// The callback-driven data type and the standard default QoS, without any
// participant.
#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/SerializedPayload.h>
#include <gtest/gtest.h>

#include "fastdds_callback_type.h"
#include "fastdds_standard_qos.h"
#include "test_type.h"

namespace kiv::fastdds {
namespace {

using eprosima::fastrtps::rtps::InstanceHandle_t;
using eprosima::fastrtps::rtps::SerializedPayload_t;
using test::Counters;
using test::Pair;

// Only the address matters: it is the endpoint pointer given to the types at construction, which
// the callbacks must receive whenever no EndpointScope is open.
int own_endpoint_tag = 0;

TEST(CallbackType, DescribesAKeyedUnboundedNonPlainType) {
  Counters counters;
  CallbackType type("Pair", test::pair_callbacks(&counters), &own_endpoint_tag);
  EXPECT_STREQ(type.getName(), "Pair");
  // 20 bytes is the serialised size, not sizeof(Pair): a 4-byte encapsulation header plus two
  // 8-byte doubles.
  EXPECT_EQ(type.m_typeSize, 20u);
  EXPECT_TRUE(type.m_isGetKeyDefined);
  EXPECT_FALSE(type.is_plain());
  EXPECT_FALSE(type.is_bounded());
  EXPECT_FALSE(type.auto_fill_type_object());
  EXPECT_FALSE(type.auto_fill_type_information());
}

TEST(CallbackType, SerialisesWithTheHostByteOrderEncapsulation) {
  Counters counters;
  CallbackType type("Pair", test::pair_callbacks(&counters), &own_endpoint_tag);
  Pair sample{7.3, 2.0};
  SerializedPayload_t payload(64);
  ASSERT_TRUE(type.serialize(&sample, &payload));
  EXPECT_EQ(counters.serialize, 1);
  EXPECT_EQ(payload.length, 20u);
  EXPECT_EQ(payload.encapsulation, host_encapsulation());
  // The header starts with a two-byte identifier, high byte first, so the encapsulation id shows
  // up in the second byte whatever the host's byte order is.
  EXPECT_EQ(payload.data[1], host_encapsulation());
  EXPECT_EQ(type.getSerializedSizeProvider(&sample)(), 20u);

  // One byte less than the 20 needed. The capacity has to be respected and the shortfall reported
  // through the return value, just as for a null sample.
  SerializedPayload_t small(19);
  EXPECT_FALSE(type.serialize(&sample, &small));
  EXPECT_FALSE(type.serialize(nullptr, &payload));
}

TEST(CallbackType, DeserialisesOverThePayloadLengthOnly) {
  Counters counters;
  CallbackType type("Pair", test::pair_callbacks(&counters), &own_endpoint_tag);
  Pair in{5.3, 1.0};
  SerializedPayload_t payload(64);
  ASSERT_TRUE(type.serialize(&in, &payload));

  Pair out{0, 0};
  ASSERT_TRUE(type.deserialize(&payload, &out));
  EXPECT_EQ(counters.last_deserialize_length, 20u);
  EXPECT_EQ(out.value, 5.3);
  EXPECT_EQ(out.key, 1.0);

  payload.length = 19;  // the buffer still holds 64 bytes, the data only 19
  // 19 bytes hold the header, the first double and 7 of the second double's 8 bytes. The callback
  // must see that length and not the 64 allocated, or it would accept a truncated sample.
  EXPECT_FALSE(type.deserialize(&payload, &out));
  EXPECT_EQ(counters.last_deserialize_length, 19u);

  payload.length = 65;  // a length beyond the buffer is no data at all
  EXPECT_FALSE(type.deserialize(&payload, &out));
  // The previous call left 19 here, so reading 0 means the callback ran again and was told there
  // is no data; the length is not clamped to the 64-byte buffer.
  EXPECT_EQ(counters.last_deserialize_length, 0u);
}

TEST(CallbackType, KeysThroughTheKeyHashCallbackAndTheScopedEndpoint) {
  Counters counters;
  CallbackType type("Pair", test::pair_callbacks(&counters), &own_endpoint_tag);
  CallbackType other("Other", test::pair_callbacks(&counters), &own_endpoint_tag);
  Pair sample{7.3, 2.0};
  InstanceHandle_t handle;
  ASSERT_TRUE(type.getKey(&sample, &handle, false));
  EXPECT_TRUE(handle.isDefined());
  // The key 2.0 has the bit pattern 0x4000000000000000. Written high byte first it gives 0x40 and
  // seven zeros, and the unused last 8 bytes of the hash must be zero too.
  const std::uint8_t expected[16] = {0x40};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(handle.value[i], expected[i]) << i;
  }
  EXPECT_EQ(counters.last_key_endpoint, &own_endpoint_tag);

  int writer_tag = 0;
  int reader_tag = 0;
  EndpointKeyData writer;
  writer.data = &writer_tag;
  EndpointKeyData reader;
  reader.data = &reader_tag;
  {
    // From here to the end of the block both getKey and serialize on this type hand the callbacks
    // the writer's data instead of the constructor's pointer.
    EndpointScope scope(&type, &writer);
    ASSERT_TRUE(type.getKey(&sample, &handle, false));
    EXPECT_EQ(counters.last_key_endpoint, &writer_tag);
    SerializedPayload_t payload(64);
    ASSERT_TRUE(type.serialize(&sample, &payload));
    EXPECT_EQ(counters.last_serialize_endpoint, &writer_tag);
    {
      // Scopes nest: the inner one takes over, and leaving it must bring back the writer's data,
      // not the constructor's default.
      EndpointScope inner(&type, &reader);
      ASSERT_TRUE(type.getKey(&sample, &handle, false));
      EXPECT_EQ(counters.last_key_endpoint, &reader_tag);
    }
    ASSERT_TRUE(type.getKey(&sample, &handle, false));
    EXPECT_EQ(counters.last_key_endpoint, &writer_tag);
    // A scope opened for one type does not reach another type's calls.
    ASSERT_TRUE(other.getKey(&sample, &handle, false));
    EXPECT_EQ(counters.last_key_endpoint, &own_endpoint_tag);
  }
  ASSERT_TRUE(type.getKey(&sample, &handle, false));
  EXPECT_EQ(counters.last_key_endpoint, &own_endpoint_tag);
  // Both types count into the same counters: one call before the scope, four inside it (one of
  // them on the other type) and one after. The serialize call adds none.
  EXPECT_EQ(counters.key_hash, 6);
}

TEST(CallbackType, UnkeyedTypeHasNoKey) {
  Counters counters;
  TypeCallbacks callbacks = test::pair_callbacks(&counters);
  // The rest of the table stays as it was, so the zero count below shows that getKey refuses on
  // this flag before it reaches the key-hash callback.
  callbacks.keyed = false;
  CallbackType type("Pair", callbacks, &own_endpoint_tag);
  EXPECT_FALSE(type.m_isGetKeyDefined);
  Pair sample{1, 2};
  InstanceHandle_t handle;
  EXPECT_FALSE(type.getKey(&sample, &handle, false));
  EXPECT_EQ(counters.key_hash, 0);
}

TEST(CallbackType, CreatesAndDeletesSamplesThroughTheTable) {
  Counters counters;
  CallbackType type("Pair", test::pair_callbacks(&counters), &own_endpoint_tag);
  void* sample = type.createData();
  ASSERT_NE(sample, nullptr);
  type.deleteData(sample);
  // Deleting null must stop before the table's destroy callback, which is why destroy stays at 1.
  type.deleteData(nullptr);
  EXPECT_EQ(counters.create, 1);
  EXPECT_EQ(counters.destroy, 1);
}

TEST(StandardQos, IsTheDdsStandardDefault) {
  using namespace eprosima::fastdds::dds;
  const DataWriterQos w = standard_writer_qos();
  // The defaults are deliberately uneven: a writer offers RELIABLE while readers and topics ask
  // for BEST_EFFORT, so default endpoints match each other.
  EXPECT_EQ(w.reliability().kind, RELIABLE_RELIABILITY_QOS);
  EXPECT_EQ(w.durability().kind, VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(w.history().kind, KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(w.history().depth, 1);
  // Data sharing is a Fast DDS extension with no counterpart in the standard, so the standard
  // default has to switch it off explicitly.
  EXPECT_EQ(w.data_sharing().kind(), OFF);

  const DataReaderQos r = standard_reader_qos();
  EXPECT_EQ(r.reliability().kind, BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(r.durability().kind, VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(r.history().kind, KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(r.history().depth, 1);
  EXPECT_EQ(r.data_sharing().kind(), OFF);

  const TopicQos t = standard_topic_qos();
  EXPECT_EQ(t.reliability().kind, BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(t.durability().kind, VOLATILE_DURABILITY_QOS);

  for (const ResourceLimitsQosPolicy& limits :
       {w.resource_limits(), r.resource_limits(), t.resource_limits()}) {
    EXPECT_EQ(limits.max_samples, 0);  // Fast DDS's "no limit"
    EXPECT_EQ(limits.max_instances, 0);
    EXPECT_EQ(limits.max_samples_per_instance, 0);
  }
}

}  // namespace
}  // namespace kiv::fastdds
