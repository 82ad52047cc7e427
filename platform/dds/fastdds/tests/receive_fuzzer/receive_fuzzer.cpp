// Fuzzes what a participant of our layer does with datagrams from the
// network. Two participants of this process, each with a writer and a
// reliable reader of the programs' topic, are matched over the loopback
// (in-process delivery off, so their traffic takes the transports); every
// input is handed to one of the target participant's channels below its
// datagram guard, so it takes the guard and then Fast DDS's message
// receiver, in this thread. The participant must neither stop nor grow
// without bound (libFuzzer's RSS and malloc limits), and whatever the guard
// hands Fast DDS of an input, key-only payloads rewritten, must itself be
// sound by the guard's rules, and each DATA_FRAG in it placed by Fast DDS
// from bytes it carries (fragment_placement.h).
//
// Input: one byte choosing the channel (multicast discovery, unicast
// discovery, user data), then the datagram. GUID prefixes in inputs are
// placeholders for the two live participants' prefixes (which differ from
// run to run), so that the committed seeds, captured from the same two
// participants, keep reaching matched endpoints.
//
// With KIV_RECEIVE_FUZZER_CAPTURE=<dir>, it records what the target
// receives while the two exchange samples, writes it to <dir> as seeds
// (each datagram with a DATA also with that DATA cut into DATA_FRAGs, as
// the two participants' data never needs fragments) and exits.
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dds_entities.h"
#include "fragment_placement.h"
#include "guard/fastdds_datagram_guard.h"
#include "guard/fastdds_sample_limit.h"
#include "guard/fastdds_sequence_marks.h"
#include "receive_tap.h"
#include "rtps_mutator.h"
#include "temperature_topic_struct_data_reader.h"
#include "temperature_topic_struct_data_writer.h"
#include "temperature_topic_struct_type_support.h"

// Fast DDS 2.9.1 deletes some of its own objects through a base of another
// size; the check stays on for everything else.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

namespace fuzz = kiv::fastdds::fuzz;
using fuzz::Bytes;
using fuzz::GuidPrefix;
using namespace std::chrono_literals;

// Placeholders: Fast DDS-like prefixes that no live participant has.
constexpr GuidPrefix target_placeholder{0x01, 0x0f, 'k', 'i', 'v', '-',
                                        't',  'a',  'r', 'g', 'e', 't'};
constexpr GuidPrefix peer_placeholder{0x01, 0x0f, 'k', 'i', 'v', '-', 'p', 'e', 'e', 'r', '-', '-'};

// Replaces every occurrence of `from` in `bytes` by `to`.
void replace(Bytes& bytes, const GuidPrefix& from, const GuidPrefix& to) {
  if (bytes.size() < from.size()) return;
  for (std::size_t i = 0; i + from.size() <= bytes.size(); ++i) {
    if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
      i += from.size() - 1;
    }
  }
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "receive fuzzer: %s\n", what);
  std::abort();
}

// A participant with a writer and a reliable reader of the topic.
struct Endpoints {
  DDSDomainParticipant* participant = nullptr;
  TemperatureTopicStructDataWriter* writer = nullptr;
  TemperatureTopicStructDataReader* reader = nullptr;

  void create() {
    participant = DDSDomainParticipantFactory::get_instance()->create_participant(
        0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (participant == nullptr) fail("no participant");
    TemperatureTopicStructTypeSupport::register_type(participant);
    DDSTopic* topic =
        participant->create_topic("TemperatureTopic", "TemperatureTopicStruct",
                                  DDS_TOPIC_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    DDSPublisher* publisher =
        participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    DDSSubscriber* subscriber =
        participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr || publisher == nullptr || subscriber == nullptr) fail("no entities");
    writer = TemperatureTopicStructDataWriter::narrow(publisher->create_datawriter(
        topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE));
    DDS_DataReaderQos qos;
    subscriber->get_default_datareader_qos(qos);
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.depth = 8;
    reader = TemperatureTopicStructDataReader::narrow(
        subscriber->create_datareader(topic, qos, nullptr, DDS_STATUS_MASK_NONE));
    if (writer == nullptr || reader == nullptr) fail("no writer or reader");
  }

  // Both endpoints matched with both participants' counterparts.
  bool matched() {
    DDS_PublicationMatchedStatus published{};
    DDS_SubscriptionMatchedStatus subscribed{};
    return writer->get_publication_matched_status(published) == DDS_RETCODE_OK &&
           reader->get_subscription_matched_status(subscribed) == DDS_RETCODE_OK &&
           published.current_count >= 2 && subscribed.current_count >= 2;
  }

  void write(double temperature) {
    TemperatureTopicStruct sample{temperature, 2.0};
    writer->write(sample, DDS_HANDLE_NIL);
  }

  void take() {
    TemperatureTopicStruct sample{};
    DDS_SampleInfo info{};
    while (reader->take_next_sample(sample, info) == DDS_RETCODE_OK) {
    }
  }
};

// Keys every key-only payload, so that the guard rewrites each one; keeps
// no values. Every writer reaches a reader, so that the guard holds every
// user writer's sample times in order. It counts the writers the guard
// asks about: past the guard's room for writers (fastdds_sample_order.h),
// the least recently asked is forgotten, so once more distinct writers than
// that room were asked since the times were last cleared, the times passed
// must be cleared too (`forgot`).
class RewriteEveryKey : public kiv::fastdds::DisposeSupport {
 public:
  bool key_hash(const std::uint8_t*, const std::uint8_t* payload, std::size_t size,
                std::uint8_t hash[16]) override {
    std::fill(hash, hash + 16, 0);
    std::copy(payload, payload + std::min<std::size_t>(size, 16), hash);
    return true;
  }
  void keep_value(const NotAliveSample&) override {}
  bool reaches_reader(const std::uint8_t* writer, const std::uint8_t*,
                      const std::uint8_t*) override {
    std::array<std::uint8_t, 16> w;
    std::copy(writer, writer + 16, w.begin());
    if (asked_.insert(w).second && asked_.size() > 4096) {
      asked_ = {w};
      forgot = true;
    }
    return true;
  }

