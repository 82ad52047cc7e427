// CDR stream of the DDS platform layer: a cursor over a caller's byte buffer
// with a byte order, an alignment origin, the encapsulation identifier and
// options of the data, and the flags the type plug-in reads and sets.
// Positions are kept as offsets from the buffer start and never pass the
// buffer length, so the remaining space is always length - position and no
// size test can wrap.
#ifndef KIV_PLATFORM_DDS_DDS_CDR_STREAM_H
#define KIV_PLATFORM_DDS_DDS_CDR_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dds_basic.h"

// Encapsulation identifiers (the RTPS values) and options.
typedef DDS_UnsignedShort KivEncapsulationId;
inline constexpr KivEncapsulationId KIV_CDR_ENCAPSULATION_ID_CDR_BE = 0;
inline constexpr KivEncapsulationId KIV_CDR_ENCAPSULATION_ID_CDR_LE = 1;
inline constexpr KivEncapsulationId KIV_CDR_ENCAPSULATION_ID_PL_CDR_BE = 2;
inline constexpr KivEncapsulationId KIV_CDR_ENCAPSULATION_ID_PL_CDR_LE = 3;

// Byte order of the data in a stream.
enum KivCdrEndian : unsigned char { KIV_CDR_ENDIAN_BIG = 0, KIV_CDR_ENDIAN_LITTLE = 1 };
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr KivCdrEndian KIV_CDR_ENDIAN_NATIVE = KIV_CDR_ENDIAN_BIG;
#else
inline constexpr KivCdrEndian KIV_CDR_ENDIAN_NATIVE = KIV_CDR_ENDIAN_LITTLE;
#endif

struct RTICdrStream {
  char* buffer;                            // buffer start
  DDS_UnsignedLong bufferLength;           // bytes in the buffer
  DDS_UnsignedLong position;               // current position, offset from buffer start
  DDS_UnsignedLong alignOrigin;            // offset that alignment is counted from
  KivCdrEndian endian;                     // byte order of the data
  KivBool needByteSwap;                    // data order differs from the machine's
  KivEncapsulationId encapsulationKind;    // identifier of the last header read or written
  DDS_UnsignedShort encapsulationOptions;  // options written with, or read from, a header
  KivBool unassignableSample;              // a deserialised sample cannot be handed out
  KivBool dirty;                           // the buffer content was changed since creation
};

// Buffer geometry saved while a stream is pointed at another buffer.
struct RTICdrStreamState {
  char* buffer;
  DDS_UnsignedLong bufferLength;
  DDS_UnsignedLong position;
  DDS_UnsignedLong alignOrigin;
};

// A stream with no buffer, the machine's byte order, identifier and options 0,
// flags cleared.
void RTICdrStream_init(RTICdrStream* stream);

// Points the stream at buffer (length bytes); position and alignment origin at
// its start.
inline void RTICdrStream_set(RTICdrStream* stream, char* buffer, DDS_UnsignedLong length) {
  stream->buffer = buffer;
  stream->bufferLength = buffer != nullptr ? length : 0;
  stream->position = 0;
  stream->alignOrigin = 0;
}

inline char* RTICdrStream_getBuffer(const RTICdrStream* stream) { return stream->buffer; }
inline DDS_UnsignedLong RTICdrStream_getBufferLength(const RTICdrStream* stream) {
  return stream->bufferLength;
}
inline DDS_UnsignedLong RTICdrStream_getCurrentPositionOffset(const RTICdrStream* stream) {
  return stream->position;
}
inline char* RTICdrStream_getCurrentPosition(const RTICdrStream* stream) {
  return stream->buffer + stream->position;
}
// Bytes left between the current position and the end of the buffer.
inline DDS_UnsignedLong RTICdrStream_getRemainder(const RTICdrStream* stream) {
  return stream->bufferLength - stream->position;
}
// Whether size more bytes fit after the current position.
inline KivBool RTICdrStream_checkSize(const RTICdrStream* stream, DDS_UnsignedLong size) {
  return size <= RTICdrStream_getRemainder(stream) ? KIV_TRUE : KIV_FALSE;
}
// Moves the position on by size bytes; FALSE (position unchanged) when they
// do not fit.
inline KivBool RTICdrStream_incrementCurrentPosition(RTICdrStream* stream, DDS_UnsignedLong size) {
  if (!RTICdrStream_checkSize(stream, size)) return KIV_FALSE;
  stream->position += size;
  return KIV_TRUE;
}

