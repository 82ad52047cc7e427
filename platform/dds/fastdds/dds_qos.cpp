// Our QoS records to Fast DDS's and back.
#include "dds_qos.h"

#include <cstdint>
#include <limits>
#include <string>

#include "dds_entities_impl.h"
#include "fastdds_standard_qos.h"

namespace kiv::dds {

namespace {

using eprosima::fastrtps::c_TimeInfinite;
using eprosima::fastrtps::Duration_t;

// A failed check: its reason logged, its code returned.
DDS_ReturnCode_t refuse(const char* context, DDS_ReturnCode_t code, const char* reason) {
  // Logging and returning in one call lets a check be written as a single return statement, so a
  // rejected QoS yields both the message and the code the application sees.
  log_error(context, reason);
  return code;
}

// Both fields must match the constant. A duration that shares only its seconds with infinity
// counts as finite and has to pass the range test in valid().
bool infinite(const DDS_Duration_t& d) {
  return d.sec == DDS_DURATION_INFINITE.sec && d.nanosec == DDS_DURATION_INFINITE.nanosec;
}

// Infinity is tested first because the standard's infinite value has a nanosec part above a
// billion, which the range test would reject. Zero is valid: {0, 999999999} passes, while {0,
// 1000000000} and {-1, 0} do not.
bool valid(const DDS_Duration_t& d) {
  return infinite(d) || (d.sec >= 0 && d.nanosec < 1000000000u);
}

// A plain field comparison is enough: two infinite durations hold the same constant, and a valid
// finite duration has just one representation because its nanosec stays below one second.
bool same(const DDS_Duration_t& a, const DDS_Duration_t& b) {
  return a.sec == b.sec && a.nanosec == b.nanosec;
}

// a < b, infinity above every finite duration.
bool shorter(const DDS_Duration_t& a, const DDS_Duration_t& b) {
  // An infinite a is shorter than nothing, not even another infinity, so this test has to come
  // before the one on b.
  if (infinite(a)) {
    return false;
  }
  if (infinite(b)) {
    return true;
  }
  // Seconds decide and nanoseconds break a tie, so {1, 900} is shorter than {2, 0}. This holds
  // only while nanosec is below a billion, so callers run valid() on both durations first.
  return a.sec < b.sec || (a.sec == b.sec && a.nanosec < b.nanosec);
}

// Infinity is mapped constant to constant, not field by field, because the two libraries need not
// encode it with the same nanosec. The result is then recognised by infinite(). Finite values are
// copied unchanged.
DDS_Duration_t from_fastdds(const Duration_t& d) {
  if (d == c_TimeInfinite) {
    return DDS_DURATION_INFINITE;
  }
  return DDS_Duration_t{d.seconds, d.nanosec};
}

// A limit is positive or unlimited.
bool valid_limit(DDS_Long value) { return value > 0 || value == DDS_LENGTH_UNLIMITED; }

// Fast DDS 2.9.1 reads 0 as no limit (its own -1 makes keyed writes time out).
int32_t limit_to_fastdds(DDS_Long value) { return value == DDS_LENGTH_UNLIMITED ? 0 : value; }
// Takes 0 and negative values alike as unlimited. That undoes limit_to_fastdds, where unlimited
// became 0, and also accepts the -1 that durability service limits carry. A positive limit such as
// 100 comes back as 100.
DDS_Long limit_from_fastdds(int32_t value) { return value <= 0 ? DDS_LENGTH_UNLIMITED : value; }

// History against resource limits: the standard's consistency rules.
DDS_ReturnCode_t check_history(const char* context, DDS_HistoryQosPolicyKind kind, DDS_Long depth,
                               DDS_Long max_samples, DDS_Long max_instances,
                               DDS_Long max_samples_per_instance) {
  // The kind is settled first because the depth rules below depend on it, and history_to_fastdds
  // would quietly turn an unknown kind into keep-last.
  if (kind != DDS_KEEP_LAST_HISTORY_QOS && kind != DDS_KEEP_ALL_HISTORY_QOS) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "history kind out of range");
  }
  // Depth has a meaning only under keep-last. Under keep-all it is not checked at all, so it may
  // hold zero or a negative number after this function succeeds.
  if (kind == DDS_KEEP_LAST_HISTORY_QOS && depth < 1) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "history depth below 1");
  }
  // Zero and negatives other than the unlimited constant are refused here. Zero in particular must
  // not get through, since Fast DDS would read it as no limit.
  if (!valid_limit(max_samples) || !valid_limit(max_instances) ||
      !valid_limit(max_samples_per_instance)) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER,
                  "resource limit neither positive nor unlimited");
  }
  // Unlimited is a negative number, so it must be excluded before comparing: otherwise an
  // unlimited max_samples would look smaller than a per-instance limit of 10. With both finite, 50
  // samples in total against 100 per instance is refused, and equal values pass.
  if (max_samples != DDS_LENGTH_UNLIMITED && max_samples_per_instance != DDS_LENGTH_UNLIMITED &&
      max_samples < max_samples_per_instance) {
    return refuse(context, DDS_RETCODE_INCONSISTENT_POLICY,
                  "max_samples below max_samples_per_instance");
  }
  // Keep-last has to be able to store its full depth for one instance: depth 10 with 5 samples per
  // instance is refused, depth 5 with 5 passes. Without the unlimited test, every depth would
  // exceed the negative constant and be refused.
  if (kind == DDS_KEEP_LAST_HISTORY_QOS && max_samples_per_instance != DDS_LENGTH_UNLIMITED &&
      depth > max_samples_per_instance) {
    return refuse(context, DDS_RETCODE_INCONSISTENT_POLICY,
                  "history depth above max_samples_per_instance");
  }
  return DDS_RETCODE_OK;
}

