// A Fast DDS transport tap: wraps a transport, passes everything through and
// records what the participant receives together with the Fast DDS receiver
// each datagram went to, so that a test or benchmark can hand that receiver
// datagrams of its own (through Fast DDS's real receive path).
#ifndef KIV_TESTS_SUPPORT_FASTDDS_TAP_H
#define KIV_TESTS_SUPPORT_FASTDDS_TAP_H

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fastdds_tap {

namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::Locator_t;
using eprosima::fastrtps::rtps::octet;

// A datagram as the participant received it.
struct Received {
  rtps::TransportReceiverInterface* receiver;
  std::vector<octet> bytes;
  Locator_t local;
  Locator_t remote;

  void deliver(const octet* data, std::size_t size) const {
    receiver->OnDataReceived(data, static_cast<std::uint32_t>(size), local, remote);
  }
};

// What the tap records, up to `limit` datagrams while `recording`.
class Recording {
 public:
  explicit Recording(std::size_t limit = 2000) : limit_(limit) {}

  void record(rtps::TransportReceiverInterface* receiver, const octet* data, std::uint32_t size,
              const Locator_t& local, const Locator_t& remote) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recording_ && received_.size() < limit_) {
      received_.push_back(Received{receiver, std::vector<octet>(data, data + size), local, remote});
    }
  }
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = false;
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
  bool recording_ = true;
  std::size_t limit_;
};

class TapTransport : public rtps::ChainingTransport {
 public:
  TapTransport(const rtps::ChainingTransportDescriptor& descriptor,
               std::shared_ptr<Recording> recording)
      : rtps::ChainingTransport(descriptor), recording_(std::move(recording)) {}

  bool init(const eprosima::fastrtps::rtps::PropertyPolicy* properties) override {
    return low_level_transport_->init(properties);
  }
  rtps::TransportDescriptorInterface* get_configuration() override {
    return low_level_transport_->get_configuration();
  }
  void shutdown() override { low_level_transport_->shutdown(); }

  bool send(eprosima::fastrtps::rtps::SenderResource* low_sender_resource, const octet* send_buffer,
            std::uint32_t send_buffer_size,
            eprosima::fastrtps::rtps::LocatorsIterator* destination_locators_begin,
            eprosima::fastrtps::rtps::LocatorsIterator* destination_locators_end,
            const std::chrono::steady_clock::time_point& timeout) override {
    return low_sender_resource->send(send_buffer, send_buffer_size, destination_locators_begin,
                                     destination_locators_end, timeout);
  }

  void receive(rtps::TransportReceiverInterface* next_receiver, const octet* receive_buffer,
               std::uint32_t receive_buffer_size, const Locator_t& local_locator,
               const Locator_t& remote_locator) override {
    recording_->record(next_receiver, receive_buffer, receive_buffer_size, local_locator,
                       remote_locator);
    next_receiver->OnDataReceived(receive_buffer, receive_buffer_size, local_locator,
                                  remote_locator);
  }

 private:
  std::shared_ptr<Recording> recording_;
};

// The descriptor to register instead of `low`'s; records into `recording`.
struct TapDescriptor : public rtps::ChainingTransportDescriptor {
  TapDescriptor(std::shared_ptr<rtps::TransportDescriptorInterface> low,
                std::shared_ptr<Recording> recording)
      : rtps::ChainingTransportDescriptor(std::move(low)), recording_(std::move(recording)) {}
  rtps::TransportInterface* create_transport() const override {
    return new TapTransport(*this, recording_);
  }

 private:
  std::shared_ptr<Recording> recording_;
};

}  // namespace fastdds_tap

#endif  // KIV_TESTS_SUPPORT_FASTDDS_TAP_H
