// Values that the DDS entities take and give: times, instance handles, the
// state and status masks, status records, QoS records with the DDS standard's
// defaults, write parameters and the built-in topic data records.
#ifndef KIV_PLATFORM_DDS_DDS_ENTITY_TYPES_H
#define KIV_PLATFORM_DDS_DDS_ENTITY_TYPES_H

#include <cstddef>
#include <string>
#include <vector>

#include "dds_basic.h"

// Defines the values that pass between an application and the DDS entities, with almost no
// behaviour beyond small accessors and comparisons. QoS records are built from single-policy
// structs whose member initialisers carry the defaults, so a caller creates a record, changes a
// few fields and hands it to a create operation. Status records, handles and built-in topic data
// travel the other way. Sentinels such as the nil handle, the invalid time, the infinite duration
// and the unlimited length share their types with ordinary values, so code must test for them
// before it computes or compares. Several constants are filled by position, which makes the field
// order of their structs part of the contract.
inline constexpr DDS_Long DDS_LENGTH_UNLIMITED = -1;

// ---------------------------------------------------------------------------
// Times and durations.

struct DDS_Time_t {
  DDS_Long sec;
  // Fraction of a second added to sec, below 1,000,000,000 in an ordinary time: 1.5 s is {1,
  // 500000000}.
  DDS_UnsignedLong nanosec;
};

inline constexpr DDS_Time_t DDS_TIME_ZERO = {0, 0};
// Neither field is an ordinary value here: sec is negative and nanosec lies above 999,999,999.
// Compare against it before doing arithmetic on a time.
inline constexpr DDS_Time_t DDS_TIME_INVALID = {-1, 0xffffffffu};
inline constexpr DDS_Duration_t DDS_DURATION_ZERO = {0, 0};
// A marker, not a quantity: its nanosec of 2,147,483,647 exceeds one second. Test for it before
// converting or adding, otherwise the result is a long but finite time of about 2,147,483,649 s.
inline constexpr DDS_Duration_t DDS_DURATION_INFINITE = {0x7fffffff, 0x7fffffffu};

// ---------------------------------------------------------------------------
// Instance handles: the 16-byte key hash of an instance (or the identity of an
// entity), and whether it holds one.

struct DDS_InstanceHandle_t {
  DDS_Octet value[16];
  DDS_UnsignedLong length;
  // Alone decides whether the handle is nil; value and length say nothing about that.
  DDS_Boolean isValid;
};

// Length is 16 even though no instance is held, so a length other than 0 must not be read as a
// sign of a usable handle.
inline constexpr DDS_InstanceHandle_t DDS_HANDLE_NIL = {{0}, 16, DDS_BOOLEAN_FALSE};

DDS_Boolean DDS_InstanceHandle_equals(const DDS_InstanceHandle_t* a, const DDS_InstanceHandle_t* b);
// Looks at isValid only, so a handle with leftover bytes in value still counts as nil once the
// flag is cleared. The pointer is dereferenced at once and must not be null.
inline DDS_Boolean DDS_InstanceHandle_is_nil(const DDS_InstanceHandle_t* handle) {
  return handle->isValid ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
}

// A plain list of handles (matched endpoints).
class DDS_InstanceHandleSeq {
 public:
  DDS_InstanceHandleSeq() = default;
  ~DDS_InstanceHandleSeq();
  // Copying is deleted because a member-wise copy would leave two sequences pointing at the same
  // buffer_.
  DDS_InstanceHandleSeq(const DDS_InstanceHandleSeq&) = delete;
  DDS_InstanceHandleSeq& operator=(const DDS_InstanceHandleSeq&) = delete;

  DDS_Long length() const { return length_; }
  // Keeps the first `length` handles, growing the buffer as needed; FALSE
  // when memory is refused.
  bool ensure_length(DDS_Long length);
  // The index is not checked: it must lie in 0 to length() - 1. Do not keep the reference across
  // ensure_length, since growing can move the handles to another buffer.
  DDS_InstanceHandle_t& operator[](DDS_Long index) { return buffer_[index]; }
  const DDS_InstanceHandle_t& operator[](DDS_Long index) const { return buffer_[index]; }

