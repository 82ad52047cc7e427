// Values that the DDS entities take and give: times, instance handles, the
// state and status masks, status records, QoS records with the DDS standard's
// defaults, write parameters and the built-in topic data records.
#ifndef KIV_PLATFORM_DDS_DDS_ENTITY_TYPES_H
#define KIV_PLATFORM_DDS_DDS_ENTITY_TYPES_H

#include "dds_basic.h"
#include "dds_sleep.h"

// ---------------------------------------------------------------------------
// Times and durations (DDS_Duration_t comes with the utility sleep).

struct DDS_Time_t {
  DDS_Long sec;
  DDS_UnsignedLong nanosec;
};

inline constexpr DDS_Time_t DDS_TIME_ZERO = {0, 0};
inline constexpr DDS_Time_t DDS_TIME_INVALID = {-1, 0xffffffffu};
inline constexpr DDS_Duration_t DDS_DURATION_ZERO = {0, 0};
inline constexpr DDS_Duration_t DDS_DURATION_INFINITE = {0x7fffffff, 0x7fffffffu};

// ---------------------------------------------------------------------------
// Instance handles: the 16-byte key hash of an instance (or the identity of an
// entity), and whether it holds one.

struct DDS_InstanceHandle_t {
  DDS_Octet value[16];
  DDS_UnsignedLong length;
  DDS_Boolean isValid;
};

inline constexpr DDS_InstanceHandle_t DDS_HANDLE_NIL = {{0}, 16, DDS_BOOLEAN_FALSE};

DDS_Boolean DDS_InstanceHandle_equals(const DDS_InstanceHandle_t* a, const DDS_InstanceHandle_t* b);
inline DDS_Boolean DDS_InstanceHandle_is_nil(const DDS_InstanceHandle_t* handle) {
  return handle->isValid ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
}

// A plain list of handles (matched endpoints).
class DDS_InstanceHandleSeq {
 public:
  DDS_InstanceHandleSeq() = default;
  ~DDS_InstanceHandleSeq();
  DDS_InstanceHandleSeq(const DDS_InstanceHandleSeq&) = delete;
  DDS_InstanceHandleSeq& operator=(const DDS_InstanceHandleSeq&) = delete;

  DDS_Long length() const { return length_; }
  // Keeps the first `length` handles, growing the buffer as needed; FALSE
  // when memory is refused.
  bool ensure_length(DDS_Long length);
  DDS_InstanceHandle_t& operator[](DDS_Long index) { return buffer_[index]; }
  const DDS_InstanceHandle_t& operator[](DDS_Long index) const { return buffer_[index]; }

 private:
  DDS_InstanceHandle_t* buffer_ = nullptr;
  DDS_Long maximum_ = 0;
  DDS_Long length_ = 0;
};

// ---------------------------------------------------------------------------
// Read and take selections.

inline constexpr DDS_Long DDS_LENGTH_UNLIMITED = -1;

typedef DDS_UnsignedLong DDS_SampleStateMask;
inline constexpr DDS_SampleStateMask DDS_READ_SAMPLE_STATE = 0x1;
inline constexpr DDS_SampleStateMask DDS_NOT_READ_SAMPLE_STATE = 0x2;
inline constexpr DDS_SampleStateMask DDS_ANY_SAMPLE_STATE = 0xffff;

typedef DDS_UnsignedLong DDS_ViewStateMask;
inline constexpr DDS_ViewStateMask DDS_NEW_VIEW_STATE = 0x1;
inline constexpr DDS_ViewStateMask DDS_NOT_NEW_VIEW_STATE = 0x2;
inline constexpr DDS_ViewStateMask DDS_ANY_VIEW_STATE = 0xffff;

typedef DDS_UnsignedLong DDS_InstanceStateMask;
inline constexpr DDS_InstanceStateMask DDS_ALIVE_INSTANCE_STATE = 0x1;
inline constexpr DDS_InstanceStateMask DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE = 0x2;
inline constexpr DDS_InstanceStateMask DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE = 0x4;
inline constexpr DDS_InstanceStateMask DDS_NOT_ALIVE_INSTANCE_STATE = 0x6;
inline constexpr DDS_InstanceStateMask DDS_ANY_INSTANCE_STATE = 0xffff;

