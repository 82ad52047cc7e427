// The programs against hostile datagrams on the domain's ports: one crafted
// datagram that Fast DDS alone cannot survive, and a storm of random and
// mutated traffic while a program publishes to a reader. Every datagram stays
// on the loopback interface (the test runs in a private network namespace).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "delivery_count.h"
#include "guard/fastdds_datagram_guard.h"
#include "rtps_builder.h"
#include "topic_reader.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Destination {
  const char* address;
  std::uint16_t port;
};

// Domain 0: the discovery multicast port, then the unicast discovery and
// user ports of participants 0 to 2.
const std::vector<Destination> domainPorts{
    {"239.255.0.1", 7400}, {"127.0.0.1", 7410}, {"127.0.0.1", 7411}, {"127.0.0.1", 7412},
    {"127.0.0.1", 7413},   {"127.0.0.1", 7414}, {"127.0.0.1", 7415}};

// A UDP socket whose multicast goes out on loopback only and never beyond
// this host.
class Sender {
 public:
  Sender() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    const unsigned char ttl = 0;
    const unsigned char loop = 1;
    ok_ = fd_ >= 0 &&
          setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) == 0 &&
          setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
          setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
  }
  ~Sender() {
    if (fd_ >= 0) close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool ok() const { return ok_; }

  void send(const Destination& to, const Bytes& datagram) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port);
    inet_pton(AF_INET, to.address, &addr.sin_addr);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr),
           sizeof addr);
  }

 private:
  int fd_;
  bool ok_ = false;
};

Bytes rtpsHeader() {
  Bytes out{'R', 'T', 'P', 'S', 2, 3, 0x01, 0x0f};
  for (std::uint8_t i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(0xc0 + i));
  return out;
}

// An RTPS header, a Fast DDS statistics submessage (id 0x80, flags 1,
// length 56) of zeros, then 4 more bytes: 84 in all.
Bytes statisticsDatagram() {
  Bytes out = rtpsHeader();
  const Bytes submessage{0x80, 0x01, 56, 0};
  out.insert(out.end(), submessage.begin(), submessage.end());
  out.resize(out.size() + 56 + 4, 0);
  return out;
}

struct Program {
  const char* name;
  const char* path;
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class OneDatagram : public ::testing::TestWithParam<Program> {};

// The program is up (its participant exists) once it reports its first
// write; the datagram then goes to every port it listens on, and the
// program must go on writing.
TEST_P(OneDatagram, DoesNotStopTheProgram) {
  Sender sender;
  ASSERT_TRUE(sender.ok());
  ChildProcess child(GetParam().path);
  ASSERT_TRUE(child.started());
  std::string line;
  do {
    ASSERT_TRUE(child.readLine(line, 20s)) << "no first write";
  } while (line != "ReturnCode: 0");

  const Bytes datagram = statisticsDatagram();
  ASSERT_EQ(datagram.size(), 84u);
  for (const Destination& to : {domainPorts[0], domainPorts[1], domainPorts[2]}) {
    sender.send(to, datagram);
  }
  // Two more writes (a second apart) after the datagram.
  for (int writes = 0; writes < 2;) {
    ASSERT_TRUE(child.readLine(line, 20s))
        << "the program stopped, wait status " << (child.running() ? -1 : child.exitStatus());
    if (line == "ReturnCode: 0") ++writes;
  }
  EXPECT_TRUE(child.running()) << "wait status " << child.exitStatus();
}

INSTANTIATE_TEST_SUITE_P(Programs, OneDatagram,
                         ::testing::Values(Program{"Varnel", KIV_VARNEL_PATH},
                                           Program{"Korbin", KIV_KORBIN_PATH}),
                         [](const auto& param) { return std::string(param.param.name); });

// Copies of the RTPS datagrams that arrive at the domain's ports, read from
// a raw socket (it needs the privileges the private namespace runs with).
class Capture {
 public:
  Capture() : fd_(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_UDP)) {}
  ~Capture() {
    if (fd_ >= 0) close(fd_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool ok() const { return fd_ >= 0; }

  void drain() {
    if (fd_ < 0) return;
    std::uint8_t packet[65536];
    for (;;) {
      const ssize_t n = recv(fd_, packet, sizeof packet, 0);
      if (n <= 0) return;
      const std::size_t size = static_cast<std::size_t>(n);
      const std::size_t ipHeader = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
      if (size < ipHeader + sizeof(udphdr) + 4) continue;
      udphdr udp{};
      std::copy(packet + ipHeader, packet + ipHeader + sizeof udp,
                reinterpret_cast<std::uint8_t*>(&udp));
      const unsigned port = ntohs(udp.uh_dport);
      std::uint8_t* payload = packet + ipHeader + sizeof udp;
      if (port < 7400 || port >= 7500 || payload[0] != 'R' || payload[1] != 'T') continue;
      datagrams.emplace_back(payload, packet + size);
    }
  }

  std::vector<Bytes> datagrams;

 private:
  int fd_;
};

// Positions of the submessage length fields of a datagram.
std::vector<std::size_t> lengthFields(const Bytes& d) {
  std::vector<std::size_t> fields;
  for (std::size_t pos = 20; pos + 4 <= d.size();) {
    fields.push_back(pos + 2);
    const bool little = (d[pos + 1] & 1) != 0;
    const std::size_t length =
        little ? d[pos + 2] | (d[pos + 3] << 8) : (d[pos + 2] << 8) | d[pos + 3];
    if (length == 0) break;
    pos += 4 + length;
  }
  return fields;
}

// What the storm knows of the captured traffic: the datagrams, the
// participants that sent them (GUID prefixes, public in every announcement)
// and the reader and writer pairs of their DATA and HEARTBEAT submessages.
struct Traffic {
  std::vector<Bytes> seeds;
  std::vector<rtps_builder::GuidPrefix> senders;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> endpoints;
  // Where in which seed a sequence number, or a bitmap's bit count, lies.
  struct Field {
    std::size_t seed;
    std::size_t at;
    bool little;
  };
  std::vector<Field> sequenceNumbers;
  std::vector<Field> bitCounts;
  // DATA submessages of user writers (seed, submessage start).
  std::vector<std::pair<std::size_t, std::size_t>> data;
};

std::uint32_t entityAt(const Bytes& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]);
}

