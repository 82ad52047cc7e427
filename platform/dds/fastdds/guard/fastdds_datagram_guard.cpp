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
#include <typeinfo>
#include <utility>

#include "fastdds_fragment_book.h"
#include "fastdds_sample_limit.h"

namespace kiv::fastdds {

namespace {

namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::Locator_t;
using eprosima::fastrtps::rtps::LocatorsIterator;
using eprosima::fastrtps::rtps::octet;
using eprosima::fastrtps::rtps::SenderResource;

constexpr std::size_t header_size = 20;
constexpr std::size_t submessage_header_size = 4;
constexpr std::uint8_t pad_id = 0x01;
constexpr std::uint8_t info_ts_id = 0x09;
constexpr std::uint8_t info_src_id = 0x0c;
constexpr std::uint8_t data_id = 0x15;
constexpr std::uint8_t flag_inline_qos = 0x02;
constexpr std::uint8_t flag_data = 0x04;
constexpr std::uint8_t flag_key = 0x08;
constexpr std::uint16_t pid_sentinel = 0x0001;
constexpr std::uint16_t pid_status_info = 0x0071;
constexpr std::uint8_t status_disposed = 0x01;
constexpr std::size_t key_hash_size = 16;

std::uint16_t read16(const std::uint8_t* p, bool little_endian) {
  return little_endian ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                       : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void write16(std::uint8_t* p, std::uint16_t value, bool little_endian) {
  p[little_endian ? 0 : 1] = static_cast<std::uint8_t>(value & 0xff);
  p[little_endian ? 1 : 0] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t read32(const std::uint8_t* p, bool little_endian) {
  return little_endian ? static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                                    (static_cast<std::uint32_t>(p[3]) << 24))
                       : static_cast<std::uint32_t>((static_cast<std::uint32_t>(p[0]) << 24) |
                                                    (p[1] << 16) | (p[2] << 8) | p[3]);
}

// Where the payload of a DATA submessage body [body, body + length) starts,
// past its inline QoS, whose status info (if any) goes to `status`; 0 when
// the body does not hold together.
std::size_t data_payload_offset(const std::uint8_t* body, std::size_t length, bool little_endian,
                                bool inline_qos, std::uint8_t& status) {
  if (length < 20) {
    return 0;
  }
  std::size_t pos = 4 + static_cast<std::size_t>(read16(body + 2, little_endian));
  if (pos < 20 || pos > length) {
    return 0;
  }
  if (inline_qos) {
    for (;;) {
      if (length - pos < 4) {
        return 0;
      }
      const std::uint16_t pid = read16(body + pos, little_endian);
      const std::size_t parameter = read16(body + pos + 2, little_endian);
      pos += 4;
      if (pid == pid_sentinel) {
        break;
      }
      if (parameter > length - pos) {
        return 0;
      }
      if (pid == pid_status_info && parameter == 4) {
        status = body[pos + 3];
      }
      pos += parameter;
    }
  }
  return pos;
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
  std::uint8_t writer[16];
  std::memcpy(writer, data + 8, 12);  // the sender's GUID prefix
  std::size_t copied = 0;             // data[0, copied) is in `result` already
  std::size_t pos = header_size;
  while (pos + submessage_header_size <= size) {
    const std::uint8_t id = data[pos];
    const std::uint8_t flags = data[pos + 1];
    const bool little_endian = (flags & 0x01) != 0;
    const std::uint16_t declared = read16(data + pos + 2, little_endian);
    const std::size_t body = pos + submessage_header_size;
    std::size_t length = declared;
    if (length == 0 && id != pad_id && id != info_ts_id) {
      length = size - body;
    }
    if (length > size - body) {
      break;
    }
    pos = body + length;
    if (id == info_src_id && length >= 20) {
      std::memcpy(writer, data + body + 8, 12);
    }
    if (id != data_id) {
      continue;
    }
    const bool has_data = (flags & flag_data) != 0;
    const bool has_key = (flags & flag_key) != 0;
    std::uint8_t status = 0;
    const std::size_t payload = data_payload_offset(data + body, length, little_endian,
                                                    (flags & flag_inline_qos) != 0, status);
    if (payload == 0 || payload >= length) {
      continue;
    }
    std::memcpy(writer + 12, data + body + 8, 4);
    const std::uint8_t* bytes = data + body + payload;
    const std::size_t bytes_size = length - payload;
    if (has_data && !has_key && (status & status_disposed) != 0) {
      const std::int64_t high = static_cast<std::int32_t>(read32(data + body + 12, little_endian));
      const std::int64_t sequence = high * 4294967296LL + read32(data + body + 16, little_endian);
      support.keep_value(writer, sequence, bytes, bytes_size);
      continue;
    }
    std::uint8_t hash[key_hash_size];
    const std::size_t new_length = payload + key_hash_size;
    if (!has_key || has_data || new_length > 0xffff ||
        !support.key_hash(writer, bytes, bytes_size, hash)) {
      continue;
    }
    result.insert(result.end(), data + copied, data + body + payload);
    result.insert(result.end(), hash, hash + key_hash_size);
    if (declared != 0) {
      write16(result.data() + (result.size() - new_length - 2),
              static_cast<std::uint16_t>(new_length), little_endian);
    }
    copied = pos;
  }
  if (copied == 0) {
    return false;
  }
  result.insert(result.end(), data + copied, data + size);
  out = std::move(result);
  return true;
}

namespace {

// Passes sends through unchanged, and of each reception what is sound, with
// its disposes handed to `disposes`.
class GuardTransport : public rtps::ChainingTransport {
 public:
  GuardTransport(const rtps::ChainingTransportDescriptor& descriptor, bool with_properties,
                 std::shared_ptr<DisposeSupport> disposes)
      : rtps::ChainingTransport(descriptor),
        with_properties_(with_properties),
        disposes_(std::move(disposes)) {}

  bool init(const eprosima::fastrtps::rtps::PropertyPolicy* properties) override {
    return low_level_transport_->init(with_properties_ ? properties : nullptr);
  }

  // The wrapped transport's own configuration: Fast DDS reads its buffer
  // sizes from here.
  rtps::TransportDescriptorInterface* get_configuration() override {
    return low_level_transport_->get_configuration();
  }

  void shutdown() override { low_level_transport_->shutdown(); }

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
    const std::size_t sound = rtps_sound_prefix(receive_buffer, receive_buffer_size);
    if (sound == 0) {
      return;
    }
    std::vector<std::uint8_t> rewritten;
    if (disposes_ && handle_disposes(receive_buffer, sound, *disposes_, rewritten)) {
      next_receiver->OnDataReceived(rewritten.data(), static_cast<std::uint32_t>(rewritten.size()),
                                    local_locator, remote_locator);
      return;
    }
    next_receiver->OnDataReceived(receive_buffer, static_cast<std::uint32_t>(sound), local_locator,
                                  remote_locator);
  }

 private:
  const bool with_properties_;
  const std::shared_ptr<DisposeSupport> disposes_;
};

// A transport wrapped behind a chaining descriptor. `with_properties`:
// whether it is initialised with the participant's properties (Fast DDS
// gives none to its built-in shared memory).
struct GuardTransportDescriptor : public rtps::ChainingTransportDescriptor {
  GuardTransportDescriptor(std::shared_ptr<rtps::TransportDescriptorInterface> low_level,
                           bool with_properties, std::shared_ptr<DisposeSupport> disposes)
      : rtps::ChainingTransportDescriptor(std::move(low_level)),
        with_properties_(with_properties),
        disposes_(std::move(disposes)) {}

  rtps::TransportInterface* create_transport() const override {
    return new GuardTransport(*this, with_properties_, disposes_);
  }

 private:
  bool with_properties_;
  std::shared_ptr<DisposeSupport> disposes_;
};

// The standard transports keep their descriptor type, since Fast DDS tells
// them apart by it (a shared-memory transport, for one, changes which of a
// peer's locators it uses); the descriptor builds the guard around the
// transport its type would build.
template <typename Descriptor>
struct GuardedDescriptor : public Descriptor {
  GuardedDescriptor(const Descriptor& descriptor, bool with_properties,
                    std::shared_ptr<DisposeSupport> disposes)
      : Descriptor(descriptor), with_properties_(with_properties), disposes_(std::move(disposes)) {}

  rtps::TransportInterface* create_transport() const override {
    const GuardTransportDescriptor chain(
        std::make_shared<Descriptor>(static_cast<const Descriptor&>(*this)), with_properties_,
        disposes_);
    return chain.create_transport();
  }

 private:
  bool with_properties_;
  std::shared_ptr<DisposeSupport> disposes_;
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
    const std::shared_ptr<DisposeSupport>& disposes, bool with_properties = true) {
  const rtps::TransportDescriptorInterface& d = *descriptor;
  if (is_exactly<rtps::UDPv4TransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::UDPv4TransportDescriptor>>(
        static_cast<const rtps::UDPv4TransportDescriptor&>(d), with_properties, disposes);
  }
  if (is_exactly<rtps::UDPv6TransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::UDPv6TransportDescriptor>>(
        static_cast<const rtps::UDPv6TransportDescriptor&>(d), with_properties, disposes);
  }
  if (is_exactly<rtps::SharedMemTransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::SharedMemTransportDescriptor>>(
        static_cast<const rtps::SharedMemTransportDescriptor&>(d), with_properties, disposes);
  }
  if (dynamic_cast<const rtps::TCPTransportDescriptor*>(&d) != nullptr) {
    return descriptor;
  }
  return std::make_shared<GuardTransportDescriptor>(descriptor, with_properties, disposes);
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
    transports.push_back(guarded(udp, disposes));
    if (!local) {
      auto shm = std::make_shared<rtps::SharedMemTransportDescriptor>();
      shm->segment_size(
          std::max(transport.send_socket_buffer_size, transport.listen_socket_buffer_size) * 2);
      shm->max_message_size(udp->max_message_size());
      transports.push_back(guarded(shm, disposes, false));
    }
    transport.use_builtin_transports = false;
  }
  for (auto& descriptor : transport.user_transports) {
    if (descriptor) {
      transports.push_back(guarded(descriptor, disposes));
    }
  }
  transport.user_transports = std::move(transports);
}

}  // namespace kiv::fastdds
