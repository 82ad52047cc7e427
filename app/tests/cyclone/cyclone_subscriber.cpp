// A plain subscriber of "TemperatureTopic" on domain 0 written on Cyclone DDS
// with its default reader QoS. It prints "ready" once its reader exists, then
// one line "<temperature> <timestamp>" (17 significant digits) per sample,
// and ends after <count> samples or <seconds> seconds:
//   kiv_cyclone_subscriber <count> <seconds>
// Exit status 0 when all samples came, 1 when time ran out, 2 on a failure.
#include <dds/dds.h>

#include <cstdio>
#include <cstdlib>

#include "TemperatureTopic.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <count> <seconds>\n", argv[0]);
    return 2;
  }
  const int wanted = std::atoi(argv[1]);
  const int seconds = std::atoi(argv[2]);

  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  if (participant < 0) {
    std::fprintf(stderr, "participant: %s\n", dds_strretcode(-participant));
    return 2;
  }
  const dds_entity_t topic = dds_create_topic(participant, &TemperatureTopicStruct_desc,
                                              "TemperatureTopic", nullptr, nullptr);
  const dds_entity_t reader =
      topic < 0 ? topic : dds_create_reader(participant, topic, nullptr, nullptr);
  if (reader < 0) {
    std::fprintf(stderr, "topic or reader: %s\n", dds_strretcode(-reader));
    dds_delete(participant);
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  int got = 0;
  const dds_time_t end = dds_time() + DDS_SECS(seconds);
  while (got < wanted && dds_time() < end) {
    TemperatureTopicStruct sample{};
    void* samples[1] = {&sample};
    dds_sample_info_t infos[1];
    const dds_return_t n = dds_take(reader, samples, infos, 1, 1);
    if (n > 0) {
      if (infos[0].valid_data) {
        std::printf("%.17g %.17g\n", sample.temperature, sample.timestamp);
        std::fflush(stdout);
        ++got;
      }
    } else {
      dds_sleepfor(DDS_MSECS(10));
    }
  }
  dds_delete(participant);
  return got == wanted ? 0 : 1;
}