// Position and alignment origin back to the start of the buffer.
inline void RTICdrStream_resetPosition(RTICdrStream* stream) {
  stream->position = 0;
  stream->alignOrigin = 0;
}

// Advances to the next multiple of alignment (1, 2, 4 or 8) counted from the
// alignment origin; FALSE (position unchanged) when the padding does not fit.
// Padding bytes are passed over, not written.
inline KivBool RTICdrStream_align(RTICdrStream* stream, DDS_UnsignedLong alignment) {
  const DDS_UnsignedLong offset = stream->position - stream->alignOrigin;
  const DDS_UnsignedLong padding = (0u - offset) & (alignment - 1u);
  return RTICdrStream_incrementCurrentPosition(stream, padding);
}

inline DDS_UnsignedLong RTICdrStream_getAlignmentOrigin(const RTICdrStream* stream) {
  return stream->alignOrigin;
}
// Makes the current position the alignment origin; returns the previous one
// for RTICdrStream_restoreAlignment.
inline DDS_UnsignedLong RTICdrStream_resetAlignment(RTICdrStream* stream) {
  const DDS_UnsignedLong previous = stream->alignOrigin;
  stream->alignOrigin = stream->position;
  return previous;
}
inline void RTICdrStream_restoreAlignment(RTICdrStream* stream, DDS_UnsignedLong origin) {
  stream->alignOrigin = origin;
}

inline void RTICdrStream_saveState(const RTICdrStream* stream, RTICdrStreamState* state) {
  state->buffer = stream->buffer;
  state->bufferLength = stream->bufferLength;
  state->position = stream->position;
  state->alignOrigin = stream->alignOrigin;
}
inline void RTICdrStream_restoreState(RTICdrStream* stream, const RTICdrStreamState* state) {
  stream->buffer = state->buffer;
  stream->bufferLength = state->bufferLength;
  stream->position = state->position;
  stream->alignOrigin = state->alignOrigin;
}

// Byte order: setting it also sets the byte-swap flag.
inline KivCdrEndian RTICdrStream_getEndian(const RTICdrStream* stream) { return stream->endian; }
inline void RTICdrStream_setEndian(RTICdrStream* stream, KivCdrEndian endian) {
  stream->endian = endian;
  stream->needByteSwap = endian != KIV_CDR_ENDIAN_NATIVE ? KIV_TRUE : KIV_FALSE;
}
inline KivBool RTICdrStream_needByteSwap(const RTICdrStream* stream) {
  return stream->needByteSwap;
}

inline KivEncapsulationId RTICdrStream_getEncapsulationKind(const RTICdrStream* stream) {
  return stream->encapsulationKind;
}
inline void RTICdrStream_setEncapsulationKind(RTICdrStream* stream, KivEncapsulationId kind) {
  stream->encapsulationKind = kind;
}
inline DDS_UnsignedShort RTICdrStream_getEncapsulationOptions(const RTICdrStream* stream) {
  return stream->encapsulationOptions;
}
inline void RTICdrStream_setEncapsulationOptions(RTICdrStream* stream, DDS_UnsignedShort options) {
  stream->encapsulationOptions = options;
}

inline KivBool RTICdrStream_isUnassignable(const RTICdrStream* stream) {
  return stream->unassignableSample;
}
inline void RTICdrStream_setUnassignable(RTICdrStream* stream, KivBool unassignable) {
  stream->unassignableSample = unassignable;
}
inline KivBool RTICdrStream_getDirtyBit(const RTICdrStream* stream) { return stream->dirty; }
inline void RTICdrStream_setDirtyBit(RTICdrStream* stream, KivBool dirty) { stream->dirty = dirty; }

