/*
 * Builds a DDS publisher and typed writer on the shared participant, then sends one fixed sample
 * repeatedly through them. Construction runs the whole chain, and a missing link leaves the writer
 * null, which writeSample turns into an error code instead of a crash. Teardown runs in reverse
 * and relies on the holder's participant still existing.
 */
#include "temperature_publisher.h"

#include <iostream>

#include "dds_sleep.h"
#include "participant_holder.h"
#include "program_settings.h"

TemperaturePublisher::TemperaturePublisher() : writer(nullptr), publisher(nullptr) {
  createEntities();
}

TemperaturePublisher::~TemperaturePublisher() { deleteEntities(); }

void TemperaturePublisher::createEntities() {
  KIV_PARTICIPANT_HOLDER* holder = KIV_PARTICIPANT_HOLDER::instance();
  DDSDomainParticipant* participant = holder->getParticipant();
  if (participant == nullptr) {
    return;
  }
  publisher =
      participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
  if (publisher == nullptr) {
    return;
  }
  DDSTopic* topic =
      dynamic_cast<DDSTopic*>(holder->lookupTopicDescription(ProgramSettings::topicName));
  if (topic == nullptr) {
    return;
  }
  DDSDataWriter* dataWriter = publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT,
                                                           nullptr, DDS_STATUS_MASK_NONE);
  // The cast gives null both for a failed creation and for a writer of another type, so
  // writeSample needs just one check.
  writer = dynamic_cast<TemperatureTopicStructDataWriter*>(dataWriter);
}

void TemperaturePublisher::deleteEntities() {
  if (publisher == nullptr) {
    return;
  }
  // The writer must go first: DDS refuses to delete a publisher that still contains entities.
  publisher->delete_contained_entities();
  DDSDomainParticipant* participant = publisher->get_participant();
  if (participant != nullptr) {
    participant->delete_publisher(publisher);
  }
  // Clearing the pointer makes a repeated call, such as the destructor's after an explicit one,
  // return at the top.
  publisher = nullptr;
  // The writer went with the publisher's contained entities.
  writer = nullptr;
}

void TemperaturePublisher::publishSamples() {
  for (int count = 0; count < ProgramSettings::sampleCount; ++count) {
    TemperatureTopicStruct sample;
    sample.temperature = ProgramSettings::sampleTemperature;
    sample.timestamp = ProgramSettings::sampleTimestamp;

    // A failed write is printed but does not end the loop, so the count covers attempts, not
    // deliveries.
    DDS_ReturnCode_t rc = writeSample(sample);
    std::cout << "ReturnCode: " << rc << std::endl;
    std::cout << "Time: " << sample.timestamp << "\t Temperature: " << sample.temperature
              << std::endl;

    KivUtility::sleep(ProgramSettings::samplePause);
  }
}

DDS_ReturnCode_t TemperaturePublisher::writeSample(const TemperatureTopicStruct& sample) {
  if (writer == nullptr) {
    return DDS_RETCODE_ERROR;
  }
  // With the nil handle, DDS derives the instance from the sample's key.
  return writer->write(sample, DDS_HANDLE_NIL);
}

TemperatureTopicStructDataWriter* TemperaturePublisher::getWriter() const { return writer; }

// Swaps the pointer only; the previous writer is not deleted here.
void TemperaturePublisher::setWriter(TemperatureTopicStructDataWriter* newWriter) {
  writer = newWriter;
}

DDSPublisher* TemperaturePublisher::getPublisher() const { return publisher; }
