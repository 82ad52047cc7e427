// A participant on Cyclone DDS (domain 0) with a writer and a reader of
// "TemperatureTopic" under another type than ours. It prints "ready" once
// both exist and stays <seconds> seconds (the test ends it sooner):
//   kiv_cyclone_other_type_peer <seconds>
// Exit status 0, or 2 on a failure.
#include <dds/dds.h>

#include <cstdio>
#include <cstdlib>

#include "OtherTemperature.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seconds>\n", argv[0]);
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  if (participant < 0) {
    std::fprintf(stderr, "participant: %s\n", dds_strretcode(-participant));
    return 2;
  }
  const dds_entity_t topic = dds_create_topic(participant, &OtherTemperatureStruct_desc,
                                              "TemperatureTopic", nullptr, nullptr);
  const dds_entity_t writer =
      topic < 0 ? topic : dds_create_writer(participant, topic, nullptr, nullptr);
  const dds_entity_t reader =
      writer < 0 ? writer : dds_create_reader(participant, topic, nullptr, nullptr);
  if (reader < 0) {
    std::fprintf(stderr, "topic, writer or reader: %s\n", dds_strretcode(-reader));
    dds_delete(participant);
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  dds_sleepfor(DDS_SECS(seconds));
  dds_delete(participant);
  return 0;
}
