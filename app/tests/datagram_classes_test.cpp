// Varnel and Korbin against single datagrams whose framing is sound but
// whose content Fast DDS 2.9.1 trusts: a DATA_FRAG to the discovery reader
// with only a sentinel and no data, a HEARTBEAT with the largest sequence
// number from a discovered participant's discovery writer, and DATA_FRAGs
// from a discovered participant's announcement writer announcing huge
// samples, a key-only DATA from the other program's writer followed by a
// PAD that hides that HEARTBEAT, a stranger's announcement whose security
// token claims 4 GB, and a HEARTBEAT or GAP from a discovered participant's
// publications writer that jumps far. Each goes to the program's unicast
// discovery port, over UDP on the loopback profile and through shared
// memory with the default transports; the program must live on, publish
// all its samples and not grow. The discovered participant is the test's own reader, whose GUID
// prefix (like the program's) is read from the announcements on the
// discovery multicast port.
#include <arpa/inet.h>
#include <fastdds/rtps/transport/TransportInterface.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "private_namespaces.h"
#include "rtps_builder.h"
#include "topic_reader.h"

using namespace std::chrono_literals;

namespace {

using rtps_builder::Bytes;
using rtps_builder::GuidPrefix;
using rtps_builder::operator+;
using eprosima::fastrtps::rtps::Locator_t;

constexpr std::int32_t kindUdpV4 = 1;
constexpr std::int32_t kindShm = 16;

std::uint32_t readU32(const std::uint8_t* p, bool little) {
  return little ? (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24))
                : ((static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

std::uint16_t readU16(const std::uint8_t* p, bool little) {
  return static_cast<std::uint16_t>(little ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]));
}

// A participant's announcement: its prefix and where it listens for
// discovery traffic.
struct Announcement {
  GuidPrefix prefix{};
  std::vector<Locator_t> discovery;
};

// Announcements read from the discovery multicast group on the loopback.
class Announcements {
 public:
  Announcements() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7400);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq group{};
    inet_pton(AF_INET, "239.255.0.1", &group.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
    ok_ = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
          bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
  }
  ~Announcements() {
    if (fd_ >= 0) close(fd_);
  }
  Announcements(const Announcements&) = delete;
  Announcements& operator=(const Announcements&) = delete;

  bool ok() const { return ok_; }

  // The announcement of the participant of process `pid` (Fast DDS puts the
  // process id's low bytes into the prefix), once one has come.
  const Announcement* of(pid_t pid) {
    drain();
    for (const auto& [prefix, announcement] : byPrefix_) {
      if (prefix[4] == (pid & 0xff) && prefix[5] == ((pid >> 8) & 0xff)) return &announcement;
    }
    return nullptr;
  }

 private:
  void drain() {
    std::uint8_t d[65536];
    for (;;) {
      const ssize_t n = recv(fd_, d, sizeof d, 0);
      if (n <= 0) return;
      read(d, static_cast<std::size_t>(n));
    }
  }

  // An announcement is a DATA of the announcement writer whose payload is a
  // parameter list; its unicast discovery locators are parameters 0x32.
  void read(const std::uint8_t* d, std::size_t size) {
    if (size < 20 || std::memcmp(d, "RTPS", 4) != 0) return;
    Announcement a;
    std::copy(d + 8, d + 20, a.prefix.begin());
    for (std::size_t pos = 20; pos + 4 <= size;) {
      const std::uint8_t id = d[pos];
      const bool little = (d[pos + 1] & 1) != 0;
      const std::size_t length = readU16(d + pos + 2, little);
      const std::size_t body = pos + 4;
      if (length == 0 || body + length > size) break;
      const std::uint8_t spdpWriter[4] = {0, 1, 0, 0xc2};
      if (id == 0x15 && length >= 20 && std::memcmp(d + body + 8, spdpWriter, 4) == 0) {
        std::size_t at = body + 4 + readU16(d + body + 2, little);
        const std::size_t end = body + length;
        if ((d[pos + 1] & 0x02) != 0) {  // inline QoS first
          while (at + 4 <= end && readU16(d + at, little) != 1)
            at += 4 + readU16(d + at + 2, little);
          at += 4;
        }
        if (at + 4 > end || d[at] != 0 || (d[at + 1] != 2 && d[at + 1] != 3)) break;
        const bool plLittle = d[at + 1] == 3;
        for (at += 4; at + 4 <= end;) {
          const std::uint16_t pid = readU16(d + at, plLittle);
          const std::uint16_t plen = readU16(d + at + 2, plLittle);
          if (pid == 1 || at + 4 + plen > end) break;
          if (pid == 0x32 && plen == 24) {
            Locator_t l;
            l.kind = static_cast<std::int32_t>(readU32(d + at + 4, plLittle));
            l.port = readU32(d + at + 8, plLittle);
            std::memcpy(l.address, d + at + 12, 16);
            a.discovery.push_back(l);
          }
          at += 4 + plen;
        }
        if (!a.discovery.empty()) byPrefix_[a.prefix] = a;
      }
      pos = body + length;
    }
  }

