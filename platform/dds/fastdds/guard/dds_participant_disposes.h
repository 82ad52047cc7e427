// The disposes that a participant receives (internal to the platform layer):
// the keys of key-only samples, where the writer's type comes from the
// participant's discovery book and the key hash from that type's plug-in;
// and the values of write-disposes, kept for the readers.
#ifndef KIV_PLATFORM_DDS_FASTDDS_DDS_PARTICIPANT_DISPOSES_H
#define KIV_PLATFORM_DDS_FASTDDS_DDS_PARTICIPANT_DISPOSES_H

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dds_discovery.h"
#include "fastdds_datagram_guard.h"
#include "pres_type_plugin.h"

namespace kiv::dds {

class ParticipantDisposes final : public kiv::fastdds::DisposeSupport {
 public:
  // `book` outlives every transport that calls this object.
  explicit ParticipantDisposes(DiscoveryBook& book) : book_(book) {}
  ~ParticipantDisposes() override;

  // The type `name`'s plug-in keys its writers' key-only samples from now
  // on, through endpoint data of its own (made under `participant_data`).
  void add(const std::string& name, const PRESTypePlugin& plugin,
           PRESTypePluginParticipantData participant_data);
  void remove(const std::string& name);

  bool key_hash(const std::uint8_t writer[16], const std::uint8_t* payload, std::size_t size,
                std::uint8_t hash[16]) override;
  void keep_value(const NotAliveSample& sample) override;
  // From the participant's discovery book.
  bool reaches_reader(const std::uint8_t writer[16], const std::uint8_t destination[12],
                      const std::uint8_t reader[4]) override;
  // The value of the writer's disposing sample `sequence`, when it came as
  // a write-dispose.
  bool value(const std::uint8_t writer[16], std::int64_t sequence,
             std::vector<std::uint8_t>& payload);

  // A sample is kept only for a writer that discovery reported and that is
  // matched with a reader of ours the DATA reaches, and a value only when
  // its key is the instance's (the DATA's key hash, if it names one). The
  // first sample of a sequence number stays (a resend, or a later copy
  // Fast DDS drops, changes nothing), with or without a value: so a value
  // sent after the fact cannot join an unregistration that came without
  // one. Each writer has room for its last kValuesPerWriter such samples;
  // so no writer evicts another's. Writers no longer
  // matched keep theirs until more than kGoneWritersKept of them have
  // values; then the earliest to have come go. Every reader of the
  // participant fetches from here, so a value stays after it was read.
  static constexpr std::size_t kValuesPerWriter = 64;
  static constexpr std::size_t kGoneWritersKept = 16;

 private:
  struct Type {
    PRESTypePlugin plugin{};
    PRESTypePluginEndpointData endpoint = nullptr;
    void* key_holder = nullptr;
  };
  static void release(Type& type);

  // The key hash of the encapsulated sample `payload` of type `type_name`.
  bool value_key_hash(const std::string& type_name, const std::uint8_t* payload, std::size_t size,
                      std::uint8_t hash[16]);
  // Drops the values of the earliest writers no longer matched, when more
  // than kGoneWritersKept of them have values.
  void forget_gone_writers();

  struct Value {
    std::int64_t sequence;
    bool has_value;
    std::vector<std::uint8_t> payload;
  };
  struct WriterValues {
    std::uint64_t arrival = 0;  // when its first value came, in order of writers
    std::deque<Value> values;
  };

  DiscoveryBook& book_;
  std::mutex mutex_;  // guards types_ and each type's endpoint data and key holder
  std::map<std::string, Type> types_;
  std::mutex values_mutex_;
  std::map<std::array<std::uint8_t, 16>, WriterValues> values_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace kiv::dds

#endif  // KIV_PLATFORM_DDS_FASTDDS_DDS_PARTICIPANT_DISPOSES_H
