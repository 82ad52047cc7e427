// A stop signal that is ignored when a program starts stays ignored: SIGHUP
// under nohup, SIGINT in a shell's background job. The program is started
// through a shell that ignores the signal and then execs it (as nohup does);
// once it has printed its ten samples (it is then in its event loop) it is
// sent the ignored signal and then SIGTERM. Had the ignored signal been
// taken as a stop, SIGTERM would be the second stop signal and end the
// process at once by its default action; taken as the first, it ends the
// event loop and the program exits with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "child_process.h"

using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds: the participant's start, or one write and
// the one-second pause before it.
constexpr auto lineLimit = 20s;

struct Case {
  const char* program;
  int lines;  // all the lines it prints: Korbin's banner comes first
  int ignored;
  const char* trapName;
};

const Case cases[] = {
    {KIV_VARNEL_PATH, 20, SIGHUP, "HUP"},
    {KIV_KORBIN_PATH, 21, SIGINT, "INT"},
};

TEST(IgnoredSignal, StaysIgnoredAndTheNextStopSignalStopsTheProgramCleanly) {
  // A stopped program deletes its writer, which Fast DDS 2.9.1 does through
  // a base of another size (see tests/support/dds_test_main.cpp).
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") +
                              (asan != nullptr && *asan != '\0' ? ":" : "") +
                              "new_delete_type_mismatch=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with SIG" + c.trapName + " ignored");
    ChildProcess child("/bin/sh",
                       {"-c", std::string("trap '' ") + c.trapName + "; exec \"$0\"", c.program});
    ASSERT_TRUE(child.started());
    std::string line;
    for (int i = 0; i < c.lines; ++i) {
      ASSERT_TRUE(child.readLine(line, lineLimit)) << "no line " << i << " in time";
    }

    child.signal(c.ignored);
    EXPECT_TRUE(child.running()) << "wait status " << child.exitStatus();
    child.signal(SIGTERM);
    ASSERT_TRUE(child.waitForEnd(lineLimit));
    EXPECT_TRUE(WIFEXITED(child.exitStatus()) && WEXITSTATUS(child.exitStatus()) == 0)
        << "wait status " << child.exitStatus();
  }
}

}  // namespace
