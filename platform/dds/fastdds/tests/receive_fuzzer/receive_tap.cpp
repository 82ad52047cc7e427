/*
 * Chains a transport onto a lower one and shares one State between every transport built from the
 * descriptor and the ReceiveTap that wrapped it. Opening a channel files its receiver in the
 * State, sending and receiving teach it the two prefixes, and deliver() later calls a filed
 * receiver directly. Delivery therefore works only once the channel is open, and the peer's prefix
 * is learned only after the own one. One mutex guards the State and is released before control
 * passes to a receiver, an observer or the lower transport.
 */
#include "receive_tap.h"

#include <fastdds/rtps/common/Locator.h>
#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>
#include <fastdds/rtps/transport/TransportReceiverInterface.h>
#include <fastrtps/utils/IPLocator.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace kiv::fastdds::fuzz {

namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;
using eprosima::fastrtps::rtps::LocatorsIterator;
using eprosima::fastrtps::rtps::octet;
using eprosima::fastrtps::rtps::SenderResource;

struct ReceiveTap::State {
  struct Open {
    Locator_t locator;
    rtps::TransportReceiverInterface* receiver;
  };

  // Guards all fields below; it is not recursive, so no code holding it may call back into the
  // tap.
  mutable std::mutex mutex;
  std::vector<Open> open;  // ordered as channels() lists them
  GuidPrefix own{};
  GuidPrefix peer{};
  bool own_known = false;
  bool peer_known = false;
  std::function<void(std::size_t, const std::uint8_t*, std::size_t)> observer;

  // Orders by the same two properties that index_of() compares, so no two entries tie. Multicast
  // 7400 with unicast 7411 and 7410 gives indexes 0, 2 and 1.
  static bool before(const Open& a, const Open& b) {
    const bool ma = IPLocator::isMulticast(a.locator);
    const bool mb = IPLocator::isMulticast(b.locator);
    if (ma != mb) return ma;
    return a.locator.port < b.locator.port;
  }

  // The caller holds the mutex. The address is ignored beyond being multicast or not, and
  // open.size() means not found, which an observer can also be handed as its index.
  std::size_t index_of(const Locator_t& local) const {
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (open[i].locator.port == local.port &&
          IPLocator::isMulticast(open[i].locator) == IPLocator::isMulticast(local)) {
        return i;
      }
    }
    return open.size();
  }
};

namespace {

bool rtps_header(const octet* data, std::uint32_t size) {
  return size >= 20 && std::memcmp(data, "RTPS", 4) == 0;
}

// Reads bytes 8 to 19, so rtps_header() must have accepted the buffer first.
GuidPrefix prefix_of(const octet* data) {
  GuidPrefix prefix;
  std::copy(data + 8, data + 20, prefix.begin());
  return prefix;
}

class TapTransport : public rtps::ChainingTransport {
 public:
  TapTransport(const rtps::ChainingTransportDescriptor& descriptor,
               std::shared_ptr<ReceiveTap::State> state)
      : rtps::ChainingTransport(descriptor), state_(std::move(state)) {}

  bool init(const eprosima::fastrtps::rtps::PropertyPolicy* properties) override {
    return low_level_transport_->init(properties);
  }

  rtps::TransportDescriptorInterface* get_configuration() override {
    return low_level_transport_->get_configuration();
  }

  void shutdown() override { low_level_transport_->shutdown(); }

  bool OpenInputChannel(const Locator_t& locator, rtps::TransportReceiverInterface* receiver,
                        std::uint32_t max_message_size) override {
    {
      // The channel is filed before it opens, so that its first datagram already finds an index.
      // The lock ends before the opening because receive() takes the same mutex. A second opening
      // with the same port and kind keeps the first receiver.
      std::lock_guard<std::mutex> lock(state_->mutex);
      auto& open = state_->open;
      if (state_->index_of(locator) == open.size()) {
        // Inserting in order can shift later indexes: multicast 7400 opening after unicast 7410
        // takes index 0 and moves the other to 1. Indexes are stable only once all channels are
        // open.
        const ReceiveTap::State::Open entry{locator, receiver};
        open.insert(std::upper_bound(open.begin(), open.end(), entry, ReceiveTap::State::before),
                    entry);
      }
    }
    return rtps::ChainingTransport::OpenInputChannel(locator, receiver, max_message_size);
  }

