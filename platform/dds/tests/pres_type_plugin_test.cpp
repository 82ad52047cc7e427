// Default participant data, endpoint data and pools of the type plug-in
// interface, exercised with a small counted sample type.
#include <gtest/gtest.h>

#include "dds_heap.h"
#include "dds_heap_test_seam.h"
#include "pres_type_plugin_data.h"

namespace {

// Drives endpoint data through its key-hash stream, sample and key pools and writer buffers, using
// a sample type whose creations and destructions are counted. createCounted and destroyCounted
// serve for both samples and keys, so g_live is the number of objects alive, whether lent out or
// kept in a pool. TearDown expects it to be 0, which makes each test that creates an endpoint also
// a leak check on its deletion. Refusals are provoked by making a chosen heap allocation fail.
struct Counted {
  int value;
};
int g_live = 0;

void* createCounted() {
  Counted* c = nullptr;
  // A refused allocation is not counted, so g_live stays right in the failure tests.
  if (!RTIOsapiHeap_allocateStructure(&c)) return nullptr;
  ++g_live;
  return c;
}
void destroyCounted(void* c) {
  --g_live;
  RTIOsapiHeap_freeStructure(static_cast<Counted*>(c));
}

// Serialised size of a Counted: its value in bytes, at least the maximum of 20.
DDS_UnsignedLong maxSize(void*, KivBool, KivEncapsulationId, DDS_UnsignedLong) { return 20; }
// Reads the sample, so it must not be null. The one null sample in these tests is passed before a
// writer pool exists.
DDS_UnsignedLong sampleSize(void*, KivBool, KivEncapsulationId, DDS_UnsignedLong,
                            const void* sample) {
  return static_cast<DDS_UnsignedLong>(static_cast<const Counted*>(sample)->value);
}

const PRESTypePluginEndpointInfo kWriter = {PRES_TYPEPLUGIN_ENDPOINT_WRITER};

// The endpoint has no participant data, and the caller must delete it.
PRESTypePluginEndpointData newEndpoint() {
  return PRESTypePluginDefaultEndpointData_new(nullptr, &kWriter, createCounted, destroyCounted,
                                               createCounted, destroyCounted);
}

class TypePluginTest : public testing::Test {
 protected:
  void SetUp() override { g_live = 0; }
  void TearDown() override {
    // A failure that was set but not used up would otherwise hit an allocation of a later test.
    KivHeap_failNthAllocation(0);
    EXPECT_EQ(g_live, 0);
  }
};

// The new data holds its own copy of the information. Deleting null is harmless, while creating
// from null or with a refused allocation yields null.
TEST_F(TypePluginTest, ParticipantDataCopiesTheInformation) {
  const PRESTypePluginParticipantInfo info = {7};
  void* data = PRESTypePluginDefaultParticipantData_new(&info);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(static_cast<PRESTypePluginDefaultParticipantData*>(data)->info.domainId, 7);
  PRESTypePluginDefaultParticipantData_delete(data);
  PRESTypePluginDefaultParticipantData_delete(nullptr);
  EXPECT_EQ(PRESTypePluginDefaultParticipantData_new(nullptr), nullptr);
  KivHeap_failNthAllocation(1);
  EXPECT_EQ(PRESTypePluginDefaultParticipantData_new(&info), nullptr);
}

TEST_F(TypePluginTest, EndpointDataNeedsItsArguments) {
  EXPECT_EQ(PRESTypePluginDefaultEndpointData_new(nullptr, nullptr, createCounted, destroyCounted,
                                                  createCounted, destroyCounted),
            nullptr);
  EXPECT_EQ(PRESTypePluginDefaultEndpointData_new(nullptr, &kWriter, nullptr, destroyCounted,
                                                  createCounted, destroyCounted),
            nullptr);
  // The first allocation of a new endpoint fails, so the caller gets null and has nothing to
  // delete.
  KivHeap_failNthAllocation(1);
  EXPECT_EQ(newEndpoint(), nullptr);
  PRESTypePluginDefaultEndpointData_delete(nullptr);
}

TEST_F(TypePluginTest, KeyHashStreamIsBigEndianAndSizedFromTheKey) {
  void* endpoint = newEndpoint();
  ASSERT_NE(endpoint, nullptr);
  // There is no stream until one is created; the getter reports that with null.
  EXPECT_EQ(PRESTypePluginDefaultEndpointData_getMD5Stream(endpoint), nullptr);

  // The temporary sample cannot be had: the stream's buffer goes back too.
  KivHeap_failNthAllocation(2);
  EXPECT_FALSE(PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(endpoint, &kWriter, 12));
  EXPECT_EQ(PRESTypePluginDefaultEndpointData_getMD5Stream(endpoint), nullptr);
  EXPECT_EQ(g_live, 0);

  // The failed attempt left the endpoint as it was, so the same call can now succeed.
  ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(endpoint, &kWriter, 12));
  RTICdrStream* stream = PRESTypePluginDefaultEndpointData_getMD5Stream(endpoint);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(RTICdrStream_getBufferLength(stream), 12u);
  EXPECT_EQ(RTICdrStream_getEndian(stream), KIV_CDR_ENDIAN_BIG);
  // The stream is big-endian on every host so that equal keys give equal bytes, and hence equal
  // hashes; a little-endian host has to swap.
  EXPECT_EQ(RTICdrStream_needByteSwap(stream), KIV_CDR_ENDIAN_NATIVE != KIV_CDR_ENDIAN_BIG);
  EXPECT_EQ(PRESTypePluginDefaultEndpointData_getMaxSizeSerializedKey(endpoint), 12u);
  EXPECT_NE(PRESTypePluginDefaultEndpointData_getTempSample(endpoint), nullptr);
  // The one live object is the temporary sample. The endpoint owns it and destroys it when
  // deleted.
  EXPECT_EQ(g_live, 1);
  // Only once per endpoint.
  EXPECT_FALSE(PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(endpoint, &kWriter, 12));
  PRESTypePluginDefaultEndpointData_delete(endpoint);
}