// Two-way choice with keep-last as the fallback, so it relies on check_history having refused
// other kinds beforehand.
fdds::HistoryQosPolicyKind history_to_fastdds(DDS_HistoryQosPolicyKind kind) {
  return kind == DDS_KEEP_ALL_HISTORY_QOS ? fdds::KEEP_ALL_HISTORY_QOS
                                          : fdds::KEEP_LAST_HISTORY_QOS;
}
DDS_HistoryQosPolicyKind history_from_fastdds(fdds::HistoryQosPolicyKind kind) {
  return kind == fdds::KEEP_ALL_HISTORY_QOS ? DDS_KEEP_ALL_HISTORY_QOS : DDS_KEEP_LAST_HISTORY_QOS;
}

// Builds the whole vector first and hands it over in one call, so the policy's former octets are
// replaced, not appended to. An empty sequence gives an empty vector and thereby clears the data.
void octets_to_fastdds(const DDS_OctetSeq& in, fdds::GenericDataQosPolicy& out) {
  std::vector<eprosima::fastrtps::rtps::octet> value(static_cast<std::size_t>(in.length()));
  for (DDS_Long i = 0; i < in.length(); ++i) {
    value[static_cast<std::size_t>(i)] = in[i];
  }
  out.data_vec(value);
}

void partition_to_fastdds(const DDS_PartitionQosPolicy& in, fdds::PartitionQosPolicy& out) {
  // push_back appends, so names already in the policy would stay in the list if it were not
  // cleared first. An empty sequence leaves the policy without names.
  out.clear();
  for (DDS_Long i = 0; i < in.name.length(); ++i) {
    out.push_back(in.name.get(i));
  }
}

void partition_from_fastdds(const fdds::PartitionQosPolicy& in, DDS_PartitionQosPolicy& out) {
  // names() yields the list as a separate vector. Keeping it in a local keeps the strings, and the
  // c_str() pointers passed below, alive until the loop ends.
  const std::vector<std::string> names = in.names();
  // The length is set before the elements because the loop writes by index. No names gives length
  // 0, and the loop does not run.
  out.name.ensure_length(static_cast<DDS_Long>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.name.set(static_cast<DDS_Long>(i), names[i].c_str());
  }
}

// The policies that topics, writers and readers share, checked.
template <class Ours>
DDS_ReturnCode_t check_endpoint(const char* context, const Ours& qos) {
  // The checks return at the first failure, so one call logs at most one reason. Enumerations are
  // range-checked here because the conversion later casts or defaults them without looking.
  if (qos.reliability.kind != DDS_BEST_EFFORT_RELIABILITY_QOS &&
      qos.reliability.kind != DDS_RELIABLE_RELIABILITY_QOS) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "reliability kind out of range");
  }
  // Infinity passes for each of these four durations. Their values are not compared with one
  // another here.
  if (!valid(qos.reliability.max_blocking_time) || !valid(qos.deadline.period) ||
      !valid(qos.latency_budget.duration) || !valid(qos.liveliness.lease_duration)) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "invalid duration");
  }
  // Separates kinds that the standard defines but this platform cannot provide, which are
  // unsupported, from numbers outside the enumeration, which are bad parameters. An application
  // can tell the two apart by the return code.
  switch (qos.durability.kind) {
    case DDS_VOLATILE_DURABILITY_QOS:
    case DDS_TRANSIENT_LOCAL_DURABILITY_QOS:
      break;
    case DDS_TRANSIENT_DURABILITY_QOS:
      return refuse(context, DDS_RETCODE_UNSUPPORTED,
                    "transient durability: Fast DDS needs a persistence service for it, which "
                    "the participant does not have");
    case DDS_PERSISTENT_DURABILITY_QOS:
      return refuse(context, DDS_RETCODE_UNSUPPORTED,
                    "persistent durability: Fast DDS keeps no persistent store");
    default:
      return refuse(context, DDS_RETCODE_BAD_PARAMETER, "durability kind out of range");
  }
  // The range test relies on the liveliness kinds being consecutive, from automatic through manual
  // by participant to manual by topic.
  if (qos.liveliness.kind < DDS_AUTOMATIC_LIVELINESS_QOS ||
      qos.liveliness.kind > DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "liveliness kind out of range");
  }
  if (qos.ownership.kind != DDS_SHARED_OWNERSHIP_QOS &&
      qos.ownership.kind != DDS_EXCLUSIVE_OWNERSHIP_QOS) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "ownership kind out of range");
  }
  // Source timestamp is a legal kind and must be singled out before the next test, which would
  // otherwise report it as out of range.
  if (qos.destination_order.kind == DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS) {
    return refuse(context, DDS_RETCODE_UNSUPPORTED,
                  "destination order by source timestamp: Fast DDS orders by reception");
  }
  if (qos.destination_order.kind != DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "destination order kind out of range");
  }
  // History comes last because its rules compare several policies with each other. Its result is
  // the result of the whole check.
  return check_history(context, qos.history.kind, qos.history.depth,
                       qos.resource_limits.max_samples, qos.resource_limits.max_instances,
                       qos.resource_limits.max_samples_per_instance);
}

