// Logger and print facility of the DDS platform layer. A log message is
// written as "<context>:<message>" (the message formatted from a printf
// template, at most 1024 characters) when the logger's verbosity reaches the
// message's level and the message's category bit is set in the category
// mask. Defaults: error verbosity, mask 0x00ffffff. The print functions write
// unconditionally. All output goes to standard output, flushed per call.
#ifndef KIV_PLATFORM_DDS_DDS_LOG_H
#define KIV_PLATFORM_DDS_DDS_LOG_H

#include "dds_basic.h"

// Verbosity levels, from quietest to most verbose; a message is printed
// when its level is not above the logger's verbosity.
enum KivLogVerbosity : DDS_Long {
  NDDS_CONFIG_LOG_VERBOSITY_SILENT = 0,
  NDDS_CONFIG_LOG_VERBOSITY_ERROR = 1,
  NDDS_CONFIG_LOG_VERBOSITY_WARNING = 2,
  NDDS_CONFIG_LOG_VERBOSITY_STATUS_LOCAL = 4,
  NDDS_CONFIG_LOG_VERBOSITY_STATUS_REMOTE = 8,
  NDDS_CONFIG_LOG_VERBOSITY_STATUS_ALL = 255,
};

inline constexpr DDS_UnsignedLong DDS_LOG_CATEGORY_MASK_DEFAULT = 0x00ffffffu;
// Category bits of the topic type's code.
inline constexpr DDS_UnsignedLong DDS_LOG_CATEGORY_SEQUENCE = 0x1u;
inline constexpr DDS_UnsignedLong DDS_LOG_CATEGORY_TYPE_SUPPORT = 0x10u;
// Longest formatted message; longer ones are cut.
inline constexpr int DDS_LOG_MESSAGE_MAX = 1024;

void DDSLog_setVerbosity(KivLogVerbosity verbosity);
KivLogVerbosity DDSLog_getVerbosity();
void DDSLog_setCategoryMask(DDS_UnsignedLong mask);
DDS_UnsignedLong DDSLog_getCategoryMask();

// Whether a message of this level and category would be printed.
KivBool DDSLog_isEnabled(KivLogVerbosity level, DDS_UnsignedLong category);

// Logs context, a colon and the formatted message (which carries its own
// newline) if enabled.
void DDSLog_log(KivLogVerbosity level, DDS_UnsignedLong category, const char* context,
                const char* format, ...) __attribute__((format(printf, 4, 5)));

// Print facility.
void DDSLog_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Three spaces per level; nothing for a level of 0 or below.
void DDSLog_printIndent(int level);
// Indentation of indent, "<desc>: " and the value with "%f\n".
void DDSLog_printDouble(const DDS_Double* value, const char* desc, int indent);

#endif  // KIV_PLATFORM_DDS_DDS_LOG_H