 private:
  DDS_InstanceHandle_t* buffer_ = nullptr;
  // Number of handles buffer_ has room for, as opposed to length_, the number in use; length_ must
  // not exceed it.
  DDS_Long maximum_ = 0;
  DDS_Long length_ = 0;
};

// ---------------------------------------------------------------------------
// Read and take selections.

typedef DDS_UnsignedLong DDS_SampleStateMask;
inline constexpr DDS_SampleStateMask DDS_READ_SAMPLE_STATE = 0x1;
inline constexpr DDS_SampleStateMask DDS_NOT_READ_SAMPLE_STATE = 0x2;
// Wider than the two defined bits, so it selects both: 0xffff & 0x1 and 0xffff & 0x2 are each
// non-zero. Test masks with a bitwise AND, not for equality.
inline constexpr DDS_SampleStateMask DDS_ANY_SAMPLE_STATE = 0xffff;

typedef DDS_UnsignedLong DDS_ViewStateMask;
inline constexpr DDS_ViewStateMask DDS_NEW_VIEW_STATE = 0x1;
// View state belongs to the instance rather than to a single sample: in the DDS standard it tells
// whether the reader has already accessed the instance since it last came alive.
inline constexpr DDS_ViewStateMask DDS_NOT_NEW_VIEW_STATE = 0x2;
inline constexpr DDS_ViewStateMask DDS_ANY_VIEW_STATE = 0xffff;

typedef DDS_UnsignedLong DDS_InstanceStateMask;
inline constexpr DDS_InstanceStateMask DDS_ALIVE_INSTANCE_STATE = 0x1;
inline constexpr DDS_InstanceStateMask DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE = 0x2;
inline constexpr DDS_InstanceStateMask DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE = 0x4;
// Union of the two not-alive bits, 0x2 | 0x4 = 0x6, so it matches an instance whether it was
// disposed or lost its writers.
inline constexpr DDS_InstanceStateMask DDS_NOT_ALIVE_INSTANCE_STATE = 0x6;
inline constexpr DDS_InstanceStateMask DDS_ANY_INSTANCE_STATE = 0xffff;

// ---------------------------------------------------------------------------
// Status kinds and records.

typedef DDS_UnsignedLong DDS_StatusMask;
typedef DDS_UnsignedLong DDS_StatusKind;
inline constexpr DDS_StatusMask DDS_STATUS_MASK_NONE = 0;
// Sets bits that have no kind constant here as well, so a mask being non-zero does not mean that
// it names a defined status.
inline constexpr DDS_StatusMask DDS_STATUS_MASK_ALL = 0xffffffffu;
inline constexpr DDS_StatusKind DDS_INCONSISTENT_TOPIC_STATUS = 0x0001;
inline constexpr DDS_StatusKind DDS_OFFERED_DEADLINE_MISSED_STATUS = 0x0002;
inline constexpr DDS_StatusKind DDS_REQUESTED_DEADLINE_MISSED_STATUS = 0x0004;
// The values jump from 0x0004 to 0x0020. Each kind needs its own single bit because kinds are
// combined into a DDS_StatusMask, for example 0x0400 | 0x4000 = 0x4400 for data available and
// subscription matched.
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
  // In the DDS standard total_count is cumulative, while the change field counts from the last
  // time the status was read. With a total of 5 at the last read and 7 now, the change is 2.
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
  // Holds one of the DDS_*_QOS_POLICY_ID values below; 0 is the invalid id and names no policy.
  DDS_QosPolicyId_t last_policy_id;
};
typedef DDS_OfferedIncompatibleQosStatus DDS_RequestedIncompatibleQosStatus;

