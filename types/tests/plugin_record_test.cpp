// TemperatureTopicStruct plug-in record, endpoint callbacks, keys and key
// hashes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dds_heap.h"
#include "dds_heap_test_seam.h"
#include "dds_md5.h"
#include "temperature_topic_struct_plugin.h"
#include "temperature_topic_struct_plugin_record.h"

namespace {

using T = TemperatureTopicStruct;
using Bytes = std::vector<unsigned char>;

// The four encapsulation identifiers in use here: plain and parameter-list CDR, each in big-endian
// and little-endian form. Tests loop over them to show that a result does not depend on the form.
constexpr KivEncapsulationId kIdentifiers[] = {
    KIV_CDR_ENCAPSULATION_ID_CDR_BE, KIV_CDR_ENCAPSULATION_ID_CDR_LE,
    KIV_CDR_ENCAPSULATION_ID_PL_CDR_BE, KIV_CDR_ENCAPSULATION_ID_PL_CDR_LE};

const PRESTypePluginEndpointInfo kReader = {PRES_TYPEPLUGIN_ENDPOINT_READER};
const PRESTypePluginEndpointInfo kWriter = {PRES_TYPEPLUGIN_ENDPOINT_WRITER};

// Detaches an endpoint when its owner goes out of scope. unique_ptr does not call a deleter for
// null, so a refused attach leads to no detach.
struct EndpointDeleter {
  void operator()(void* data) const { TemperatureTopicStructPlugin_on_endpoint_detached(data); }
};
using Endpoint = std::unique_ptr<void, EndpointDeleter>;

// Attaches without participant data, which the type's attach callback accepts. The caller gets an
// empty pointer when the attach fails.
Endpoint attach(const PRESTypePluginEndpointInfo& info) {
  return Endpoint(
      TemperatureTopicStructPlugin_on_endpoint_attached(nullptr, &info, KIV_TRUE, nullptr));
}

// Copies the 16 hash bytes into a vector, so that gtest can compare them and print them when they
// differ.
Bytes keyHashValue(const DDS_KeyHash_t& hash) { return Bytes(hash.value, hash.value + 16); }

// Computes a hash from a sample and also checks that its length is 16, however long the key itself
// is.
Bytes hashOf(void* endpoint, const T& sample) {
  DDS_KeyHash_t hash{};
  EXPECT_TRUE(TemperatureTopicStructPlugin_instance_to_keyhash(endpoint, &hash, &sample));
  EXPECT_EQ(hash.length, 16u);
  return keyHashValue(hash);
}

// The encapsulated form of a sample with the given identifier.
Bytes encapsulated(const T& sample, KivEncapsulationId id) {
  // The size is exact: 4 bytes of header and two doubles of 8 bytes each, 4 + 8 + 8 = 20.
  Bytes bytes(20);
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, reinterpret_cast<char*>(bytes.data()), 20);
  EXPECT_TRUE(TemperatureTopicStructPlugin_serialize(nullptr, &sample, &stream, KIV_TRUE, id,
                                                     KIV_TRUE, nullptr));
  return bytes;
}

// The stream works on the caller's bytes directly, so the vector must outlive it and must not be
// resized meanwhile. length may be less than the vector's size, which is how the tests cut data
// short.
RTICdrStream streamOver(Bytes& bytes, size_t length) {
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, reinterpret_cast<char*>(bytes.data()),
                   static_cast<DDS_UnsignedLong>(length));
  return stream;
}

class PluginRecordTest : public testing::Test {
 protected:
  // Disarms the allocation failure after each test, so that one left armed does not strike in the
  // next test.
  void TearDown() override { KivHeap_failNthAllocation(0); }
};

