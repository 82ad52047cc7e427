#ifndef KIV_FRAMEWORK_OM_FRAMEWORK_H
#define KIV_FRAMEWORK_OM_FRAMEWORK_H

#include <atomic>
#include <cstdint>

class IKivMemoryAllocator;
class OMThread;
class OMTimerFactory;

// The framework's static entry class: process-wide defaults, one-time
// installation points, application hooks, the shutting-down flag, console
// messages and the immediate process exit, beside the entry points that
// initialise, start and shut down the framework.
//
// The installation points are meant to be set from one thread (the main
// thread) before the framework threads that read them run; all of them are
// atomic, so late readers see either the old or the new value.
class OMFramework {
 public:
  OMFramework() = delete;

  // Function with no arguments and no result, called by framework threads.
  using HookFunction = void (*)();

  // Defaults that callers pass explicitly or fall back to.
  static constexpr std::int32_t defaultTick = 100;            // ms
  static constexpr std::int32_t defaultMaxTimeouts = 100;     // pending timeouts
  static constexpr std::int32_t defaultEventQueueSize = 100;  // initial queue slots
  static constexpr std::int32_t defaultStackSize = 0;         // 0: the OS default
  static constexpr std::int32_t defaultThreadPriority = 0;    // the OS's normal priority

  // Installs the framework allocator when none is installed yet (true);
  // otherwise leaves the installed one (false). Installing null while none is
  // installed answers true and leaves none installed.
  static bool setMemoryManager(IKivMemoryAllocator* allocator);
  // The installed allocator, or null. Inline: every framework allocation
  // reads it.
  static IKivMemoryAllocator* getMemoryManager() {
    return installedAllocator_.load(std::memory_order_acquire);
  }

  // Called after an event has been queued to a framework thread.
  static void setEventQueuedHook(HookFunction hook);
  static HookFunction getEventQueuedHook();
  // Called when a dispatch loop has drained its queue.
  static void setIdleHook(HookFunction hook);
  static HookFunction getIdleHook();

  // Records the main thread when none is recorded (true), else false.
  static bool registerMainThread(OMThread* thread);
  static OMThread* getRegisteredMainThread();

  // Installs the timer factory, null included, once: true the first time,
  // false afterwards (until cleanUp).
  static bool setTimerFactory(OMTimerFactory* factory);
  static OMTimerFactory* getTimerFactory();

  // Sets the shutting-down flag and ends the process at once with `code`;
  // no destructors or exit handlers run.
  [[noreturn]] static void exitProcess(std::int32_t code);

  static bool isShuttingDown();
  static void setShuttingDown(bool shuttingDown);

  // Writes `text` as it is (no newline added) to standard error, then
  // flushes; a null text writes nothing.
  static void printError(const char* text);
  // The same on standard output.
  static void printMessage(const char* text);

  // Most null transitions a reactive object runs in a row after one step;
  // 0 or below: no limit. Initially 100.
  static std::int32_t getNullTransitionLimit();
  static void setNullTransitionLimit(std::int32_t limit);

  // Entry points. init, start, shutdown and cleanUp are meant to be called
  // from one thread, the main thread.

  // Creates the timer manager (once; a tick or maximum of 0 takes the
  // default), closes the timer-factory hook unless a factory was installed,
  // wraps the calling thread as the main thread and starts the handle
  // closer. Always true.
  static bool init(std::int32_t tick, std::int32_t maxTimeouts, bool realTime);
  // Hands the main thread its dispatch loop: in the calling thread (returns
  // when the loop ends), or in a new thread "mainThread" with the given stack
  // size (returns at once).
  static void start(bool inNewThread, std::int32_t stackSize);
  // Stops the timer at once, then cleans up.
  static void shutdown();
  // Shuts the framework's threads down and opens the one-time installation
  // points again; the shutting-down flag stays set. A second call while one
  // runs (from another thread, or from shutdown) waits for it and returns.
  static void cleanUp();
  // Blocks the caller for that many milliseconds on the framework's clock:
  // until the timer manager's time has advanced by at least that much (due
  // at the first tick that reaches it). The clock counts ticks, and a tick
  // timer held up (a stalled process, a loaded machine) delivers the ticks it
  // missed back to back: after such a stall the sleep may end early in wall
  // time. Without a timer manager, or once the framework shuts down, the
  // caller sleeps the time itself.
  static void sleepFor(std::int32_t milliseconds);
  // Reactive objects are deleted at once when they terminate, from now on.
  static void setDeleteImmediately();
  // Creates the handle closer or revives its thread, and starts it.
  static void startHandleCloser();
  // Ends every other framework thread, stops the handle closer and waits for
  // its thread, and shuts the timer manager down.
  static void shutdownHandleCloser();

  // Process-wide values read by the main thread, the timers and the handle
  // closer. The stack size is written by OMMainThread::setStackSize; the
  // affinity masks are 0 (none) unless an application sets them before the
  // framework starts.
  static std::int32_t mainThreadStackSize;
  static std::uint32_t mainThreadAffinityMask;
  static std::uint32_t timerThreadAffinityMask;
  static std::uint32_t handleCloserAffinityMask;

 private:
  // Clears the hooks, the registered main thread, the installed allocator and
  // the timer factory with its installed flag (the last step of cleanUp).
  static void clearInstallationPoints();

  // What setMemoryManager installed, or null.
  static inline std::atomic<IKivMemoryAllocator*> installedAllocator_{nullptr};
};

#endif
