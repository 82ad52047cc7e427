// MD5: the test suite of RFC 1321.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dds_md5.h"

namespace {

// Compares digests with the published MD5 test values, after hex() turns the 16 raw bytes into 32
// lowercase digits. A second test covers null input.
std::string hex(const unsigned char* digest) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  for (std::size_t i = 0; i < DDS_MD5_DIGEST_SIZE; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

// The 62-character input fits one 64-byte block but leaves no room for the padding and length, so
// a second block is needed. The 80-character input fills more than one block by itself.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {[] {
         std::string eightTimes;
         for (int i = 0; i < 8; ++i) eightTimes += "1234567890";
         return eightTimes;
       }(),
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    unsigned char digest[DDS_MD5_DIGEST_SIZE];
    ASSERT_TRUE(DDSMd5_digest(c.input.data(), c.input.size(), digest)) << c.input;
    EXPECT_EQ(hex(digest), c.digest) << c.input;
  }
}

// A null pointer with length 0 hashes as the empty message; with length 1 it is refused instead of
// being read.
TEST(Md5, NullDataIsOnlyAcceptedWhenEmpty) {
  unsigned char digest[DDS_MD5_DIGEST_SIZE];
  EXPECT_TRUE(DDSMd5_digest(nullptr, 0, digest));
  EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(DDSMd5_digest(nullptr, 1, digest));
}

}  // namespace