// ---------------------------------------------------------------------------
// Status kinds and records.

typedef DDS_UnsignedLong DDS_StatusMask;
typedef DDS_UnsignedLong DDS_StatusKind;
inline constexpr DDS_StatusMask DDS_STATUS_MASK_NONE = 0;
inline constexpr DDS_StatusMask DDS_STATUS_MASK_ALL = 0xffffffffu;
inline constexpr DDS_StatusKind DDS_INCONSISTENT_TOPIC_STATUS = 0x0001;
inline constexpr DDS_StatusKind DDS_OFFERED_DEADLINE_MISSED_STATUS = 0x0002;
inline constexpr DDS_StatusKind DDS_REQUESTED_DEADLINE_MISSED_STATUS = 0x0004;
inline constexpr DDS_StatusKind DDS_OFFERED_INCOMPATIBLE_QOS_STATUS = 0x0020;
inline constexpr DDS_StatusKind DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS = 0x0040;
inline constexpr DDS_StatusKind DDS_SAMPLE_LOST_STATUS = 0x0080;
inline constexpr DDS_StatusKind DDS_SAMPLE_REJECTED_STATUS = 0x0100;
inline constexpr DDS_StatusKind DDS_DATA_ON_READERS_STATUS = 0x0200;
inline constexpr DDS_StatusKind DDS_DATA_AVAILABLE_STATUS = 0x0400;
inline constexpr DDS_StatusKind DDS_LIVELINESS_LOST_STATUS = 0x0800;
inline constexpr DDS_StatusKind DDS_LIVELINESS_CHANGED_STATUS = 0x1000;
inline constexpr DDS_StatusKind DDS_PUBLICATION_MATCHED_STATUS = 0x2000;
inline constexpr DDS_StatusKind DDS_SUBSCRIPTION_MATCHED_STATUS = 0x4000;

typedef DDS_Long DDS_QosPolicyId_t;

struct DDS_LivelinessLostStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
};

struct DDS_OfferedDeadlineMissedStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
  DDS_InstanceHandle_t last_instance_handle;
};
typedef DDS_OfferedDeadlineMissedStatus DDS_RequestedDeadlineMissedStatus;

struct DDS_OfferedIncompatibleQosStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
  DDS_QosPolicyId_t last_policy_id;
};
typedef DDS_OfferedIncompatibleQosStatus DDS_RequestedIncompatibleQosStatus;

struct DDS_PublicationMatchedStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
  DDS_Long current_count;
  DDS_Long current_count_change;
  DDS_InstanceHandle_t last_subscription_handle;
};

struct DDS_SubscriptionMatchedStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
  DDS_Long current_count;
  DDS_Long current_count_change;
  DDS_InstanceHandle_t last_publication_handle;
};

enum DDS_SampleRejectedStatusKind {
  DDS_NOT_REJECTED = 0,
  DDS_REJECTED_BY_INSTANCES_LIMIT,
  DDS_REJECTED_BY_SAMPLES_LIMIT,
  DDS_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT,
};

struct DDS_SampleRejectedStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
  DDS_SampleRejectedStatusKind last_reason;
  DDS_InstanceHandle_t last_instance_handle;
};

struct DDS_LivelinessChangedStatus {
  DDS_Long alive_count;
  DDS_Long not_alive_count;
  DDS_Long alive_count_change;
  DDS_Long not_alive_count_change;
  DDS_InstanceHandle_t last_publication_handle;
};

struct DDS_SampleLostStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
};

struct DDS_InconsistentTopicStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
};

// ---------------------------------------------------------------------------
// QoS. A default-constructed record holds the DDS standard's defaults.

enum DDS_ReliabilityQosPolicyKind {
  DDS_BEST_EFFORT_RELIABILITY_QOS = 0,
  DDS_RELIABLE_RELIABILITY_QOS = 1,
};
enum DDS_DurabilityQosPolicyKind {
  DDS_VOLATILE_DURABILITY_QOS = 0,
  DDS_TRANSIENT_LOCAL_DURABILITY_QOS = 1,
  DDS_TRANSIENT_DURABILITY_QOS = 2,
  DDS_PERSISTENT_DURABILITY_QOS = 3,
};
enum DDS_HistoryQosPolicyKind {
  DDS_KEEP_LAST_HISTORY_QOS = 0,
  DDS_KEEP_ALL_HISTORY_QOS = 1,
};

