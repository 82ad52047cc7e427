#include "nt_timer.h"

#include "nt_thread.h"
#include "om_framework.h"

NTTimer::NTTimer(std::uint32_t tick, OMOSTimerCallback callback, void* argument)
    : callback_(callback), period_(tick), argument_(argument) {
  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
    return;
  }
  const UINT resolution = caps.wPeriodMin < caps.wPeriodMax ? caps.wPeriodMin : caps.wPeriodMax;
  // Withdrawn by the destructor. The design we follow lets it lapse with the
  // process instead, which keeps the finer resolution in force after the
  // timer is gone.
  if (timeBeginPeriod(resolution) != TIMERR_NOERROR) {
    return;
  }
  requestedPeriod_ = resolution;
  const UINT delay = resolution > tick ? resolution : tick;
  // Killed synchronously: once the destructor has killed the event, no
  // callback can still be running on this timer.
  multimediaTimerId_.store(
      timeSetEvent(delay, 0, &NTTimer::multimediaCallback, reinterpret_cast<DWORD_PTR>(this),
                   TIME_PERIODIC | TIME_KILL_SYNCHRONOUS),
      std::memory_order_release);
}

NTTimer::NTTimer(OMOSTimerCallback callback, void* argument)
    : callback_(callback), period_(1), argument_(argument) {
  // Created suspended so that the handle and the id are stored before the
  // thread can read them (it may delete its timer from its first callback);
  // it runs at once afterwards.
  threadHandle_ = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &NTTimer::idleThreadEntry, this, CREATE_SUSPENDED, &threadId_));
  if (threadHandle_ != nullptr) {
    SetThreadPriority(threadHandle_, THREAD_PRIORITY_IDLE);
    ResumeThread(threadHandle_);
  }
}

NTTimer::~NTTimer() {
  const UINT id = multimediaTimerId_.exchange(0, std::memory_order_acq_rel);
  if (id != 0) {
    timeKillEvent(id);
  }
  if (requestedPeriod_ != 0) {
    timeEndPeriod(requestedPeriod_);
    requestedPeriod_ = 0;
  }
  if (threadHandle_ != nullptr) {
    OMOSFactory* factory = OMOSFactory::getInstance();
    if (factory->getCurrentThreadId() == threadId_) {
      // Deleted from within its own callback: the thread ends here and its
      // handle goes to the handle closer.
      NTThread::endCurrentThread(threadHandle_);
    }
    stopping_.store(true, std::memory_order_release);
    // The thread reads this timer until its loop returns, so wait until it
    // has ended: at most one sleep and one callback in progress.
    while (!factory->waitForThread(threadHandle_, period_)) {
    }
    threadHandle_ = nullptr;
  }
  callback_ = nullptr;
  argument_ = nullptr;
}

void NTTimer::setAffinity(std::uint32_t mask) { SetThreadAffinityMask(threadHandle_, mask); }

void CALLBACK NTTimer::multimediaCallback(UINT /*eventId*/, UINT /*message*/, DWORD_PTR user,
                                          DWORD_PTR /*reserved1*/, DWORD_PTR /*reserved2*/) {
  auto* timer = reinterpret_cast<NTTimer*>(user);
  if (!timer->stopping_.load(std::memory_order_acquire) && !OMFramework::isShuttingDown()) {
    timer->callback_(timer->argument_);
    return;
  }
  const UINT id = timer->multimediaTimerId_.exchange(0, std::memory_order_acq_rel);
  if (id != 0) {
    timeKillEvent(id);
  }
}

unsigned WINAPI NTTimer::idleThreadEntry(void* timer) {
  static_cast<NTTimer*>(timer)->idleLoop();
  return 0;
}

void NTTimer::idleLoop() {
  for (;;) {
    Sleep(period_);
    if (stopping_.load(std::memory_order_acquire) || OMFramework::isShuttingDown()) {
      return;
    }
    callback_(argument_);
  }
}
