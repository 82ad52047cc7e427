// Wire form of TemperatureTopicStruct: exact bytes, round trips, sizes,
// bounded buffers, data that ends early and null arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "temperature_topic_struct_plugin.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tokens are split at whitespace and read as base-16 numbers, so "40 1D" gives the two bytes 0x40
// and 0x1D. The target is an unsigned int because extracting into an unsigned char would take a
// single character instead of a number. Reading stops at the end of the text or at the first token
// that is not hex.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  std::istringstream in(hex);
  unsigned int byte;
  while (in >> std::hex >> byte) out.push_back(static_cast<unsigned char>(byte));
  return out;
}

// An exact-size heap copy, so that AddressSanitizer catches any access past
// the end (a 0-byte buffer is still a valid, non-null pointer).
struct ExactBuffer {
  // The fill marks bytes that nobody has written: a test that finds 0xAA after a call knows the
  // call left that byte alone.
  explicit ExactBuffer(std::size_t n, unsigned char fill = 0xAA) : size(n), data(new char[n]) {
    std::memset(data.get(), fill, n);
  }
  // Takes the first n bytes, so n must not exceed bytes.size(). Passing a smaller n makes a
  // truncated message whose allocation ends exactly where the data does.
  ExactBuffer(const Bytes& bytes, std::size_t n) : ExactBuffer(n) {
    std::memcpy(data.get(), bytes.data(), n);
  }
  // Converts each char to unsigned char, so that 0xAA compares equal to the expected bytes even
  // where plain char is signed.
  Bytes bytes() const { return Bytes(data.get(), data.get() + size); }
  std::size_t size;
  std::unique_ptr<char[]> data;
};

// The stream works directly on the caller's memory, which is why tests can inspect the buffer
// after a write; the buffer must outlive the returned stream. Position starts at 0.
RTICdrStream streamOver(char* buffer, DDS_UnsignedLong length) {
  RTICdrStream stream;
  RTICdrStream_init(&stream);
  RTICdrStream_set(&stream, buffer, length);
  return stream;
}

// Compares representations because == is wrong for two of the values used here: NaN differs from
// itself, and 0.0 equals -0.0 although their sign bits differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Temperature comes first, then timestamp. 7.3 has no exact binary form and its bytes are not
// symmetric (40 1D 33 ...), so a swapped byte order or swapped members would show in the encoded
// bytes.
const TemperatureTopicStruct kVarnel{7.3, 2.0};
const TemperatureTopicStruct kKorbin{5.3, 1.0};

// One sample with its complete 20-byte form: bytes 0-1 hold the identifier, high byte first
// whatever the body's order, bytes 2-3 the options, 4-11 the temperature and 12-19 the timestamp.
struct EncodedCase {
  TemperatureTopicStruct sample;
  KivEncapsulationId id;
  const char* hex;
};

// Even identifiers have a big-endian body and odd ones a little-endian body; 2 and 3 differ from 0
// and 1 only in the header. Other tests pick entries 0, 1 and 4 by index, so the order of the rows
// matters.
const EncodedCase kEncoded[] = {
    {kVarnel, 0, "00 00 00 00 40 1D 33 33 33 33 33 33 40 00 00 00 00 00 00 00"},
    {kVarnel, 1, "00 01 00 00 33 33 33 33 33 33 1D 40 00 00 00 00 00 00 00 40"},
    {kVarnel, 2, "00 02 00 00 40 1D 33 33 33 33 33 33 40 00 00 00 00 00 00 00"},
    {kVarnel, 3, "00 03 00 00 33 33 33 33 33 33 1D 40 00 00 00 00 00 00 00 40"},
    {kKorbin, 0, "00 00 00 00 40 15 33 33 33 33 33 33 3F F0 00 00 00 00 00 00"},
    {kKorbin, 1, "00 01 00 00 33 33 33 33 33 33 15 40 00 00 00 00 00 00 F0 3F"},
    {kKorbin, 2, "00 02 00 00 40 15 33 33 33 33 33 33 3F F0 00 00 00 00 00 00"},
    {kKorbin, 3, "00 03 00 00 33 33 33 33 33 33 15 40 00 00 00 00 00 00 F0 3F"},
};