// The durability service has its own history and limits, held to the same rules as the endpoint's
// but not compared with them. Topics and writers call this after check_endpoint; readers have no
// such policy.
DDS_ReturnCode_t check_durability_service(const char* context,
                                          const DDS_DurabilityServiceQosPolicy& service) {
  if (!valid(service.service_cleanup_delay)) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "invalid duration");
  }
  return check_history(context, service.history_kind, service.history_depth, service.max_samples,
                       service.max_instances, service.max_samples_per_instance);
}

// Expects a QoS that passed check_endpoint and an out that the caller has already set to the
// standard QoS for its kind. It overwrites only the policies named here, so Fast DDS settings
// without a counterpart in our records keep their standard values.
template <class Ours, class Fast>
void endpoint_to_fastdds(const Ours& qos, Fast& out) {
  out.reliability().kind = qos.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS
                               ? fdds::RELIABLE_RELIABILITY_QOS
                               : fdds::BEST_EFFORT_RELIABILITY_QOS;
  out.reliability().max_blocking_time = to_fastdds(qos.reliability.max_blocking_time);
  // The cast works because both enumerations number the durability kinds alike. Only volatile and
  // transient-local get this far, as check_endpoint refuses the others.
  out.durability().kind = static_cast<fdds::DurabilityQosPolicyKind>(qos.durability.kind);
  out.deadline().period = to_fastdds(qos.deadline.period);
  out.latency_budget().duration = to_fastdds(qos.latency_budget.duration);
  out.liveliness().kind = static_cast<fdds::LivelinessQosPolicyKind>(qos.liveliness.kind);
  out.liveliness().lease_duration = to_fastdds(qos.liveliness.lease_duration);
  // Fast DDS asserts automatic liveliness at this period, which must stay
  // below the lease.
  if (qos.liveliness.lease_duration.sec != DDS_DURATION_INFINITE.sec ||
      qos.liveliness.lease_duration.nanosec != DDS_DURATION_INFINITE.nanosec) {
    // Both periods are compared in seconds as doubles. An infinite lease never gets here and
    // leaves the announcement period as the standard QoS had it.
    const double lease = out.liveliness().lease_duration.to_ns() * 1e-9;
    // An infinite period is tested by itself, before its nanosecond value is used. With a lease of
    // 10 s, a period of 3 s is kept, while one of 10 s or more, or an infinite one, becomes 7 s.
    if (out.liveliness().announcement_period == c_TimeInfinite ||
        out.liveliness().announcement_period.to_ns() * 1e-9 >= lease) {
      out.liveliness().announcement_period = Duration_t(lease * 0.7);
    }
  }
  // A constant suffices, since check_endpoint lets no other order through.
  out.destination_order().kind = fdds::BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
  out.history().kind = history_to_fastdds(qos.history.kind);
  // Under keep-all the caller's depth was never checked and could be zero or negative, so a
  // harmless 1 is written in its place. A keep-all QoS with depth 5 therefore reads back with
  // depth 1.
  out.history().depth = qos.history.kind == DDS_KEEP_LAST_HISTORY_QOS ? qos.history.depth : 1;
  // These limits govern the endpoint's real storage, so unlimited has to become 0 here, unlike in
  // the durability service below.
  out.resource_limits().max_samples = limit_to_fastdds(qos.resource_limits.max_samples);
  out.resource_limits().max_instances = limit_to_fastdds(qos.resource_limits.max_instances);
  out.resource_limits().max_samples_per_instance =
      limit_to_fastdds(qos.resource_limits.max_samples_per_instance);
  out.ownership().kind = qos.ownership.kind == DDS_EXCLUSIVE_OWNERSHIP_QOS
                             ? fdds::EXCLUSIVE_OWNERSHIP_QOS
                             : fdds::SHARED_OWNERSHIP_QOS;
}

