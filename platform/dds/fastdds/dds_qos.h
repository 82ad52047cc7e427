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
#include <mutex>

#include "dds_conversions.h"
#include "dds_entity_log.h"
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

// One entity's QoS as Fast DDS holds it. Fast DDS does not lock its own
// records (and an endpoint's change reads its publisher's or subscriber's):
// the participant's QoS-change lock serialises the changes of all its
// entities across Fast DDS's set_qos, and our copy (what get_qos reports)
// is read and written under its own lock, never held across a call into
// Fast DDS.
template <class FastQos>
class QosRecord {
 public:
  FastQos get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copy_;
  }
  void put(const FastQos& qos) {
    std::lock_guard<std::mutex> lock(mutex_);
    copy_ = qos;
  }

 private:
  mutable std::mutex mutex_;
  FastQos copy_;
};

// Takes `changes` (the participant's QoS-change lock) for a change. A thread that
// may not wait for it (one of Fast DDS's, inside a callback: the thread
// changing the QoS may wait for Fast DDS's locks that it holds) gets
// PRECONDITION_NOT_MET while another change is in progress.
inline DDS_ReturnCode_t begin_qos_change(const char* context, std::mutex& changes,
                                         std::unique_lock<std::mutex>& changing, bool may_wait) {
  changing = std::unique_lock<std::mutex>(changes, std::defer_lock);
  if (may_wait) {
    changing.lock();
  } else if (!changing.try_lock()) {
    log_error(context,
              "precondition not met: another thread is changing the QoS, which a listener "
              "callback from Fast DDS cannot wait for");
    return DDS_RETCODE_PRECONDITION_NOT_MET;
  }
  return DDS_RETCODE_OK;
}

// set_qos of a topic, publisher, subscriber, writer or reader: `qos`
// checked, refused where an enabled `entity` cannot take it, then handed to
// Fast DDS; `record` takes what Fast DDS then holds. `may_wait`: see
// begin_qos_change.
template <class Fast, class Ours, class FastQos>
DDS_ReturnCode_t set_entity_qos(const char* context, Fast& entity, const Ours& qos,
                                QosRecord<FastQos>& record, std::mutex& changes, bool may_wait) {
  FastQos fast_qos;
  DDS_ReturnCode_t rc = qos_to_fastdds(context, qos, fast_qos);
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  std::unique_lock<std::mutex> changing;
  rc = begin_qos_change(context, changes, changing, may_wait);
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  if (entity.is_enabled()) {
    Ours current;
    qos_from_fastdds(record.get(), current);
    rc = check_changeable(context, current, qos);
    if (rc != DDS_RETCODE_OK) {
      return rc;
    }
  }
  rc = to_retcode(entity.set_qos(fast_qos));
  if (rc == DDS_RETCODE_OK) {
    record.put(entity.get_qos());
  }
  return rc;
}

// Built-in topic data from what discovery reported.
void qos_from_fastdds(const fdds::WriterQos& qos, DDS_PublicationBuiltinTopicData& out);
void qos_from_fastdds(const fdds::ReaderQos& qos, DDS_SubscriptionBuiltinTopicData& out);
void octets_from_fastdds(const fdds::GenericDataQosPolicy& data, DDS_OctetSeq& out);

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_QOS_H