TEST_F(PluginRecordTest, RecordHasTheTypesFixedContent) {
  PRESTypePlugin* plugin = TemperatureTopicStructPlugin_new();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->languageKind, 0x00432B2B);
  EXPECT_EQ(plugin->version.major, 2);
  EXPECT_EQ(plugin->version.minor, 0);
  EXPECT_EQ(plugin->version.release, 0);
  EXPECT_EQ(plugin->version.revision, 0);
  EXPECT_EQ(plugin->getKeyKindFnc(), 2);
  EXPECT_STREQ(plugin->endpointTypeName, "TemperatureTopicStruct");
  EXPECT_EQ(plugin->typeCode, TemperatureTopicStruct_get_typecode());
  // Checks that building the record has linked the member to its type description; index 1 is the
  // second member.
  EXPECT_EQ(plugin->typeCode->members[1].type, &KivTypeCode_double);
  // Empty entries 26, 28, 34 and 35.
  EXPECT_EQ(plugin->unusedFnc, nullptr);
  EXPECT_EQ(plugin->userData, nullptr);
  EXPECT_EQ(plugin->reserved34, nullptr);
  EXPECT_EQ(plugin->reserved35, nullptr);
  // Every other entry is filled; the platform defaults and this type's own
  // functions sit where they belong.
  EXPECT_EQ(plugin->onParticipantAttached, TemperatureTopicStructPlugin_on_participant_attached);
  EXPECT_EQ(plugin->onParticipantDetached, TemperatureTopicStructPlugin_on_participant_detached);
  EXPECT_EQ(plugin->onEndpointAttached, TemperatureTopicStructPlugin_on_endpoint_attached);
  EXPECT_EQ(plugin->onEndpointDetached, TemperatureTopicStructPlugin_on_endpoint_detached);
  EXPECT_EQ(plugin->createSampleFnc, PRESTypePluginDefaultEndpointData_createSample);
  EXPECT_EQ(plugin->destroySampleFnc, PRESTypePluginDefaultEndpointData_deleteSample);
  EXPECT_EQ(plugin->serializedSampleToKeyHashFnc,
            TemperatureTopicStructPlugin_serialized_sample_to_keyhash);
  EXPECT_EQ(plugin->getSampleFnc, PRESTypePluginDefaultEndpointData_getSample);
  EXPECT_EQ(plugin->getSerializedSampleMaxSizeFnc,
            TemperatureTopicStructPlugin_get_serialized_sample_max_size);
  EXPECT_EQ(plugin->getSerializedSampleMinSizeFnc,
            TemperatureTopicStructPlugin_get_serialized_sample_min_size);
  EXPECT_EQ(plugin->getKeyFnc, PRESTypePluginDefaultEndpointData_getKey);
  EXPECT_EQ(plugin->returnKeyFnc, PRESTypePluginDefaultEndpointData_returnKey);
  EXPECT_EQ(plugin->getSerializedKeyMaxSizeFnc,
            TemperatureTopicStructPlugin_get_serialized_key_max_size);
  EXPECT_EQ(plugin->getBufferFnc, PRESTypePluginDefaultEndpointData_getBuffer);
  EXPECT_EQ(plugin->returnBufferFnc, PRESTypePluginDefaultEndpointData_returnBuffer);
  // The casts to an untyped pointer let functions with different signatures stand in one list.
  // These entries are checked for being filled and not for which function they hold.
  for (auto entry : {reinterpret_cast<const void*>(plugin->copySampleFnc),
                     reinterpret_cast<const void*>(plugin->instanceToKeyHashFnc),
                     reinterpret_cast<const void*>(plugin->serializeFnc),
                     reinterpret_cast<const void*>(plugin->deserializeFnc),
                     reinterpret_cast<const void*>(plugin->returnSampleFnc),
                     reinterpret_cast<const void*>(plugin->getSerializedSampleSizeFnc),
                     reinterpret_cast<const void*>(plugin->instanceToKeyFnc),
                     reinterpret_cast<const void*>(plugin->keyToInstanceFnc),
                     reinterpret_cast<const void*>(plugin->serializeKeyFnc),
                     reinterpret_cast<const void*>(plugin->deserializeKeyFnc),
                     reinterpret_cast<const void*>(plugin->deserializeKeySampleFnc)}) {
    EXPECT_NE(entry, nullptr);
  }
  TemperatureTopicStructPlugin_delete(plugin);

  // Refuses the first allocation of the next call: the record must come back as null and not half
  // built.
  KivHeap_failNthAllocation(1);
  EXPECT_EQ(TemperatureTopicStructPlugin_new(), nullptr);
}

