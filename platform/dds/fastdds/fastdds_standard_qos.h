// The DDS standard's default QoS expressed in Fast DDS's QoS records. Fast
// DDS's own defaults differ (its writers and topics are TRANSIENT_LOCAL, its
// topics RELIABLE, its resource limits 10 instances); our entities start
// from these instead. Data sharing is
// off on every endpoint so that samples always go through the type's
// callbacks.
#ifndef KIV_PLATFORM_DDS_FASTDDS_FASTDDS_STANDARD_QOS_H
#define KIV_PLATFORM_DDS_FASTDDS_FASTDDS_STANDARD_QOS_H

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>

namespace kiv::fastdds {

// RELIABLE, VOLATILE, KEEP_LAST 1, no resource limits.
eprosima::fastdds::dds::DataWriterQos standard_writer_qos();
// BEST_EFFORT, VOLATILE, KEEP_LAST 1, no resource limits.
eprosima::fastdds::dds::DataReaderQos standard_reader_qos();
// BEST_EFFORT, VOLATILE, KEEP_LAST 1, no resource limits.
eprosima::fastdds::dds::TopicQos standard_topic_qos();

}  // namespace kiv::fastdds

#endif  // KIV_PLATFORM_DDS_FASTDDS_FASTDDS_STANDARD_QOS_H
