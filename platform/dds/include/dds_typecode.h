// Type codes of the DDS platform layer: the record in which a type describes
// itself to the platform (kind, name, members with ids, key flags and member
// types), the kinds used here and the platform's type code of a double.
#ifndef KIV_PLATFORM_DDS_DDS_TYPECODE_H
#define KIV_PLATFORM_DDS_DDS_TYPECODE_H

#include "dds_basic.h"

// Type kinds. The kind word of a description may also carry the
// extensibility flags below; with neither, the type is extensible.
typedef DDS_UnsignedLong DDS_TCKind;
inline constexpr DDS_TCKind DDS_TK_NULL = 0;
inline constexpr DDS_TCKind DDS_TK_DOUBLE = 6;
inline constexpr DDS_TCKind DDS_TK_STRUCT = 10;
inline constexpr DDS_TCKind DDS_TK_FINAL_FLAG = 0x4000;
inline constexpr DDS_TCKind DDS_TK_MUTABLE_FLAG = 0x2000;

// Member key flags.
inline constexpr DDS_Octet KIV_TYPECODE_NONKEY_MEMBER = 0;
inline constexpr DDS_Octet KIV_TYPECODE_KEY_MEMBER = 1;
inline constexpr DDS_Octet KIV_TYPECODE_NONKEY_REQUIRED_MEMBER = 2;

// Member visibility and the bit count of a member that is not a bit field.
inline constexpr DDS_Short KIV_PRIVATE_MEMBER = 0;
inline constexpr DDS_Short KIV_PUBLIC_MEMBER = 1;
inline constexpr DDS_Short KIV_TYPECODE_NOT_BITFIELD = -1;

struct DDS_TypeCode;

struct DDS_TypeCode_Member {
  const char* name;
  DDS_Long member_id;
  DDS_Octet key_flag;        // KIV_TYPECODE_*_MEMBER
  const DDS_TypeCode* type;  // the member's type code
  DDS_Boolean is_pointer;
  DDS_Short bits;        // KIV_TYPECODE_NOT_BITFIELD unless a bit field
  DDS_Short visibility;  // KIV_PUBLIC_MEMBER, KIV_PRIVATE_MEMBER
  DDS_Long representation_count;
};

struct DDS_TypeCode {
  DDS_TCKind kind;  // DDS_TK_* with the extensibility flags
  const char* name;
  DDS_Long default_index;  // default member of a union; -1 otherwise
  DDS_UnsignedLong member_count;
  const DDS_TypeCode_Member* members;
  DDS_Short type_modifier;
  const DDS_TypeCode* base_type;
};

// The platform's type code of a 64-bit IEEE 754 double.
extern const DDS_TypeCode KivTypeCode_double;

// Kind without the extensibility flags.
inline DDS_TCKind DDS_TypeCode_kind(const DDS_TypeCode* tc) {
  return tc->kind & ~(DDS_TK_FINAL_FLAG | DDS_TK_MUTABLE_FLAG);
}

#endif  // KIV_PLATFORM_DDS_DDS_TYPECODE_H