struct DDS_PublicationMatchedStatus {
  DDS_Long total_count;
  DDS_Long total_count_change;
  DDS_Long current_count;
  // Unlike the cumulative total, the current count falls when a matched endpoint goes away, so
  // this change can be negative: from 3 matches to 1 gives -2.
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
  // Zero means no rejection, so a zero-initialised status starts with a valid reason. The other
  // kinds correspond to the three fields of DDS_ResourceLimitsQosPolicy.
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
  // Alive and not-alive writers are counted separately: in the DDS standard, a writer that misses
  // its lease moves from one count to the other, giving changes of -1 here and +1 in
  // not_alive_count_change.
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

// A sequence of octets (user, topic and group data).
class DDS_OctetSeq {
 public:
  DDS_Long length() const { return static_cast<DDS_Long>(value_.size()); }
  // Keeps the first `length` octets, filling new ones with 0; FALSE for a
  // negative length or when memory is refused.
  bool ensure_length(DDS_Long length);
  // Replaces the contents with `length` octets from `data`.
  bool from_array(const DDS_Octet* data, DDS_Long length);
  // Unchecked access: the index must be within 0 to length() - 1. A negative index turns into a
  // huge std::size_t in the cast instead of being refused.
  DDS_Octet& operator[](DDS_Long index) { return value_[static_cast<std::size_t>(index)]; }
  const DDS_Octet& operator[](DDS_Long index) const {
    return value_[static_cast<std::size_t>(index)];
  }
  bool operator==(const DDS_OctetSeq& other) const { return value_ == other.value_; }
  bool operator!=(const DDS_OctetSeq& other) const { return value_ != other.value_; }

 private:
  // Holding a vector gives the sequence value semantics: copying a QoS record copies its octets
  // too, and the comparisons above look at both length and contents.
  std::vector<DDS_Octet> value_;
};

// A sequence of strings (partition names).
class DDS_StringSeq {
 public:
  DDS_Long length() const { return static_cast<DDS_Long>(value_.size()); }
  // Keeps the first `length` strings, adding empty ones.
  bool ensure_length(DDS_Long length);
  // The pointer refers to the stored string, so it stays usable only until that string is changed
  // or the sequence is resized or destroyed. The index is not checked here, unlike in set.
  const char* get(DDS_Long index) const { return value_[static_cast<std::size_t>(index)].c_str(); }
  // FALSE for a null string or an index out of range.
  bool set(DDS_Long index, const char* text);
  bool operator==(const DDS_StringSeq& other) const { return value_ == other.value_; }
  bool operator!=(const DDS_StringSeq& other) const { return value_ != other.value_; }

