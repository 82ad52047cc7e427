/*
 * Holds the process-wide settings of the framework in atomics, so that threads can read them
 * without a lock. The two hooks can be replaced freely, while the main thread, allocator and timer
 * factory go to the first caller that installs one. clearInstallationPoints opens those slots
 * again for a later start.
 */
#include "om_framework.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<OMFramework::HookFunction> eventQueuedHook{nullptr};
std::atomic<OMFramework::HookFunction> idleHook{nullptr};
std::atomic<OMThread*> registeredMainThread{nullptr};
std::atomic<OMTimerFactory*> timerFactory{nullptr};
// Separate from the pointer because a null factory is a valid installation. OMFramework::init
// passes null, and if that comes first the flag turns true, so a later setTimerFactory(f) returns
// false and getTimerFactory still gives null.
std::atomic<bool> timerFactoryInstalled{false};
// Once set, only setShuttingDown(false) clears it; the framework never does.
std::atomic<bool> shuttingDown{false};

// Ends the process immediately: no exit handlers, no static destructors, no
// stream flushing.
[[noreturn]] void terminateCurrentProcess(std::int32_t code) {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached
#else
  _exit(code);
#endif
}

void writeAndFlush(const char* text, std::FILE* stream) {
  if (text == nullptr) return;
  std::fputs(text, stream);
  // Flushed at once, since exitProcess ends the process without flushing streams and buffered text
  // would be lost.
  std::fflush(stream);
}

}  // namespace

std::int32_t OMFramework::mainThreadStackSize = OMFramework::defaultStackSize;
// The main thread and the handle closer apply their mask only when it is not 0.
std::uint32_t OMFramework::mainThreadAffinityMask = 0;
std::uint32_t OMFramework::timerThreadAffinityMask = 0;
std::uint32_t OMFramework::handleCloserAffinityMask = 0;

bool OMFramework::setMemoryManager(IKivMemoryAllocator* allocator) {
  IKivMemoryAllocator* expected = nullptr;
  // Succeeds only while the slot is null. OMMemoryManager::getMemoryManager fills an empty slot
  // with the default instance, so another allocator has to be installed before that.
  return installedAllocator_.compare_exchange_strong(expected, allocator,
                                                     std::memory_order_acq_rel);
}

void OMFramework::setEventQueuedHook(HookFunction hook) {
  eventQueuedHook.store(hook, std::memory_order_release);
}

OMFramework::HookFunction OMFramework::getEventQueuedHook() {
  return eventQueuedHook.load(std::memory_order_acquire);
}

void OMFramework::setIdleHook(HookFunction hook) {
  idleHook.store(hook, std::memory_order_release);
}

OMFramework::HookFunction OMFramework::getIdleHook() {
  return idleHook.load(std::memory_order_acquire);
}

bool OMFramework::registerMainThread(OMThread* thread) {
  OMThread* expected = nullptr;
  return registeredMainThread.compare_exchange_strong(expected, thread, std::memory_order_acq_rel);
}

OMThread* OMFramework::getRegisteredMainThread() {
  return registeredMainThread.load(std::memory_order_acquire);
}

bool OMFramework::setTimerFactory(OMTimerFactory* factory) {
  bool expected = false;
  if (!timerFactoryInstalled.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return false;
  }
  timerFactory.store(factory, std::memory_order_release);
  return true;
}

OMTimerFactory* OMFramework::getTimerFactory() {
  return timerFactory.load(std::memory_order_acquire);
}

void OMFramework::exitProcess(std::int32_t code) {
  setShuttingDown(true);
  terminateCurrentProcess(code);
}

bool OMFramework::isShuttingDown() { return shuttingDown.load(std::memory_order_acquire); }

void OMFramework::setShuttingDown(bool value) {
  shuttingDown.store(value, std::memory_order_release);
}

void OMFramework::printError(const char* text) { writeAndFlush(text, stderr); }

void OMFramework::printMessage(const char* text) { writeAndFlush(text, stdout); }

// Leaves shuttingDown alone, so it stays set after a clean-up until init resets it.
void OMFramework::clearInstallationPoints() {
  eventQueuedHook.store(nullptr, std::memory_order_release);
  idleHook.store(nullptr, std::memory_order_release);
  registeredMainThread.store(nullptr, std::memory_order_release);
  installedAllocator_.store(nullptr, std::memory_order_release);
  timerFactory.store(nullptr, std::memory_order_release);
  // Reopened last: were the flag cleared first, the null store above could wipe out a factory
  // installed in between.
  timerFactoryInstalled.store(false, std::memory_order_release);
}
