// A writer of "TemperatureTopic" on Cyclone DDS (reliable, keep all) that
// ends instances the three ways a writer can. Once <readers> readers have
// matched it writes instances 0 to 3 (temperature i + 0.5 at timestamp i),
// disposes instance 1, unregisters instance 2 (auto-dispose on) and
// writes-and-disposes instance 3 with temperature 99.5. It then waits for
// the readers' acknowledgements, prints "done" and lingers until the readers
// leave or <seconds> seconds pass:
//   kiv_cyclone_instance_writer <readers> <seconds>
// Exit status 0 when all was written, 1 when the readers did not match in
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

bool check(dds_return_t rc, const char* what) {
  if (rc != DDS_RETCODE_OK) {
    std::fprintf(stderr, "%s: %s\n", what, dds_strretcode(-rc));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <readers> <seconds>\n", argv[0]);
    return 2;
  }
  const uint32_t readers = static_cast<uint32_t>(std::atoi(argv[1]));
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
  dds_qset_writer_data_lifecycle(qos, true);
  const dds_entity_t writer =
      topic < 0 ? topic : dds_create_writer(participant, topic, qos, nullptr);
  dds_delete_qos(qos);
  if (writer < 0) {
    std::fprintf(stderr, "topic or writer: %s\n", dds_strretcode(-writer));
    dds_delete(participant);
    return 2;
  }

  while (matched_readers(writer) < readers && dds_time() < end) {
    dds_sleepfor(DDS_MSECS(10));
  }
  if (matched_readers(writer) < readers) {
    dds_delete(participant);
    return 1;
  }
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) {
    const TemperatureTopicStruct sample{i + 0.5, static_cast<double>(i)};
    ok = check(dds_write(writer, &sample), "write");
  }
  const TemperatureTopicStruct disposed{0.0, 1.0};
  const TemperatureTopicStruct unregistered{0.0, 2.0};
  const TemperatureTopicStruct write_disposed{99.5, 3.0};
  ok = ok && check(dds_dispose(writer, &disposed), "dispose") &&
       check(dds_unregister_instance(writer, &unregistered), "unregister") &&
       check(dds_writedispose(writer, &write_disposed), "writedispose");
  if (!ok) {
    dds_delete(participant);
    return 2;
  }
  const dds_time_t now = dds_time();
  dds_wait_for_acks(writer, end > now ? end - now : 0);
  std::printf("done\n");
  std::fflush(stdout);
  while (matched_readers(writer) > 0 && dds_time() < end) {
    dds_sleepfor(DDS_MSECS(10));
  }
  dds_delete(participant);
  return 0;
}