TEST(WireForm, EncapsulatedBytesForEachIdentifier) {
  for (const EncodedCase& c : kEncoded) {
    SCOPED_TRACE(c.hex);
    ExactBuffer buffer(20);
    RTICdrStream stream = streamOver(buffer.data.get(), 20);
    ASSERT_TRUE(TemperatureTopicStructPlugin_serialize(nullptr, &c.sample, &stream, KIV_TRUE, c.id,
                                                       KIV_TRUE, nullptr));
    EXPECT_EQ(buffer.bytes(), fromHex(c.hex));
    EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 20u);
    EXPECT_EQ(RTICdrStream_getAlignmentOrigin(&stream), 0u);  // put back after the body

    // Neither sample contains -1.0, so a member that was not filled in cannot pass for a decoded
    // one.
    TemperatureTopicStruct back{-1.0, -1.0};
    // A fresh stream, so the identifier checked below can only have come from the header bytes and
    // not from the writer's state.
    RTICdrStream reader = streamOver(buffer.data.get(), 20);
    ASSERT_TRUE(TemperatureTopicStructPlugin_deserialize_sample(nullptr, &back, &reader, KIV_TRUE,
                                                                KIV_TRUE, nullptr));
    EXPECT_EQ(back.temperature, c.sample.temperature);
    EXPECT_EQ(back.timestamp, c.sample.timestamp);
    EXPECT_EQ(RTICdrStream_getEncapsulationKind(&reader), c.id);

    // Reset first, otherwise the values from the previous read would satisfy the check.
    back = {-1.0, -1.0};
    ASSERT_TRUE(
        TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(&back, buffer.data.get(), 20));
    EXPECT_EQ(back.timestamp, c.sample.timestamp);
  }
}

TEST(WireForm, HeaderCarriesTheStreamOptionsAndBodyRestartsAlignment) {
  // The header at offset 1 (no alignment for it); the body still starts
  // right after it, with no padding.
  ExactBuffer buffer(21);
  RTICdrStream stream = streamOver(buffer.data.get(), 21);
  // Two different bytes, so the expected 01 02 also proves that the options are written high byte
  // first.
  RTICdrStream_setEncapsulationOptions(&stream, 0x0102);
  ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&stream, 1));
  ASSERT_TRUE(TemperatureTopicStructPlugin_serialize(nullptr, &kVarnel, &stream, KIV_TRUE, 0,
                                                     KIV_TRUE, nullptr));
  // Byte 0 keeps its fill, the header takes bytes 1-4 and the temperature starts at 5. Had
  // alignment been counted from the buffer's start, three padding bytes would have moved it to 8.
  Bytes expected = fromHex("AA 00 00 01 02 40 1D 33 33 33 33 33 33 40 00 00 00 00 00 00 00");
  EXPECT_EQ(buffer.bytes(), expected);
  // The figure is one more than the 20 bytes just written from offset 1, as it is for the other
  // odd start in SizeFigures. It is room to reserve, not the exact count of bytes for such a
  // start.
  EXPECT_EQ(
      TemperatureTopicStructPlugin_get_serialized_sample_size(nullptr, KIV_TRUE, 0, 1, &kVarnel),
      21u);
}

