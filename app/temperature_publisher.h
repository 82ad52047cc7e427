// The publisher object: a Publisher and a typed DataWriter on the holder's
// participant, and the write loop of the ten samples.
#ifndef KIV_APP_TEMPERATURE_PUBLISHER_H
#define KIV_APP_TEMPERATURE_PUBLISHER_H

#include "dds_entities.h"
#include "temperature_topic_struct.h"
#include "temperature_topic_struct_data_writer.h"

class TemperaturePublisher {
 public:
  // Creates the entities; a step that fails leaves the later ones undone.
  TemperaturePublisher();
  // Deletes the Publisher with its writer.
  ~TemperaturePublisher();

  TemperaturePublisher(const TemperaturePublisher&) = delete;
  TemperaturePublisher& operator=(const TemperaturePublisher&) = delete;

  void createEntities();
  void deleteEntities();

  // Writes the program's sample ten times, printing the return code and the
  // sample after each write and pausing one second after each.
  void publishSamples();
  // The write's return code; without a writer nothing is written and the
  // result is DDS_RETCODE_ERROR.
  DDS_ReturnCode_t writeSample(const TemperatureTopicStruct& sample);

  TemperatureTopicStructDataWriter* getWriter() const;
  void setWriter(TemperatureTopicStructDataWriter* newWriter);
  DDSPublisher* getPublisher() const;

 private:
  // Belongs to the publisher's contained entities, never deleted here.
  TemperatureTopicStructDataWriter* writer;
  DDSPublisher* publisher;
};

#endif  // KIV_APP_TEMPERATURE_PUBLISHER_H
