// Stopping Varnel and Korbin with a signal, with Fast DDS's default
// transports (shared memory among them): the first SIGINT, SIGTERM or SIGHUP
// ends the event loop and the program exits with status 0 leaving nothing in
// /dev/shm; a second one during that stop ends the process at once. The test
// process moves into a network namespace of its own (loopback only) and a
// mount namespace with its own /dev/shm, so the default transports neither
// reach another machine nor meet other tests' segments.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_namespaces.h"

using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds: the participant's start, or one write and
// the one-second pause before it.
constexpr auto lineLimit = 20s;

std::vector<std::string> shmEntries() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/dev/shm")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += name + " ";
  return all;
}

class StopSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    bool denied = false;
    const std::string failure = kiv::test::enterPrivateNamespaces(denied);
    if (denied) GTEST_SKIP() << "needs private namespaces (root): " << failure;
    ASSERT_EQ(failure, "");
    unsetenv("FASTRTPS_DEFAULT_PROFILES_FILE");
    // A stopped program deletes its writer, and Fast DDS 2.9.1 deletes part
    // of a writer through a base of another size; AddressSanitizer builds of
    // the programs would stop there (as the DDS tests' own main notes).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") +
                                (asan != nullptr && *asan != '\0' ? ":" : "") +
                                "new_delete_type_mismatch=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }

  // Reads `count` of the program's lines; the banner comes first in Korbin.
  static void readLines(ChildProcess& child, int count) {
    std::string line;
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(child.readLine(line, lineLimit)) << "no line " << i << " in time";
    }
  }
};

struct Case {
  const char* program;
  int linesBefore;  // lines read before the signal: all of them, or a few
  int signal;
};

// Programs print 20 lines (Korbin one more, its banner). A signal sent after
// all of them meets the program in the event loop; one sent earlier meets the
// write loop, which finishes its ten samples before the stop takes effect.
const Case cases[] = {
    {KIV_VARNEL_PATH, 20, SIGINT},
    {KIV_KORBIN_PATH, 21, SIGTERM},
    {KIV_VARNEL_PATH, 4, SIGHUP},
    {KIV_KORBIN_PATH, 4, SIGINT},
};

TEST_F(StopSignal, EndsTheEventLoopExitsWithZeroAndLeavesNothingInDevShm) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " signal " + std::to_string(c.signal) + " after " +
                 std::to_string(c.linesBefore) + " lines");
    ChildProcess child(c.program);
    ASSERT_TRUE(child.started());
    readLines(child, c.linesBefore);
    // The default transports are in use, so an unclean end would leave
    // segments here.
    EXPECT_FALSE(shmEntries().empty());
    child.signal(c.signal);
    ASSERT_TRUE(child.waitForEnd(lineLimit));
    EXPECT_TRUE(WIFEXITED(child.exitStatus()) && WEXITSTATUS(child.exitStatus()) == 0)
        << "wait status " << child.exitStatus();
    // A stop during the write loop still writes all ten samples.
    const int total = std::string(c.program) == KIV_KORBIN_PATH ? 21 : 20;
    readLines(child, total - c.linesBefore);
    EXPECT_TRUE(shmEntries().empty()) << joined(shmEntries());
  }
}

TEST_F(StopSignal, SecondSignalDuringTheStopEndsTheProcessAtOnce) {
  ChildProcess child(KIV_VARNEL_PATH);
  ASSERT_TRUE(child.started());
  readLines(child, 2);
  // The first stops after the write loop; the second, sent while the loop
  // still runs, ends the process by its own default action. Either may be
  // taken first when both are pending.
  child.signal(SIGTERM);
  child.signal(SIGINT);
  ASSERT_TRUE(child.waitForEnd(lineLimit));
  ASSERT_TRUE(WIFSIGNALED(child.exitStatus())) << "wait status " << child.exitStatus();
  EXPECT_TRUE(WTERMSIG(child.exitStatus()) == SIGTERM || WTERMSIG(child.exitStatus()) == SIGINT)
      << WTERMSIG(child.exitStatus());
}

}  // namespace