TEST(WireForm, RoundTripsInBothByteOrdersWithAndWithoutHeader) {
  // Values that a conversion or arithmetic on the way could alter: a negative zero, a number near
  // the top of the range, the smallest denormal, both infinities and a NaN.
  const TemperatureTopicStruct samples[] = {
      {0.0, -0.0},
      {-273.15, 1.7e308},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()},
      {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()},
  };
  for (const TemperatureTopicStruct& sample : samples) {
    for (KivEncapsulationId id = 0; id < 4; ++id) {
      // Covers each remainder modulo 8, the size of a member. The largest case ends at 7 + 20 =
      // 27, within the 40 bytes.
      for (DDS_UnsignedLong start = 0; start < 8; ++start) {
        char buffer[40] = {};
        RTICdrStream writer = streamOver(buffer, sizeof buffer);
        ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&writer, start));
        ASSERT_TRUE(TemperatureTopicStructPlugin_serialize(nullptr, &sample, &writer, KIV_TRUE, id,
                                                           KIV_TRUE, nullptr));
        // The header's 4 bytes plus 16 for the body at each start, so no padding was inserted
        // anywhere.
        EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&writer), start + 20);

        TemperatureTopicStruct back{};
        RTICdrStream reader = streamOver(buffer, sizeof buffer);
        ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&reader, start));
        ASSERT_TRUE(TemperatureTopicStructPlugin_deserialize_sample(nullptr, &back, &reader,
                                                                    KIV_TRUE, KIV_TRUE, nullptr));
        EXPECT_TRUE(sameBits(back.temperature, sample.temperature));
        EXPECT_TRUE(sameBits(back.timestamp, sample.timestamp));
      }
    }
    // Without a header: the stream's own order, members aligned from its origin.
    for (KivCdrEndian endian : {KIV_CDR_ENDIAN_BIG, KIV_CDR_ENDIAN_LITTLE}) {
      char buffer[40] = {};
      RTICdrStream writer = streamOver(buffer, sizeof buffer);
      RTICdrStream_setEndian(&writer, endian);
      // Position 4 forces padding: the temperature moves up to offset 8 and the timestamp to 16,
      // which gives the end at 24 checked below.
      ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&writer, 4));
      // Identifier 99 is accepted because, with no header to write, it is not looked at.
      ASSERT_TRUE(TemperatureTopicStructPlugin_serialize(nullptr, &sample, &writer, KIV_FALSE, 99,
                                                         KIV_TRUE, nullptr));
      EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&writer), 24u);
      TemperatureTopicStruct back{};
      RTICdrStream reader = streamOver(buffer, sizeof buffer);
      // Without a header nothing in the data tells the byte order, so the reader has to be given
      // the one the writer used.
      RTICdrStream_setEndian(&reader, endian);
      ASSERT_TRUE(RTICdrStream_incrementCurrentPosition(&reader, 4));
      ASSERT_TRUE(TemperatureTopicStructPlugin_deserialize_sample(nullptr, &back, &reader,
                                                                  KIV_FALSE, KIV_TRUE, nullptr));
      EXPECT_TRUE(sameBits(back.temperature, sample.temperature));
      EXPECT_TRUE(sameBits(back.timestamp, sample.timestamp));
    }
  }
}

TEST(WireForm, UnknownIdentifiersAreRejected) {
  // 4 and 5 are the first values past the known 0 to 3. 0x8001 has the low byte of a known
  // identifier, so a check of that byte alone would let it through.
  for (KivEncapsulationId id : {4, 5, 0x8001}) {
    ExactBuffer buffer(20);
    RTICdrStream stream = streamOver(buffer.data.get(), 20);
    EXPECT_FALSE(TemperatureTopicStructPlugin_serialize(nullptr, &kVarnel, &stream, KIV_TRUE, id,
                                                        KIV_TRUE, nullptr));
    // Rejection comes before the first write: not even the header is in the buffer and the
    // position has not moved.
    EXPECT_EQ(buffer.bytes(), Bytes(20, 0xAA));
    EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 0u);

    // The size functions have no failure result, so an unknown identifier shows up as size 1,
    // which no real sample or key here can have. The starting offset makes no difference, as the
    // call with 3 shows.
    EXPECT_EQ(TemperatureTopicStructPlugin_get_serialized_sample_max_size(nullptr, KIV_TRUE, id, 0),
              1u);
    EXPECT_EQ(TemperatureTopicStructPlugin_get_serialized_sample_min_size(nullptr, KIV_TRUE, id, 3),
              1u);
    EXPECT_EQ(
        TemperatureTopicStructPlugin_get_serialized_sample_size(nullptr, KIV_TRUE, id, 0, &kVarnel),
        1u);
    EXPECT_EQ(TemperatureTopicStructPlugin_get_serialized_key_max_size(nullptr, KIV_TRUE, id, 0),
              1u);

    // Only the identifier is replaced, so the rest of the message is valid and the identifier must
    // be the reason for the rejection.
    Bytes encoded = fromHex(kEncoded[0].hex);
    encoded[0] = static_cast<unsigned char>(id >> 8);
    encoded[1] = static_cast<unsigned char>(id & 0xff);
    TemperatureTopicStruct back{};
    EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(
        &back, reinterpret_cast<const char*>(encoded.data()), 20));
  }
}

