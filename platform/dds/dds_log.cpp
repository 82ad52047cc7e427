// Logger and print facility: one mutex keeps each call's output together.
#include "dds_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<DDS_Long> g_verbosity{NDDS_CONFIG_LOG_VERBOSITY_ERROR};
std::atomic<DDS_UnsignedLong> g_categoryMask{DDS_LOG_CATEGORY_MASK_DEFAULT};

// A function-local static is built on first use, so logging also works during the static
// initialization of other source files.
std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

// Formats into a buffer of DDS_LOG_MESSAGE_MAX characters (cut when longer).
void vformatMessage(char (&message)[DDS_LOG_MESSAGE_MAX + 1], const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void vformatMessage(char (&message)[DDS_LOG_MESSAGE_MAX + 1], const char* format, va_list args) {
  // vsnprintf ends the text with a null even when it cuts it. After a negative result the buffer
  // cannot be relied on, so it becomes an empty string.
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
}

void writeOut(const char* text) {
  std::lock_guard<std::mutex> lock(outputMutex());
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

void DDSLog_setVerbosity(KivLogVerbosity verbosity) { g_verbosity.store(verbosity); }

KivLogVerbosity DDSLog_getVerbosity() { return static_cast<KivLogVerbosity>(g_verbosity.load()); }

void DDSLog_setCategoryMask(DDS_UnsignedLong mask) { g_categoryMask.store(mask); }

DDS_UnsignedLong DDSLog_getCategoryMask() { return g_categoryMask.load(); }

// Reads both settings without the output mutex. A category needs just one bit in common with the
// mask: mask 0x5 lets category 0x4 through but not 0x2, and category 0 never passes.
KivBool DDSLog_isEnabled(KivLogVerbosity level, DDS_UnsignedLong category) {
  if (level == NDDS_CONFIG_LOG_VERBOSITY_SILENT || level > g_verbosity.load()) return KIV_FALSE;
  return (g_categoryMask.load() & category) != 0 ? KIV_TRUE : KIV_FALSE;
}

void DDSLog_log(KivLogVerbosity level, DDS_UnsignedLong category, const char* context,
                const char* format, ...) {
  // Checked before formatting, so a disabled message costs only the two atomic reads.
  if (!DDSLog_isEnabled(level, category) || format == nullptr) return;
  char message[DDS_LOG_MESSAGE_MAX + 1];
  va_list args;
  va_start(args, format);
  vformatMessage(message, format, args);
  va_end(args);
  // Taken after formatting, so the lock covers only the output. No newline is added; the format
  // has to bring its own.
  std::lock_guard<std::mutex> lock(outputMutex());
  std::fputs(context != nullptr ? context : "", stdout);
  std::fputc(':', stdout);
  std::fputs(message, stdout);
  std::fflush(stdout);
}

// Ignores verbosity and category mask: the text is printed whatever the log settings are.
void DDSLog_print(const char* format, ...) {
  if (format == nullptr) return;
  char message[DDS_LOG_MESSAGE_MAX + 1];
  va_list args;
  va_start(args, format);
  vformatMessage(message, format, args);
  va_end(args);
  writeOut(message);
}

void DDSLog_printIndent(int level) {
  std::lock_guard<std::mutex> lock(outputMutex());
  for (int i = 0; i < level; ++i) std::fputs("   ", stdout);
  std::fflush(stdout);
}

void DDSLog_printDouble(const DDS_Double* value, const char* desc, int indent) {
  char line[DDS_LOG_MESSAGE_MAX + 1];
  if (value != nullptr) {
    std::snprintf(line, sizeof line, "%s: %f\n", desc != nullptr ? desc : "", *value);
  } else {
    std::snprintf(line, sizeof line, "%s: NULL\n", desc != nullptr ? desc : "");
  }
  // The indent is written here rather than through DDSLog_printIndent: that function takes the
  // same non-recursive mutex, and calling it before the lock would let another thread print
  // between indent and line.
  std::lock_guard<std::mutex> lock(outputMutex());
  for (int i = 0; i < indent; ++i) std::fputs("   ", stdout);
  std::fputs(line, stdout);
  std::fflush(stdout);
}
