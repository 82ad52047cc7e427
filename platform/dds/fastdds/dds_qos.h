// Our QoS records to Fast DDS's and back, with the standard's checks: what
// values are valid, which policies agree with each other, which may change
// on an enabled entity, and what Fast DDS cannot carry out (internal to the
// platform layer).
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_QOS_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_QOS_H

#include <fastrtps/types/TypesBase.h>

#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/publisher/qos/PublisherQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/subscriber/qos/SubscriberQos.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>
#include <type_traits>

#include "dds_conversions.h"
#include "dds_entity_types.h"

namespace kiv::dds {

namespace fdds = eprosima::fastdds::dds;

// Each carries `qos` onto `out` (our standard defaults for whatever our
// records do not hold; for a participant, the policies go onto the QoS it
// already has, which keeps the profile's transports). OK, or
// BAD_PARAMETER for an invalid value, INCONSISTENT_POLICY for policies that
// contradict each other, UNSUPPORTED for what Fast DDS cannot carry out;
// the reason is logged under `context`.
DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_DomainParticipantQos& qos,
                                fdds::DomainParticipantQos& out);
DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_PublisherQos& qos,
                                fdds::PublisherQos& out);
DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_SubscriberQos& qos,
                                fdds::SubscriberQos& out);
DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_TopicQos& qos, fdds::TopicQos& out);
DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_DataWriterQos& qos,
                                fdds::DataWriterQos& out);
DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_DataReaderQos& qos,
                                fdds::DataReaderQos& out);

void qos_from_fastdds(const fdds::DomainParticipantQos& qos, DDS_DomainParticipantQos& out);
void qos_from_fastdds(const fdds::PublisherQos& qos, DDS_PublisherQos& out);
void qos_from_fastdds(const fdds::SubscriberQos& qos, DDS_SubscriberQos& out);
void qos_from_fastdds(const fdds::TopicQos& qos, DDS_TopicQos& out);
void qos_from_fastdds(const fdds::DataWriterQos& qos, DDS_DataWriterQos& out);
void qos_from_fastdds(const fdds::DataReaderQos& qos, DDS_DataReaderQos& out);

// OK when `wanted` changes only policies that may change once the entity is
// enabled; IMMUTABLE_POLICY (the policy logged under `context`) otherwise.
DDS_ReturnCode_t check_changeable(const char* context, const DDS_PublisherQos& current,
                                  const DDS_PublisherQos& wanted);
DDS_ReturnCode_t check_changeable(const char* context, const DDS_SubscriberQos& current,
                                  const DDS_SubscriberQos& wanted);
DDS_ReturnCode_t check_changeable(const char* context, const DDS_TopicQos& current,
                                  const DDS_TopicQos& wanted);
DDS_ReturnCode_t check_changeable(const char* context, const DDS_DataWriterQos& current,
                                  const DDS_DataWriterQos& wanted);
DDS_ReturnCode_t check_changeable(const char* context, const DDS_DataReaderQos& current,
                                  const DDS_DataReaderQos& wanted);

// set_qos of a topic, publisher, subscriber, writer or reader: `qos`
// checked, refused where an enabled `entity` cannot take it, then handed to
// Fast DDS; `stored` takes it when Fast DDS did.
template <class Fast, class Ours>
DDS_ReturnCode_t set_entity_qos(const char* context, Fast& entity, const Ours& qos, Ours& stored) {
  std::decay_t<decltype(entity.get_qos())> fast_qos;
  DDS_ReturnCode_t rc = qos_to_fastdds(context, qos, fast_qos);
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  if (entity.is_enabled()) {
    Ours current;
    qos_from_fastdds(entity.get_qos(), current);
    rc = check_changeable(context, current, qos);
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
  }
  rc = to_retcode(entity.set_qos(fast_qos));
  if (rc == DDS_RETCODE_OK) {
    stored = qos;
  }
  return rc;
}

// Built-in topic data from what discovery reported.
void qos_from_fastdds(const fdds::WriterQos& qos, DDS_PublicationBuiltinTopicData& out);
void qos_from_fastdds(const fdds::ReaderQos& qos, DDS_SubscriptionBuiltinTopicData& out);
void octets_from_fastdds(const fdds::GenericDataQosPolicy& data, DDS_OctetSeq& out);

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_QOS_H