// The platform works through the record's untyped entries only; a whole
// writer-side round goes through them here.
TEST_F(PluginRecordTest, RecordEntriesServeAWriterAndAReader) {
  PRESTypePlugin* plugin = TemperatureTopicStructPlugin_new();
  ASSERT_NE(plugin, nullptr);
  const PRESTypePluginParticipantInfo participantInfo = {0};
  // The returned participant data is what both endpoint attaches below receive, so this call comes
  // first.
  void* participant =
      plugin->onParticipantAttached(nullptr, &participantInfo, KIV_TRUE, nullptr, plugin->typeCode);
  ASSERT_NE(participant, nullptr);
  void* writer = plugin->onEndpointAttached(participant, &kWriter, KIV_TRUE, nullptr);
  void* reader = plugin->onEndpointAttached(participant, &kReader, KIV_TRUE, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);

  const T sample{7.3, 2.0};
  PRESTypePluginBuffer buffer{};
  ASSERT_TRUE(plugin->getBufferFnc(writer, &buffer, &sample));
  // The buffer from the writer's pool must be exactly as long as the size reported for this sample
  // with its header.
  ASSERT_EQ(buffer.length, plugin->getSerializedSampleSizeFnc(writer, KIV_TRUE, 1, 0, &sample));
  RTICdrStream out;
  RTICdrStream_init(&out);
  RTICdrStream_set(&out, buffer.pointer, buffer.length);
  // Identifier 1 is the little-endian form, while the key hash is always built big-endian. The
  // comparison of the two hashes below therefore also covers a change of byte order.
  ASSERT_TRUE(plugin->serializeFnc(writer, &sample, &out, KIV_TRUE, 1, KIV_TRUE, nullptr));

  DDS_KeyHash_t fromSample{};
  DDS_KeyHash_t fromData{};
  ASSERT_TRUE(plugin->instanceToKeyHashFnc(writer, &fromSample, &sample));
  RTICdrStream in;
  RTICdrStream_init(&in);
  RTICdrStream_set(&in, buffer.pointer, buffer.length);
  // The reader works out the hash from the bytes alone and must reach the value the writer got
  // from the sample; otherwise the two sides would sort one sample under different instances.
  ASSERT_TRUE(plugin->serializedSampleToKeyHashFnc(reader, &in, &fromData, KIV_TRUE, nullptr));
  EXPECT_EQ(keyHashValue(fromData), keyHashValue(fromSample));

  // Starts as a value that is not null, so that the check below proves getSampleFnc has set it to
  // null.
  void* handle = &handle;
  void* received = plugin->getSampleFnc(reader, &handle);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(handle, nullptr);
  // Computing the hash has moved the stream forward, so it is set to the start of the buffer again
  // before the sample is read.
  RTICdrStream_set(&in, buffer.pointer, buffer.length);
  ASSERT_TRUE(plugin->deserializeFnc(reader, &received, nullptr, &in, KIV_TRUE, KIV_TRUE, nullptr));
  EXPECT_EQ(static_cast<T*>(received)->temperature, 7.3);

  void* key = plugin->getKeyFnc(reader, nullptr);
  ASSERT_NE(key, nullptr);
  // Carries over the key member, which is the timestamp: the holder must now read 2.0.
  ASSERT_TRUE(plugin->instanceToKeyFnc(reader, key, received));
  EXPECT_EQ(static_cast<T*>(key)->timestamp, 2.0);
  void* copy = plugin->createSampleFnc(reader);
  ASSERT_TRUE(plugin->copySampleFnc(reader, copy, received));
  EXPECT_EQ(static_cast<T*>(copy)->timestamp, 2.0);

  // Everything goes back the way it came: a created sample is destroyed, while those obtained from
  // the endpoint are returned to it. This has to happen before the endpoints are detached, and
  // they before the participant.
  plugin->destroySampleFnc(reader, copy);
  plugin->returnKeyFnc(reader, key, nullptr);
  plugin->returnSampleFnc(reader, received, nullptr);
  plugin->returnBufferFnc(writer, &buffer);
  plugin->onEndpointDetached(reader);
  plugin->onEndpointDetached(writer);
  plugin->onParticipantDetached(participant);
  TemperatureTopicStructPlugin_delete(plugin);
}