  int fd_;
  bool ok_ = false;
  std::map<GuidPrefix, Announcement> byPrefix_;
};

// Sends datagrams to a participant's unicast discovery locators of one kind.
class Injector {
 public:
  virtual ~Injector() = default;
  virtual bool ok() const = 0;
  virtual void send(const Announcement& to, const Bytes& datagram) = 0;
};

class UdpInjector : public Injector {
 public:
  UdpInjector() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~UdpInjector() override {
    if (fd_ >= 0) close(fd_);
  }
  UdpInjector(const UdpInjector&) = delete;
  UdpInjector& operator=(const UdpInjector&) = delete;

  bool ok() const override { return fd_ >= 0; }

  void send(const Announcement& to, const Bytes& datagram) override {
    for (const Locator_t& l : to.discovery) {
      if (l.kind != kindUdpV4) continue;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(l.port));
      std::memcpy(&addr.sin_addr, l.address + 12, 4);
      sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr);
    }
  }

 private:
  int fd_;
};

// Through Fast DDS's shared-memory transport of this process's own, which
// writes into the port segment the participant reads.
class ShmInjector : public Injector {
 public:
  ShmInjector()
      : transport_(eprosima::fastdds::rtps::SharedMemTransportDescriptor().create_transport()) {
    ok_ = transport_ != nullptr && transport_->init();
  }

  bool ok() const override { return ok_; }

  void send(const Announcement& to, const Bytes& datagram) override {
    for (const Locator_t& l : to.discovery) {
      if (l.kind != kindShm) continue;
      eprosima::fastdds::rtps::SendResourceList senders;
      if (!transport_->OpenOutputChannel(senders, l) || senders.empty()) continue;
      const std::vector<Locator_t> destination{l};
      eprosima::fastdds::rtps::Locators begin(destination.begin());
      eprosima::fastdds::rtps::Locators end(destination.end());
      senders.back()->send(datagram.data(), static_cast<std::uint32_t>(datagram.size()), &begin,
                           &end, std::chrono::steady_clock::now() + 1s);
    }
  }

 private:
  std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> transport_;
  bool ok_ = false;
};

// --- The datagrams -------------------------------------------------------

namespace rb = rtps_builder;

// Class 1: 60 bytes, a DATA_FRAG to the announcement reader whose inline
// QoS is only the sentinel and which carries no fragment data.
Bytes sentinelOnlyDataFrag() {
  const GuidPrefix stranger{0x01, 0x0f, 0xaa, 0xbb, 0, 0, 0, 0, 1, 0, 0, 0};
  return rb::header(stranger) +
         rb::data_frag(rb::spdp_reader, rb::spdp_writer, 1, 1, 1, 64, 64, {}, rb::sentinel());
}

// Class 2: a HEARTBEAT from the discovered participant's publications
// writer to the program's publications reader, its last sequence number the
// largest there is, its count later than any the real writer has sent.
Bytes largestHeartbeat(const GuidPrefix& discovered) {
  return rb::header(discovered) + rb::heartbeat(rb::sedp_publications_reader,
                                                rb::sedp_publications_writer, 1, 0x7fffffffffffffff,
                                                0x7fffffff);
}

// Class 3: 460 bytes, a DATA_FRAG from the discovered participant's
// announcement writer, the first fragment (a parameter list's start) of a
// sample of `sampleSize` bytes.
Bytes hugeSampleDataFrag(const GuidPrefix& discovered, std::uint32_t sampleSize,
                         std::int64_t sequence) {
  Bytes fragment{0x00, 0x03, 0x00, 0x00};
  fragment.resize(404, 0);
  return rb::header(discovered) +
         rb::data_frag(rb::spdp_reader, rb::spdp_writer, sequence, 1, 1, 404, sampleSize, fragment);
}