Traffic analyse(std::vector<Bytes> seeds) {
  Traffic t;
  t.seeds = std::move(seeds);
  for (std::size_t i = 0; i < t.seeds.size(); ++i) {
    const Bytes& d = t.seeds[i];
    if (d.size() < 20) continue;
    rtps_builder::GuidPrefix sender;
    std::copy(d.begin() + 8, d.begin() + 20, sender.begin());
    if (std::find(t.senders.begin(), t.senders.end(), sender) == t.senders.end()) {
      t.senders.push_back(sender);
    }
    for (std::size_t pos = 20; pos + 4 <= d.size();) {
      const bool little = (d[pos + 1] & 1) != 0;
      std::size_t length = little ? d[pos + 2] | (d[pos + 3] << 8) : (d[pos + 2] << 8) | d[pos + 3];
      const std::size_t body = pos + 4;
      if (length == 0) length = d.size() - body;
      if (body + length > d.size()) break;
      switch (d[pos]) {
        case 0x15:  // DATA: reader, writer, sequence number
          if (length >= 20) {
            t.endpoints.emplace_back(entityAt(d, body + 4), entityAt(d, body + 8));
            t.sequenceNumbers.push_back({i, body + 12, little});
            // User data only: sent again as it was, discovery data would
            // bring the captured participants back.
            if ((d[body + 11] & 0xc0) == 0) t.data.emplace_back(i, pos);
          }
          break;
        case 0x07:  // HEARTBEAT: reader, writer, first, last
          if (length >= 28) {
            t.endpoints.emplace_back(entityAt(d, body), entityAt(d, body + 4));
            t.sequenceNumbers.push_back({i, body + 8, little});
            t.sequenceNumbers.push_back({i, body + 16, little});
          }
          break;
        case 0x06:  // ACKNACK: reader, writer, base, bit count
          if (length >= 24) {
            t.sequenceNumbers.push_back({i, body + 8, little});
            t.bitCounts.push_back({i, body + 16, little});
          }
          break;
        case 0x08:  // GAP: reader, writer, start, base, bit count
          if (length >= 28) {
            t.sequenceNumbers.push_back({i, body + 8, little});
            t.sequenceNumbers.push_back({i, body + 16, little});
            t.bitCounts.push_back({i, body + 24, little});
          }
          break;
        default:
          break;
      }
      pos = body + ((length + 3) & ~std::size_t{3});
    }
  }
  return t;
}