TEST(WireForm, SizeFigures) {
  struct Case {
    DDS_UnsignedLong a;
    DDS_UnsignedLong withHeader, withoutHeader, keyWithHeader, keyWithoutHeader;
  };
  // Without a header the padding to the next multiple of 8 counts: from 1 it is 7 + 16 = 23, from
  // 3 it is 5 + 16 = 21, and a key, being one double, gives 7 + 8 = 15 and 5 + 8 = 13. With a
  // header the body restarts alignment, so the base is 4 + 16 = 20, or 4 + 8 = 12 for a key, and
  // the odd starts add one.
  const Case cases[] = {
      {0, 20, 16, 12, 8},  {1, 21, 23, 13, 15}, {3, 21, 21, 13, 13},
      {4, 20, 20, 12, 12}, {8, 20, 16, 12, 8},
  };
  for (const Case& c : cases) {
    for (KivEncapsulationId id = 0; id < 4; ++id) {
      SCOPED_TRACE(testing::Message() << "a=" << c.a << " id=" << id);
      EXPECT_EQ(
          TemperatureTopicStructPlugin_get_serialized_sample_max_size(nullptr, KIV_TRUE, id, c.a),
          c.withHeader);
      // Minimum, maximum and actual size agree because the type has two doubles and nothing of
      // variable length.
      EXPECT_EQ(
          TemperatureTopicStructPlugin_get_serialized_sample_min_size(nullptr, KIV_TRUE, id, c.a),
          c.withHeader);
      EXPECT_EQ(TemperatureTopicStructPlugin_get_serialized_sample_size(nullptr, KIV_TRUE, id, c.a,
                                                                        &kVarnel),
                c.withHeader);
      EXPECT_EQ(
          TemperatureTopicStructPlugin_get_serialized_key_max_size(nullptr, KIV_TRUE, id, c.a),
          c.keyWithHeader);
      EXPECT_EQ(
          TemperatureTopicStructPlugin_get_serialized_sample_max_size(nullptr, KIV_FALSE, id, c.a),
          c.withoutHeader);
      EXPECT_EQ(
          TemperatureTopicStructPlugin_get_serialized_sample_min_size(nullptr, KIV_FALSE, id, c.a),
          c.withoutHeader);
      EXPECT_EQ(TemperatureTopicStructPlugin_get_serialized_sample_size(nullptr, KIV_FALSE, id, c.a,
                                                                        &kKorbin),
                c.withoutHeader);
      EXPECT_EQ(
          TemperatureTopicStructPlugin_get_serialized_key_max_size(nullptr, KIV_FALSE, id, c.a),
          c.keyWithoutHeader);
    }
  }
  // A null sample has size 0, tested before the identifier.
  EXPECT_EQ(
      TemperatureTopicStructPlugin_get_serialized_sample_size(nullptr, KIV_TRUE, 0, 0, nullptr),
      0u);
  EXPECT_EQ(
      TemperatureTopicStructPlugin_get_serialized_sample_size(nullptr, KIV_TRUE, 7, 0, nullptr),
      0u);
  EXPECT_EQ(
      TemperatureTopicStructPlugin_get_serialized_sample_size(nullptr, KIV_FALSE, 0, 0, nullptr),
      0u);
}

TEST(WireForm, SerialiseToBuffersOfEveryLength) {
  // The buffer function takes no identifier; its output is the form for identifier 0, big-endian.
  const Bytes full = fromHex(kEncoded[0].hex);
  for (DDS_UnsignedLong n = 0; n <= 20; ++n) {
    SCOPED_TRACE(n);
    // What fits: nothing below 2 bytes, the identifier below 4, the header
    // below 12, header and temperature below 20.
    const DDS_UnsignedLong expected = n < 2 ? 0 : n < 4 ? 2 : n < 12 ? 4 : n < 20 ? 12 : 20;
    ExactBuffer buffer(n);
    // In and out: the capacity goes in, and the number of bytes written comes back, even when the
    // call fails.
    DDS_UnsignedLong length = n;
    EXPECT_EQ(
        TemperatureTopicStructPlugin_serialize_to_cdr_buffer(buffer.data.get(), &length, &kVarnel),
        n == 20 ? KIV_TRUE : KIV_FALSE);
    EXPECT_EQ(length, expected);
    Bytes bytes = buffer.bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + expected, full.begin()));
    // A member that does not fit is not written in part. With n = 15 the header and temperature
    // fill 12 bytes and the last 3 keep their fill.
    EXPECT_TRUE(std::all_of(bytes.begin() + expected, bytes.end(),
                            [](unsigned char b) { return b == 0xAA; }));
  }
}

