// The process-wide participant holder (VarnelDP in Varnel, KorbinDP in
// Korbin): joins DDS domain 0, registers TemperatureTopicStruct and creates
// the topic "TemperatureTopic". It keeps only the participant.
#ifndef KIV_APP_PARTICIPANT_HOLDER_H
#define KIV_APP_PARTICIPANT_HOLDER_H

#include "dds_entities.h"
#include "program_settings.h"

class KIV_PARTICIPANT_HOLDER {
 public:
  // The process's one holder, constructed on the first call (once, also
  // under concurrent first calls) and destroyed at normal process exit.
  static KIV_PARTICIPANT_HOLDER* instance();

  // The participant, or null when it could not be created.
  DDSDomainParticipant* getParticipant() const;
  // The participant's topic description of that name; null without a
  // participant.
  DDSTopicDescription* lookupTopicDescription(const char* topicName) const;

  // Deletes what the participant contains (topic, publishers, writers); the
  // participant itself is left to the platform.
  virtual ~KIV_PARTICIPANT_HOLDER();

  KIV_PARTICIPANT_HOLDER(const KIV_PARTICIPANT_HOLDER&) = delete;
  KIV_PARTICIPANT_HOLDER& operator=(const KIV_PARTICIPANT_HOLDER&) = delete;

 private:
  KIV_PARTICIPANT_HOLDER();

  DDSDomainParticipant* participant;
};

#endif  // KIV_APP_PARTICIPANT_HOLDER_H
