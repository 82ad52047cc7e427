// CDR stream: alignment from the origin, bounds, byte orders, headers, state.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "dds_cdr_stream.h"

namespace {

// Checks the CDR stream through its position, alignment origin, byte order and buffer bounds. The
// fixture lays an initialised stream over 32 zeroed bytes, so its tests start at position 0 with
// origin 0. They drive the stream with increments, alignments or typed writes, then compare its
// getters or the bytes that written() copies from the array's start up to the current position.
// That copy describes the stream only while the stream is set on the fixture's array. The plain
// tests build streams of their own where the buffer must be shorter, empty or null.
struct StreamFixture : ::testing::Test {
  std::array<char, 32> bytes{};
  RTICdrStream stream;
  void SetUp() override {
    RTICdrStream_init(&stream);
    RTICdrStream_set(&stream, bytes.data(), bytes.size());
  }
  std::vector<unsigned char> written() const {
    return {bytes.begin(), bytes.begin() + RTICdrStream_getCurrentPositionOffset(&stream)};
  }
};

// Native order and no byte swap belong together: a swap is needed when the stream's order differs
// from the host's.
TEST_F(StreamFixture, FreshStreamHasNativeOrderAndClearFields) {
  EXPECT_EQ(RTICdrStream_getEndian(&stream), KIV_CDR_ENDIAN_NATIVE);
  EXPECT_FALSE(RTICdrStream_needByteSwap(&stream));
  EXPECT_EQ(RTICdrStream_getEncapsulationKind(&stream), 0);
  EXPECT_EQ(RTICdrStream_getEncapsulationOptions(&stream), 0);
  EXPECT_FALSE(RTICdrStream_isUnassignable(&stream));
  EXPECT_FALSE(RTICdrStream_getDirtyBit(&stream));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 0u);
  EXPECT_EQ(RTICdrStream_getRemainder(&stream), 32u);
}

TEST_F(StreamFixture, AlignCountsFromTheOriginAndRefusesPaddingThatDoesNotFit) {
  // From 3 the first alignment pads to 8, and the next increment leads to 10, where the origin is
  // then moved.
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 3));
  EXPECT_TRUE(RTICdrStream_align(&stream, 8));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 8u);
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 2));
  // Origin at 10: the next 8-alignment is at 18, not 16.
  const DDS_UnsignedLong previous = RTICdrStream_resetAlignment(&stream);
  EXPECT_EQ(previous, 0u);
  // At 11 the stream is 1 byte past the origin, so 7 bytes of padding lead to 18. With the old
  // origin 0 back in place, the same request counts from the buffer start and goes from 18 to 24.
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 1));
  EXPECT_TRUE(RTICdrStream_align(&stream, 8));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 18u);
  RTICdrStream_restoreAlignment(&stream, previous);
  EXPECT_TRUE(RTICdrStream_align(&stream, 8));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 24u);
  // At 27 the padding to 32 is 5 bytes and exactly fits.
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 3));
  EXPECT_TRUE(RTICdrStream_align(&stream, 8));
  EXPECT_EQ(RTICdrStream_getRemainder(&stream), 0u);
}

// A refused step must leave the position where it was, so that a caller can still tell how much
// was validly written. Here that is 9 of 13 bytes, with 4 left.
TEST(CdrStream, PaddingOrDataPastTheEndIsRefusedWithoutMoving) {
  std::array<char, 13> bytes{};
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, bytes.data(), bytes.size());
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 9));
  EXPECT_FALSE(RTICdrStream_align(&stream, 8));  // 7 bytes of padding, 4 left
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 9u);
  EXPECT_FALSE(RTICdrStream_incrementCurrentPosition(&stream, 5));
  // A check that added this size to the position in 32 bits would wrap to 8 and wrongly accept it.
  EXPECT_FALSE(RTICdrStream_checkSize(&stream, 0xffffffffu));
  EXPECT_TRUE(RTICdrStream_checkSize(&stream, 4));
  DDS_Double value = 1.0;
  // With the origin at 9 the double needs no padding, so the refusal comes from its 8 data bytes
  // against the 4 left.
  RTICdrStream_resetAlignment(&stream);
  EXPECT_FALSE(RTICdrStream_serializeDouble(&stream, &value));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 9u);
}

