#include "fastdds_standard_qos.h"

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

// What the standard's defaults of every entity kind have in common.
template <class Qos>
Qos standard_qos(Qos qos, ReliabilityQosPolicyKind reliability) {
  qos.reliability().kind = reliability;
  qos.durability().kind = VOLATILE_DURABILITY_QOS;
  qos.history().kind = KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  unlimited(qos.resource_limits());
  return qos;
}

}  // namespace

DataWriterQos standard_writer_qos() {
  DataWriterQos qos = standard_qos(DATAWRITER_QOS_DEFAULT, RELIABLE_RELIABILITY_QOS);
  qos.data_sharing().off();
  return qos;
}

DataReaderQos standard_reader_qos() {
  DataReaderQos qos = standard_qos(DATAREADER_QOS_DEFAULT, BEST_EFFORT_RELIABILITY_QOS);
  qos.data_sharing().off();
  return qos;
}

TopicQos standard_topic_qos() {
  return standard_qos(TOPIC_QOS_DEFAULT, BEST_EFFORT_RELIABILITY_QOS);
}

}  // namespace kiv::fastdds