// Class 4: a key-only DATA "from" the other program's writer (the entity
// ids its one writer may have) of length 34, then the 2 bytes up to the
// 4-byte grid and a big-endian PAD that hides class 2's HEARTBEAT 2 bytes
// into its body: a key-hash rewrite that moved what follows by 2 bytes would
// hand Fast DDS the HEARTBEAT.
std::vector<Bytes> keyOnlyDataThenHiddenHeartbeat(const GuidPrefix& other) {
  const Bytes hidden =
      Bytes{0xee, 0xee} + rb::heartbeat(rb::sedp_publications_reader, rb::sedp_publications_writer,
                                        1, 0x7fffffffffffffff, 0x7fffffff);
  const auto padLength = static_cast<std::uint8_t>(hidden.size());
  std::vector<Bytes> out;
  for (std::uint32_t writer : {0x00000102u, 0x00000103u, 0x00000202u, 0x00000302u}) {
    rb::Body body;
    body.u16(0).u16(16).entity(rb::unknown_entity).entity(writer).sn(1000);
    // Encapsulation, the key (a timestamp) and 2 bytes more.
    body.u8(0x00).u8(0x01).u8(0).u8(0).fill(8, 0x40).u8(0).u8(0);
    out.push_back(rb::header(other) + rb::submessage(0x15, 0x09, body.bytes) + Bytes{0x01, 0x01} +
                  Bytes{0x01, 0x00, 0x00, padLength} + hidden);
  }
  return out;
}

// Class 5: 184 bytes, a stranger's participant announcement whose security
// token (identity or permissions) has a class id claiming 2^32 - 1 bytes:
// Fast DDS's string read checks that length in 32-bit arithmetic, which
// wraps, and resizes the string to 4 GB.
Bytes tokenClaiming4GiB(std::uint16_t tokenId) {
  const GuidPrefix stranger{0x01, 0x0f, 0xaa, 0xcc, 0, 0, 0, 0, 2, 0, 0, 0};
  rb::Body guid;
  guid.raw(Bytes(stranger.begin(), stranger.end())).entity(0x000001c1);
  rb::Body locator;
  locator.u32(1).u32(7999).fill(12, 0).u8(127).u8(0).u8(0).u8(1);
  rb::Body token;
  token.u32(0xffffffff).raw({'a', 'b', 'c', 0}).u32(0).u32(0);
  const Bytes payload = Bytes{0x00, 0x03, 0x00, 0x00} + rb::parameter(0x0015, {2, 3, 0, 0}) +
                        rb::parameter(0x0016, {0x01, 0x0f, 0, 0}) +
                        rb::parameter(0x0050, guid.bytes) + rb::parameter(0x0032, locator.bytes) +
                        rb::parameter(0x0002, rb::Body().u32(20).u32(0).bytes) +
                        rb::parameter(tokenId, token.bytes) + rb::sentinel();
  return rb::header(stranger) + rb::data(rb::spdp_reader, rb::spdp_writer, 1, payload);
}

// Class 6: from the discovered participant's publications writer, a
// HEARTBEAT whose first and last numbers are 2^24 (Fast DDS walks the
// reader one number at a time to there, about 25 s, then skips the writer's
// next announcements), or a GAP of 2^20 numbers from 1 (about 3 s).
Bytes sedpJump(const GuidPrefix& discovered, bool gap) {
  return rb::header(discovered) +
         (gap ? rb::gap(rb::sedp_publications_reader, rb::sedp_publications_writer, 1,
                        (1 << 20) + 1, 0)
              : rb::heartbeat(rb::sedp_publications_reader, rb::sedp_publications_writer, 1 << 24,
                              1 << 24, 0x7fffff00));
}

struct DatagramClass {
  const char* name;
  // The datagrams to send one program; `other`: the other program's prefix.
  std::vector<Bytes> (*datagrams)(const GuidPrefix& discovered, const GuidPrefix& other);
};

const DatagramClass sentinelOnly{"SentinelOnlyDataFragToTheDiscoveryReader",
                                 [](const GuidPrefix&, const GuidPrefix&) {
                                   return std::vector<Bytes>{sentinelOnlyDataFrag()};
                                 }};
const DatagramClass largestLast{
    "HeartbeatWithTheLargestLastSequenceNumber",
    [](const GuidPrefix& d, const GuidPrefix&) { return std::vector<Bytes>{largestHeartbeat(d)}; }};
const DatagramClass hugeSample{"DataFragAnnouncing256MiB",
                               [](const GuidPrefix& d, const GuidPrefix&) {
                                 return std::vector<Bytes>{hugeSampleDataFrag(d, 256u << 20, 1000)};
                               }};
