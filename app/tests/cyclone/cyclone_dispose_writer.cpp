// A writer of "TemperatureTopic" on Cyclone DDS (reliable, keep all) that
// writes each instance again after a write-dispose. Once <readers> readers
// have matched it prints "matched" and waits for SIGUSR1; then, for each
// key k below <keys>, it writes temperature k + 0.5, write-disposes k + 40.5
// and writes k + 80.5 (timestamp k, sequence numbers 3k + 1 to 3k + 3); then
// it writes key <keys> (<keys> + 0.5) and disposes it without a value. It
// then waits for the readers' acknowledgements, prints "done" and lingers
// until the readers leave or <seconds> seconds pass:
//   kiv_cyclone_dispose_writer <readers> <keys> <seconds>
// Exit status 0 when all was written, 1 when the readers did not match or
// no signal came in time, 2 on a failure.
#include <dds/dds.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <readers> <keys> <seconds>\n", argv[0]);
    return 2;
  }
  const uint32_t readers = static_cast<uint32_t>(std::atoi(argv[1]));
  const int keys = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  const dds_time_t end = dds_time() + DDS_SECS(seconds);
  // The go-ahead is waited for, not handled.
  sigset_t go;
  sigemptyset(&go);
  sigaddset(&go, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &go, nullptr);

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

  while (matched_readers(writer) < readers && dds_time() < end) {
    dds_sleepfor(DDS_MSECS(10));
  }
  if (matched_readers(writer) < readers) {
    dds_delete(participant);
    return 1;
  }
  std::printf("matched\n");
  std::fflush(stdout);
  const timespec wait{seconds, 0};
  if (sigtimedwait(&go, nullptr, &wait) != SIGUSR1) {
    dds_delete(participant);
    return 1;
  }
  bool ok = true;
  for (int k = 0; k < keys && ok; ++k) {
    const TemperatureTopicStruct first{k + 0.5, static_cast<double>(k)};
    const TemperatureTopicStruct disposed{k + 40.5, static_cast<double>(k)};
    const TemperatureTopicStruct again{k + 80.5, static_cast<double>(k)};
    ok = check(dds_write(writer, &first), "write") &&
         check(dds_writedispose(writer, &disposed), "writedispose") &&
         check(dds_write(writer, &again), "write again");
  }
  const TemperatureTopicStruct last{keys + 0.5, static_cast<double>(keys)};
  ok = ok && check(dds_write(writer, &last), "write") &&
       check(dds_dispose(writer, &last), "dispose");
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
