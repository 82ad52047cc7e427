// A hand-written callback table for a two-double sample keyed on its second
// member, laid out like the system's topic type (4-byte header, two doubles,
// key hash = big-endian key then zeros). It counts every call.
#ifndef KIV_PLATFORM_DDS_FASTDDS_TESTS_TEST_TYPE_H
#define KIV_PLATFORM_DDS_FASTDDS_TESTS_TEST_TYPE_H

#include <atomic>
#include <cstdint>
#include <cstring>

#include "fastdds_callback_type.h"

namespace kiv::fastdds::test {

// Travels as 20 bytes: the 4-byte header, value at offset 4, key at offset 12. Each member is
// written byte by byte, so the struct's own memory layout never reaches the buffer.
struct Pair {
  double value;
  double key;
};

// The callbacks reach this through their type pointer. The counts add up, while each last_ field
// holds just what the latest such call was given.
struct Counters {
  std::atomic<int> serialize{0};
  std::atomic<int> deserialize{0};
  std::atomic<int> key_hash{0};
  std::atomic<int> create{0};
  std::atomic<int> destroy{0};
  std::atomic<std::uint32_t> last_deserialize_length{0};
  std::atomic<void*> last_key_endpoint{nullptr};
  std::atomic<void*> last_serialize_endpoint{nullptr};
};

// Shifts the bit pattern as an integer, so the result does not depend on the machine's byte order:
// 1.0 starts 3f f0 big-endian and ends f0 3f little-endian.
inline void put_double(std::uint8_t* out, double v, bool big_endian) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) {
    const int shift = big_endian ? 56 - 8 * i : 8 * i;
    out[i] = static_cast<std::uint8_t>(bits >> shift);
  }
}

inline double get_double(const std::uint8_t* in, bool big_endian) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    const int shift = big_endian ? 56 - 8 * i : 8 * i;
    // Widened before the shift: a plain byte would promote to int, too narrow for shifts of up to
    // 56.
    bits |= static_cast<std::uint64_t>(in[i]) << shift;
  }
  double v = 0;
  std::memcpy(&v, &bits, 8);
  return v;
}

// The table keeps the counters pointer itself, so the counters must outlive every use of the
// table.
inline TypeCallbacks pair_callbacks(Counters* counters) {
  TypeCallbacks cb;
  cb.type = counters;
  cb.keyed = true;
  cb.max_serialized_size = 20;
  cb.serialize = [](void* type, void* endpoint, const void* sample, std::uint8_t* buffer,
                    std::uint32_t capacity, std::uint16_t encapsulation, std::uint32_t* length) {
    auto* c = static_cast<Counters*>(type);
    ++c->serialize;
    c->last_serialize_endpoint = endpoint;
    // A refused call has been counted already, but leaves buffer and length untouched.
    if (capacity < 20 || encapsulation > 1) {
      return false;
    }
    const bool be = encapsulation == 0;
    const auto* p = static_cast<const Pair*>(sample);
    buffer[0] = 0;
    buffer[1] = static_cast<std::uint8_t>(encapsulation);
    buffer[2] = buffer[3] = 0;
    put_double(buffer + 4, p->value, be);
    put_double(buffer + 12, p->key, be);
    *length = 20;
    return true;
  };
  cb.deserialize = [](void* type, void*, void* sample, const std::uint8_t* data,
                      std::uint32_t length) {
    auto* c = static_cast<Counters*>(type);
    ++c->deserialize;
    c->last_deserialize_length = length;
    // The length is tested first, so the header bytes are read only when present; bytes past 20
    // are ignored.
    if (length < 20 || data[0] != 0 || data[1] > 1) {
      return false;
    }
    const bool be = data[1] == 0;
    auto* p = static_cast<Pair*>(sample);
    p->value = get_double(data + 4, be);
    p->key = get_double(data + 12, be);
    return true;
  };
  cb.serialized_size = [](void*, void*, const void* sample) -> std::uint32_t {
    return sample == nullptr ? 0 : 20;
  };
  cb.create_sample = [](void* type, void*) -> void* {
    ++static_cast<Counters*>(type)->create;
    return new Pair{0, 0};
  };
  cb.delete_sample = [](void* type, void*, void* sample) {
    ++static_cast<Counters*>(type)->destroy;
    delete static_cast<Pair*>(sample);
  };
  cb.key_hash = [](void* type, void* endpoint, const void* sample, std::uint8_t hash[16]) {
    auto* c = static_cast<Counters*>(type);
    ++c->key_hash;
    c->last_key_endpoint = endpoint;
    // The key fills only the first 8 bytes; this zeroes the rest.
    std::memset(hash, 0, 16);
    // Big-endian whatever the sample's encapsulation, so equal keys hash alike.
    put_double(hash, static_cast<const Pair*>(sample)->key, true);
    return true;
  };
  return cb;
}

}  // namespace kiv::fastdds::test

#endif  // KIV_PLATFORM_DDS_FASTDDS_TESTS_TEST_TYPE_H
