// Basic types of the DDS platform layer: the platform boolean, the fixed-size
// DDS scalar types, the duration, DDS return codes and the sample allocation
// and deallocation parameters handed to the type's sample functions.
#ifndef KIV_PLATFORM_DDS_DDS_BASIC_H
#define KIV_PLATFORM_DDS_DDS_BASIC_H

#include <cstdint>

// The platform boolean returned by the sample-level and plug-in functions.
typedef int KivBool;
inline constexpr KivBool KIV_TRUE = 1;
inline constexpr KivBool KIV_FALSE = 0;

typedef unsigned char DDS_Boolean;
inline constexpr DDS_Boolean DDS_BOOLEAN_TRUE = 1;
inline constexpr DDS_Boolean DDS_BOOLEAN_FALSE = 0;

typedef char DDS_Char;
typedef unsigned char DDS_Octet;
typedef std::int16_t DDS_Short;
typedef std::uint16_t DDS_UnsignedShort;
typedef std::int32_t DDS_Long;
typedef std::uint32_t DDS_UnsignedLong;
typedef std::int64_t DDS_LongLong;
typedef std::uint64_t DDS_UnsignedLongLong;
typedef float DDS_Float;
typedef double DDS_Double;

// A span of time: seconds and nanoseconds.
struct DDS_Duration_t {
  DDS_Long sec;
  DDS_UnsignedLong nanosec;
};

// DDS return codes: plain integers with the standard DDS values.
typedef DDS_Long DDS_ReturnCode_t;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_OK = 0;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_ERROR = 1;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_UNSUPPORTED = 2;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_BAD_PARAMETER = 3;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_PRECONDITION_NOT_MET = 4;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_OUT_OF_RESOURCES = 5;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_NOT_ENABLED = 6;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_IMMUTABLE_POLICY = 7;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_INCONSISTENT_POLICY = 8;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_ALREADY_DELETED = 9;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_TIMEOUT = 10;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_NO_DATA = 11;
inline constexpr DDS_ReturnCode_t DDS_RETCODE_ILLEGAL_OPERATION = 12;

// How a sample's members are set up; three one-byte flags in this order.
struct DDS_TypeAllocationParams {
  DDS_Boolean allocate_pointers;
  DDS_Boolean allocate_optional_members;
  DDS_Boolean allocate_memory;
};

// How a sample's members are released; two one-byte flags in this order.
struct DDS_TypeDeallocationParams {
  DDS_Boolean delete_pointers;
  DDS_Boolean delete_optional_members;
};

// Defaults: allocate pointers and memory, no optional members; delete both.
inline constexpr DDS_TypeAllocationParams DDS_TYPE_ALLOCATION_PARAMS_DEFAULT = {
    DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
inline constexpr DDS_TypeDeallocationParams DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT = {
    DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};

#endif  // KIV_PLATFORM_DDS_DDS_BASIC_H
