// What distinguishes the two programs built from this one body of code. The
// build defines exactly one of KIV_PROGRAM_VARNEL and KIV_PROGRAM_KORBIN for
// every translation unit of a program.
#ifndef KIV_APP_PROGRAM_SETTINGS_H
#define KIV_APP_PROGRAM_SETTINGS_H

#include "dds_entities.h"
#include "dds_sleep.h"

#if defined(KIV_PROGRAM_VARNEL) && !defined(KIV_PROGRAM_KORBIN)

// Class name of the process-wide participant holder.
#define KIV_PARTICIPANT_HOLDER VarnelDP

namespace ProgramSettings {
inline constexpr double sampleTemperature = 7.3;
inline constexpr double sampleTimestamp = 2.0;
// Line printed before the write loop, or null for none.
inline constexpr const char* bannerLine = nullptr;
}  // namespace ProgramSettings

#elif defined(KIV_PROGRAM_KORBIN) && !defined(KIV_PROGRAM_VARNEL)

#define KIV_PARTICIPANT_HOLDER KorbinDP

namespace ProgramSettings {
inline constexpr double sampleTemperature = 5.3;
inline constexpr double sampleTimestamp = 1.0;
inline constexpr const char* bannerLine = "Publishing...";
}  // namespace ProgramSettings

#else
#error "Define exactly one of KIV_PROGRAM_VARNEL and KIV_PROGRAM_KORBIN"
#endif

namespace ProgramSettings {
inline constexpr DDS_DomainId_t domainId = 0;
inline constexpr const char* topicName = "TemperatureTopic";
inline constexpr int sampleCount = 10;
// Pause after every sample, the last one included.
inline constexpr DDS_Duration_t samplePause = {1, 0};
}  // namespace ProgramSettings

#endif  // KIV_APP_PROGRAM_SETTINGS_H
