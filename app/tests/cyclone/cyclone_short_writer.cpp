// A writer of "TemperatureTopic" on Cyclone DDS whose type, under the
// system's type name, holds a single long, so that no sample of it decodes
// as the system's (reliable, keep all). Once a reader matches it writes
// <count> samples of as many instances, waits for the reader's
// acknowledgements, prints "acknowledged" and lingers until the reader leaves
// or <seconds> seconds pass:
//   kiv_cyclone_short_writer <count> <seconds>
// Exit status 0 when all samples were acknowledged, 1 when no reader matched
// in time, 2 on a failure.
#include <dds/dds.h>

#include <cstdio>
#include <cstdlib>

#include "ShortTemperature.h"

namespace {

uint32_t matched_readers(dds_entity_t writer) {
  dds_publication_matched_status_t status{};
  return dds_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK
             ? status.current_count
             : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <count> <seconds>\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const dds_time_t end = dds_time() + DDS_SECS(std::atoi(argv[2]));

  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  if (participant < 0) {
    std::fprintf(stderr, "participant: %s\n", dds_strretcode(-participant));
    return 2;
  }
  const dds_entity_t topic = dds_create_topic(participant, &TemperatureTopicStruct_desc,
                                              "TemperatureTopic", nullptr, nullptr);
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  const dds_entity_t writer =
      topic < 0 ? topic : dds_create_writer(participant, topic, qos, nullptr);
  dds_delete_qos(qos);
  if (writer < 0) {
    std::fprintf(stderr, "topic or writer: %s\n", dds_strretcode(-writer));
    dds_delete(participant);
    return 2;
  }
  while (matched_readers(writer) == 0 && dds_time() < end) {
    dds_sleepfor(DDS_MSECS(10));
  }
  if (matched_readers(writer) == 0) {
    dds_delete(participant);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    const TemperatureTopicStruct sample{i};
    const dds_return_t rc = dds_write(writer, &sample);
    if (rc != DDS_RETCODE_OK) {
      std::fprintf(stderr, "write: %s\n", dds_strretcode(-rc));
      dds_delete(participant);
      return 2;
    }
  }
  const dds_time_t now = dds_time();
  if (dds_wait_for_acks(writer, end > now ? end - now : 0) != DDS_RETCODE_OK) {
    dds_delete(participant);
    return 2;
  }
  std::printf("acknowledged\n");
  std::fflush(stdout);
  while (matched_readers(writer) > 0 && dds_time() < end) {
    dds_sleepfor(DDS_MSECS(10));
  }
  dds_delete(participant);
  return 0;
}
