// A plain writer of "TemperatureTopic" on domain 0 written on Cyclone DDS
// (reliable, keep all). Once a reader matches it writes <count> samples,
// sample i being temperature i + 0.5 at timestamp i, prints "written", waits
// for the readers' acknowledgements (then prints "acknowledged") and lingers
// until the reader leaves or <seconds> seconds pass, so that the samples are
// not lost with it:
//   kiv_cyclone_writer <count> <seconds>
// Exit status 0 when all samples were written, 1 when no reader matched in
// time, 2 on a failure.
#include <dds/dds.h>

#include <cstdio>
#include <cstdlib>

#include "TemperatureTopic.h"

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
  const int seconds = std::atoi(argv[2]);
  const dds_time_t end = dds_time() + DDS_SECS(seconds);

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
    TemperatureTopicStruct sample{};
    sample.temperature = i + 0.5;
    sample.timestamp = i;
    const dds_return_t rc = dds_write(writer, &sample);
    if (rc != DDS_RETCODE_OK) {
      std::fprintf(stderr, "write: %s\n", dds_strretcode(-rc));
      dds_delete(participant);
      return 2;
    }
  }
  std::printf("written\n");
  std::fflush(stdout);

  const dds_time_t now = dds_time();
  if (dds_wait_for_acks(writer, end > now ? end - now : 0) == DDS_RETCODE_OK) {
    std::printf("acknowledged\n");
    std::fflush(stdout);
  }
  while (matched_readers(writer) > 0 && dds_time() < end) {
    dds_sleepfor(DDS_MSECS(10));
  }
  dds_delete(participant);
  return 0;
}