// 16-bit value, most significant byte first whatever the stream's byte order
// (encapsulation identifier and options); FALSE when 2 bytes do not fit.
inline KivBool RTICdrStream_serialize2ByteBigEndian(RTICdrStream* stream, DDS_UnsignedShort value) {
  if (!RTICdrStream_checkSize(stream, 2)) return KIV_FALSE;
  char* out = stream->buffer + stream->position;
  out[0] = static_cast<char>(static_cast<unsigned char>(value >> 8));
  out[1] = static_cast<char>(static_cast<unsigned char>(value & 0xffu));
  stream->position += 2;
  return KIV_TRUE;
}
inline KivBool RTICdrStream_deserialize2ByteBigEndian(RTICdrStream* stream,
                                                      DDS_UnsignedShort* value) {
  if (!RTICdrStream_checkSize(stream, 2)) return KIV_FALSE;
  const unsigned char* in =
      reinterpret_cast<const unsigned char*>(stream->buffer + stream->position);
  *value = static_cast<DDS_UnsignedShort>((in[0] << 8) | in[1]);
  stream->position += 2;
  return KIV_TRUE;
}

// 8 bytes (a double or 64-bit integer, in the machine's order at value) in the
// stream's byte order. Unchecked: the caller has made sure with
// RTICdrStream_checkSize that 8 bytes fit.
inline void RTICdrStream_serialize8ByteFast(RTICdrStream* stream, const void* value) {
  std::uint64_t bits;
  std::memcpy(&bits, value, sizeof bits);
  if (stream->needByteSwap) bits = __builtin_bswap64(bits);
  std::memcpy(stream->buffer + stream->position, &bits, sizeof bits);
  stream->position += 8;
}
inline void RTICdrStream_deserialize8ByteFast(RTICdrStream* stream, void* value) {
  std::uint64_t bits;
  std::memcpy(&bits, stream->buffer + stream->position, sizeof bits);
  if (stream->needByteSwap) bits = __builtin_bswap64(bits);
  std::memcpy(value, &bits, sizeof bits);
  stream->position += 8;
}

// A double aligned to 8 from the alignment origin; FALSE when the padding or
// the 8 bytes do not fit (the position is then after any padding that fitted).
inline KivBool RTICdrStream_serializeDouble(RTICdrStream* stream, const DDS_Double* value) {
  if (!RTICdrStream_align(stream, 8) || !RTICdrStream_checkSize(stream, 8)) return KIV_FALSE;
  RTICdrStream_serialize8ByteFast(stream, value);
  return KIV_TRUE;
}
inline KivBool RTICdrStream_deserializeDouble(RTICdrStream* stream, DDS_Double* value) {
  if (!RTICdrStream_align(stream, 8) || !RTICdrStream_checkSize(stream, 8)) return KIV_FALSE;
  RTICdrStream_deserialize8ByteFast(stream, value);
  return KIV_TRUE;
}

// Sets the stream's byte order for an encapsulation identifier and records the
// identifier: 0 and 2 big-endian, 1 and 3 little-endian; FALSE for any other
// identifier, and the stream is then unchanged.
KivBool RTICdrStream_setEncapsulationEndian(RTICdrStream* stream, KivEncapsulationId id);

// Writes the 4-byte encapsulation header at the current position (no
// alignment): the identifier and the stream's options, both big-endian. The
// stream takes the identifier's byte order and the position after the header
// becomes the alignment origin; the previous origin goes to *savedOrigin for
// RTICdrStream_restoreAlignment. FALSE for an identifier other than 0 to 3
// (nothing written) or when the header does not fit.
KivBool RTICdrStream_serializeEncapsulationHeader(RTICdrStream* stream, KivEncapsulationId id,
                                                  DDS_UnsignedLong* savedOrigin);

// Reads the 4-byte header: identifier and options into the stream, the byte
// order from the identifier, the alignment origin after the header (previous
// one to *savedOrigin). FALSE when it does not fit or the identifier is not 0
// to 3.
KivBool RTICdrStream_deserializeEncapsulationHeader(RTICdrStream* stream,
                                                    DDS_UnsignedLong* savedOrigin);

// MD5 digest of the bytes from the buffer start to the current position.
KivBool RTICdrStream_computeMD5(const RTICdrStream* stream, unsigned char digest[16]);

#endif  // KIV_PLATFORM_DDS_DDS_CDR_STREAM_H
