// MD5 through OpenSSL's digest interface.
#include "dds_md5.h"

#include <openssl/evp.h>

RTIBool DDSMd5_digest(const void* data, std::size_t size,
                      unsigned char digest[DDS_MD5_DIGEST_SIZE]) {
  static const unsigned char empty = 0;
  unsigned int length = 0;
  if (data == nullptr) {
    if (size != 0) return RTI_FALSE;
    data = &empty;
  }
  if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1) return RTI_FALSE;
  return length == DDS_MD5_DIGEST_SIZE ? RTI_TRUE : RTI_FALSE;
}