// The reverse of endpoint_to_fastdds for QoS objects that use accessor functions. The announcement
// period has no field in our records and is dropped. No check is made: what Fast DDS holds is
// reported as it is.
template <class Fast, class Ours>
void endpoint_from_fastdds(const Fast& qos, Ours& out) {
  out.reliability.kind = qos.reliability().kind == fdds::RELIABLE_RELIABILITY_QOS
                             ? DDS_RELIABLE_RELIABILITY_QOS
                             : DDS_BEST_EFFORT_RELIABILITY_QOS;
  out.reliability.max_blocking_time = from_fastdds(qos.reliability().max_blocking_time);
  // The cast also carries the kinds that check_endpoint refuses, so the record shows what the Fast
  // DDS object says, even if it could not be set through qos_to_fastdds.
  out.durability.kind = static_cast<DDS_DurabilityQosPolicyKind>(qos.durability().kind);
  out.deadline.period = from_fastdds(qos.deadline().period);
  out.latency_budget.duration = from_fastdds(qos.latency_budget().duration);
  out.liveliness.kind = static_cast<DDS_LivelinessQosPolicyKind>(qos.liveliness().kind);
  out.liveliness.lease_duration = from_fastdds(qos.liveliness().lease_duration);
  out.destination_order.kind =
      qos.destination_order().kind == fdds::BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS
          ? DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS
          : DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
  out.history.kind = history_from_fastdds(qos.history().kind);
  out.history.depth = qos.history().depth;
  // A stored 0 is shown to the application as unlimited, so a QoS that was read can be passed back
  // and still satisfy valid_limit.
  out.resource_limits.max_samples = limit_from_fastdds(qos.resource_limits().max_samples);
  out.resource_limits.max_instances = limit_from_fastdds(qos.resource_limits().max_instances);
  out.resource_limits.max_samples_per_instance =
      limit_from_fastdds(qos.resource_limits().max_samples_per_instance);
  out.ownership.kind = qos.ownership().kind == fdds::EXCLUSIVE_OWNERSHIP_QOS
                           ? DDS_EXCLUSIVE_OWNERSHIP_QOS
                           : DDS_SHARED_OWNERSHIP_QOS;
}

// Expects a policy that passed check_durability_service. The depth is copied even under keep-all,
// in contrast to the endpoint's own history.
void durability_service_to_fastdds(const DDS_DurabilityServiceQosPolicy& in,
                                   fdds::DurabilityServiceQosPolicy& out) {
  out.service_cleanup_delay = to_fastdds(in.service_cleanup_delay);
  out.history_kind = history_to_fastdds(in.history_kind);
  out.history_depth = in.history_depth;
  // Only carried in discovery, where unlimited is -1 on the wire.
  out.max_samples = in.max_samples;
  out.max_instances = in.max_instances;
  out.max_samples_per_instance = in.max_samples_per_instance;
}

void durability_service_from_fastdds(const fdds::DurabilityServiceQosPolicy& in,
                                     DDS_DurabilityServiceQosPolicy& out) {
  out.service_cleanup_delay = from_fastdds(in.service_cleanup_delay);
  out.history_kind = history_from_fastdds(in.history_kind);
  out.history_depth = in.history_depth;
  // The limits went out unconverted, so unlimited arrives here as -1, not 0. limit_from_fastdds
  // accepts both.
  out.max_samples = limit_from_fastdds(in.max_samples);
  out.max_instances = limit_from_fastdds(in.max_instances);
  out.max_samples_per_instance = limit_from_fastdds(in.max_samples_per_instance);
}

// Shared by publishers and subscribers, and called before their out object is touched.
DDS_ReturnCode_t check_group(const char* context, const DDS_PresentationQosPolicy& presentation,
                             const DDS_PartitionQosPolicy& partition) {
  if (presentation.access_scope < DDS_INSTANCE_PRESENTATION_QOS ||
      presentation.access_scope > DDS_GROUP_PRESENTATION_QOS) {
    return refuse(context, DDS_RETCODE_BAD_PARAMETER, "presentation access scope out of range");
  }
  // Either flag is enough to refuse, whatever the access scope. The scope itself is accepted and
  // carried over, as it has no effect on ordering or coherence without a flag.
  if (presentation.coherent_access || presentation.ordered_access) {
    return refuse(context, DDS_RETCODE_UNSUPPORTED,
                  "coherent and ordered access: Fast DDS has no coherent sets");
  }
  static_cast<void>(partition);
  return DDS_RETCODE_OK;
}

// Needs a QoS that passed check_group, because the access scope is cast without a test and relies
// on the same numbering on both sides.
template <class Ours, class Fast>
void group_to_fastdds(const Ours& qos, Fast& out) {
  out.presentation().access_scope =
      static_cast<fdds::PresentationQosPolicyAccessScopeKind>(qos.presentation.access_scope);
  // Both flags are known to be false once check_group has succeeded, so nothing of the caller's is
  // lost.
  out.presentation().coherent_access = false;
  out.presentation().ordered_access = false;
  partition_to_fastdds(qos.partition, out.partition());
  octets_to_fastdds(qos.group_data.value, out.group_data());
  // Comparing with false makes any nonzero DDS boolean count as true, not just the value of
  // DDS_BOOLEAN_TRUE.
  out.entity_factory().autoenable_created_entities =
      qos.entity_factory.autoenable_created_entities != DDS_BOOLEAN_FALSE;
}