  bool forgot = false;

 private:
  std::set<std::array<std::uint8_t, 16>> asked_;
};

// The (sequence number, source time) of every user writer's sample the
// guard passed across inputs, as Fast DDS reads them: of each writer, times
// rise strictly with numbers, and a number comes again only at its time.
// Where the guard may have forgotten a writer (RewriteEveryKey::forgot), or
// past a writer's many numbers, it forgets, which only checks less.
class PassedTimes {
 public:
  void check(const std::uint8_t* data, std::size_t size, bool forget_writers) {
    if (forget_writers) writers_.clear();
    const std::uint8_t* source = data + 8;
    std::int64_t time = 0;
    std::size_t pos = 20;
    kiv::fastdds::RtpsSubmessage s;
    while (pos < size && kiv::fastdds::rtps_submessage_at(data, size, pos, s)) {
      const bool little = (s.flags & 0x01) != 0;
      const std::uint8_t* body = data + s.body;
      if (s.id == 0x09) {
        time = (s.flags & 0x02) != 0 ? 0 : read64(body, little);
      } else if (s.id == 0x0c && s.length == 20) {
        source = body + 8;
      } else if ((s.id == 0x15 || s.id == 0x16) && (body[11] & 0xc0) != 0xc0) {
        std::array<std::uint8_t, 16> writer;
        std::copy(source, source + 12, writer.begin());
        std::copy(body + 8, body + 12, writer.begin() + 12);
        sample(writer, read64(body + 12, little), time);
      }
      if (s.last) break;
      pos = s.next;
    }
  }

 private:
  static std::int64_t read64(const std::uint8_t* p, bool little) {
    auto word = [&](const std::uint8_t* q) {
      return little ? std::uint32_t{q[0]} | std::uint32_t{q[1]} << 8 | std::uint32_t{q[2]} << 16 |
                          std::uint32_t{q[3]} << 24
                    : std::uint32_t{q[3]} | std::uint32_t{q[2]} << 8 | std::uint32_t{q[1]} << 16 |
                          std::uint32_t{q[0]} << 24;
    };
    return static_cast<std::int64_t>(static_cast<std::int32_t>(word(p))) * 4294967296LL +
           word(p + 4);
  }

  void sample(const std::array<std::uint8_t, 16>& writer, std::int64_t sequence,
              std::int64_t time) {
    if (writers_.size() >= 4096 && writers_.count(writer) == 0) writers_.clear();
    std::map<std::int64_t, std::int64_t>& times = writers_[writer];
    const auto above = times.lower_bound(sequence);
    if (above != times.end() && above->first == sequence) {
      if (above->second != time) fail("a sample passed again at another time");
      return;
    }
    if ((above != times.end() && !(time < above->second)) ||
        (above != times.begin() && !(std::prev(above)->second < time))) {
      fail("a sample passed with a time out of order with its writer's");
    }
    if (times.size() >= 4096) times.clear();
    times.emplace(sequence, time);
  }

