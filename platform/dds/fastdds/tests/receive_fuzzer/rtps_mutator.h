// Structure-aware mutation of RTPS messages for the receive fuzzer. A
// message is parsed into its header and submessages; mutations change the
// fields Fast DDS reads (submessage ids, flags and lengths, sequence
// numbers (jumps far past the current one too), fragment numbers and sizes,
// bitmap bases and sizes, parameter ids and lengths, the lengths and counts
// inside a parameter's value (strings, sequences, security tokens of
// discovery announcements), GUID prefixes and entity ids), insert, drop, repeat and
// splice submessages, and otherwise keep the framing sound so that most
// mutants get past the framing check to the content. Key-only DATA from the
// peer's writers is made on purpose: the guard rewrites it.
#ifndef KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_RTPS_MUTATOR_H
#define KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_RTPS_MUTATOR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace kiv::fastdds::fuzz {

using Bytes = std::vector<std::uint8_t>;

struct Submessage {
  std::uint8_t id = 0;
  std::uint8_t flags = 0;
  Bytes body;
  // A length to write instead of the body's size (a framing mutation).
  std::optional<std::uint16_t> length;

  bool little_endian() const { return (flags & 1) != 0; }
};

struct Message {
  Bytes header;  // up to 20 bytes
  std::vector<Submessage> submessages;
  Bytes rest;  // whatever did not parse as a submessage
};

// Reads as many submessages as hold together; never fails.
Message parse(const std::uint8_t* data, std::size_t size);
Bytes serialize(const Message& message);

// `message` with every DATA that carries a payload cut into DATA_FRAGs of
// `fragment_size` bytes, as a writer sends a sample too large for one
// datagram; nullopt when there is no such DATA.
std::optional<Message> as_fragments(const Message& message, std::size_t fragment_size);

// What mutations draw from, besides the message itself: the placeholder
// prefixes the inputs carry for the participants, and submessages, entity
// ids and parameter ids seen in earlier inputs.
class MutationPool {
 public:
  MutationPool(const std::array<std::uint8_t, 12>& target, const std::array<std::uint8_t, 12>& peer)
      : target_(target), peer_(peer) {}

  // Learns from an input (a datagram).
  void learn(const Message& message);

  // Mutates `message` a few times.
  void mutate(Message& message, std::minstd_rand& random) const;

  // Puts part of `other`'s submessages into `message`.
  void cross_over(Message& message, const Message& other, std::minstd_rand& random) const;

 private:
  void mutate_once(Message& message, std::minstd_rand& random) const;
  void mutate_field(Submessage& s, std::minstd_rand& random) const;
  void mutate_parameters(Submessage& s, std::minstd_rand& random) const;
  Submessage fresh(std::minstd_rand& random) const;
  void add_key_only(Message& message, std::minstd_rand& random) const;
  std::array<std::uint8_t, 4> entity(std::minstd_rand& random) const;
  std::array<std::uint8_t, 12> prefix(std::minstd_rand& random) const;

  std::array<std::uint8_t, 12> target_;
  std::array<std::uint8_t, 12> peer_;
  std::vector<Submessage> submessages_;
  std::vector<std::array<std::uint8_t, 4>> entities_;
  std::vector<std::uint16_t> parameter_ids_;
};

}  // namespace kiv::fastdds::fuzz

#endif  // KIV_PLATFORM_DDS_FASTDDS_TESTS_RECEIVE_FUZZER_RTPS_MUTATOR_H