TEST_F(TypePluginTest, SamplesAndKeysAreReusedAndReleased) {
  void* endpoint = newEndpoint();
  ASSERT_NE(endpoint, nullptr);
  void* first = PRESTypePluginDefaultEndpointData_getSample(endpoint, nullptr);
  ASSERT_NE(first, nullptr);
  PRESTypePluginDefaultEndpointData_returnSample(endpoint, first, nullptr);
  // The pool hands the returned sample out again instead of creating another, hence the same
  // address.
  EXPECT_EQ(PRESTypePluginDefaultEndpointData_getSample(endpoint, nullptr), first);

  // More samples out than the pool keeps: the surplus is destroyed on return.
  void* samples[PRES_TYPEPLUGIN_POOL_CACHE + 3] = {first};
  for (size_t i = 1; i < PRES_TYPEPLUGIN_POOL_CACHE + 3; ++i) {
    samples[i] = PRESTypePluginDefaultEndpointData_getSample(endpoint, nullptr);
  }
  EXPECT_EQ(g_live, static_cast<int>(PRES_TYPEPLUGIN_POOL_CACHE) + 3);
  for (void* sample : samples)
    PRESTypePluginDefaultEndpointData_returnSample(endpoint, sample, nullptr);
  // Of the 11 returned samples the pool keeps 8 and destroys 3.
  EXPECT_EQ(g_live, static_cast<int>(PRES_TYPEPLUGIN_POOL_CACHE));

  // The returned key stays in a pool, so deleting the endpoint must release it along with the 8
  // samples.
  void* key = PRESTypePluginDefaultEndpointData_getKey(endpoint, nullptr);
  ASSERT_NE(key, nullptr);
  PRESTypePluginDefaultEndpointData_returnKey(endpoint, key, nullptr);

  // An empty pool and a refusing heap: no sample.
  PRESTypePluginDefaultEndpointData_delete(endpoint);
  EXPECT_EQ(g_live, 0);
  endpoint = newEndpoint();
  // Set after the endpoint exists, so that the failure hits the sample's allocation and not the
  // endpoint's.
  KivHeap_failNthAllocation(1);
  EXPECT_EQ(PRESTypePluginDefaultEndpointData_getSample(endpoint, nullptr), nullptr);
  PRESTypePluginDefaultEndpointData_delete(endpoint);
}

TEST_F(TypePluginTest, WriterPoolLendsBuffersForEverySample) {
  void* endpoint = newEndpoint();
  ASSERT_NE(endpoint, nullptr);
  PRESTypePluginBuffer buffer{};
  // Without a writer pool there is no buffer to lend. The next call shows that a pool cannot be
  // created without the function giving the maximum size.
  EXPECT_FALSE(PRESTypePluginDefaultEndpointData_getBuffer(endpoint, &buffer, nullptr));
  EXPECT_FALSE(PRESTypePluginDefaultEndpointData_createWriterPool(endpoint, &kWriter, nullptr,
                                                                  nullptr, sampleSize, nullptr));
  ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createWriterPool(endpoint, &kWriter, maxSize,
                                                                 nullptr, sampleSize, nullptr));
  EXPECT_TRUE(PRESTypePluginDefaultEndpointData_hasWriterPool(endpoint));

  const Counted small = {4};
  ASSERT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(endpoint, &buffer, &small));
  // The sample needs 4 bytes but gets the pooled size of 20, so that the buffer can serve any
  // sample up to the maximum.
  EXPECT_EQ(buffer.length, 20u);
  char* pooled = buffer.pointer;
  PRESTypePluginDefaultEndpointData_returnBuffer(endpoint, &buffer);
  // Returning clears the caller's pointer, which keeps it from using a buffer that may be lent out
  // again.
  EXPECT_EQ(buffer.pointer, nullptr);
  ASSERT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(endpoint, &buffer, &small));
  EXPECT_EQ(buffer.pointer, pooled);

  // A sample larger than the maximum gets a buffer of its own size.
  const Counted large = {100};
  PRESTypePluginBuffer big{};
  // 100 bytes exceed the pooled size of 20, so this buffer is allocated for the one sample.
  ASSERT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(endpoint, &big, &large));
  EXPECT_EQ(big.length, 100u);
  PRESTypePluginDefaultEndpointData_returnBuffer(endpoint, &big);
  PRESTypePluginDefaultEndpointData_returnBuffer(endpoint, &buffer);

  // The pool has a 20-byte buffer free at this point, but the large sample cannot use it and
  // depends on the heap, which refuses.
  KivHeap_failNthAllocation(1);
  EXPECT_FALSE(PRESTypePluginDefaultEndpointData_getBuffer(endpoint, &big, &large));
  PRESTypePluginDefaultEndpointData_delete(endpoint);
}

}  // namespace
