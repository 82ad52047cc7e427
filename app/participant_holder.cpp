/*
 * Joins the DDS domain once per process and leaves a registered type and a topic for the publisher
 * to find by name. The constructor sets up factory, participant, type and topic in that order and
 * gives up if the factory or participant is null. Later calls share the one participant pointer,
 * so after such a failure lookups answer null and the destructor has nothing to delete.
 */
#include "participant_holder.h"

#include "temperature_topic_struct_type_support.h"

KIV_PARTICIPANT_HOLDER* KIV_PARTICIPANT_HOLDER::instance() {
  static KIV_PARTICIPANT_HOLDER holder;
  return &holder;
}

KIV_PARTICIPANT_HOLDER::KIV_PARTICIPANT_HOLDER() : participant(nullptr) {
  DDSDomainParticipantFactory* factory = DDSDomainParticipantFactory::get_instance();
  if (factory == nullptr) {
    return;
  }
  participant = factory->create_participant(ProgramSettings::domainId, DDS_PARTICIPANT_QOS_DEFAULT,
                                            nullptr, DDS_STATUS_MASK_NONE);
  if (participant == nullptr) {
    return;
  }
  // Neither result is looked at: without the registration or the topic the
  // publisher finds no topic and creates no writer.
  const char* typeName = TemperatureTopicStructTypeSupport::get_type_name();
  // The type goes first because create_topic refers to it only by this name.
  TemperatureTopicStructTypeSupport::register_type(participant, typeName);
  participant->create_topic(ProgramSettings::topicName, typeName, DDS_TOPIC_QOS_DEFAULT, nullptr,
                            DDS_STATUS_MASK_NONE);
}

KIV_PARTICIPANT_HOLDER::~KIV_PARTICIPANT_HOLDER() {
  if (participant != nullptr) {
    participant->delete_contained_entities();
  }
}

DDSDomainParticipant* KIV_PARTICIPANT_HOLDER::getParticipant() const { return participant; }

DDSTopicDescription* KIV_PARTICIPANT_HOLDER::lookupTopicDescription(const char* topicName) const {
  if (participant == nullptr) {
    return nullptr;
  }
  return participant->lookup_topicdescription(topicName);
}