  std::map<std::array<std::uint8_t, 16>, std::map<std::int64_t, std::int64_t>> writers_;
};

// What the guard passes on of `datagram`, every key-only payload rewritten
// and held to sequence marks of a participant of its own, is sound by its
// rules; so is the rewrite itself, before the guard's re-check. Of the
// samples it passes, each writer's times are in order.
void check_guard_output(const Bytes& datagram) {
  static kiv::fastdds::SequenceMarks marks;
  const std::uint32_t limit = kiv::fastdds::fragmented_sample_limit();
  static auto* support = new RewriteEveryKey;  // its times last the run
  static auto* passed = new PassedTimes;
  Bytes scratch;
  const auto out =
      kiv::fastdds::guard_datagram(datagram.data(), datagram.size(), support, scratch, &marks);
  if (out.size != 0 && kiv::fastdds::rtps_sound_prefix(out.data, out.size, limit) != out.size) {
    fail("the guard passed on a datagram its rules refuse");
  }
  if (out.size != 0) passed->check(out.data, out.size, support->forgot);
  support->forgot = false;
  static fuzz::FragmentPlacement placement;
  const char* what = nullptr;
  if (!placement.place(out.data, out.size, what)) fail(what);
  Bytes rewritten;
  const std::size_t sound =
      kiv::fastdds::rtps_sound_prefix(datagram.data(), datagram.size(), limit);
  if (sound != 0 && kiv::fastdds::handle_disposes(datagram.data(), sound, *support, rewritten) &&
      kiv::fastdds::rtps_sound_prefix(rewritten.data(), rewritten.size(), limit) !=
          rewritten.size()) {
    fail("a rewritten datagram is not sound by the rules");
  }
}

struct Captured {
  std::size_t channel;
  Bytes datagram;
};

struct Fuzzer {
  fuzz::ReceiveTap tap;
  Endpoints target;
  Endpoints peer;
  GuidPrefix target_prefix{};
  GuidPrefix peer_prefix{};
  std::size_t channel_count = 0;
  fuzz::MutationPool pool{target_placeholder, peer_placeholder};
  std::mutex pool_mutex;
  std::uint64_t inputs = 0;

  std::mutex captured_mutex;
  std::vector<Captured> captured;

  // The profile's transports with the tap under the target's guard; both
  // participants have bounded room for remote participants and endpoints,
  // as a long run announces many.
  void start(bool capture) {
    setenv("FASTRTPS_DEFAULT_PROFILES_FILE", KIV_LOOPBACK_PROFILE, 0);
    namespace fdds = eprosima::fastdds::dds;
    auto factory = fdds::DomainParticipantFactory::get_instance();
    if (factory->load_profiles() != ReturnCode_t::RETCODE_OK) fail("no profile");
    eprosima::fastrtps::LibrarySettingsAttributes settings;
    settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
    fdds::DomainParticipantQos base = factory->get_default_participant_qos();
    if (base.transport().use_builtin_transports || base.transport().user_transports.empty()) {
      fail("the profile must name its transports (the loopback profile)");
    }
    for (const auto& descriptor : base.transport().user_transports) {
      if (!std::dynamic_pointer_cast<eprosima::fastdds::rtps::UDPv4TransportDescriptor>(
              descriptor)) {
        fail("the profile's transports must be UDPv4");
      }
    }
    const auto limited = eprosima::fastrtps::ResourceLimitedContainerConfig{4, 32, 4};
    base.allocation().participants = limited;
    base.allocation().readers = limited;
    base.allocation().writers = limited;
    fdds::DomainParticipantQos tapped = base;
    for (auto& descriptor : tapped.transport().user_transports) {
      descriptor = tap.wrap(descriptor);
    }
    if (capture) {
      tap.on_receive([this](std::size_t channel, const std::uint8_t* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(captured_mutex);
        captured.push_back({channel, Bytes(data, data + size)});
      });
    }
    if (factory->set_default_participant_qos(tapped) != ReturnCode_t::RETCODE_OK) {
      fail("tapped QoS refused");
    }
    target.create();
    factory->set_default_participant_qos(base);
    peer.create();

    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!(target.matched() && peer.matched() && tap.peer_prefix() != GuidPrefix{})) {
      if (std::chrono::steady_clock::now() > end) fail("the participants did not match");
      std::this_thread::sleep_for(10ms);
    }
    target_prefix = tap.own_prefix();
    peer_prefix = tap.peer_prefix();
    channel_count = tap.channels().size();
    if (channel_count == 0) fail("no channels");
  }

