// CDR stream: set-up, encapsulation headers and digest.
#include "dds_cdr_stream.h"

#include "dds_md5.h"

// Sets up a CDR stream, writes and reads the four-byte encapsulation header in front of a payload,
// and digests the stream's contents. Both header functions go through
// RTICdrStream_setEncapsulationEndian, so the byte order of the body follows the encapsulation id,
// and both finish by resetting the alignment, passing the value that returns to the caller in
// savedOrigin. Init has to come first, since it zeroes the whole structure.
void RTICdrStream_init(RTICdrStream* stream) {
  std::memset(stream, 0, sizeof *stream);
  RTICdrStream_setEndian(stream, KIV_CDR_ENDIAN_NATIVE);
}

KivBool RTICdrStream_setEncapsulationEndian(RTICdrStream* stream, KivEncapsulationId id) {
  KivCdrEndian endian;
  switch (id) {
    case KIV_CDR_ENCAPSULATION_ID_CDR_BE:
    case KIV_CDR_ENCAPSULATION_ID_PL_CDR_BE:
      endian = KIV_CDR_ENDIAN_BIG;
      break;
    case KIV_CDR_ENCAPSULATION_ID_CDR_LE:
    case KIV_CDR_ENCAPSULATION_ID_PL_CDR_LE:
      endian = KIV_CDR_ENDIAN_LITTLE;
      break;
    // An id outside these four leaves the stream's byte order and encapsulationKind as they were.
    default:
      return KIV_FALSE;
  }
  if (RTICdrStream_getEndian(stream) != endian) RTICdrStream_setEndian(stream, endian);
  stream->encapsulationKind = id;
  return KIV_TRUE;
}

KivBool RTICdrStream_serializeEncapsulationHeader(RTICdrStream* stream, KivEncapsulationId id,
                                                  DDS_UnsignedLong* savedOrigin) {
  if (!RTICdrStream_setEncapsulationEndian(stream, id)) return KIV_FALSE;
  if (!RTICdrStream_serialize2ByteBigEndian(stream, id)) return KIV_FALSE;
  if (!RTICdrStream_serialize2ByteBigEndian(stream, stream->encapsulationOptions)) {
    return KIV_FALSE;
  }
  *savedOrigin = RTICdrStream_resetAlignment(stream);
  return KIV_TRUE;
}

KivBool RTICdrStream_deserializeEncapsulationHeader(RTICdrStream* stream,
                                                    DDS_UnsignedLong* savedOrigin) {
  // Both header fields are big-endian whatever the body uses, so the id can be read before the
  // body's order is known.
  if (!RTICdrStream_deserialize2ByteBigEndian(stream, &stream->encapsulationKind)) {
    return KIV_FALSE;
  }
  if (!RTICdrStream_deserialize2ByteBigEndian(stream, &stream->encapsulationOptions)) {
    return KIV_FALSE;
  }
  if (!RTICdrStream_setEncapsulationEndian(stream, stream->encapsulationKind)) return KIV_FALSE;
  *savedOrigin = RTICdrStream_resetAlignment(stream);
  return KIV_TRUE;
}

KivBool RTICdrStream_computeMD5(const RTICdrStream* stream, unsigned char digest[16]) {
  // Covers the bytes from the start of the buffer up to position.
  return DDSMd5_digest(stream->buffer, stream->position, digest);
}