struct DDS_ReliabilityQosPolicy {
  DDS_ReliabilityQosPolicyKind kind;
  DDS_Duration_t max_blocking_time;
};
struct DDS_DurabilityQosPolicy {
  DDS_DurabilityQosPolicyKind kind;
};
struct DDS_HistoryQosPolicy {
  DDS_HistoryQosPolicyKind kind;
  DDS_Long depth;
};

inline constexpr DDS_Duration_t DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT = {0, 100000000};

struct DDS_DomainParticipantFactoryQos {};
struct DDS_DomainParticipantQos {};
struct DDS_PublisherQos {};
struct DDS_SubscriberQos {};

// Topic: BEST_EFFORT, VOLATILE, KEEP_LAST 1.
struct DDS_TopicQos {
  DDS_ReliabilityQosPolicy reliability = {DDS_BEST_EFFORT_RELIABILITY_QOS,
                                          DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT};
  DDS_DurabilityQosPolicy durability = {DDS_VOLATILE_DURABILITY_QOS};
  DDS_HistoryQosPolicy history = {DDS_KEEP_LAST_HISTORY_QOS, 1};
};

// Data writer: RELIABLE, VOLATILE, KEEP_LAST 1.
struct DDS_DataWriterQos {
  DDS_ReliabilityQosPolicy reliability = {DDS_RELIABLE_RELIABILITY_QOS,
                                          DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT};
  DDS_DurabilityQosPolicy durability = {DDS_VOLATILE_DURABILITY_QOS};
  DDS_HistoryQosPolicy history = {DDS_KEEP_LAST_HISTORY_QOS, 1};
};

// Data reader: BEST_EFFORT, VOLATILE, KEEP_LAST 1.
struct DDS_DataReaderQos {
  DDS_ReliabilityQosPolicy reliability = {DDS_BEST_EFFORT_RELIABILITY_QOS,
                                          DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT};
  DDS_DurabilityQosPolicy durability = {DDS_VOLATILE_DURABILITY_QOS};
  DDS_HistoryQosPolicy history = {DDS_KEEP_LAST_HISTORY_QOS, 1};
};

// Passed to a create operation, these stand for the creator's current default
// QoS of that kind (they are recognised by address).
extern const DDS_DomainParticipantQos DDS_PARTICIPANT_QOS_DEFAULT;
extern const DDS_TopicQos DDS_TOPIC_QOS_DEFAULT;
extern const DDS_PublisherQos DDS_PUBLISHER_QOS_DEFAULT;
extern const DDS_SubscriberQos DDS_SUBSCRIBER_QOS_DEFAULT;
extern const DDS_DataWriterQos DDS_DATAWRITER_QOS_DEFAULT;
extern const DDS_DataReaderQos DDS_DATAREADER_QOS_DEFAULT;

// ---------------------------------------------------------------------------
// Write parameters: the instance and the source time of one write.

struct DDS_WriteParams {
  DDS_InstanceHandle_t handle;
  DDS_Time_t source_timestamp;  // DDS_TIME_INVALID: the time of the call
};
inline constexpr DDS_WriteParams DDS_WRITEPARAMS_DEFAULT = {DDS_HANDLE_NIL, DDS_TIME_INVALID};

// ---------------------------------------------------------------------------
// Built-in topic data: the identity of a matched endpoint or its participant.

struct DDS_BuiltinTopicKey_t {
  DDS_Long value[4];
};
struct DDS_ParticipantBuiltinTopicData {
  DDS_BuiltinTopicKey_t key;
};
struct DDS_PublicationBuiltinTopicData {
  DDS_BuiltinTopicKey_t key;
  DDS_BuiltinTopicKey_t participant_key;
};
struct DDS_SubscriptionBuiltinTopicData {
  DDS_BuiltinTopicKey_t key;
  DDS_BuiltinTopicKey_t participant_key;
};

typedef DDS_Long DDS_DomainId_t;

#endif  // KIV_PLATFORM_DDS_DDS_ENTITY_TYPES_H