  // Samples both ways, an instance disposed and unregistered, the peer's
  // writer deleted and the peer gone: the traffic of a run, as seeds.
  void capture(const std::string& dir) {
    for (int i = 0; i < 5; ++i) {
      peer.write(20.0 + i);
      target.write(30.0 + i);
      std::this_thread::sleep_for(200ms);
      target.take();
      peer.take();
    }
    const TemperatureTopicStruct sample{1.0, 2.0};
    peer.writer->dispose(sample, DDS_HANDLE_NIL);
    peer.writer->unregister_instance(sample, DDS_HANDLE_NIL);
    std::this_thread::sleep_for(500ms);
    DDSPublisher* publisher = peer.writer->get_publisher();
    publisher->delete_datawriter(peer.writer);
    std::this_thread::sleep_for(500ms);
    peer.participant->delete_contained_entities();
    DDSDomainParticipantFactory::get_instance()->delete_participant(peer.participant);
    std::this_thread::sleep_for(500ms);
    tap.on_receive(nullptr);

    std::lock_guard<std::mutex> lock(captured_mutex);
    // Each sample also in fragments: the two participants' data fits in
    // one datagram, but fragment assembly is where the trouble lies.
    const std::size_t whole = captured.size();
    for (std::size_t i = 0; i < whole; ++i) {
      const Bytes& d = captured[i].datagram;
      if (auto f = fuzz::as_fragments(fuzz::parse(d.data(), d.size()), 100)) {
        captured.push_back({captured[i].channel, fuzz::serialize(*f)});
      }
    }
    std::vector<Bytes> written;
    for (Captured& c : captured) {
      Bytes input{static_cast<std::uint8_t>(c.channel)};
      replace(c.datagram, target_prefix, target_placeholder);
      replace(c.datagram, peer_prefix, peer_placeholder);
      input.insert(input.end(), c.datagram.begin(), c.datagram.end());
      if (std::find(written.begin(), written.end(), input) != written.end()) continue;
      written.push_back(input);
      std::uint64_t hash = 1469598103934665603ull;
      for (std::uint8_t b : input) hash = (hash ^ b) * 1099511628211ull;
      char name[32];
      std::snprintf(name, sizeof name, "/seed-%016llx", static_cast<unsigned long long>(hash));
      std::ofstream(dir + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(input.data()),
                 static_cast<std::streamsize>(input.size()));
    }
    std::printf("captured %zu datagrams, %zu distinct\n", captured.size(), written.size());
  }

  void run(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    Bytes datagram(data + 1, data + size);
    if (inputs < 10000 || inputs % 16 == 0) {
      std::lock_guard<std::mutex> lock(pool_mutex);
      pool.learn(fuzz::parse(datagram.data(), datagram.size()));
    }
    replace(datagram, target_placeholder, target_prefix);
    replace(datagram, peer_placeholder, peer_prefix);
    check_guard_output(datagram);
    // From the peer's unicast discovery port (participant 1 of domain 0).
    tap.deliver(data[0] % channel_count, datagram.data(), datagram.size(), 7412);
    // Live traffic beside the inputs: a sample each way now and then.
    if (++inputs % 256 == 0) {
      peer.write(static_cast<double>(inputs));
      target.write(static_cast<double>(inputs));
      target.take();
      peer.take();
    }
  }
};

Fuzzer* fuzzer = nullptr;

}  // namespace

// The participants start with the first input, so that a process that
// runs none (libFuzzer's parent in fork mode) has none to confuse the
// running one's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzer = new Fuzzer;  // lives as long as the process: its participants answer until exit
  if (const char* capture = std::getenv("KIV_RECEIVE_FUZZER_CAPTURE")) {
    fuzzer->start(true);
    fuzzer->capture(capture);
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (fuzzer->channel_count == 0) fuzzer->start(false);
  fuzzer->run(data, size);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  if (size < 1 || max_size < 2 || random() % 8 == 0) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  std::uint8_t channel = data[0];
  if (random() % 32 == 0) channel = static_cast<std::uint8_t>(random());
  fuzz::Message message = fuzz::parse(data + 1, size - 1);
  {
    std::lock_guard<std::mutex> lock(fuzzer->pool_mutex);
    fuzzer->pool.mutate(message, random);
  }
  Bytes out = fuzz::serialize(message);
  out.resize(std::min(out.size(), max_size - 1));
  data[0] = channel;
  std::copy(out.begin(), out.end(), data + 1);
  return out.size() + 1;
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2,
                                                 std::uint8_t* out, std::size_t max_out_size,
                                                 unsigned int seed) {
  if (size1 < 1 || size2 < 1 || max_out_size < 2) return 0;
  std::minstd_rand random(seed);
  fuzz::Message message = fuzz::parse(data1 + 1, size1 - 1);
  const fuzz::Message other = fuzz::parse(data2 + 1, size2 - 1);
  {
    std::lock_guard<std::mutex> lock(fuzzer->pool_mutex);
    fuzzer->pool.cross_over(message, other, random);
  }
  Bytes bytes = fuzz::serialize(message);
  bytes.resize(std::min(bytes.size(), max_out_size - 1));
  out[0] = data1[0];
  std::copy(bytes.begin(), bytes.end(), out + 1);
  return bytes.size() + 1;
}