TEST(WireForm, SerialiseToBufferSizeQueryAndNullArguments) {
  // A null buffer asks for the size, so the incoming length of 0 is no limit and the call
  // succeeds.
  DDS_UnsignedLong length = 0;
  EXPECT_TRUE(TemperatureTopicStructPlugin_serialize_to_cdr_buffer(nullptr, &length, &kVarnel));
  EXPECT_EQ(length, 20u);
  // A non-zero start value, so that the 0 afterwards must have been stored by the failing call.
  length = 99;
  EXPECT_FALSE(TemperatureTopicStructPlugin_serialize_to_cdr_buffer(nullptr, &length, nullptr));
  EXPECT_EQ(length, 0u);

  ExactBuffer buffer(20);
  length = 20;
  EXPECT_FALSE(
      TemperatureTopicStructPlugin_serialize_to_cdr_buffer(buffer.data.get(), &length, nullptr));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer.bytes(), Bytes(20, 0xAA));
  EXPECT_FALSE(
      TemperatureTopicStructPlugin_serialize_to_cdr_buffer(buffer.data.get(), nullptr, &kVarnel));
  EXPECT_EQ(buffer.bytes(), Bytes(20, 0xAA));
}

TEST(WireForm, DeserialiseEveryPrefixOfTheEncapsulatedForm) {
  // One big-endian and one little-endian message, since the order is taken from the header before
  // the members are read.
  for (const EncodedCase& c : {kEncoded[0], kEncoded[1]}) {
    const Bytes full = fromHex(c.hex);
    for (std::size_t n = 0; n <= 20; ++n) {
      SCOPED_TRACE(testing::Message() << "id=" << c.id << " n=" << n);
      // Below 4: no header. Then the short-data rule: a member that cannot
      // be read with 4 or more bytes left rejects the data.
      const bool accepted = (n >= 4 && n < 8) || (n >= 12 && n < 16) || n == 20;
      // For example, n = 10 leaves 6 bytes after the header, too few for the temperature but at
      // least 4, so it is rejected. n = 14 holds the temperature and leaves 2 bytes, which are
      // tolerated, and the timestamp becomes 0.0.
      ExactBuffer buffer(full, n);
      // Missing members are expected as 0.0, so starting from -1.0 proves that the call stored the
      // zero.
      TemperatureTopicStruct back{-1.0, -1.0};
      EXPECT_EQ(
          TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(&back, buffer.data.get(), n),
          accepted ? KIV_TRUE : KIV_FALSE);
      // A rejected message promises nothing about the sample's contents, so they are not compared.
      if (!accepted) continue;
      EXPECT_EQ(back.temperature, n >= 12 ? c.sample.temperature : 0.0);
      EXPECT_EQ(back.timestamp, n == 20 ? c.sample.timestamp : 0.0);
    }
  }
}

TEST(WireForm, SkipFollowsTheSameRules) {
  const Bytes full = fromHex(kEncoded[1].hex);
  for (std::size_t n = 0; n <= 20; ++n) {
    SCOPED_TRACE(n);
    const bool accepted = (n >= 4 && n < 8) || (n >= 12 && n < 16) || n == 20;
    ExactBuffer buffer(full, n);
    RTICdrStream stream = streamOver(buffer.data.get(), n);
    const KivCdrEndian endian = RTICdrStream_getEndian(&stream);
    EXPECT_EQ(TemperatureTopicStructPlugin_skip(nullptr, &stream, KIV_TRUE, KIV_TRUE, nullptr),
              accepted ? KIV_TRUE : KIV_FALSE);
    EXPECT_EQ(RTICdrStream_getEndian(&stream), endian);  // the header is not interpreted
    // The end position is fixed only for the whole message; where a skip of shortened data stops
    // is left open.
    if (n == 20) {
      EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 20u);
    }
  }
}