// The reverse of group_to_fastdds. Unlike it, this copies the coherent and ordered flags as found,
// and turns each bool into exactly one of the two DDS constants.
template <class Fast, class Ours>
void group_from_fastdds(const Fast& qos, Ours& out) {
  out.presentation.access_scope =
      static_cast<DDS_PresentationQosPolicyAccessScopeKind>(qos.presentation().access_scope);
  out.presentation.coherent_access =
      qos.presentation().coherent_access ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  out.presentation.ordered_access =
      qos.presentation().ordered_access ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  partition_from_fastdds(qos.partition(), out.partition);
  octets_from_fastdds(qos.group_data(), out.group_data.value);
  out.entity_factory.autoenable_created_entities =
      qos.entity_factory().autoenable_created_entities ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Compares the values as given, without normalising: a differing history depth makes the policies
// differ even when both are keep-all.
bool same(const DDS_DurabilityServiceQosPolicy& a, const DDS_DurabilityServiceQosPolicy& b) {
  return same(a.service_cleanup_delay, b.service_cleanup_delay) &&
         a.history_kind == b.history_kind && a.history_depth == b.history_depth &&
         a.max_samples == b.max_samples && a.max_instances == b.max_instances &&
         a.max_samples_per_instance == b.max_samples_per_instance;
}

// The policies that no enabled topic, writer or reader may change.
template <class Ours>
DDS_ReturnCode_t check_endpoint_changeable(const char* context, const Ours& a, const Ours& b) {
  // Stays null while no difference is found. The chain stops at the first differing policy, so a
  // request that changes both durability and history is reported as durability only. Deadline and
  // latency budget are not compared, which is what lets them change on an enabled entity.
  const char* policy = nullptr;
  if (a.durability.kind != b.durability.kind) {
    policy = "durability";
  } else if (a.liveliness.kind != b.liveliness.kind ||
             !same(a.liveliness.lease_duration, b.liveliness.lease_duration)) {
    policy = "liveliness";
  } else if (a.reliability.kind != b.reliability.kind ||
             !same(a.reliability.max_blocking_time, b.reliability.max_blocking_time)) {
    policy = "reliability";
  } else if (a.destination_order.kind != b.destination_order.kind) {
    policy = "destination order";
  } else if (a.history.kind != b.history.kind || a.history.depth != b.history.depth) {
    policy = "history";
  } else if (a.resource_limits.max_samples != b.resource_limits.max_samples ||
             a.resource_limits.max_instances != b.resource_limits.max_instances ||
             a.resource_limits.max_samples_per_instance !=
                 b.resource_limits.max_samples_per_instance) {
    policy = "resource limits";
  } else if (a.ownership.kind != b.ownership.kind) {
    policy = "ownership";
  }
  if (policy == nullptr) {
    return DDS_RETCODE_OK;
  }
  // The text is held in a named string so that the pointer from c_str() stays valid for the whole
  // call to refuse.
  const std::string reason = std::string(policy) + " cannot change on an enabled entity";
  return refuse(context, DDS_RETCODE_IMMUTABLE_POLICY, reason.c_str());
}

// Presentation is the only group policy that is fixed once enabled. Partition, group data and
// entity factory settings are not looked at, so a change in them passes.
DDS_ReturnCode_t check_presentation_changeable(const char* context,
                                               const DDS_PresentationQosPolicy& a,
                                               const DDS_PresentationQosPolicy& b) {
  if (a.access_scope != b.access_scope || a.coherent_access != b.coherent_access ||
      a.ordered_access != b.ordered_access) {
    return refuse(context, DDS_RETCODE_IMMUTABLE_POLICY,
                  "presentation cannot change on an enabled entity");
  }
  return DDS_RETCODE_OK;
}

}  // namespace

// Has external linkage, unlike the helpers above. group_from_fastdds calls it before this
// definition and so depends on its declaration in a header.
void octets_from_fastdds(const fdds::GenericDataQosPolicy& data, DDS_OctetSeq& out) {
  const auto& value = data.data_vec();
  // Passing the length with the pointer covers empty data: the size is then 0 and data() may be
  // null.
  out.from_array(value.data(), static_cast<DDS_Long>(value.size()));
}

// Nothing here can be refused, so the context has no name and the result is OK in every case.
// Unlike the other overloads, this one does not reset out: participant settings the caller put
// there before the call survive, and only user data and the entity factory flag are overwritten.
DDS_ReturnCode_t qos_to_fastdds(const char*, const DDS_DomainParticipantQos& qos,
                                fdds::DomainParticipantQos& out) {
  octets_to_fastdds(qos.user_data.value, out.user_data());
  out.entity_factory().autoenable_created_entities =
      qos.entity_factory.autoenable_created_entities != DDS_BOOLEAN_FALSE;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_PublisherQos& qos,
                                fdds::PublisherQos& out) {
  // The check runs before out is written, so a refused QoS leaves the caller's object as it was.
  const DDS_ReturnCode_t rc = check_group(context, qos.presentation, qos.partition);
  if (rc == DDS_RETCODE_OK) {
    // Starting from a default object keeps settings from an earlier use of out from leaking into
    // the result. It has to come before group_to_fastdds, whose values it would otherwise wipe
    // out.
    out = fdds::PublisherQos();
    group_to_fastdds(qos, out);
  }
  return rc;
}

// Follows the same course as the publisher: check, reset, then fill, with out untouched on
// failure.
DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_SubscriberQos& qos,
                                fdds::SubscriberQos& out) {
  const DDS_ReturnCode_t rc = check_group(context, qos.presentation, qos.partition);
  if (rc == DDS_RETCODE_OK) {
    out = fdds::SubscriberQos();
    group_to_fastdds(qos, out);
  }
  return rc;
}

DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_TopicQos& qos, fdds::TopicQos& out) {
  // Each later check runs only while rc is still OK, so the first failure decides the code and the
  // one reason logged. Nothing is written to out until all three checks have passed.
  DDS_ReturnCode_t rc = check_endpoint(context, qos);
  if (rc == DDS_RETCODE_OK) {
    rc = check_durability_service(context, qos.durability_service);
  }
  if (rc == DDS_RETCODE_OK && !valid(qos.lifespan.duration)) {
    rc = refuse(context, DDS_RETCODE_BAD_PARAMETER, "invalid duration");
  }
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  // Must precede the conversions, which overwrite parts of it. endpoint_to_fastdds also reads the
  // announcement period that this standard QoS supplies.
  out = kiv::fastdds::standard_topic_qos();
  endpoint_to_fastdds(qos, out);
  octets_to_fastdds(qos.topic_data.value, out.topic_data());
  durability_service_to_fastdds(qos.durability_service, out.durability_service());
  // Our field is signed and Fast DDS's is unsigned. A negative priority wraps, -1 becoming
  // 4294967295, and the cast in qos_from_fastdds turns it back into -1.
  out.transport_priority().value = static_cast<uint32_t>(qos.transport_priority.value);
  out.lifespan().duration = to_fastdds(qos.lifespan.duration);
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_DataWriterQos& qos,
                                fdds::DataWriterQos& out) {
  // The same three checks as for a topic, in the same order. A writer is checked on its own
  // values, with no comparison to its topic's QoS.
  DDS_ReturnCode_t rc = check_endpoint(context, qos);
  if (rc == DDS_RETCODE_OK) {
    rc = check_durability_service(context, qos.durability_service);
  }
  if (rc == DDS_RETCODE_OK && !valid(qos.lifespan.duration)) {
    rc = refuse(context, DDS_RETCODE_BAD_PARAMETER, "invalid duration");
  }
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  // The standard writer QoS is the base for whatever the record cannot express, so it is assigned
  // before any policy is filled in.
  out = kiv::fastdds::standard_writer_qos();
  endpoint_to_fastdds(qos, out);
  durability_service_to_fastdds(qos.durability_service, out.durability_service());
  out.transport_priority().value = static_cast<uint32_t>(qos.transport_priority.value);
  out.lifespan().duration = to_fastdds(qos.lifespan.duration);
  octets_to_fastdds(qos.user_data.value, out.user_data());
  // Signed to unsigned as with transport priority, so a negative strength becomes a very large
  // number on the Fast DDS side.
  out.ownership_strength().value = static_cast<uint32_t>(qos.ownership_strength.value);
  out.writer_data_lifecycle().autodispose_unregistered_instances =
      qos.writer_data_lifecycle.autodispose_unregistered_instances != DDS_BOOLEAN_FALSE;
  return DDS_RETCODE_OK;
}

DDS_ReturnCode_t qos_to_fastdds(const char* context, const DDS_DataReaderQos& qos,
                                fdds::DataReaderQos& out) {
  DDS_ReturnCode_t rc = check_endpoint(context, qos);
  // Readers have neither a durability service nor a lifespan, but three durations of their own.
  // Infinity is valid for each of them.
  if (rc == DDS_RETCODE_OK &&
      (!valid(qos.time_based_filter.minimum_separation) ||
       !valid(qos.reader_data_lifecycle.autopurge_nowriter_samples_delay) ||
       !valid(qos.reader_data_lifecycle.autopurge_disposed_samples_delay))) {
    rc = refuse(context, DDS_RETCODE_BAD_PARAMETER, "invalid duration");
  }
  // Runs only after the durations are known to be valid, as shorter() requires. A deadline of 1 s
  // with a separation of 2 s is refused, since the filter would hold samples back longer than the
  // deadline allows. Equal values pass, and so does an infinite deadline with any separation.
  if (rc == DDS_RETCODE_OK &&
      shorter(qos.deadline.period, qos.time_based_filter.minimum_separation)) {
    rc = refuse(context, DDS_RETCODE_INCONSISTENT_POLICY,
                "deadline period below the time-based filter's minimum separation");
  }
  if (rc != DDS_RETCODE_OK) {
    return rc;
  }
  // Assigned before the rest for the same reason as for writers. The read limits set at the end
  // adjust this base too.
  out = kiv::fastdds::standard_reader_qos();
  endpoint_to_fastdds(qos, out);
  octets_to_fastdds(qos.user_data.value, out.user_data());
  out.time_based_filter().minimum_separation = to_fastdds(qos.time_based_filter.minimum_separation);
  out.reader_data_lifecycle().autopurge_no_writer_samples_delay =
      to_fastdds(qos.reader_data_lifecycle.autopurge_nowriter_samples_delay);
  out.reader_data_lifecycle().autopurge_disposed_samples_delay =
      to_fastdds(qos.reader_data_lifecycle.autopurge_disposed_samples_delay);
  // A read returns what is available up to max_samples and the resource
  // limits, never Fast DDS's per-read default (32). Our reads always hand
  // Fast DDS collections of their own and never borrow its loans, so it
  // need not set any aside for them.
  out.reader_resource_limits().max_samples_per_read =
      qos.resource_limits.max_samples > 0 ? qos.resource_limits.max_samples
                                          : std::numeric_limits<std::int32_t>::max();
  // Only the initial count is changed. The other settings of this allocation stay as the standard
  // reader QoS has them.
  out.reader_resource_limits().outstanding_reads_allocation.initial = 0;
  return DDS_RETCODE_OK;
}