// Hostile datagrams to send in a row: random bytes, or captured ones with
// bytes flipped, cut short, a submessage length changed or a statistics
// submessage out of place; or, in the name of a captured participant, the
// datagrams that stopped or bloated participants before the guard read
// submessage content (a DATA_FRAG without data, a HEARTBEAT with the
// largest sequence number, a DATA_FRAG announcing a huge sample), a
// captured submessage with a sequence number or bit count out of range, and
// a captured user DATA sent first as a DATA_FRAG, then as it was.
std::vector<Bytes> hostile(std::mt19937& random, const Traffic& traffic) {
  using namespace rtps_builder;
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xff); };
  const std::vector<Bytes>& seeds = traffic.seeds;
  Bytes d = seeds[pick(seeds.size())];
  const GuidPrefix sender =
      traffic.senders.empty() ? prefix(0xc0) : traffic.senders[pick(traffic.senders.size())];
  const std::int64_t largest = 0x7fffffffffffffffLL;
  const std::int64_t extremes[] = {0, -1, largest, 1LL << 32, 1LL << 40};
  switch (pick(12)) {
    case 0: {  // random, often behind a sound header
      Bytes r = pick(2) == 0 ? rtpsHeader() : Bytes{};
      const std::size_t n = pick(400);
      for (std::size_t i = 0; i < n; ++i) r.push_back(byte());
      return {r};
    }
    case 1:  // bytes flipped
      for (std::size_t flips = 1 + pick(8); flips > 0 && !d.empty(); --flips) {
        d[pick(d.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
      }
      return {d};
    case 2:  // cut short
      d.resize(pick(d.size() + 1));
      return {d};
    case 3: {  // a submessage length changed
      const std::vector<std::size_t> fields = lengthFields(d);
      if (fields.empty()) return {d};
      const std::size_t at = fields[pick(fields.size())];
      const std::size_t choices[] = {0, 4, 56, d.size(), random() & 0xffff};
      const std::size_t length = choices[pick(5)];
      d[at] = static_cast<std::uint8_t>(length & 0xff);
      d[at + 1] = static_cast<std::uint8_t>((length >> 8) & 0xff);
      return {d};
    }
    case 4: {  // a statistics submessage ahead of the rest
      Bytes s = statisticsDatagram();
      s.resize(s.size() - 4);
      if (d.size() > 20) s.insert(s.end(), d.begin() + 20, d.end());
      return {s};
    }
    case 5:
      return {statisticsDatagram()};
    case 6:  // a DATA_FRAG to the discovery reader: inline QoS only the sentinel, no data
      return {header(sender) + data_frag(spdp_reader, spdp_writer, 1 + pick(1000), 1, 1, 1000, 2000,
                                         {}, sentinel())};
    case 7: {  // a HEARTBEAT with the largest last sequence number
      std::pair<std::uint32_t, std::uint32_t> to{sedp_publications_reader,
                                                 sedp_publications_writer};
      if (!traffic.endpoints.empty() && pick(2) == 0) {
        to = traffic.endpoints[pick(traffic.endpoints.size())];
      }
      return {header(sender) + heartbeat(to.first, to.second, 1, largest)};
    }
    case 8: {  // 460 bytes announcing a huge sample
      const std::uint32_t sizes[] = {256u << 20, 0xfff00000u, 0xffffffffu};
      return {header(sender) + data_frag(unknown_entity, spdp_writer, 1 + pick(1000), 1, 1, 404,
                                         sizes[pick(3)], Bytes(404, 0x40))};
    }
    case 9: {  // a sequence number out of range
      if (traffic.sequenceNumbers.empty()) return {d};
      const Traffic::Field& f = traffic.sequenceNumbers[pick(traffic.sequenceNumbers.size())];
      d = seeds[f.seed];
      Body sn(f.little);
      sn.sn(extremes[pick(5)]);
      std::copy(sn.bytes.begin(), sn.bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(f.at));
      return {d};
    }
    case 10: {  // a bit count out of range
      if (traffic.bitCounts.empty()) return {d};
      const Traffic::Field& f = traffic.bitCounts[pick(traffic.bitCounts.size())];
      d = seeds[f.seed];
      Body bits(f.little);
      bits.u32(pick(2) == 0 ? 257 : 0xffffffffu);
      std::copy(bits.bytes.begin(), bits.bytes.end(),
                d.begin() + static_cast<std::ptrdiff_t>(f.at));
      return {d};
    }
    default: {  // a captured DATA first as a DATA_FRAG, then as it was
      if (traffic.data.empty()) return {d};
      const auto [seed, at] = traffic.data[pick(traffic.data.size())];
      d = seeds[seed];
      Bytes frag = d;
      frag[at] = 0x16;
      return {frag, d};
    }
  }
}

bool isProgramSample(const TemperatureTopicStruct& s) {
  return s.temperature == 7.3 && s.timestamp == 2.0;
}

// Captured traffic comes from Korbin and a first reader; both are gone when
// the storm starts, so the storm cannot pass for the live participants.
// Varnel then publishes to a second reader during 30 s of storm at the
// domain's ports; both Varnel and the reader (this process) must live, and
// Varnel's samples must get through: every one written after the first that
// arrives (discovery amid the storm on a loaded machine can take seconds).
TEST(Storm, ProgramAndReaderSurviveAndSamplesArrive) {
  Capture capture;
  auto first = std::make_unique<TopicReader>();
  ASSERT_TRUE(first->ready());
  {
    ChildProcess korbin(KIV_KORBIN_PATH);
    ASSERT_TRUE(korbin.started());
    const auto idle = [&] {
      first->takeAvailable();
      capture.drain();
    };
    std::string line;
    // A few writes, and at least one sample through (that is, user data in
    // the capture) unless all ten pass without one.
    for (int writes = 0; writes < 10 && (writes < 3 || first->samples.empty());) {
      ASSERT_TRUE(korbin.readLine(line, 20s, idle)) << "Korbin wrote too little";
      if (line == "ReturnCode: 0") ++writes;
    }
    EXPECT_GT(first->samples.size(), 0u);
  }
  capture.drain();
  // The live reader is made while the first still exists, so that the two
  // cannot share a GUID.
  TopicReader reader;
  ASSERT_TRUE(reader.ready());
  first.reset();

  // Every datagram of that sound exchange passes the check.
  for (const Bytes& d : capture.datagrams) {
    EXPECT_TRUE(kiv::fastdds::rtps_datagram_fits(d.data(), d.size())) << d.size() << " bytes";
  }
  std::vector<Bytes> seeds = capture.datagrams;
  if (seeds.empty()) {
    // No raw socket here: build a message like a writer's instead.
    Bytes d = rtpsHeader();
    const Bytes infoTs{0x09, 0x01, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    d.insert(d.end(), infoTs.begin(), infoTs.end());
    const Bytes data{0x15, 0x05, 36, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0};
    d.insert(d.end(), data.begin(), data.end());
    d.resize(d.size() + 20, 0x40);
    seeds.push_back(d);
  }

  Sender sender;
  ASSERT_TRUE(sender.ok());
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::atomic<bool> finished{false};
  const Traffic traffic = analyse(std::move(seeds));
  std::thread storm([&] {
    std::mt19937 random(20240917);
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; !stop && std::chrono::steady_clock::now() < end; ++i) {
      for (const Bytes& datagram : hostile(random, traffic)) {
        sender.send(domainPorts[i % domainPorts.size()], datagram);
        ++sent;
      }
      // About a thousand a second: a storm, not a flood of the socket buffers.
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    finished = true;
  });
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      thread.join();
    }
  } joiner{stop, storm};

  ChildProcess varnel(KIV_VARNEL_PATH);
  ASSERT_TRUE(varnel.started());
  DeliveryCount count(varnel);
  int writesAtReaderMatch = -1;  // when the reader saw Varnel's writer, for the record
  const auto arrived = [&] {
    return std::count_if(reader.samples.begin(), reader.samples.end(), isProgramSample);
  };
  const auto idle = [&] {
    reader.takeAvailable();
    if (writesAtReaderMatch < 0 && reader.matchedWriters() > 0) {
      writesAtReaderMatch = count.writes();
    }
    count.received(static_cast<std::size_t>(arrived()));
  };
  std::string line;
  while (count.writes() < 10) {
    ASSERT_TRUE(varnel.readLine(line, 20s, idle))
        << "Varnel stopped, wait status " << (varnel.running() ? -1 : varnel.exitStatus());
    count.line(line);
  }
  // The last sample's pause, then the rest of the storm.
  while (!finished && varnel.running()) {
    varnel.collectFor(100ms, idle);
  }
  idle();
  EXPECT_TRUE(varnel.running()) << "wait status " << varnel.exitStatus();
  std::printf(
      "%ld hostile datagrams from %zu captured ones; the reader matched after %d writes; %ld of 10 "
      "samples arrived, %d required (the first and those written after it)\n",
      sent.load(), capture.datagrams.size(), writesAtReaderMatch, static_cast<long>(arrived()),
      count.mustArrive());
  // Samples written before the match are lost; every one after it arrives.
  ASSERT_TRUE(count.matched()) << "no sample arrived";
  EXPECT_GE(arrived(), count.mustArrive());
  EXPECT_LE(arrived(), 10);
}

}  // namespace
