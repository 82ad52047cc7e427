// Fast DDS's log messages beside a program's own output, with a profile that
// does not parse (so Fast DDS has errors to report and no participant is
// created): they go to standard error, each once, and every line stays
// whole: the program's, our logger's and Fast DDS's, also when both streams
// go to one place (a terminal, or 2>&1). Fast DDS writes from a thread of its
// own while the program prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

using namespace std::chrono_literals;

namespace {

constexpr auto lineLimit = 20s;

// "<timestamp> [<category> Error] <message> -> Function <name>"
const std::regex fastddsLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ \[[A-Z_]+ (Error|Warning|Info)\] .*)");

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// The program's lines as the program writes them without a participant.
bool programLine(const std::string& line) {
  return line == "ReturnCode: 1" || line == "Time: 2\t Temperature: 7.3";
}

bool loggerLine(const std::string& line, const std::string& profile) {
  return line == "DDSDomainParticipantFactory::create_participant: the profile file \"" + profile +
                     "\" named by FASTRTPS_DEFAULT_PROFILES_FILE is missing or does not parse: "
                     "no participant is created";
}

class LibraryMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kiv-broken-profileXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    profile_ = name;
    std::ofstream(profile_) << "<?xml version=\"1.0\"?>\n<profiles><participant";
    stderrFile_ = profile_ + ".stderr";
    setenv("FASTRTPS_DEFAULT_PROFILES_FILE", profile_.c_str(), 1);
  }
  void TearDown() override {
    unlink(profile_.c_str());
    unlink(stderrFile_.c_str());
  }

  // Reads the program's 20 lines, stops it with SIGTERM and returns all it
  // wrote to the pipe.
  static std::string runToTheEnd(ChildProcess& child) {
    std::string all;
    std::string line;
    int programLines = 0;
    while (programLines < 20) {
      if (!child.readLine(line, lineLimit)) {
        ADD_FAILURE() << "no line in time after: " << all;
        return all;
      }
      all += line + "\n";
      if (programLine(line)) ++programLines;
    }
    child.signal(SIGTERM);
    EXPECT_TRUE(child.waitForEnd(lineLimit));
    EXPECT_TRUE(WIFEXITED(child.exitStatus()) && WEXITSTATUS(child.exitStatus()) == 0)
        << "wait status " << child.exitStatus();
    return all + child.collectFor(lineLimit, [] {});
  }

  std::string profile_;
  std::string stderrFile_;
};

TEST_F(LibraryMessages, GoToStandardErrorOnceEachAndEveryLineStaysWhole) {
  // One program with both streams on one pipe, one with standard error in
  // a file; they run at the same time (neither starts a participant).
  ChildProcess merged("/bin/sh", {"-c", "exec \"$0\" 2>&1", KIV_VARNEL_PATH});
  ChildProcess split("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", KIV_VARNEL_PATH, stderrFile_});
  ASSERT_TRUE(merged.started());
  ASSERT_TRUE(split.started());

  int fastdds = 0;
  for (const std::string& line : lines(runToTheEnd(merged))) {
    const bool whole =
        programLine(line) || loggerLine(line, profile_) || std::regex_match(line, fastddsLine);
    EXPECT_TRUE(whole) << "split or unknown line: " << line;
    if (std::regex_match(line, fastddsLine)) ++fastdds;
  }
  EXPECT_GT(fastdds, 0) << "Fast DDS reported nothing about the profile";

  const std::vector<std::string> out = lines(runToTheEnd(split));
  int ours = 0;
  for (const std::string& line : out) {
    EXPECT_TRUE(programLine(line) || loggerLine(line, profile_)) << "on standard output: " << line;
    if (loggerLine(line, profile_)) ++ours;
  }
  EXPECT_EQ(ours, 1);

  std::ifstream errFile(stderrFile_);
  const std::string err((std::istreambuf_iterator<char>(errFile)),
                        std::istreambuf_iterator<char>());
  std::set<std::string> seen;
  for (const std::string& line : lines(err)) {
    ASSERT_TRUE(std::regex_match(line, fastddsLine)) << "on standard error: " << line;
    // Once each: the same message (timestamp aside) does not come again.
    const std::string message = line.substr(line.find(" ["));
    EXPECT_TRUE(seen.insert(message).second) << "twice: " << message;
  }
  EXPECT_FALSE(seen.empty());
}

}  // namespace