TEST_F(PluginRecordTest, ReadersGetNoWriterPoolWritersGetBoth) {
  struct Case {
    const PRESTypePluginEndpointInfo* info;
    bool writer;
  };
  for (const Case& c : {Case{&kReader, false}, Case{&kWriter, true}}) {
    SCOPED_TRACE(c.writer ? "writer" : "reader");
    Endpoint endpoint = attach(*c.info);
    ASSERT_NE(endpoint, nullptr);
    // The largest key is one double, hence 8 bytes for both kinds of endpoint.
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getMaxSizeSerializedKey(endpoint.get()), 8u);
    RTICdrStream* md5 = PRESTypePluginDefaultEndpointData_getMD5Stream(endpoint.get());
    ASSERT_NE(md5, nullptr);
    // The stream for key hashes is big-endian on every machine, so equal keys give equal hashes
    // across machines.
    EXPECT_EQ(RTICdrStream_getEndian(md5), KIV_CDR_ENDIAN_BIG);
    EXPECT_EQ(RTICdrStream_getBufferLength(md5), 8u);
    EXPECT_NE(PRESTypePluginDefaultEndpointData_getTempSample(endpoint.get()), nullptr);
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_hasWriterPool(endpoint.get()) != 0, c.writer);
    // Samples take up to 16 bytes without the header, and the pool's buffer below has 20, which is
    // 16 plus the 4 header bytes. A reader has no pool, so its size stays 0 and getBuffer fails.
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getMaxSizeSerializedSample(endpoint.get()),
              c.writer ? 16u : 0u);
    PRESTypePluginBuffer buffer{};
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getBuffer(endpoint.get(), &buffer, nullptr) != 0,
              c.writer);
    EXPECT_EQ(buffer.length, c.writer ? 20u : 0u);
    // Also called for the reader, whose buffer was not filled: returning an empty one has to be
    // harmless.
    PRESTypePluginDefaultEndpointData_returnBuffer(endpoint.get(), &buffer);
  }
  EXPECT_EQ(TemperatureTopicStructPlugin_on_endpoint_attached(nullptr, nullptr, KIV_TRUE, nullptr),
            nullptr);
}

// Each allocation of the attach in turn is refused; every such attach yields
// null and releases what it had (LeakSanitizer checks the build with it).
TEST_F(PluginRecordTest, EveryFailedAttachStepYieldsNullAndLeaksNothing) {
  for (const PRESTypePluginEndpointInfo* info : {&kReader, &kWriter}) {
    unsigned long failures = 0;
    // n is the allocation to refuse. The loop ends when n lies beyond the last allocation of an
    // attach: for a writer 1 to 4 fail and 5 succeeds, for a reader 1 to 3 fail and 4 succeeds.
    for (unsigned long n = 1;; ++n) {
      KivHeap_failNthAllocation(n);
      Endpoint endpoint = attach(*info);
      // Disarmed at once, so that allocations made by the test or by gtest are not hit.
      KivHeap_failNthAllocation(0);
      if (endpoint != nullptr) break;
      ++failures;
      // A bound for the loop, in case attaching keeps failing for some other reason.
      ASSERT_LT(n, 20u);
    }
    // Endpoint data, key-hash buffer, temporary sample; writers: the pool.
    EXPECT_EQ(failures, info == &kWriter ? 4u : 3u);
  }
}

