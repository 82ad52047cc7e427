// CDR stream: set-up, encapsulation headers and digest.
#include "dds_cdr_stream.h"

#include "dds_md5.h"

void RTICdrStream_init(RTICdrStream* stream) {
  std::memset(stream, 0, sizeof *stream);
  RTICdrStream_setEndian(stream, RTI_CDR_ENDIAN_NATIVE);
}

RTIBool RTICdrStream_setEncapsulationEndian(RTICdrStream* stream, RTIEncapsulationId id) {
  RTICdrEndian endian;
  switch (id) {
    case RTI_CDR_ENCAPSULATION_ID_CDR_BE:
    case RTI_CDR_ENCAPSULATION_ID_PL_CDR_BE:
      endian = RTI_CDR_ENDIAN_BIG;
      break;
    case RTI_CDR_ENCAPSULATION_ID_CDR_LE:
    case RTI_CDR_ENCAPSULATION_ID_PL_CDR_LE:
      endian = RTI_CDR_ENDIAN_LITTLE;
      break;
    default:
      return RTI_FALSE;
  }
  if (RTICdrStream_getEndian(stream) != endian) RTICdrStream_setEndian(stream, endian);
  stream->encapsulationKind = id;
  return RTI_TRUE;
}

RTIBool RTICdrStream_serializeEncapsulationHeader(RTICdrStream* stream, RTIEncapsulationId id,
                                                  DDS_UnsignedLong* savedOrigin) {
  if (!RTICdrStream_setEncapsulationEndian(stream, id)) return RTI_FALSE;
  if (!RTICdrStream_serialize2ByteBigEndian(stream, id)) return RTI_FALSE;
  if (!RTICdrStream_serialize2ByteBigEndian(stream, stream->encapsulationOptions)) {
    return RTI_FALSE;
  }
  *savedOrigin = RTICdrStream_resetAlignment(stream);
  return RTI_TRUE;
}

RTIBool RTICdrStream_deserializeEncapsulationHeader(RTICdrStream* stream,
                                                    DDS_UnsignedLong* savedOrigin) {
  if (!RTICdrStream_deserialize2ByteBigEndian(stream, &stream->encapsulationKind)) {
    return RTI_FALSE;
  }
  if (!RTICdrStream_deserialize2ByteBigEndian(stream, &stream->encapsulationOptions)) {
    return RTI_FALSE;
  }
  if (!RTICdrStream_setEncapsulationEndian(stream, stream->encapsulationKind)) return RTI_FALSE;
  *savedOrigin = RTICdrStream_resetAlignment(stream);
  return RTI_TRUE;
}

RTIBool RTICdrStream_computeMD5(const RTICdrStream* stream, unsigned char digest[16]) {
  return DDSMd5_digest(stream->buffer, stream->position, digest);
}
