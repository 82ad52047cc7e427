// MD5 through OpenSSL's digest interface.
#include "dds_md5.h"

#include <openssl/evp.h>

KivBool DDSMd5_digest(const void* data, std::size_t size,
                      unsigned char digest[DDS_MD5_DIGEST_SIZE]) {
  static const unsigned char empty = 0;
  unsigned int length = 0;
  // Null with size 0 hashes the empty message through a valid pointer; null with any other size
  // fails.
  if (data == nullptr) {
    if (size != 0) return KIV_FALSE;
    data = &empty;
  }
  // EVP_Digest returns 1 on success.
  if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1) return KIV_FALSE;
  return length == DDS_MD5_DIGEST_SIZE ? KIV_TRUE : KIV_FALSE;
}