// Reads back just the two policies that the participant conversion writes. Other Fast DDS
// participant settings have no place in the record.
void qos_from_fastdds(const fdds::DomainParticipantQos& qos, DDS_DomainParticipantQos& out) {
  octets_from_fastdds(qos.user_data(), out.user_data.value);
  out.entity_factory.autoenable_created_entities =
      qos.entity_factory().autoenable_created_entities ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

void qos_from_fastdds(const fdds::PublisherQos& qos, DDS_PublisherQos& out) {
  group_from_fastdds(qos, out);
}

void qos_from_fastdds(const fdds::SubscriberQos& qos, DDS_SubscriberQos& out) {
  group_from_fastdds(qos, out);
}

// The policies common to endpoints come from the shared template, and the rest of the topic's are
// added here. Sequences and names in out are overwritten, so a record may be reused.
void qos_from_fastdds(const fdds::TopicQos& qos, DDS_TopicQos& out) {
  endpoint_from_fastdds(qos, out);
  octets_from_fastdds(qos.topic_data(), out.topic_data.value);
  durability_service_from_fastdds(qos.durability_service(), out.durability_service);
  // Undoes the unsigned cast, so a negative priority that the application set is reported as the
  // same negative number.
  out.transport_priority.value = static_cast<DDS_Long>(qos.transport_priority().value);
  out.lifespan.duration = from_fastdds(qos.lifespan().duration);
}

void qos_from_fastdds(const fdds::DataWriterQos& qos, DDS_DataWriterQos& out) {
  endpoint_from_fastdds(qos, out);
  durability_service_from_fastdds(qos.durability_service(), out.durability_service);
  out.transport_priority.value = static_cast<DDS_Long>(qos.transport_priority().value);
  out.lifespan.duration = from_fastdds(qos.lifespan().duration);
  octets_from_fastdds(qos.user_data(), out.user_data.value);
  // As with transport priority, the cast back to signed restores a negative strength.
  out.ownership_strength.value = static_cast<DDS_Long>(qos.ownership_strength().value);
  out.writer_data_lifecycle.autodispose_unregistered_instances =
      qos.writer_data_lifecycle().autodispose_unregistered_instances ? DDS_BOOLEAN_TRUE
                                                                     : DDS_BOOLEAN_FALSE;
}

// The read limits that qos_to_fastdds derives from max_samples are not reported, since they are
// internal to Fast DDS.
void qos_from_fastdds(const fdds::DataReaderQos& qos, DDS_DataReaderQos& out) {
  endpoint_from_fastdds(qos, out);
  octets_from_fastdds(qos.user_data(), out.user_data.value);
  out.time_based_filter.minimum_separation =
      from_fastdds(qos.time_based_filter().minimum_separation);
  out.reader_data_lifecycle.autopurge_nowriter_samples_delay =
      from_fastdds(qos.reader_data_lifecycle().autopurge_no_writer_samples_delay);
  out.reader_data_lifecycle.autopurge_disposed_samples_delay =
      from_fastdds(qos.reader_data_lifecycle().autopurge_disposed_samples_delay);
}

// The check_changeable overloads only compare current with wanted. Whether the wanted QoS is valid
// in itself is decided by qos_to_fastdds, so a change needs both.
DDS_ReturnCode_t check_changeable(const char* context, const DDS_PublisherQos& current,
                                  const DDS_PublisherQos& wanted) {
  return check_presentation_changeable(context, current.presentation, wanted.presentation);
}

DDS_ReturnCode_t check_changeable(const char* context, const DDS_SubscriberQos& current,
                                  const DDS_SubscriberQos& wanted) {
  return check_presentation_changeable(context, current.presentation, wanted.presentation);
}

DDS_ReturnCode_t check_changeable(const char* context, const DDS_TopicQos& current,
                                  const DDS_TopicQos& wanted) {
  // The durability service is compared before the shared policies, so it is the one reported when
  // both differ. Topic data, lifespan and transport priority are not compared and may change.
  if (!same(current.durability_service, wanted.durability_service)) {
    return refuse(context, DDS_RETCODE_IMMUTABLE_POLICY,
                  "durability service cannot change on an enabled entity");
  }
  return check_endpoint_changeable(context, current, wanted);
}

DDS_ReturnCode_t check_changeable(const char* context, const DDS_DataWriterQos& current,
                                  const DDS_DataWriterQos& wanted) {
  // Same order as for topics. User data, lifespan, ownership strength, transport priority and the
  // writer data lifecycle are left out and so remain changeable.
  if (!same(current.durability_service, wanted.durability_service)) {
    return refuse(context, DDS_RETCODE_IMMUTABLE_POLICY,
                  "durability service cannot change on an enabled entity");
  }
  return check_endpoint_changeable(context, current, wanted);
}

DDS_ReturnCode_t check_changeable(const char* context, const DDS_DataReaderQos& current,
                                  const DDS_DataReaderQos& wanted) {
  // A reader has no fixed policies beyond the shared ones. Its time-based filter, data lifecycle
  // and user data may change.
  return check_endpoint_changeable(context, current, wanted);
}

// WriterQos exposes its policies as plain members, not accessor functions, so the endpoint and
// group templates cannot be used and the mapping is spelled out. Only QoS fields of out are set;
// the caller has to fill in the names and keys that identify the writer.
void qos_from_fastdds(const fdds::WriterQos& qos, DDS_PublicationBuiltinTopicData& out) {
  // Kinds are taken over without a check, because the writer described may use some that our own
  // endpoints refuse, such as persistent durability.
  out.durability.kind = static_cast<DDS_DurabilityQosPolicyKind>(qos.m_durability.kind);
  // Discovery carries unlimited as -1 here, which this helper maps to our constant.
  durability_service_from_fastdds(qos.m_durabilityService, out.durability_service);
  out.deadline.period = from_fastdds(qos.m_deadline.period);
  out.latency_budget.duration = from_fastdds(qos.m_latencyBudget.duration);
  out.liveliness.kind = static_cast<DDS_LivelinessQosPolicyKind>(qos.m_liveliness.kind);
  out.liveliness.lease_duration = from_fastdds(qos.m_liveliness.lease_duration);
  out.reliability.kind = qos.m_reliability.kind == fdds::RELIABLE_RELIABILITY_QOS
                             ? DDS_RELIABLE_RELIABILITY_QOS
                             : DDS_BEST_EFFORT_RELIABILITY_QOS;
  out.reliability.max_blocking_time = from_fastdds(qos.m_reliability.max_blocking_time);
  out.lifespan.duration = from_fastdds(qos.m_lifespan.duration);
  octets_from_fastdds(qos.m_userData, out.user_data.value);
  out.ownership.kind = qos.m_ownership.kind == fdds::EXCLUSIVE_OWNERSHIP_QOS
                           ? DDS_EXCLUSIVE_OWNERSHIP_QOS
                           : DDS_SHARED_OWNERSHIP_QOS;
  out.ownership_strength.value = static_cast<DDS_Long>(qos.m_ownershipStrength.value);
  out.destination_order.kind =
      qos.m_destinationOrder.kind == fdds::BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS
          ? DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS
          : DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
  out.presentation.access_scope =
      static_cast<DDS_PresentationQosPolicyAccessScopeKind>(qos.m_presentation.access_scope);
  out.presentation.coherent_access =
      qos.m_presentation.coherent_access ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  out.presentation.ordered_access =
      qos.m_presentation.ordered_access ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  // In this record the partition, topic data and group data sit beside the writer's own policies,
  // although they are set on its publisher and topic.
  partition_from_fastdds(qos.m_partition, out.partition);
  octets_from_fastdds(qos.m_topicData, out.topic_data.value);
  octets_from_fastdds(qos.m_groupData, out.group_data.value);
}

// The counterpart for readers, again by plain members. It has no durability service, lifespan or
// ownership strength, which belong to writers, and adds the time-based filter. A policy added to
// one of these two functions usually needs a look at the other.
void qos_from_fastdds(const fdds::ReaderQos& qos, DDS_SubscriptionBuiltinTopicData& out) {
  out.durability.kind = static_cast<DDS_DurabilityQosPolicyKind>(qos.m_durability.kind);
  out.deadline.period = from_fastdds(qos.m_deadline.period);
  out.latency_budget.duration = from_fastdds(qos.m_latencyBudget.duration);
  out.liveliness.kind = static_cast<DDS_LivelinessQosPolicyKind>(qos.m_liveliness.kind);
  out.liveliness.lease_duration = from_fastdds(qos.m_liveliness.lease_duration);
  out.reliability.kind = qos.m_reliability.kind == fdds::RELIABLE_RELIABILITY_QOS
                             ? DDS_RELIABLE_RELIABILITY_QOS
                             : DDS_BEST_EFFORT_RELIABILITY_QOS;
  out.reliability.max_blocking_time = from_fastdds(qos.m_reliability.max_blocking_time);
  out.ownership.kind = qos.m_ownership.kind == fdds::EXCLUSIVE_OWNERSHIP_QOS
                           ? DDS_EXCLUSIVE_OWNERSHIP_QOS
                           : DDS_SHARED_OWNERSHIP_QOS;
  // Source timestamp order is reported when found, even though check_endpoint refuses it for our
  // own endpoints.
  out.destination_order.kind =
      qos.m_destinationOrder.kind == fdds::BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS
          ? DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS
          : DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
  octets_from_fastdds(qos.m_userData, out.user_data.value);
  out.time_based_filter.minimum_separation = from_fastdds(qos.m_timeBasedFilter.minimum_separation);
  out.presentation.access_scope =
      static_cast<DDS_PresentationQosPolicyAccessScopeKind>(qos.m_presentation.access_scope);
  // The flags are reported as received, so they can be true here although group_to_fastdds never
  // sets them.
  out.presentation.coherent_access =
      qos.m_presentation.coherent_access ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  out.presentation.ordered_access =
      qos.m_presentation.ordered_access ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  partition_from_fastdds(qos.m_partition, out.partition);
  octets_from_fastdds(qos.m_topicData, out.topic_data.value);
  octets_from_fastdds(qos.m_groupData, out.group_data.value);
}

}  // namespace kiv::dds