TEST(WireForm, NullArgumentsFailAndTouchNothing) {
  ExactBuffer buffer(20);
  RTICdrStream stream = streamOver(buffer.data.get(), 20);
  EXPECT_FALSE(TemperatureTopicStructPlugin_serialize(nullptr, nullptr, &stream, KIV_TRUE, 0,
                                                      KIV_TRUE, nullptr));
  EXPECT_EQ(buffer.bytes(), Bytes(20, 0xAA));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 0u);
  EXPECT_FALSE(TemperatureTopicStructPlugin_serialize(nullptr, &kVarnel, nullptr, KIV_TRUE, 0,
                                                      KIV_TRUE, nullptr));
  // Without the body a sample is not needed: only the header is written.
  EXPECT_TRUE(TemperatureTopicStructPlugin_serialize(nullptr, nullptr, &stream, KIV_TRUE, 0,
                                                     KIV_FALSE, nullptr));
  // The same stream as in the failed calls, which left it at 0, so 4 is exactly one header.
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&stream), 4u);

  const Bytes full = fromHex(kEncoded[0].hex);
  ExactBuffer encoded(full, 20);
  RTICdrStream reader = streamOver(encoded.data.get(), 20);
  EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize_sample(nullptr, nullptr, &reader, KIV_TRUE,
                                                               KIV_TRUE, nullptr));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&reader), 0u);
  // deserialize takes a pointer to the sample pointer, so there are two nulls to refuse: a null
  // sample pointer behind a valid address, and a null address.
  TemperatureTopicStruct* none = nullptr;
  EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize(nullptr, &none, nullptr, &reader, KIV_TRUE,
                                                        KIV_TRUE, nullptr));
  EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize(nullptr, nullptr, nullptr, &reader,
                                                        KIV_TRUE, KIV_TRUE, nullptr));
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&reader), 0u);
  TemperatureTopicStruct sample{1.0, 1.0};
  EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize_sample(nullptr, &sample, nullptr, KIV_TRUE,
                                                               KIV_TRUE, nullptr));
  EXPECT_FALSE(TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(&sample, nullptr, 20));
  EXPECT_FALSE(
      TemperatureTopicStructPlugin_deserialize_from_cdr_buffer(nullptr, encoded.data.get(), 20));
  // Failing on a null argument leaves the sample as it was, unlike accepted short data, which sets
  // missing members to 0.0.
  EXPECT_EQ(sample.temperature, 1.0);
  EXPECT_EQ(sample.timestamp, 1.0);
  EXPECT_FALSE(TemperatureTopicStructPlugin_skip(nullptr, nullptr, KIV_TRUE, KIV_TRUE, nullptr));
}

TEST(WireForm, DeserialiseClearsTheUnassignableFlagAndLeavesDropSampleAlone) {
  const Bytes full = fromHex(kEncoded[4].hex);
  ExactBuffer encoded(full, 20);
  RTICdrStream reader = streamOver(encoded.data.get(), 20);
  RTICdrStream_setUnassignable(&reader, KIV_TRUE);
  TemperatureTopicStruct sample{};
  TemperatureTopicStruct* target = &sample;
  // An arbitrary marker, so that storing an ordinary true or false would be noticed.
  KivBool drop = 7;
  EXPECT_TRUE(TemperatureTopicStructPlugin_deserialize(nullptr, &target, &drop, &reader, KIV_TRUE,
                                                       KIV_TRUE, nullptr));
  EXPECT_EQ(drop, 7);
  EXPECT_FALSE(RTICdrStream_isUnassignable(&reader));
  EXPECT_EQ(sample.temperature, 5.3);
  EXPECT_EQ(sample.timestamp, 1.0);
}

TEST(WireForm, HeaderOnlyReadsAndBodyOnlyReads) {
  const Bytes full = fromHex(kEncoded[1].hex);
  ExactBuffer encoded(full, 20);
  RTICdrStream reader = streamOver(encoded.data.get(), 20);
  TemperatureTopicStruct sample{9.0, 9.0};
  ASSERT_TRUE(TemperatureTopicStructPlugin_deserialize_sample(nullptr, &sample, &reader, KIV_TRUE,
                                                              KIV_FALSE, nullptr));
  EXPECT_EQ(sample.temperature, 9.0);  // no body read, no initialisation
  EXPECT_EQ(RTICdrStream_getEndian(&reader), KIV_CDR_ENDIAN_LITTLE);
  EXPECT_EQ(RTICdrStream_getCurrentPositionOffset(&reader), 4u);
  // The body from the stream's current position, order and origin.
  RTICdrStream_resetAlignment(&reader);
  // The byte order comes from the header read above, which the stream remembers. Alignment has to
  // restart at offset 4 first: counted from 0, the temperature would be sought at 8 and the
  // timestamp at 16, where only 4 bytes remain.
  ASSERT_TRUE(TemperatureTopicStructPlugin_deserialize_sample(nullptr, &sample, &reader, KIV_FALSE,
                                                              KIV_TRUE, nullptr));
  EXPECT_EQ(sample.temperature, 7.3);
  EXPECT_EQ(sample.timestamp, 2.0);
}

}  // namespace
