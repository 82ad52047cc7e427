// CPU time of a program that waits in the framework's event loop (init, then
// start in the calling thread, as the programs do once they have published),
// beside a bare process sleeping 100 ms in a loop. Both run at the same time,
// so they share the machine's load; after a warm-up the CPU time of each
// whole process is read at the end of every window, and every window gives
// one ratio framework / sleeper. Prints the median ratio, its range and the
// ratio over the whole time. No DDS: the program is the framework alone.
//
//   kiv_idle_bench [seconds [windows]]   measure (default 30 s in 5 windows)
//   kiv_idle_bench --framework | --sleeper   the two programs measured
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "om_framework.h"

namespace {

int runFramework() {
  if (!OMFramework::init(OMFramework::defaultTick, OMFramework::defaultMaxTimeouts, true)) {
    return 1;
  }
  // Nothing posts to the main thread: waits until killed.
  OMFramework::start(false, OMFramework::defaultStackSize);
  return 0;
}

int runSleeper() {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

pid_t spawn(const char* self, const char* mode) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// CPU time of every thread of the process so far, in seconds.
double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--framework") == 0) return runFramework();
  if (argc > 1 && std::strcmp(argv[1], "--sleeper") == 0) return runSleeper();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const int windows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (seconds <= 0.0) {
    std::fprintf(stderr, "usage: %s [seconds [windows]]\n", argv[0]);
    return 2;
  }

  const pid_t framework = spawn("/proc/self/exe", "--framework");
  const pid_t sleeper = spawn("/proc/self/exe", "--sleeper");
  if (framework < 0 || sleeper < 0) {
    std::perror("fork");
    if (framework > 0) stop(framework);
    if (sleeper > 0) stop(sleeper);
    return 1;
  }
  // Start-up (thread creation, first allocations) is not waiting.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  double lastFramework = cpuSeconds(framework);
  double lastSleeper = cpuSeconds(sleeper);
  const double firstFramework = lastFramework;
  const double firstSleeper = lastSleeper;
  std::vector<double> ratios;
  const auto window = std::chrono::duration<double>(seconds / windows);
  bool failed = lastFramework < 0.0 || lastSleeper < 0.0;
  for (int w = 0; w < windows && !failed; ++w) {
    std::this_thread::sleep_for(window);
    const double f = cpuSeconds(framework);
    const double s = cpuSeconds(sleeper);
    if (f < 0.0 || s < 0.0) {
      failed = true;
      break;
    }
    std::printf("window %d: framework %.3f ms, sleeper %.3f ms\n", w, (f - lastFramework) * 1e3,
                (s - lastSleeper) * 1e3);
    if (s > lastSleeper) ratios.push_back((f - lastFramework) / (s - lastSleeper));
    lastFramework = f;
    lastSleeper = s;
  }
  stop(framework);
  stop(sleeper);
  if (failed || ratios.empty()) {
    std::fprintf(stderr, "could not read the CPU time of a program (did one end?)\n");
    return 1;
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
  std::printf(
      "idle CPU framework loop / 100 ms sleeper: %.3f [%.3f, %.3f] over %zu windows of %.1f s; "
      "whole %.1f s: %.3f (framework %.3f ms, sleeper %.3f ms)\n",
      median, sorted.front(), sorted.back(), n, window.count(), seconds,
      (lastFramework - firstFramework) / (lastSleeper - firstSleeper),
      (lastFramework - firstFramework) * 1e3, (lastSleeper - firstSleeper) * 1e3);
  return 0;
}