TEST_F(PluginRecordTest, KeyHashIsTheBigEndianTimestamp) {
  Endpoint endpoint = attach(kWriter);
  // The expected bytes are the IEEE 754 double in big-endian order, filled up with zeros to 16:
  // 2.0 begins with 40 00 and 1.0 with 3F F0.
  const Bytes two = {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes one = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(hashOf(endpoint.get(), T{7.3, 2.0}), two);
  // A different temperature with the same timestamp gives the same hash, since temperature is not
  // part of the key.
  EXPECT_EQ(hashOf(endpoint.get(), T{-40.0, 2.0}), two);
  EXPECT_EQ(hashOf(endpoint.get(), T{5.3, 1.0}), one);
  EXPECT_EQ(hashOf(endpoint.get(), T{0.0, 1.0}), one);

  DDS_KeyHash_t hash{};
  const T sample{1.0, 1.0};
  // Each of the three pointers is left out in turn, and each call must answer FALSE.
  EXPECT_FALSE(TemperatureTopicStructPlugin_instance_to_keyhash(nullptr, &hash, &sample));
  EXPECT_FALSE(TemperatureTopicStructPlugin_instance_to_keyhash(endpoint.get(), nullptr, &sample));
  EXPECT_FALSE(TemperatureTopicStructPlugin_instance_to_keyhash(endpoint.get(), &hash, nullptr));
}

TEST_F(PluginRecordTest, KeyHashFromDataMatchesKeyHashFromSample) {
  Endpoint endpoint = attach(kReader);
  for (const T& sample : {T{7.3, 2.0}, T{5.3, 1.0}, T{-1.5, -1234.5625}}) {
    // The expected hash comes from the sample, so the loop compares two independent ways to it, in
    // both byte orders and both header forms.
    const Bytes expected = hashOf(endpoint.get(), sample);
    for (KivEncapsulationId id : kIdentifiers) {
      SCOPED_TRACE(id);
      Bytes bytes = encapsulated(sample, id);
      RTICdrStream stream = streamOver(bytes, bytes.size());
      DDS_KeyHash_t hash{};
      ASSERT_TRUE(TemperatureTopicStructPlugin_serialized_sample_to_keyhash(
          endpoint.get(), &stream, &hash, KIV_TRUE, nullptr));
      EXPECT_EQ(keyHashValue(hash), expected);
      EXPECT_EQ(hash.length, 16u);
    }
  }
}

// Every prefix of every encapsulated form: where the key hash is accepted, it
// is the hash of the sample that deserialisation yields for the same bytes,
// whatever an earlier call left in the endpoint's temporary sample.
TEST_F(PluginRecordTest, KeyHashOfShortDataIsThatOfTheDeserialisedSample) {
  Endpoint endpoint = attach(kReader);
  const Bytes zeroHash(16, 0);
  for (KivEncapsulationId id : kIdentifiers) {
    Bytes full = encapsulated(T{7.3, 2.0}, id);
    // Starts at 4, so the header is whole in each round and only the body is cut.
    for (size_t length = 4; length <= full.size(); ++length) {
      SCOPED_TRACE("identifier " + std::to_string(id) + ", " + std::to_string(length) + " bytes");
      // Leave timestamp 2.0 behind in the temporary sample.
      Bytes primer = encapsulated(T{1.0, 2.0}, id);
      RTICdrStream primerStream = streamOver(primer, primer.size());
      DDS_KeyHash_t hash{};
      ASSERT_TRUE(TemperatureTopicStructPlugin_serialized_sample_to_keyhash(
          endpoint.get(), &primerStream, &hash, KIV_TRUE, nullptr));

      RTICdrStream stream = streamOver(full, length);
      const bool accepted = TemperatureTopicStructPlugin_serialized_sample_to_keyhash(
                                endpoint.get(), &stream, &hash, KIV_TRUE, nullptr) != 0;
      // Starts at 9.0, so a member that deserialisation leaves alone would show up in the hash
      // comparison below.
      T deserialised{9.0, 9.0};
      RTICdrStream sampleStream = streamOver(full, length);
      const bool readable =
          TemperatureTopicStructPlugin_deserialize_sample(nullptr, &deserialised, &sampleStream,
                                                          KIV_TRUE, KIV_TRUE, nullptr) != 0;
      // Accepted: 4-7 bytes (short data before temperature) and the whole
      // sample; a key that starts but cannot be read is refused.
      EXPECT_EQ(accepted, length < 8 || length == 20);
      if (accepted) {
        // Holds in one direction: data accepted for the hash must be readable as a sample. The
        // reverse is not asserted.
        ASSERT_TRUE(readable);
        EXPECT_EQ(keyHashValue(hash), hashOf(endpoint.get(), deserialised));
        if (length < 8) {
          // The zero hash stands for timestamp 0.0. Without a reset of the temporary sample, the
          // primer's 2.0 would appear here.
          EXPECT_EQ(keyHashValue(hash), zeroHash);
        }
      }

      // The same cut data goes through the call that fills a key holder. It must accept the same
      // lengths and leave the holder's temperature at 5.0, as only the timestamp is the key.
      T holder{5.0, 3.0};
      RTICdrStream keyStream = streamOver(full, length);
      EXPECT_EQ(TemperatureTopicStructPlugin_serialized_sample_to_key(
                    nullptr, &holder, &keyStream, KIV_TRUE, KIV_TRUE, nullptr) != 0,
                accepted);
      if (accepted) {
        EXPECT_EQ(holder.timestamp, deserialised.timestamp);
        EXPECT_EQ(holder.temperature, 5.0);
      }
    }
  }
  DDS_KeyHash_t hash{};
  EXPECT_FALSE(TemperatureTopicStructPlugin_serialized_sample_to_keyhash(endpoint.get(), nullptr,
                                                                         &hash, KIV_TRUE, nullptr));
  // A complete header with identifier 5, which is none of the four in use, must be refused before
  // any body is looked at.
  Bytes bad = {0, 5, 0, 0};
  RTICdrStream badStream = streamOver(bad, bad.size());
  EXPECT_FALSE(TemperatureTopicStructPlugin_serialized_sample_to_keyhash(endpoint.get(), &badStream,
                                                                         &hash, KIV_TRUE, nullptr));
}

// A key-hash stream too small for the key falls back on a temporary buffer;
// one whose key is longer than 16 bytes hashes with MD5.
TEST_F(PluginRecordTest, KeyHashStreamSizes) {
  const T sample{7.3, 2.0};
  const Bytes expected = {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Builds endpoint data directly instead of through the attach callback, which would fix the key
  // size at 8. The size given here sets the length of the key-hash stream and so picks the path
  // taken in the hash function.
  auto endpointWithKeySize = [](DDS_UnsignedLong keySize) {
    Endpoint endpoint(PRESTypePluginDefaultEndpointData_new(
        nullptr, &kReader,
        [] { return static_cast<void*>(TemperatureTopicStructPluginSupport_create_data()); },
        [](void* s) { TemperatureTopicStructPluginSupport_destroy_data(static_cast<T*>(s)); },
        [] { return static_cast<void*>(TemperatureTopicStructPluginSupport_create_key()); },
        [](void* k) { TemperatureTopicStructPluginSupport_destroy_key(static_cast<T*>(k)); }));
    EXPECT_TRUE(PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(endpoint.get(), &kReader,
                                                                          keySize));
    return endpoint;
  };

  // A stream of 4 bytes cannot hold the key of 8, so the hash goes through a temporary buffer and
  // must still come out the same.
  Endpoint small = endpointWithKeySize(4);
  RTICdrStream* stream = PRESTypePluginDefaultEndpointData_getMD5Stream(small.get());
  char* ownBuffer = RTICdrStream_getBuffer(stream);
  EXPECT_EQ(hashOf(small.get(), sample), expected);
  // The endpoint's own buffer must be back in the stream after the call; otherwise the stream
  // would point at the temporary one, which no longer belongs to it.
  EXPECT_EQ(RTICdrStream_getBuffer(stream), ownBuffer);
  EXPECT_EQ(RTICdrStream_getBufferLength(stream), 4u);

  // Refuses the temporary buffer. The call must answer FALSE and leave the stream with its own
  // buffer and length, so that the endpoint stays usable.
  KivHeap_failNthAllocation(1);
  DDS_KeyHash_t hash{};
  EXPECT_FALSE(TemperatureTopicStructPlugin_instance_to_keyhash(small.get(), &hash, &sample));
  EXPECT_EQ(RTICdrStream_getBuffer(stream), ownBuffer);
  EXPECT_EQ(RTICdrStream_getBufferLength(stream), 4u);

  // 17 is the smallest size above 16, so it is enough to switch to MD5. What decides is the
  // declared maximum, not the 8 bytes the key really takes.
  Endpoint large = endpointWithKeySize(17);
  unsigned char digest[16];
  const unsigned char key[8] = {0x40, 0, 0, 0, 0, 0, 0, 0};
  // The digest covers just the 8 key bytes in big-endian order, without padding up to 17.
  ASSERT_TRUE(DDSMd5_digest(key, sizeof key, digest));
  EXPECT_EQ(hashOf(large.get(), sample), Bytes(digest, digest + 16));
}

TEST_F(PluginRecordTest, KeySerialisation) {
  struct Case {
    KivEncapsulationId id;
    Bytes bytes;
  };
  // Each entry is a full key: 4 header bytes with the identifier in the second, then the timestamp
  // in the byte order of that identifier. The first two hold 2.0 and the last two 1.0.
  const std::vector<Case> cases = {
      {0, {0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {2, {0, 2, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {3, {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const T sample{7.3, c.id < 2 ? 2.0 : 1.0};
    // Filled with 0xEE, so that a byte the call fails to write, header included, makes the
    // comparison fail.
    Bytes out(12, 0xEE);
    RTICdrStream stream = streamOver(out, out.size());
    ASSERT_TRUE(TemperatureTopicStructPlugin_serialize_key(nullptr, &sample, &stream, KIV_TRUE,
                                                           c.id, KIV_TRUE, nullptr));
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 12u);

    // Read back strictly, into a holder whose temperature stays untouched.
    for (size_t length = 0; length <= out.size(); ++length) {
      T holder{9.0, 9.0};
      RTICdrStream in = streamOver(out, length);
      const bool ok = TemperatureTopicStructPlugin_deserialize_key_sample(
                          nullptr, &holder, &in, KIV_TRUE, KIV_TRUE, nullptr) != 0;
      // Unlike a short sample, a short key gets no defaults: nothing but the full 12 bytes will
      // do.
      EXPECT_EQ(ok, length == 12) << length << " bytes";
      EXPECT_EQ(holder.temperature, 9.0);
      // A refused read must leave the holder's timestamp at 9.0 and not half changed.
      EXPECT_EQ(holder.timestamp, ok ? sample.timestamp : 9.0);
    }
  }

  // Unknown identifier: nothing written. No room for the key: FALSE.
  const T sample{7.3, 2.0};
  Bytes out(12, 0xEE);
  RTICdrStream stream = streamOver(out, out.size());
  EXPECT_FALSE(TemperatureTopicStructPlugin_serialize_key(nullptr, &sample, &stream, KIV_TRUE, 4,
                                                          KIV_TRUE, nullptr));
  EXPECT_EQ(out, Bytes(12, 0xEE));
  // With 11 bytes the header fits, but 7 are left for a key of 8.
  stream = streamOver(out, 11);
  EXPECT_FALSE(TemperatureTopicStructPlugin_serialize_key(nullptr, &sample, &stream, KIV_TRUE, 0,
                                                          KIV_TRUE, nullptr));
  // Without header: 8 bytes at the stream's position and byte order.
  stream = streamOver(out, out.size());
  // Without a header nothing in the data tells the byte order, so it has to be set on the stream
  // beforehand.
  RTICdrStream_setEndian(&stream, KIV_CDR_ENDIAN_BIG);
  ASSERT_TRUE(TemperatureTopicStructPlugin_serialize_key(nullptr, &sample, &stream, KIV_FALSE, 0,
                                                         KIV_TRUE, nullptr));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes({0x40, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PluginRecordTest, DeserializeKeyRefusesAMissingHolder) {
  Bytes key = {0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
  // One stream serves both refused calls and the good one after them, which works because a
  // refusal must not move it.
  RTICdrStream stream = streamOver(key, key.size());
  EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize_key(nullptr, nullptr, nullptr, &stream,
                                                            KIV_TRUE, KIV_TRUE, nullptr));
  // The second way a holder can be missing: the pointer to it is there but holds null.
  T* none = nullptr;
  EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize_key(nullptr, &none, nullptr, &stream,
                                                            KIV_TRUE, KIV_TRUE, nullptr));
  // Position 0 shows that the holder is checked before anything is read, header included.
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 0u);

  T holder{1.0, 1.0};
  T* pointer = &holder;
  // Set by hand, to show below that a successful read clears a mark left by an earlier one.
  RTICdrStream_setUnassignable(&stream, KIV_TRUE);
  EXPECT_TRUE(TemperatureTopicStructPlugin_deserialize_key(nullptr, &pointer, nullptr, &stream,
                                                           KIV_TRUE, KIV_TRUE, nullptr));
  EXPECT_EQ(holder.timestamp, 2.0);
  EXPECT_FALSE(RTICdrStream_isUnassignable(&stream));
}

TEST_F(PluginRecordTest, KeyAndInstanceConversions) {
  T sample{7.3, 2.0};
  // Both members differ from the sample's, so copying more than the key would show: after the call
  // the sample has timestamp 5.0 and still temperature 7.3.
  T key{-1.0, 5.0};
  ASSERT_TRUE(TemperatureTopicStructPlugin_key_to_instance(nullptr, &sample, &key));
  EXPECT_EQ(sample.temperature, 7.3);
  EXPECT_EQ(sample.timestamp, 5.0);
  T holder{3.0, 0.0};
  // The opposite direction follows the same rule: the holder takes the timestamp and keeps its own
  // temperature of 3.0.
  ASSERT_TRUE(TemperatureTopicStructPlugin_instance_to_key(nullptr, &holder, &sample));
  EXPECT_EQ(holder.timestamp, 5.0);
  EXPECT_EQ(holder.temperature, 3.0);
  // A missing target and a missing source are refused, one case in each direction.
  EXPECT_FALSE(TemperatureTopicStructPlugin_key_to_instance(nullptr, nullptr, &key));
  EXPECT_FALSE(TemperatureTopicStructPlugin_instance_to_key(nullptr, &holder, nullptr));
  EXPECT_EQ(TemperatureTopicStructPlugin_get_key_kind(), PRES_TYPEPLUGIN_USER_KEY);
}

// Several registrations at once build records (and link the type
// description) without a data race; ThreadSanitizer checks this.
TEST_F(PluginRecordTest, RecordsAreBuiltConcurrently) {
  std::array<PRESTypePlugin*, 8> plugins{};
  std::vector<std::thread> threads;
  for (PRESTypePlugin*& plugin : plugins) {
    // Each thread writes to its own element, captured by reference. The array has a fixed size, so
    // the elements do not move while the threads run.
    threads.emplace_back([&plugin] { plugin = TemperatureTopicStructPlugin_new(); });
  }
  // All threads are joined before any record is looked at, so the checks below need no lock.
  for (std::thread& thread : threads) thread.join();
  for (PRESTypePlugin* plugin : plugins) {
    ASSERT_NE(plugin, nullptr);
    // The type description is shared by the records, so each one must show the member already
    // linked, whichever thread did it.
    EXPECT_EQ(plugin->typeCode->members[0].type, &KivTypeCode_double);
    TemperatureTopicStructPlugin_delete(plugin);
  }
}

}  // namespace
