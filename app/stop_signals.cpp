#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "om_thread.h"

namespace {

// The stop signals this process watches, chosen once by block(): a signal
// ignored when the program started (SIGHUP under nohup, SIGINT in a
// background job of a shell) stays ignored and is left out.
sigset_t g_watched;

sigset_t stopSignals() { return g_watched; }

bool ignoredAtStart(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Runs until the process ends; it touches nothing but the main thread's
// event queue, which takes events from any thread.
void* watchSignals(void* mainThread) {
  const sigset_t set = stopSignals();
  int signal = 0;
  if (sigwait(&set, &signal) != 0) {
    return nullptr;
  }
  static_cast<OMThread*>(mainThread)->stopDispatching();
  if (sigwait(&set, &signal) != 0) {
    return nullptr;
  }
  // Second signal: end with that signal's own default action, now.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  return nullptr;
}

}  // namespace

namespace StopSignals {

bool block() {
  sigemptyset(&g_watched);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (!ignoredAtStart(signal)) sigaddset(&g_watched, signal);
  }
  const sigset_t set = stopSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool watch(OMThread* mainThread) {
  pthread_t thread;
  if (mainThread == nullptr || pthread_create(&thread, nullptr, &watchSignals, mainThread) != 0) {
    // Nobody would take them: let the signals end the process as usual.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  pthread_detach(thread);
  return true;
}

}  // namespace StopSignals
