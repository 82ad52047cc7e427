#include "fastdds_datagram_guard.h"

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>
#include <fastdds/rtps/transport/TCPTransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv6TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "fastdds_fragment_book.h"
#include "fastdds_sample_limit.h"
#include "fastdds_sequence_marks.h"

namespace kiv::fastdds {

namespace {

namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::Locator_t;
using eprosima::fastrtps::rtps::LocatorsIterator;
using eprosima::fastrtps::rtps::octet;
using eprosima::fastrtps::rtps::SenderResource;

constexpr std::size_t header_size = 20;
constexpr std::uint8_t info_src_id = 0x0c;
constexpr std::uint8_t info_dst_id = 0x0e;
constexpr std::uint8_t data_id = 0x15;
constexpr std::uint8_t flag_little_endian = 0x01;
constexpr std::uint8_t flag_data = 0x04;
constexpr std::uint8_t flag_key = 0x08;
constexpr std::uint8_t kind_disposed = 0x01;
constexpr std::size_t key_hash_size = 16;

std::uint32_t read32(const std::uint8_t* p, bool little_endian) {
  return little_endian ? static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                                    (static_cast<std::uint32_t>(p[3]) << 24))
                       : static_cast<std::uint32_t>((static_cast<std::uint32_t>(p[0]) << 24) |
                                                    (p[1] << 16) | (p[2] << 8) | p[3]);
}

void write16(std::uint8_t* p, std::uint16_t value, bool little_endian) {
  p[little_endian ? 0 : 1] = static_cast<std::uint8_t>(value & 0xff);
  p[little_endian ? 1 : 0] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::size_t rtps_sound_prefix(const std::uint8_t* data, std::size_t size) {
  return rtps_sound_prefix(data, size, fragmented_sample_limit(), &process_fragment_book());
}

bool rtps_datagram_fits(const std::uint8_t* data, std::size_t size) {
  return size > 0 && rtps_sound_prefix(data, size) == size;
}

bool handle_disposes(const std::uint8_t* data, std::size_t size, DisposeSupport& support,
                     std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> result;
  const std::uint8_t* source = data + 8;  // the sender's GUID prefix
  std::uint8_t destination[12] = {};
  std::size_t copied = 0;  // data[0, copied) is in `result` already
  std::size_t pos = header_size;
  RtpsSubmessage s;
  while (pos < size && rtps_submessage_at(data, size, pos, s)) {
    const bool little_endian = (s.flags & flag_little_endian) != 0;
    if (s.id == info_src_id && s.length == 20) {
      source = data + s.body + 8;
    } else if (s.id == info_dst_id && s.length >= 12 &&
               std::any_of(data + s.body, data + s.body + 12,
                           [](std::uint8_t b) { return b != 0; })) {
      std::memcpy(destination, data + s.body, 12);
    }
    RtpsDataFields fields;
    if (s.id != data_id || !rtps_data_fields(data, s, fields)) {
      if (s.last) break;
      pos = s.next;
      continue;
    }
    const std::uint8_t* body = data + s.body;
    std::uint8_t writer[16];
    std::memcpy(writer, source, 12);
    std::memcpy(writer + 12, body + 8, 4);
    const std::uint8_t* payload = body + fields.payload;
    const std::size_t payload_size = s.length - fields.payload;
    const bool has_data = (s.flags & flag_data) != 0;
    const bool has_key = (s.flags & flag_key) != 0;
    std::uint8_t hash[key_hash_size];
    if (has_key && payload_size > 0 && support.key_hash(writer, payload, payload_size, hash)) {
      // The DATA's body becomes [0, payload) and the hash; the submessages
      // after it move by whole 4-byte steps, so they stay where Fast DDS
      // looks for them. One that cannot stay on the grid ends the datagram.
      const std::size_t new_length = fields.payload + key_hash_size;
      if (fields.payload % 4 != 0 || (!s.last && new_length > 0xffff)) {
        result.insert(result.end(), data + copied, data + s.at);
        copied = size;
        break;
      }
      const std::size_t header_at = result.size() + (s.at - copied);
      result.insert(result.end(), data + copied, payload);
      result.insert(result.end(), hash, hash + key_hash_size);
      if (!s.last) {
        write16(result.data() + header_at + 2, static_cast<std::uint16_t>(new_length),
                little_endian);
      }
      copied = s.next;
    }
    // Only what goes on to Fast DDS: a DATA that ended the datagram above
    // does not.
    if (fields.kind != 0) {
      DisposeSupport::NotAliveSample sample{};
      std::memcpy(sample.writer, writer, 16);
      std::memcpy(sample.destination, destination, 12);
      std::memcpy(sample.reader, body + 4, 4);
      const std::int64_t high = static_cast<std::int32_t>(read32(body + 12, little_endian));
      sample.sequence = high * 4294967296LL + read32(body + 16, little_endian);
      sample.has_key_hash = fields.has_key_hash;
      std::memcpy(sample.key_hash, fields.key_hash, key_hash_size);
      if (has_data && (fields.kind & kind_disposed) != 0) {
        sample.payload = payload;
        sample.size = payload_size;
      }
      support.keep_value(sample);
    }
    if (s.last) break;
    pos = s.next;
  }
  if (copied == 0) {
    return false;
  }
  if (copied < size) {
    result.insert(result.end(), data + copied, data + size);
  }
  out = std::move(result);
  return true;
}

GuardOutput guard_datagram(const std::uint8_t* data, std::size_t size, DisposeSupport* disposes,
                           std::vector<std::uint8_t>& scratch, SequenceMarks* marks) {
  std::vector<SequenceClamp> clamps;
  const std::size_t sound = rtps_sound_prefix(data, size, fragmented_sample_limit(),
                                              &process_fragment_book(), marks, &clamps, disposes);
  if (sound == 0) {
    return {nullptr, 0};
  }
  // HEARTBEATs whose first number is brought back: same size, same grid.
  const std::uint8_t* in = data;
  std::vector<std::uint8_t> clamped;
  if (!clamps.empty()) {
    clamped.assign(data, data + sound);
    apply_clamps(clamped.data(), clamps);
    in = clamped.data();
  }
  if (disposes == nullptr || !handle_disposes(in, sound, *disposes, scratch)) {
    if (clamps.empty()) return {data, sound};
    scratch = std::move(clamped);
    return {scratch.data(), sound};
  }
  // The rewrite is sound by construction; this holds it to that. The
  // fragment book has seen every sample in it already.
  const std::size_t rewritten =
      rtps_sound_prefix(scratch.data(), scratch.size(), fragmented_sample_limit(), nullptr);
  if (rewritten <= header_size) {
    return {nullptr, 0};
  }
  return {scratch.data(), rewritten};
}

namespace {

// What the guarded transports of one participant share.
struct ParticipantGuard {
  std::shared_ptr<DisposeSupport> disposes;  // may be null
  std::shared_ptr<SequenceMarks> marks;
};

// Passes sends through unchanged, and of each reception what is sound, with
// its disposes handed to the participant's `disposes`.
class GuardTransport : public rtps::ChainingTransport {
 public:
  GuardTransport(const rtps::ChainingTransportDescriptor& descriptor, bool with_properties,
                 ParticipantGuard participant)
      : rtps::ChainingTransport(descriptor),
        with_properties_(with_properties),
        participant_(std::move(participant)) {}

  bool init(const eprosima::fastrtps::rtps::PropertyPolicy* properties) override {
    return low_level_transport_->init(with_properties_ ? properties : nullptr);
  }

  // The wrapped transport's own configuration: Fast DDS reads its buffer
  // sizes from here.
  rtps::TransportDescriptorInterface* get_configuration() override {
    return low_level_transport_->get_configuration();
  }

  void shutdown() override { low_level_transport_->shutdown(); }

  // Shared memory keeps one sender resource per participant and, for every
  // further locator, looks for it in the participant's list, where it finds
  // only the wrappers: without this, each remote locator opens another
  // one, and every write is pushed once per resource.
  bool OpenOutputChannel(rtps::SendResourceList& list, const Locator_t& locator) override {
    if (low_level_transport_->kind() != LOCATOR_KIND_SHM) {
      return rtps::ChainingTransport::OpenOutputChannel(list, locator);
    }
    if (!low_level_transport_->IsLocatorSupported(locator)) {
      return false;
    }
    std::lock_guard<std::mutex> lock(senders_mutex_);
    for (const auto& sender : list) {
      if (senders_.count(sender.get()) != 0) {
        return true;
      }
    }
    const std::size_t before = list.size();
    const bool opened = rtps::ChainingTransport::OpenOutputChannel(list, locator);
    for (std::size_t i = before; i < list.size(); ++i) {
      senders_.insert(list[i].get());
    }
    return opened;
  }

  bool send(SenderResource* low_sender_resource, const octet* send_buffer,
            std::uint32_t send_buffer_size, LocatorsIterator* destination_locators_begin,
            LocatorsIterator* destination_locators_end,
            const std::chrono::steady_clock::time_point& timeout) override {
    return low_sender_resource->send(send_buffer, send_buffer_size, destination_locators_begin,
                                     destination_locators_end, timeout);
  }

  void receive(rtps::TransportReceiverInterface* next_receiver, const octet* receive_buffer,
               std::uint32_t receive_buffer_size, const Locator_t& local_locator,
               const Locator_t& remote_locator) override {
    std::vector<std::uint8_t> scratch;
    const GuardOutput passed =
        guard_datagram(receive_buffer, receive_buffer_size, participant_.disposes.get(), scratch,
                       participant_.marks.get());
    if (passed.size == 0) {
      return;
    }
    next_receiver->OnDataReceived(passed.data, static_cast<std::uint32_t>(passed.size),
                                  local_locator, remote_locator);
  }

 private:
  const bool with_properties_;
  const ParticipantGuard participant_;
  std::mutex senders_mutex_;
  std::unordered_set<const SenderResource*> senders_;  // opened through this transport
};

// A transport wrapped behind a chaining descriptor. `with_properties`:
// whether it is initialised with the participant's properties (Fast DDS
// gives none to its built-in shared memory).
struct GuardTransportDescriptor : public rtps::ChainingTransportDescriptor {
  GuardTransportDescriptor(std::shared_ptr<rtps::TransportDescriptorInterface> low_level,
                           bool with_properties, ParticipantGuard participant)
      : rtps::ChainingTransportDescriptor(std::move(low_level)),
        with_properties_(with_properties),
        participant_(std::move(participant)) {}

  rtps::TransportInterface* create_transport() const override {
    return new GuardTransport(*this, with_properties_, participant_);
  }

 private:
  bool with_properties_;
  ParticipantGuard participant_;
};

// The standard transports keep their descriptor type, since Fast DDS tells
// them apart by it (a shared-memory transport, for one, changes which of a
// peer's locators it uses); the descriptor builds the guard around the
// transport its type would build.
template <typename Descriptor>
struct GuardedDescriptor : public Descriptor {
  GuardedDescriptor(const Descriptor& descriptor, bool with_properties,
                    ParticipantGuard participant)
      : Descriptor(descriptor),
        with_properties_(with_properties),
        participant_(std::move(participant)) {}

  rtps::TransportInterface* create_transport() const override {
    const GuardTransportDescriptor chain(
        std::make_shared<Descriptor>(static_cast<const Descriptor&>(*this)), with_properties_,
        participant_);
    return chain.create_transport();
  }

 private:
  bool with_properties_;
  ParticipantGuard participant_;
};

template <typename Descriptor>
bool is_exactly(const rtps::TransportDescriptorInterface& descriptor) {
  return typeid(descriptor) == typeid(Descriptor);
}

// The descriptor to register instead of `descriptor`. TCP stays as it is:
// Fast DDS reads a TCP descriptor's own settings in several places, and its
// messages come out of a stream rather than one per datagram.
std::shared_ptr<rtps::TransportDescriptorInterface> guarded(
    const std::shared_ptr<rtps::TransportDescriptorInterface>& descriptor,
    const ParticipantGuard& participant, bool with_properties = true) {
  const rtps::TransportDescriptorInterface& d = *descriptor;
  if (is_exactly<rtps::UDPv4TransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::UDPv4TransportDescriptor>>(
        static_cast<const rtps::UDPv4TransportDescriptor&>(d), with_properties, participant);
  }
  if (is_exactly<rtps::UDPv6TransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::UDPv6TransportDescriptor>>(
        static_cast<const rtps::UDPv6TransportDescriptor&>(d), with_properties, participant);
  }
  if (is_exactly<rtps::SharedMemTransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::SharedMemTransportDescriptor>>(
        static_cast<const rtps::SharedMemTransportDescriptor&>(d), with_properties, participant);
  }
  if (dynamic_cast<const rtps::TCPTransportDescriptor*>(&d) != nullptr) {
    return descriptor;
  }
  return std::make_shared<GuardTransportDescriptor>(descriptor, with_properties, participant);
}

// Fast DDS's test for a participant that talks only within its process: its
// built-in transports then stay on the host and leave shared memory out.
bool intraprocess_only(const eprosima::fastdds::dds::DomainParticipantQos& qos) {
  using eprosima::fastrtps::rtps::ParticipantFilteringFlags;
  return eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings()
                 .intraprocess_delivery == eprosima::fastrtps::INTRAPROCESS_FULL &&
         qos.wire_protocol().builtin.discovery_config.ignoreParticipantFlags ==
             (ParticipantFilteringFlags::FILTER_DIFFERENT_HOST |
              ParticipantFilteringFlags::FILTER_DIFFERENT_PROCESS);
}

}  // namespace

void guard_transports(eprosima::fastdds::dds::DomainParticipantQos& qos,
                      std::shared_ptr<DisposeSupport> disposes) {
  const ParticipantGuard participant{std::move(disposes), std::make_shared<SequenceMarks>()};
  auto& transport = qos.transport();
  std::vector<std::shared_ptr<rtps::TransportDescriptorInterface>> transports;
  if (transport.use_builtin_transports) {
    // The built-in set as Fast DDS 2.9.1 registers it: UDPv4 with the
    // participant's socket buffer sizes, then shared memory with a segment
    // twice the larger buffer and UDP's largest message.
    auto udp = std::make_shared<rtps::UDPv4TransportDescriptor>();
    udp->sendBufferSize = transport.send_socket_buffer_size;
    udp->receiveBufferSize = transport.listen_socket_buffer_size;
    const bool local = intraprocess_only(qos);
    if (local) {
      udp->TTL = 0;
    }
    transports.push_back(guarded(udp, participant));
    if (!local) {
      auto shm = std::make_shared<rtps::SharedMemTransportDescriptor>();
      shm->segment_size(
          std::max(transport.send_socket_buffer_size, transport.listen_socket_buffer_size) * 2);
      shm->max_message_size(udp->max_message_size());
      transports.push_back(guarded(shm, participant, false));
    }
    transport.use_builtin_transports = false;
  }
  for (auto& descriptor : transport.user_transports) {
    if (descriptor) {
      transports.push_back(guarded(descriptor, participant));
    }
  }
  transport.user_transports = std::move(transports);
}

}  // namespace kiv::fastdds
