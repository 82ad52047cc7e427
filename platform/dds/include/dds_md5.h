// MD5 message digest (RFC 1321) for the DDS platform layer: the key-hash
// digest of serialised keys longer than 16 bytes.
#ifndef KIV_PLATFORM_DDS_DDS_MD5_H
#define KIV_PLATFORM_DDS_DDS_MD5_H

#include <cstddef>

#include "dds_basic.h"

inline constexpr std::size_t DDS_MD5_DIGEST_SIZE = 16;

// Digest of size bytes at data into digest; FALSE if it could not be computed.
KivBool DDSMd5_digest(const void* data, std::size_t size,
                      unsigned char digest[DDS_MD5_DIGEST_SIZE]);

#endif  // KIV_PLATFORM_DDS_DDS_MD5_H