 private:
  std::vector<std::string> value_;
};

enum DDS_ReliabilityQosPolicyKind {
  // The numbers rise with the strength of the guarantee, the order in which the DDS standard
  // matches endpoints: the offered kind must be at least the requested one. A reader asking for
  // RELIABLE (1) does not match a writer offering BEST_EFFORT (0).
  DDS_BEST_EFFORT_RELIABILITY_QOS = 0,
  DDS_RELIABLE_RELIABILITY_QOS = 1,
};
enum DDS_DurabilityQosPolicyKind {
  // Ordered from weakest to strongest for the same offered-against-requested rule: a
  // TRANSIENT_LOCAL (1) writer satisfies a VOLATILE (0) reader, but not a TRANSIENT (2) one.
  DDS_VOLATILE_DURABILITY_QOS = 0,
  DDS_TRANSIENT_LOCAL_DURABILITY_QOS = 1,
  DDS_TRANSIENT_DURABILITY_QOS = 2,
  DDS_PERSISTENT_DURABILITY_QOS = 3,
};
enum DDS_HistoryQosPolicyKind {
  DDS_KEEP_LAST_HISTORY_QOS = 0,
  DDS_KEEP_ALL_HISTORY_QOS = 1,
};
enum DDS_LivelinessQosPolicyKind {
  DDS_AUTOMATIC_LIVELINESS_QOS = 0,
  DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS = 1,
  DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS = 2,
};
enum DDS_OwnershipQosPolicyKind {
  // Not a scale like reliability: the DDS standard requires the writer's and the reader's
  // ownership kinds to be equal.
  DDS_SHARED_OWNERSHIP_QOS = 0,
  DDS_EXCLUSIVE_OWNERSHIP_QOS = 1,
};
enum DDS_DestinationOrderQosPolicyKind {
  DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS = 0,
  DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS = 1,
};
enum DDS_PresentationQosPolicyAccessScopeKind {
  DDS_INSTANCE_PRESENTATION_QOS = 0,
  DDS_TOPIC_PRESENTATION_QOS = 1,
  DDS_GROUP_PRESENTATION_QOS = 2,
};

// Policy ids, as the incompatible-QoS statuses name them.
inline constexpr DDS_QosPolicyId_t DDS_INVALID_QOS_POLICY_ID = 0;
// These numbers are the DDS standard's policy ids, so they must not be renumbered to follow the
// order of the structs below.
inline constexpr DDS_QosPolicyId_t DDS_USERDATA_QOS_POLICY_ID = 1;
inline constexpr DDS_QosPolicyId_t DDS_DURABILITY_QOS_POLICY_ID = 2;
inline constexpr DDS_QosPolicyId_t DDS_PRESENTATION_QOS_POLICY_ID = 3;
inline constexpr DDS_QosPolicyId_t DDS_DEADLINE_QOS_POLICY_ID = 4;
inline constexpr DDS_QosPolicyId_t DDS_LATENCYBUDGET_QOS_POLICY_ID = 5;
inline constexpr DDS_QosPolicyId_t DDS_OWNERSHIP_QOS_POLICY_ID = 6;
inline constexpr DDS_QosPolicyId_t DDS_OWNERSHIPSTRENGTH_QOS_POLICY_ID = 7;
inline constexpr DDS_QosPolicyId_t DDS_LIVELINESS_QOS_POLICY_ID = 8;
inline constexpr DDS_QosPolicyId_t DDS_TIMEBASEDFILTER_QOS_POLICY_ID = 9;
inline constexpr DDS_QosPolicyId_t DDS_PARTITION_QOS_POLICY_ID = 10;
inline constexpr DDS_QosPolicyId_t DDS_RELIABILITY_QOS_POLICY_ID = 11;
inline constexpr DDS_QosPolicyId_t DDS_DESTINATIONORDER_QOS_POLICY_ID = 12;
inline constexpr DDS_QosPolicyId_t DDS_HISTORY_QOS_POLICY_ID = 13;
inline constexpr DDS_QosPolicyId_t DDS_RESOURCELIMITS_QOS_POLICY_ID = 14;

struct DDS_ReliabilityQosPolicy {
  // Has no initialiser because the default depends on the entity: the topic and reader records
  // choose BEST_EFFORT, the writer record RELIABLE. A record that embeds this policy must supply
  // both fields itself.
  DDS_ReliabilityQosPolicyKind kind;
  DDS_Duration_t max_blocking_time;
};
struct DDS_DurabilityQosPolicy {
  DDS_DurabilityQosPolicyKind kind;
};
struct DDS_HistoryQosPolicy {
  DDS_HistoryQosPolicyKind kind;
  // Samples kept per instance. It matters for KEEP_LAST only; KEEP_ALL is bounded by the resource
  // limits instead.
  DDS_Long depth;
};
struct DDS_DeadlineQosPolicy {
  // Infinite means that no deadline is set, so no update can come too late.
  DDS_Duration_t period = DDS_DURATION_INFINITE;
};
struct DDS_LatencyBudgetQosPolicy {
  DDS_Duration_t duration = DDS_DURATION_ZERO;
};
struct DDS_LivelinessQosPolicy {
  DDS_LivelinessQosPolicyKind kind = DDS_AUTOMATIC_LIVELINESS_QOS;
  // With an infinite lease, liveliness does not lapse through a missing assertion. A finite lease
  // has to be renewed within its duration, in the way that kind selects.
  DDS_Duration_t lease_duration = DDS_DURATION_INFINITE;
};
struct DDS_LifespanQosPolicy {
  DDS_Duration_t duration = DDS_DURATION_INFINITE;
};
struct DDS_OwnershipQosPolicy {
  DDS_OwnershipQosPolicyKind kind = DDS_SHARED_OWNERSHIP_QOS;
};
struct DDS_OwnershipStrengthQosPolicy {
  DDS_Long value = 0;
};
struct DDS_DestinationOrderQosPolicy {
  DDS_DestinationOrderQosPolicyKind kind = DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
};
// DDS_LENGTH_UNLIMITED in each field: no limit.
struct DDS_ResourceLimitsQosPolicy {
  // The unlimited value is -1, so check for it before comparing sizes: a history depth of 1 fits
  // an unlimited max_samples_per_instance, although 1 <= -1 is false.
  DDS_Long max_samples = DDS_LENGTH_UNLIMITED;
  DDS_Long max_instances = DDS_LENGTH_UNLIMITED;
  DDS_Long max_samples_per_instance = DDS_LENGTH_UNLIMITED;
};
struct DDS_TimeBasedFilterQosPolicy {
  // Zero turns the filter off. The DDS standard requires the separation not to exceed the deadline
  // period, which the infinite default deadline always satisfies.
  DDS_Duration_t minimum_separation = DDS_DURATION_ZERO;
};
struct DDS_TransportPriorityQosPolicy {
  DDS_Long value = 0;
};
struct DDS_UserDataQosPolicy {
  DDS_OctetSeq value;
};
struct DDS_TopicDataQosPolicy {
  DDS_OctetSeq value;
};
struct DDS_GroupDataQosPolicy {
  DDS_OctetSeq value;
};
struct DDS_PartitionQosPolicy {
  DDS_StringSeq name;
};
struct DDS_EntityFactoryQosPolicy {
  // TRUE means that entities come out of their factory enabled. With FALSE the application must
  // enable each one itself, which leaves time to finish its setup first.
  DDS_Boolean autoenable_created_entities = DDS_BOOLEAN_TRUE;
};
struct DDS_PresentationQosPolicy {
  DDS_PresentationQosPolicyAccessScopeKind access_scope = DDS_INSTANCE_PRESENTATION_QOS;
  DDS_Boolean coherent_access = DDS_BOOLEAN_FALSE;
  DDS_Boolean ordered_access = DDS_BOOLEAN_FALSE;
};
struct DDS_WriterDataLifecycleQosPolicy {
  // In the DDS standard, TRUE makes unregistering an instance dispose it as well. Set it to FALSE
  // when a writer should give up an instance that remains valid for others.
  DDS_Boolean autodispose_unregistered_instances = DDS_BOOLEAN_TRUE;
};
struct DDS_ReaderDataLifecycleQosPolicy {
  // Infinite delays mean that samples of instances without writers, or of disposed ones, are not
  // purged by time and stay until they are taken or displaced.
  DDS_Duration_t autopurge_nowriter_samples_delay = DDS_DURATION_INFINITE;
  DDS_Duration_t autopurge_disposed_samples_delay = DDS_DURATION_INFINITE;
};
struct DDS_DurabilityServiceQosPolicy {
  // The DDS standard applies this policy to the service that stores TRANSIENT and PERSISTENT data;
  // its history and limits are separate from those of the writer itself.
  DDS_Duration_t service_cleanup_delay = DDS_DURATION_ZERO;
  DDS_HistoryQosPolicyKind history_kind = DDS_KEEP_LAST_HISTORY_QOS;
  DDS_Long history_depth = 1;
  DDS_Long max_samples = DDS_LENGTH_UNLIMITED;
  DDS_Long max_instances = DDS_LENGTH_UNLIMITED;
  DDS_Long max_samples_per_instance = DDS_LENGTH_UNLIMITED;
};

// 0 s plus 100,000,000 ns is 100 ms. In the DDS standard it bounds how long a reliable write may
// wait for room before it times out.
inline constexpr DDS_Duration_t DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT = {0, 100000000};

struct DDS_DomainParticipantFactoryQos {};

struct DDS_DomainParticipantQos {
  DDS_UserDataQosPolicy user_data;
  DDS_EntityFactoryQosPolicy entity_factory;
};

struct DDS_PublisherQos {
  DDS_PresentationQosPolicy presentation;
  DDS_PartitionQosPolicy partition;
  DDS_GroupDataQosPolicy group_data;
  DDS_EntityFactoryQosPolicy entity_factory;
};

struct DDS_SubscriberQos {
  DDS_PresentationQosPolicy presentation;
  DDS_PartitionQosPolicy partition;
  DDS_GroupDataQosPolicy group_data;
  DDS_EntityFactoryQosPolicy entity_factory;
};

// Topic: BEST_EFFORT, VOLATILE, KEEP_LAST 1.
struct DDS_TopicQos {
  DDS_TopicDataQosPolicy topic_data;
  DDS_DurabilityQosPolicy durability = {DDS_VOLATILE_DURABILITY_QOS};
  DDS_DurabilityServiceQosPolicy durability_service;
  DDS_DeadlineQosPolicy deadline;
  DDS_LatencyBudgetQosPolicy latency_budget;
  DDS_LivelinessQosPolicy liveliness;
  DDS_ReliabilityQosPolicy reliability = {DDS_BEST_EFFORT_RELIABILITY_QOS,
                                          DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT};
  DDS_DestinationOrderQosPolicy destination_order;
  DDS_HistoryQosPolicy history = {DDS_KEEP_LAST_HISTORY_QOS, 1};
  DDS_ResourceLimitsQosPolicy resource_limits;
  DDS_TransportPriorityQosPolicy transport_priority;
  DDS_LifespanQosPolicy lifespan;
  DDS_OwnershipQosPolicy ownership;
};

// Data writer: RELIABLE, VOLATILE, KEEP_LAST 1.
struct DDS_DataWriterQos {
  DDS_DurabilityQosPolicy durability = {DDS_VOLATILE_DURABILITY_QOS};
  DDS_DurabilityServiceQosPolicy durability_service;
  DDS_DeadlineQosPolicy deadline;
  DDS_LatencyBudgetQosPolicy latency_budget;
  DDS_LivelinessQosPolicy liveliness;
  // Stronger than the reader's default. An untouched writer and reader therefore still match,
  // since RELIABLE covers BEST_EFFORT, but reliable delivery has to be requested on the reader.
  DDS_ReliabilityQosPolicy reliability = {DDS_RELIABLE_RELIABILITY_QOS,
                                          DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT};
  DDS_DestinationOrderQosPolicy destination_order;
  DDS_HistoryQosPolicy history = {DDS_KEEP_LAST_HISTORY_QOS, 1};
  DDS_ResourceLimitsQosPolicy resource_limits;
  DDS_TransportPriorityQosPolicy transport_priority;
  DDS_LifespanQosPolicy lifespan;
  DDS_UserDataQosPolicy user_data;
  DDS_OwnershipQosPolicy ownership;
  // Takes effect only under EXCLUSIVE ownership, where the strongest live writer of an instance is
  // the one whose samples are delivered.
  DDS_OwnershipStrengthQosPolicy ownership_strength;
  DDS_WriterDataLifecycleQosPolicy writer_data_lifecycle;
};

// Data reader: BEST_EFFORT, VOLATILE, KEEP_LAST 1.
struct DDS_DataReaderQos {
  DDS_DurabilityQosPolicy durability = {DDS_VOLATILE_DURABILITY_QOS};
  DDS_DeadlineQosPolicy deadline;
  DDS_LatencyBudgetQosPolicy latency_budget;
  DDS_LivelinessQosPolicy liveliness;
  DDS_ReliabilityQosPolicy reliability = {DDS_BEST_EFFORT_RELIABILITY_QOS,
                                          DDS_RELIABILITY_MAX_BLOCKING_TIME_DEFAULT};
  DDS_DestinationOrderQosPolicy destination_order;
  DDS_HistoryQosPolicy history = {DDS_KEEP_LAST_HISTORY_QOS, 1};
  DDS_ResourceLimitsQosPolicy resource_limits;
  DDS_UserDataQosPolicy user_data;
  DDS_OwnershipQosPolicy ownership;
  DDS_TimeBasedFilterQosPolicy time_based_filter;
  DDS_ReaderDataLifecycleQosPolicy reader_data_lifecycle;
};

// Passed to a create operation, these stand for the creator's current default
// QoS of that kind (they are recognised by address).
extern const DDS_DomainParticipantQos DDS_PARTICIPANT_QOS_DEFAULT;
// Pass these objects themselves, by reference or pointer. A copy has a different address and is
// taken as an explicit QoS with the values it holds, not as a request for the creator's current
// default.
extern const DDS_TopicQos DDS_TOPIC_QOS_DEFAULT;
extern const DDS_PublisherQos DDS_PUBLISHER_QOS_DEFAULT;
extern const DDS_SubscriberQos DDS_SUBSCRIBER_QOS_DEFAULT;
extern const DDS_DataWriterQos DDS_DATAWRITER_QOS_DEFAULT;
extern const DDS_DataReaderQos DDS_DATAREADER_QOS_DEFAULT;

// ---------------------------------------------------------------------------
// Write parameters: the instance and the source time of one write.

struct DDS_WriteParams {
  // A nil handle leaves the instance to be determined from the key fields of the sample being
  // written, as in the DDS standard.
  DDS_InstanceHandle_t handle;
  DDS_Time_t source_timestamp;  // DDS_TIME_INVALID: the time of the call
};
// Filled by position: nil handle first, then the invalid time, so a write with these parameters
// names no instance and is stamped with the time of the call.
inline constexpr DDS_WriteParams DDS_WRITEPARAMS_DEFAULT = {DDS_HANDLE_NIL, DDS_TIME_INVALID};

// ---------------------------------------------------------------------------
// Built-in topic data: the identity of a matched endpoint or its participant.

struct DDS_BuiltinTopicKey_t {
  // Four 32-bit numbers, 16 bytes in total, the same width as the value of an instance handle.
  DDS_Long value[4];
};
struct DDS_ParticipantBuiltinTopicData {
  DDS_BuiltinTopicKey_t key;
  DDS_UserDataQosPolicy user_data;
};
struct DDS_PublicationBuiltinTopicData {
  DDS_BuiltinTopicKey_t key;
  // Equals the key of the participant that owns the endpoint, which links this record to its
  // DDS_ParticipantBuiltinTopicData.
  DDS_BuiltinTopicKey_t participant_key;
  std::string topic_name;
  std::string type_name;
  // Durability and reliability have no member defaults, so create the record with {} to have them
  // start at zero rather than indeterminate.
  DDS_DurabilityQosPolicy durability;
  DDS_DurabilityServiceQosPolicy durability_service;
  DDS_DeadlineQosPolicy deadline;
  DDS_LatencyBudgetQosPolicy latency_budget;
  DDS_LivelinessQosPolicy liveliness;
  DDS_ReliabilityQosPolicy reliability;
  DDS_LifespanQosPolicy lifespan;
  DDS_UserDataQosPolicy user_data;
  DDS_OwnershipQosPolicy ownership;
  DDS_OwnershipStrengthQosPolicy ownership_strength;
  DDS_DestinationOrderQosPolicy destination_order;
  DDS_PresentationQosPolicy presentation;
  DDS_PartitionQosPolicy partition;
  DDS_TopicDataQosPolicy topic_data;
  DDS_GroupDataQosPolicy group_data;
};
struct DDS_SubscriptionBuiltinTopicData {
  DDS_BuiltinTopicKey_t key;
  DDS_BuiltinTopicKey_t participant_key;
  std::string topic_name;
  std::string type_name;
  DDS_DurabilityQosPolicy durability;
  DDS_DeadlineQosPolicy deadline;
  DDS_LatencyBudgetQosPolicy latency_budget;
  DDS_LivelinessQosPolicy liveliness;
  DDS_ReliabilityQosPolicy reliability;
  DDS_OwnershipQosPolicy ownership;
  DDS_DestinationOrderQosPolicy destination_order;
  DDS_UserDataQosPolicy user_data;
  // Present only on the subscription side, because filtering by time is a reader's setting.
  // Lifespan, ownership strength and the durability service appear only in the publication record.
  DDS_TimeBasedFilterQosPolicy time_based_filter;
  DDS_PresentationQosPolicy presentation;
  DDS_PartitionQosPolicy partition;
  DDS_TopicDataQosPolicy topic_data;
  DDS_GroupDataQosPolicy group_data;
};

typedef DDS_Long DDS_DomainId_t;

#endif  // KIV_PLATFORM_DDS_DDS_ENTITY_TYPES_H
