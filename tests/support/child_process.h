// A program started by a test, with its standard output read line by line.
// The programs under test never end by themselves: the destructor kills and
// reaps the child, so no test leaves one behind.
#ifndef KIV_TESTS_SUPPORT_CHILD_PROCESS_H
#define KIV_TESTS_SUPPORT_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
 public:
  // Starts `path` with `args` (argv[0] is the path); its standard output
  // comes to this object, standard error stays the test's.
  explicit ChildProcess(const std::string& path, const std::vector<std::string>& args = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }

  ~ChildProcess() {
    kill();
    if (out_ >= 0) close(out_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The child's process id while it runs, else -1.
  pid_t pid() const { return pid_; }

  // Processor time (user and system) that the child has used so far, in
  // clock ticks; -1 when it cannot be read.
  long cpuTicks() const {
    if (pid_ <= 0) return -1;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends with the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = -1;
    long stime = -1;
    for (int index = 3; fields >> field; ++index) {
      if (index == 14) utime = std::stol(field);
      if (index == 15) {
        stime = std::stol(field);
        break;
      }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
  }

  // The next complete line (without its newline), waiting at most `limit`;
  // false when none came in time or the output ended. A limit of 0 takes
  // only what is there already. `idle` runs while it waits, every 10 ms.
  template <typename Idle>
  bool readLine(std::string& line, std::chrono::milliseconds limit, Idle idle) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return true;
      }
      if (eof_) return false;
      const bool late = std::chrono::steady_clock::now() >= end;
      readAvailable(late ? 0 : 10);
      if (late && buffer_.find('\n') == std::string::npos) return false;
      idle();
    }
  }
  bool readLine(std::string& line, std::chrono::milliseconds limit) {
    return readLine(line, limit, [] {});
  }

  // Whatever arrives within `period` (complete lines or not).
  template <typename Idle>
  std::string collectFor(std::chrono::milliseconds period, Idle idle) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (!eof_ && std::chrono::steady_clock::now() < end) {
      readAvailable(10);
      idle();
    }
    std::string all;
    all.swap(buffer_);
    return all;
  }

  // How many complete lines equal to `text` the child has written that
  // readLine has not returned yet; takes in all it has written so far,
  // without waiting.
  std::size_t pendingLines(const std::string& text) {
    while (!eof_ && readAvailable(0)) {
    }
    std::size_t count = 0;
    for (std::size_t start = 0, end = buffer_.find('\n'); end != std::string::npos;
         start = end + 1, end = buffer_.find('\n', start)) {
      if (buffer_.compare(start, end - start, text) == 0) ++count;
    }
    return count;
  }

  // Whether the child is still running (it has not exited or been killed).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    pid_ = -1;
    exitStatus_ = status;
    return false;
  }

  // The wait status once the child has ended, or -1.
  int exitStatus() const { return exitStatus_; }

  // Waits at most `limit` for the child to end; false when it still runs.
  bool waitForEnd(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      // Keeps the child's output flowing (it could block on a full pipe).
      if (eof_) {
        poll(nullptr, 0, 10);
      } else {
        readAvailable(10);
      }
    }
    return true;
  }

  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // Appends what the child has written, waiting up to `waitMs` for it; true
  // when something came.
  bool readAvailable(int waitMs) {
    pollfd pfd{out_, POLLIN, 0};
    if (poll(&pfd, 1, waitMs) <= 0) return false;
    char chunk[512];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool eof_ = false;
  int exitStatus_ = -1;
  std::string buffer_;
};

#endif  // KIV_TESTS_SUPPORT_CHILD_PROCESS_H