const DatagramClass hugerSamples{
    "TwoDataFragsAnnouncing0xfff00000Bytes", [](const GuidPrefix& d, const GuidPrefix&) {
      return std::vector<Bytes>{hugeSampleDataFrag(d, 0xfff00000u, 1001),
                                hugeSampleDataFrag(d, 0xfff00000u, 1002)};
    }};
const DatagramClass keyOnlyThenHidden{"KeyOnlyDataOfLength34ThenAPadHidingAHeartbeat",
                                      [](const GuidPrefix&, const GuidPrefix& other) {
                                        return keyOnlyDataThenHiddenHeartbeat(other);
                                      }};

const DatagramClass identityToken{"IdentityTokenClaiming4GiB",
                                  [](const GuidPrefix&, const GuidPrefix&) {
                                    return std::vector<Bytes>{tokenClaiming4GiB(0x1001)};
                                  }};
const DatagramClass permissionsToken{"PermissionsTokenClaiming4GiB",
                                     [](const GuidPrefix&, const GuidPrefix&) {
                                       return std::vector<Bytes>{tokenClaiming4GiB(0x1002)};
                                     }};
const DatagramClass heartbeatJump{
    "DiscoveryHeartbeatJumpingTo2To24",
    [](const GuidPrefix& d, const GuidPrefix&) { return std::vector<Bytes>{sedpJump(d, false)}; }};
const DatagramClass gapJump{"DiscoveryGapOf2To20", [](const GuidPrefix& d, const GuidPrefix&) {
                              return std::vector<Bytes>{sedpJump(d, true)};
                            }};

// --- The test ------------------------------------------------------------

// Resident memory of a process, in kB; -1 when it cannot be read.
long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = -1;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

struct Route {
  const char* name;
  bool sharedMemory;  // default transports in namespaces of the test's own
};

struct Case {
  DatagramClass datagrams;
  Route route;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.datagrams.name << " " << c.route.name; }

class DatagramClasses : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!GetParam().route.sharedMemory) return;
    bool denied = false;
    const std::string failure = kiv::test::enterPrivateNamespaces(denied);
    if (denied) GTEST_SKIP() << "needs private namespaces (root): " << failure;
    ASSERT_EQ(failure, "");
    unsetenv("FASTRTPS_DEFAULT_PROFILES_FILE");
  }
};

// How long a program may take for one line: the participant's start, or
// one write and the one-second pause before it (generous for sanitizer
// builds).
constexpr auto lineLimit = 20s;
constexpr long growthLimitKb = 50 * 1024;

// One of the programs, its lines read as they come, its samples counted in
// the test's reader by their temperature.
struct Program {
  const char* name;
  double temperature;
  ChildProcess child;
  int writes = 0;
  // At the match: the writes so far and this program's samples so far.
  int writesAtMatch = -1;
  long samplesAtMatch = 0;
  const Announcement* announcement = nullptr;
  long rssAtMatch = 0;
  long rssMost = 0;

  Program(const char* programName, const char* path, double programTemperature)
      : name(programName), temperature(programTemperature), child(path) {}

  bool matched() const { return writesAtMatch >= 0; }

  long samples(const TopicReader& reader) const {
    return std::count_if(
        reader.samples.begin(), reader.samples.end(),
        [&](const TemperatureTopicStruct& s) { return s.temperature == temperature; });
  }

  std::string status() {
    return std::string(name) + (child.running()
                                    ? " runs"
                                    : " ended, wait status " + std::to_string(child.exitStatus()));
  }
};

