// A transport placed under the datagram guard of the participant a fuzzer
// drives: it records the guard's receivers as Fast DDS opens the channels,
// so that a datagram handed to one of them takes the path a datagram from
// the network takes (guard, then Fast DDS's message receiver), in the
// caller's thread. It also learns the participant's GUID prefix from what
// it sends and can record what it receives.
#ifndef KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_RECEIVE_TAP_H
#define KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_RECEIVE_TAP_H

#include <fastdds/rtps/transport/TransportDescriptorInterface.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kiv::fastdds::fuzz {

using GuidPrefix = std::array<std::uint8_t, 12>;

// What the taps of one process have seen. Shared by every tap the
// descriptor builds (Fast DDS may build more than one transport from it).
class ReceiveTap {
 public:
  // A channel the participant listens on: metatraffic multicast, metatraffic
  // unicast or user unicast.
  struct Channel {
    std::uint32_t port;
    bool multicast;
  };

  ReceiveTap();

  // Descriptor of a transport that wraps `low_level` and reports to this tap.
  std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> wrap(
      std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> low_level);

  // Channels opened so far, ordered by kind (multicast first) and port.
  std::vector<Channel> channels() const;

  // Hands `datagram` to the guard of channel `index` (of channels()), as if
  // it came from `from_port` on 127.0.0.1. False when there is no such
  // channel.
  bool deliver(std::size_t index, const std::uint8_t* data, std::size_t size,
               std::uint32_t from_port) const;

  // The participant's prefix, once it has sent anything; all zeros before.
  GuidPrefix own_prefix() const;
  // The first prefix other than its own that it has received from.
  GuidPrefix peer_prefix() const;

  // Called with every datagram received from the network (channel index,
  // bytes), before the guard sees it; empty: none.
  void on_receive(std::function<void(std::size_t, const std::uint8_t*, std::size_t)> observer);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kiv::fastdds::fuzz

#endif  // KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_RECEIVE_TAP_H
