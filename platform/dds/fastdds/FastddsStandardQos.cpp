#include "FastddsStandardQos.h"

namespace kiv::fastdds {

using namespace eprosima::fastdds::dds;

namespace {

// The standard's resource limits: none (Fast DDS's own allow 10 instances).
// Fast DDS 2.9.1 reads 0 as no limit; its LENGTH_UNLIMITED (-1) makes every
// write of a keyed writer time out.
void unlimited(ResourceLimitsQosPolicy& limits) {
  limits.max_samples = 0;
  limits.max_instances = 0;
  limits.max_samples_per_instance = 0;
}

}  // namespace

DataWriterQos standard_writer_qos() {
  DataWriterQos qos = DATAWRITER_QOS_DEFAULT;
  qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
  qos.durability().kind = VOLATILE_DURABILITY_QOS;
  qos.history().kind = KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  unlimited(qos.resource_limits());
  qos.data_sharing().off();
  return qos;
}

DataReaderQos standard_reader_qos() {
  DataReaderQos qos = DATAREADER_QOS_DEFAULT;
  qos.reliability().kind = BEST_EFFORT_RELIABILITY_QOS;
  qos.durability().kind = VOLATILE_DURABILITY_QOS;
  qos.history().kind = KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  unlimited(qos.resource_limits());
  qos.data_sharing().off();
  return qos;
}

TopicQos standard_topic_qos() {
  TopicQos qos = TOPIC_QOS_DEFAULT;
  qos.reliability().kind = BEST_EFFORT_RELIABILITY_QOS;
  qos.durability().kind = VOLATILE_DURABILITY_QOS;
  qos.history().kind = KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  unlimited(qos.resource_limits());
  return qos;
}

}  // namespace kiv::fastdds