TEST(CdrStream, EmptyAndNullBuffersHoldNothing) {
  char one = 0;
  for (char* buffer : {static_cast<char*>(nullptr), &one}) {
    RTICdrStream stream;
    RTICdrStream_init(&stream);
    // The null buffer comes with a claimed length of 100, which must count as 0; the real pointer
    // comes with length 0. Both streams therefore have no remainder.
    RTICdrStream_set(&stream, buffer, buffer == nullptr ? 100 : 0);
    DDS_UnsignedShort value = 0;
    EXPECT_EQ(RTICdrStream_getRemainder(&stream), 0u);
    EXPECT_FALSE(RTICdrStream_serialize2ByteBigEndian(&stream, 1));
    EXPECT_FALSE(RTICdrStream_deserialize2ByteBigEndian(&stream, &value));
    // Alignment still succeeds, because position 0 is already aligned and needs no padding.
    EXPECT_TRUE(RTICdrStream_align(&stream, 8));
  }
}

// The two-byte calls named big-endian ignore the stream's order: 0x1234 is stored as 12 34 even
// when the stream is little-endian.
TEST_F(StreamFixture, SixteenBitValuesAreBigEndianInEitherStreamOrder) {
  for (KivCdrEndian endian : {KIV_CDR_ENDIAN_BIG, KIV_CDR_ENDIAN_LITTLE}) {
    RTICdrStream_resetPosition(&stream);
    RTICdrStream_setEndian(&stream, endian);
    ASSERT_TRUE(RTICdrStream_serialize2ByteBigEndian(&stream, 0x1234));
    EXPECT_EQ(written(), (std::vector<unsigned char>{0x12, 0x34}));
    // Reading starts where writing ended unless the position goes back to 0 first.
    RTICdrStream_resetPosition(&stream);
    DDS_UnsignedShort value = 0;
    ASSERT_TRUE(RTICdrStream_deserialize2ByteBigEndian(&stream, &value));
    EXPECT_EQ(value, 0x1234);
  }
}

// As an IEEE 754 double, 7.3 is 0x401D333333333333, so the two expected byte rows mirror each
// other. Whatever the host's order, one case needs a swap and the other does not, which covers
// both paths.
TEST_F(StreamFixture, EightByteValuesFollowTheStreamOrder) {
  const DDS_Double value = 7.3;
  struct Case {
    KivCdrEndian endian;
    std::vector<unsigned char> bytes;
  };
  for (const Case& c :
       {Case{KIV_CDR_ENDIAN_BIG, {0x40, 0x1D, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}},
        Case{KIV_CDR_ENDIAN_LITTLE, {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x1D, 0x40}}}) {
    RTICdrStream_resetPosition(&stream);
    RTICdrStream_setEndian(&stream, c.endian);
    EXPECT_EQ(RTICdrStream_needByteSwap(&stream), c.endian != KIV_CDR_ENDIAN_NATIVE);
    RTICdrStream_serialize8ByteFast(&stream, &value);
    EXPECT_EQ(written(), c.bytes);
    RTICdrStream_resetPosition(&stream);
    DDS_Double back = 0.0;
    RTICdrStream_deserialize8ByteFast(&stream, &back);
    EXPECT_EQ(back, value);
  }
}

