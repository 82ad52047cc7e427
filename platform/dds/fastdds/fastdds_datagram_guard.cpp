#include "fastdds_datagram_guard.h"

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>
#include <fastdds/rtps/transport/TCPTransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv6TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <algorithm>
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

}  // namespace

std::size_t rtps_sound_prefix(const std::uint8_t* data, std::size_t size) {
  return rtps_sound_prefix(data, size, fragmented_sample_limit(), &process_fragment_book());
}

bool rtps_datagram_fits(const std::uint8_t* data, std::size_t size) {
  return size > 0 && rtps_sound_prefix(data, size) == size;
}

namespace {

// Passes sends through unchanged, and of each reception what is sound.
class GuardTransport : public rtps::ChainingTransport {
 public:
  GuardTransport(const rtps::ChainingTransportDescriptor& descriptor, bool with_properties)
      : rtps::ChainingTransport(descriptor), with_properties_(with_properties) {}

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
    if (sound > 0) {
      next_receiver->OnDataReceived(receive_buffer, static_cast<std::uint32_t>(sound),
                                    local_locator, remote_locator);
    }
  }

 private:
  const bool with_properties_;
};

// A transport wrapped behind a chaining descriptor. `with_properties`:
// whether it is initialised with the participant's properties (Fast DDS
// gives none to its built-in shared memory).
struct GuardTransportDescriptor : public rtps::ChainingTransportDescriptor {
  GuardTransportDescriptor(std::shared_ptr<rtps::TransportDescriptorInterface> low_level,
                           bool with_properties)
      : rtps::ChainingTransportDescriptor(std::move(low_level)),
        with_properties_(with_properties) {}

  rtps::TransportInterface* create_transport() const override {
    return new GuardTransport(*this, with_properties_);
  }

 private:
  bool with_properties_;
};

// The standard transports keep their descriptor type, since Fast DDS tells
// them apart by it (a shared-memory transport, for one, changes which of a
// peer's locators it uses); the descriptor builds the guard around the
// transport its type would build.
template <typename Descriptor>
struct GuardedDescriptor : public Descriptor {
  GuardedDescriptor(const Descriptor& descriptor, bool with_properties)
      : Descriptor(descriptor), with_properties_(with_properties) {}

  rtps::TransportInterface* create_transport() const override {
    const GuardTransportDescriptor chain(
        std::make_shared<Descriptor>(static_cast<const Descriptor&>(*this)), with_properties_);
    return chain.create_transport();
  }

 private:
  bool with_properties_;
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
    bool with_properties = true) {
  const rtps::TransportDescriptorInterface& d = *descriptor;
  if (is_exactly<rtps::UDPv4TransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::UDPv4TransportDescriptor>>(
        static_cast<const rtps::UDPv4TransportDescriptor&>(d), with_properties);
  }
  if (is_exactly<rtps::UDPv6TransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::UDPv6TransportDescriptor>>(
        static_cast<const rtps::UDPv6TransportDescriptor&>(d), with_properties);
  }
  if (is_exactly<rtps::SharedMemTransportDescriptor>(d)) {
    return std::make_shared<GuardedDescriptor<rtps::SharedMemTransportDescriptor>>(
        static_cast<const rtps::SharedMemTransportDescriptor&>(d), with_properties);
  }
  if (dynamic_cast<const rtps::TCPTransportDescriptor*>(&d) != nullptr) {
    return descriptor;
  }
  return std::make_shared<GuardTransportDescriptor>(descriptor, with_properties);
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

void guard_transports(eprosima::fastdds::dds::DomainParticipantQos& qos) {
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
    transports.push_back(guarded(udp));
    if (!local) {
      auto shm = std::make_shared<rtps::SharedMemTransportDescriptor>();
      shm->segment_size(
          std::max(transport.send_socket_buffer_size, transport.listen_socket_buffer_size) * 2);
      shm->max_message_size(udp->max_message_size());
      transports.push_back(guarded(shm, false));
    }
    transport.use_builtin_transports = false;
  }
  for (auto& descriptor : transport.user_transports) {
    if (descriptor) {
      transports.push_back(guarded(descriptor));
    }
  }
  transport.user_transports = std::move(transports);
}

}  // namespace kiv::fastdds