// Varnel and Korbin both run beside the test's reader. Each is matched with
// the reader (the reader has the program's writer and one of its samples,
// which shows that the writer has the reader as well), read right after a
// write's line: its lines are read before the samples are taken and the
// next write is a second away, so the samples counted then belong to the
// writes counted then. Then the class's datagrams go to both
// programs' unicast discovery locators; both must go on to write all ten
// samples, every sample written after the match must arrive, and neither
// may grow by 50 MB.
TEST_P(DatagramClasses, VarnelAndKorbinLivePublishEverySampleAndDoNotGrow) {
  const Case& c = GetParam();
  Announcements announcements;
  ASSERT_TRUE(announcements.ok());
  std::unique_ptr<Injector> injector;
  if (c.route.sharedMemory) {
    injector = std::make_unique<ShmInjector>();
  } else {
    injector = std::make_unique<UdpInjector>();
  }
  ASSERT_TRUE(injector->ok());

  // Reliable and deep enough that no sample of either program is lost or
  // replaced before it is taken.
  DDS_DataReaderQos qos;
  qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
  qos.history.depth = 10;
  TopicReader reader(qos);
  ASSERT_TRUE(reader.ready());
  Program programs[] = {{"Varnel", KIV_VARNEL_PATH, 7.3}, {"Korbin", KIV_KORBIN_PATH, 5.3}};
  for (Program& p : programs) ASSERT_TRUE(p.child.started()) << p.name;

  const Announcement* discovered = nullptr;
  bool sent = false;
  auto lastLine = std::chrono::steady_clock::now();
  for (;;) {
    bool done = sent;
    for (Program& p : programs) {
      // Lines first, then samples, so that right after a write's line the
      // samples taken belong to the writes counted: the next write (whose
      // sample may come before its line) is a second away.
      std::string line;
      const int writesBefore = p.writes;
      while (p.child.readLine(line, 0ms)) {
        lastLine = std::chrono::steady_clock::now();
        if (line == "ReturnCode: 0") ++p.writes;
      }
      reader.takeAvailable();
      if (p.announcement == nullptr) p.announcement = announcements.of(p.child.pid());
      if (discovered == nullptr) discovered = announcements.of(getpid());
      if (p.writes > writesBefore && !p.matched() && p.announcement != nullptr &&
          reader.matchedWriters() >= 1 && p.samples(reader) > 0) {
        p.writesAtMatch = p.writes;
        p.samplesAtMatch = p.samples(reader);
        p.rssAtMatch = residentKb(p.child.pid());
      }
      ASSERT_TRUE(p.child.running()) << p.status() << " after " << p.writes << " writes"
                                     << (sent ? ", the datagrams sent" : "");
      if (p.matched()) p.rssMost = std::max(p.rssMost, residentKb(p.child.pid()));
      done = done && p.writes >= 10;
      ASSERT_TRUE(p.matched() || p.writes < 10) << p.name << " unmatched after its last write";
    }
    if (!sent && discovered != nullptr && programs[0].matched() && programs[1].matched()) {
      for (const Program& p : programs) {
        const Program& other = &p == &programs[0] ? programs[1] : programs[0];
        for (const Bytes& d :
             c.datagrams.datagrams(discovered->prefix, other.announcement->prefix)) {
          injector->send(*p.announcement, d);
        }
      }
      sent = true;
    }
    if (done) break;
    ASSERT_LT(std::chrono::steady_clock::now() - lastLine, lineLimit) << "no line in time";
    reader.takeAvailable();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(sent);

  // The last samples may still be on their way.
  const auto arrived = [&](const Program& p) {
    return p.samples(reader) - p.samplesAtMatch >= p.writes - p.writesAtMatch;
  };
  kiv::test::eventually(
      [&] {
        reader.takeAvailable();
        return arrived(programs[0]) && arrived(programs[1]);
      },
      5s);
  for (Program& p : programs) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.child.running()) << p.status();
    EXPECT_GE(p.samples(reader) - p.samplesAtMatch, p.writes - p.writesAtMatch)
        << p.writes - p.writesAtMatch << " writes after the match at write " << p.writesAtMatch;
    EXPECT_LT(p.rssMost - p.rssAtMatch, growthLimitKb)
        << p.rssAtMatch << " kB at the match, at most " << p.rssMost << " kB after";
  }
}

const Route loopbackProfile{"LoopbackProfile", false};
const Route sharedMemory{"SharedMemory", true};

INSTANTIATE_TEST_SUITE_P(
    Classes, DatagramClasses,
    ::testing::Values(Case{sentinelOnly, loopbackProfile}, Case{largestLast, loopbackProfile},
                      Case{hugeSample, loopbackProfile}, Case{hugerSamples, loopbackProfile},
                      Case{keyOnlyThenHidden, loopbackProfile}, Case{sentinelOnly, sharedMemory},
                      Case{largestLast, sharedMemory}, Case{hugeSample, sharedMemory},
                      Case{hugerSamples, sharedMemory}, Case{keyOnlyThenHidden, sharedMemory},
                      Case{identityToken, loopbackProfile}, Case{permissionsToken, loopbackProfile},
                      Case{heartbeatJump, loopbackProfile}, Case{gapJump, loopbackProfile},
                      Case{identityToken, sharedMemory}, Case{permissionsToken, sharedMemory},
                      Case{heartbeatJump, sharedMemory}, Case{gapJump, sharedMemory}),
    [](const auto& param) {
      return std::string(param.param.datagrams.name) + param.param.route.name;
    });

}  // namespace