  bool send(SenderResource* low_sender_resource, const octet* buffer, std::uint32_t size,
            LocatorsIterator* begin, LocatorsIterator* end,
            const std::chrono::steady_clock::time_point& timeout) override {
    if (rtps_header(buffer, size)) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (!state_->own_known) {
        state_->own = prefix_of(buffer);
        state_->own_known = true;
      }
    }
    return low_sender_resource->send(buffer, size, begin, end, timeout);
  }

  void receive(rtps::TransportReceiverInterface* next_receiver, const octet* buffer,
               std::uint32_t size, const Locator_t& local_locator,
               const Locator_t& remote_locator) override {
    std::function<void(std::size_t, const std::uint8_t*, std::size_t)> observer;
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // Waits for the own prefix, since multicast can loop the participant's own datagrams back
      // and they would otherwise pass for the peer's.
      if (rtps_header(buffer, size) && state_->own_known && !state_->peer_known &&
          prefix_of(buffer) != state_->own) {
        state_->peer = prefix_of(buffer);
        state_->peer_known = true;
      }
      // Copied under the lock and called after it, so the observer may use the tap itself without
      // deadlock.
      observer = state_->observer;
      index = state_->index_of(local_locator);
    }
    if (observer) observer(index, buffer, size);
    next_receiver->OnDataReceived(buffer, size, local_locator, remote_locator);
  }

 private:
  // Shared ownership keeps the State alive while a transport still reports to it, even after the
  // ReceiveTap is gone.
  std::shared_ptr<ReceiveTap::State> state_;
};

struct TapDescriptor : public rtps::ChainingTransportDescriptor {
  TapDescriptor(std::shared_ptr<rtps::TransportDescriptorInterface> low_level,
                std::shared_ptr<ReceiveTap::State> state)
      : rtps::ChainingTransportDescriptor(std::move(low_level)), state_(std::move(state)) {}

  rtps::TransportInterface* create_transport() const override {
    return new TapTransport(*this, state_);
  }

 private:
  std::shared_ptr<ReceiveTap::State> state_;
};

}  // namespace

ReceiveTap::ReceiveTap() : state_(std::make_shared<State>()) {}

std::shared_ptr<rtps::TransportDescriptorInterface> ReceiveTap::wrap(
    std::shared_ptr<rtps::TransportDescriptorInterface> low_level) {
  return std::make_shared<TapDescriptor>(std::move(low_level), state_);
}

std::vector<ReceiveTap::Channel> ReceiveTap::channels() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<Channel> out;
  for (const auto& open : state_->open) {
    out.push_back({open.locator.port, IPLocator::isMulticast(open.locator)});
  }
  return out;
}

bool ReceiveTap::deliver(std::size_t index, const std::uint8_t* data, std::size_t size,
                         std::uint32_t from_port) const {
  // A copy, because an opening channel may move the vector's entries once the lock is released.
  // The receiver runs unlocked, as handling a datagram may send an answer through send(), which
  // locks the same mutex. This path bypasses receive(), so injected datagrams reach no observer
  // and teach no peer prefix.
  State::Open target{};
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (index >= state_->open.size()) return false;
    target = state_->open[index];
  }
  Locator_t remote;
  IPLocator::createLocator(LOCATOR_KIND_UDPv4, "127.0.0.1", from_port, remote);
  target.receiver->OnDataReceived(data, static_cast<std::uint32_t>(size), target.locator, remote);
  return true;
}

GuidPrefix ReceiveTap::own_prefix() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->own;
}

GuidPrefix ReceiveTap::peer_prefix() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->peer;
}

// A receive() that has already copied the old observer may still call it after this returns, so
// whatever it captures must outlive that call.
void ReceiveTap::on_receive(
    std::function<void(std::size_t, const std::uint8_t*, std::size_t)> observer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->observer = std::move(observer);
}

}  // namespace kiv::fastdds::fuzz