// The header takes 4 bytes: a two-byte identifier and two bytes of options, both most significant
// byte first whatever order the identifier selects. Among the identifiers 0 to 3, even ones select
// big-endian and odd ones little-endian for the data that follows.
TEST_F(StreamFixture, EncapsulationHeaderSetsOrderAndMovesTheOrigin) {
  struct Case {
    KivEncapsulationId id;
    KivCdrEndian endian;
  };
  for (const Case& c : {Case{0, KIV_CDR_ENDIAN_BIG}, Case{1, KIV_CDR_ENDIAN_LITTLE},
                        Case{2, KIV_CDR_ENDIAN_BIG}, Case{3, KIV_CDR_ENDIAN_LITTLE}}) {
    // The previous round left its own byte order, position and origin in the stream, so each case
    // starts from a fresh one.
    RTICdrStream_init(&stream);
    RTICdrStream_set(&stream, bytes.data(), bytes.size());
    RTICdrStream_setEncapsulationOptions(&stream, 0x0102);
    // Starting at 1 shows that the header is written without padding: it fills bytes 1 to 4, and
    // both position and origin end at 5. Byte 0 is skipped and keeps its zero.
    ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 1));
    // The value 99 cannot be mistaken for the old origin 0 that the call must store here.
    DDS_UnsignedLong saved = 99;
    ASSERT_TRUE(RTICdrStream_serializeEncapsulationHeader(&stream, c.id, &saved));
    EXPECT_EQ(saved, 0u);
    EXPECT_EQ(RTICdrStream_getAlignmentOrigin(&stream), 5u);
    EXPECT_EQ(RTICdrStream_getEndian(&stream), c.endian);
    EXPECT_EQ(written(),
              (std::vector<unsigned char>{0, 0, static_cast<unsigned char>(c.id), 1, 2}));

    RTICdrStream reader;
    RTICdrStream_init(&reader);
    // The reader begins at the header itself and has exactly its 4 bytes, so its origin ends at 4
    // instead of 5.
    RTICdrStream_set(&reader, bytes.data() + 1, 4);
    ASSERT_TRUE(RTICdrStream_deserializeEncapsulationHeader(&reader, &saved));
    EXPECT_EQ(RTICdrStream_getEncapsulationKind(&reader), c.id);
    EXPECT_EQ(RTICdrStream_getEncapsulationOptions(&reader), 0x0102);
    EXPECT_EQ(RTICdrStream_getEndian(&reader), c.endian);
    EXPECT_EQ(RTICdrStream_getAlignmentOrigin(&reader), 4u);
  }
}

// An unknown identifier is refused before the stream changes, which the untouched position and
// byte order show. On reading, the identifier 5 comes from the first two bytes.
TEST_F(StreamFixture, UnknownIdentifiersAndShortBuffersFailTheHeader) {
  DDS_UnsignedLong saved = 0;
  EXPECT_FALSE(RTICdrStream_serializeEncapsulationHeader(&stream, 4, &saved));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 0u);
  EXPECT_EQ(RTICdrStream_getEndian(&stream), KIV_CDR_ENDIAN_NATIVE);

  bytes[0] = 0;
  bytes[1] = 5;
  EXPECT_FALSE(RTICdrStream_deserializeEncapsulationHeader(&stream, &saved));

  // Lengths 0 to 3 are all too short for the 4-byte header. Setting the buffer again before the
  // read puts the position back to the start.
  for (DDS_UnsignedLong length = 0; length < 4; ++length) {
    RTICdrStream_set(&stream, bytes.data(), length);
    EXPECT_FALSE(RTICdrStream_serializeEncapsulationHeader(&stream, 0, &saved)) << length;
    RTICdrStream_set(&stream, bytes.data(), length);
    EXPECT_FALSE(RTICdrStream_deserializeEncapsulationHeader(&stream, &saved)) << length;
  }
}

// Position and origin are both 6 when saved. Setting the other buffer rebases the stream at 0,
// which is why all 8 bytes can then be skipped. Restoring must bring back buffer, length, position
// and origin together, since an offset means nothing against the wrong buffer.
TEST_F(StreamFixture, SavedStateComesBackAfterRebasing) {
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 6));
  RTICdrStream_resetAlignment(&stream);
  RTICdrStreamState state;
  RTICdrStream_saveState(&stream, &state);
  char other[8];
  RTICdrStream_set(&stream, other, sizeof other);
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 8));
  RTICdrStream_restoreState(&stream, &state);
  EXPECT_EQ(RTICdrStream_getBuffer(&stream), bytes.data());
  EXPECT_EQ(RTICdrStream_getBufferLength(&stream), 32u);
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 6u);
  EXPECT_EQ(RTICdrStream_getAlignmentOrigin(&stream), 6u);
}

// The expected value is the MD5 of "abc" alone. The XYZ behind position 3 would change the digest
// if the whole buffer were hashed.
TEST_F(StreamFixture, DigestCoversTheBytesUpToThePosition) {
  std::memcpy(bytes.data(), "abcXYZ", 6);
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 3));
  unsigned char digest[16];
  ASSERT_TRUE(RTICdrStream_computeMD5(&stream, digest));
  const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                      0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(0, std::memcmp(digest, expected, 16));
}

}  // namespace
