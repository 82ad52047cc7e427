// Process-wide framework values. Every test case runs in its own process, so
// each starts from a fresh process state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "om_framework.h"
#include "om_main_thread.h"
#include "om_memory_manager.h"
#include "om_timer_factory.h"

namespace {

// Checks the static state behind OMFramework: slots that accept one installation until cleanUp
// empties them, hooks that can be replaced freely, the shutdown flag, and the output and exit
// helpers. The tests change process-wide statics and mostly do not restore them, so a slot filled
// by one test would make a later test's setter answer false if both shared a process. The factory,
// hooks and fake threads serve mostly as distinct addresses to compare with what the getters
// return.
class NullAllocator : public IKivMemoryAllocator {
 public:
  void* allocate(std::int32_t) override { return nullptr; }
  void free(void*, std::int32_t) override {}
};

// Forwards to the general heap.
class HeapAllocator : public IKivMemoryAllocator {
 public:
  // A size of zero or less becomes one byte: malloc(0) may return null, which reads as failure,
  // and a negative size such as -1 would turn into a huge unsigned request.
  void* allocate(std::int32_t size) override {
    return std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
  }
  void free(void* memory, std::int32_t) override { std::free(memory); }
};

class NullTimerFactory : public OMTimerFactory {
 public:
  OMOSTimer* createTickTimer(std::uint32_t, OMTimerCallback, void*) override { return nullptr; }
  OMOSTimer* createIdleTimer(OMTimerCallback, void*) override { return nullptr; }
};

// Gives a distinct non-null thread pointer without building a thread. It may only be stored and
// compared; cleanUp ends the registered main thread, so a fake must not be registered when it
// runs.
OMThread* fakeThread(int& storage) { return reinterpret_cast<OMThread*>(&storage); }

TEST(FrameworkGlobals, DefaultsAndInitialState) {
  EXPECT_EQ(OMFramework::defaultTick, 100);
  EXPECT_EQ(OMFramework::defaultMaxTimeouts, 100);
  EXPECT_EQ(OMFramework::defaultEventQueueSize, 100);
  EXPECT_EQ(OMFramework::defaultStackSize, 0);
  EXPECT_EQ(OMFramework::defaultThreadPriority, 0);
  EXPECT_EQ(OMFramework::mainThreadStackSize, 0);
  EXPECT_EQ(OMFramework::mainThreadAffinityMask, 0u);
  EXPECT_EQ(OMFramework::timerThreadAffinityMask, 0u);
  EXPECT_EQ(OMFramework::handleCloserAffinityMask, 0u);
  EXPECT_EQ(OMFramework::getMemoryManager(), nullptr);
  EXPECT_EQ(OMFramework::getRegisteredMainThread(), nullptr);
  EXPECT_EQ(OMFramework::getTimerFactory(), nullptr);
  EXPECT_EQ(OMFramework::getEventQueuedHook(), nullptr);
  EXPECT_EQ(OMFramework::getIdleHook(), nullptr);
  EXPECT_FALSE(OMFramework::isShuttingDown());
}

TEST(FrameworkGlobals, OneTimeSettersAnswerTrueOnceUntilCleanUp) {
  // cleanUp ends the registered main thread and builds the handle closer
  // from the allocator in force: both are real, and the allocators outlive
  // what the framework takes from them.
  static HeapAllocator first;
  static HeapAllocator second;
  int threadB = 0;
  NullTimerFactory factory;

  EXPECT_TRUE(OMFramework::setMemoryManager(&first));
  // A different allocator is offered so that the getter check below can tell a refused call from
  // one that answered false but still overwrote the slot.
  EXPECT_FALSE(OMFramework::setMemoryManager(&second));
  EXPECT_EQ(OMFramework::getMemoryManager(), &first);

  OMThread* mainThread = &OMMainThread::instance();
  EXPECT_TRUE(OMFramework::registerMainThread(mainThread));
  EXPECT_FALSE(OMFramework::registerMainThread(fakeThread(threadB)));
  EXPECT_EQ(OMFramework::getRegisteredMainThread(), mainThread);

  EXPECT_TRUE(OMFramework::setTimerFactory(&factory));
  // Null is refused as well: a filled slot cannot be emptied through its setter, only through
  // cleanUp.
  EXPECT_FALSE(OMFramework::setTimerFactory(nullptr));
  EXPECT_EQ(OMFramework::getTimerFactory(), &factory);

  OMFramework::cleanUp();
  EXPECT_TRUE(OMFramework::isShuttingDown());
  EXPECT_EQ(OMFramework::getMemoryManager(), nullptr);
  EXPECT_EQ(OMFramework::getRegisteredMainThread(), nullptr);
  EXPECT_EQ(OMFramework::getTimerFactory(), nullptr);

  EXPECT_TRUE(OMFramework::setMemoryManager(&second));
  EXPECT_EQ(OMFramework::getMemoryManager(), &second);
  // A fake is enough from here on because the test does not call cleanUp again.
  EXPECT_TRUE(OMFramework::registerMainThread(fakeThread(threadB)));
  EXPECT_EQ(OMFramework::getRegisteredMainThread(), fakeThread(threadB));
  EXPECT_TRUE(OMFramework::setTimerFactory(&factory));
  EXPECT_TRUE(OMFramework::isShuttingDown());  // cleanUp never clears it
}

// For this slot a null installation uses up the single chance, unlike the two slots in
// NullInstallationsLeaveTheSlotOpen. The getter answers null before and after, so the stored
// pointer alone cannot tell whether the slot is taken.
TEST(FrameworkGlobals, NullTimerFactoryClosesTheHook) {
  NullTimerFactory factory;
  EXPECT_TRUE(OMFramework::setTimerFactory(nullptr));
  EXPECT_FALSE(OMFramework::setTimerFactory(&factory));
  EXPECT_FALSE(OMFramework::setTimerFactory(nullptr));
  EXPECT_EQ(OMFramework::getTimerFactory(), nullptr);
}

TEST(FrameworkGlobals, NullInstallationsLeaveTheSlotOpen) {
  // Installing null where null is stored counts as success but stores nothing.
  NullAllocator allocator;
  int thread = 0;
  EXPECT_TRUE(OMFramework::setMemoryManager(nullptr));
  EXPECT_EQ(OMFramework::getMemoryManager(), nullptr);
  EXPECT_TRUE(OMFramework::setMemoryManager(&allocator));
  EXPECT_TRUE(OMFramework::registerMainThread(nullptr));
  EXPECT_TRUE(OMFramework::registerMainThread(fakeThread(thread)));
  EXPECT_EQ(OMFramework::getRegisteredMainThread(), fakeThread(thread));
}

// A plain int is enough because the hook is called only on the test's own thread; pollingHookCalls
// is atomic because two threads use it.
int hookCalls = 0;
void countingHook() { ++hookCalls; }
void otherHook() {}

TEST(FrameworkGlobals, HooksAreReplaceableAndClearedByCleanUp) {
  OMFramework::setEventQueuedHook(&countingHook);
  OMFramework::setEventQueuedHook(&otherHook);
  OMFramework::setIdleHook(&countingHook);
  EXPECT_EQ(OMFramework::getEventQueuedHook(), &otherHook);
  EXPECT_EQ(OMFramework::getIdleHook(), &countingHook);
  OMFramework::getIdleHook()();
  // Exactly one call: countingHook was installed twice by now, so installing a hook does not run
  // it.
  EXPECT_EQ(hookCalls, 1);
  OMFramework::setIdleHook(nullptr);
  EXPECT_EQ(OMFramework::getIdleHook(), nullptr);

  // Reinstalled because the slot was just set to null; without this, the idle hook check after
  // cleanUp would pass even if cleanUp cleared nothing.
  OMFramework::setIdleHook(&countingHook);
  OMFramework::cleanUp();
  EXPECT_EQ(OMFramework::getEventQueuedHook(), nullptr);
  EXPECT_EQ(OMFramework::getIdleHook(), nullptr);
}

TEST(FrameworkGlobals, ShuttingDownFlagFollowsItsSetter) {
  EXPECT_FALSE(OMFramework::isShuttingDown());
  OMFramework::setShuttingDown(true);
  EXPECT_TRUE(OMFramework::isShuttingDown());
  OMFramework::setShuttingDown(false);
  EXPECT_FALSE(OMFramework::isShuttingDown());
}

std::atomic<int> pollingHookCalls{0};
void pollingHook() { pollingHookCalls.fetch_add(1); }

TEST(FrameworkGlobals, FlagsAndHooksAreSafeToPollFromOtherThreads) {
  // A framework thread polls the flag and calls the hook while the main thread
  // installs the hook and then sets the flag (ThreadSanitizer checks this).
  std::thread poller([] {
    while (!OMFramework::isShuttingDown()) {
      // The hook is read once into a local, so the null test and the call use the same value even
      // if another thread replaces the hook in between.
      if (OMFramework::HookFunction hook = OMFramework::getEventQueuedHook()) hook();
      std::this_thread::yield();
    }
  });
  // The wait that follows holds back the flag until the hook has run at least once. Otherwise the
  // poller could see the flag first and leave with a count of 0.
  OMFramework::setEventQueuedHook(&pollingHook);
  while (pollingHookCalls.load() == 0) std::this_thread::yield();
  // Must precede join: the flag is the poller's only way out of its loop, so joining first would
  // wait forever.
  OMFramework::setShuttingDown(true);
  poller.join();
  EXPECT_GT(pollingHookCalls.load(), 0);
}

// The expected text is kept apart from the input because a null input must print nothing.
struct PrintCase {
  const char* text;
  const char* expected;
};

TEST(FrameworkGlobals, PrintErrorWritesExactlyTheText) {
  const PrintCase cases[] = {
      {nullptr, ""},
      {"abc", "abc"},
      {"", ""},
      {"line one\nline two\n", "line one\nline two\n"},
  };
  for (const PrintCase& c : cases) {
    // Capture starts anew for each case and ends when the text is fetched, so output from one case
    // cannot leak into the next.
    testing::internal::CaptureStderr();
    OMFramework::printError(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected)
        << (c.text == nullptr ? "(null)" : c.text);
  }
}

TEST(FrameworkGlobals, PrintMessageWritesExactlyTheTextToStandardOutput) {
  testing::internal::CaptureStdout();
  OMFramework::printMessage("abc");
  // Both calls share one capture, so the result "abc" shows that null adds nothing and that no
  // newline is appended.
  OMFramework::printMessage(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc");
}

struct NoisyStatic {
  ~NoisyStatic() { std::fputs("static destructor ran\n", stderr); }
};

// Plants two markers that an ordinary exit would print, an exit handler and a static destructor,
// then leaves through exitProcess.
void exitProcessWithHandlers() {
  std::atexit([] { std::fputs("exit handler ran\n", stderr); });
  // A function-local static is constructed when control gets here, so its destructor is registered
  // only in the process that runs this function.
  static NoisyStatic noisy;
  (void)noisy;
  // Proves that the child got this far and that its stderr was captured; without it, the two "not
  // printed" checks would also pass on empty output.
  std::fputs("before exit\n", stderr);
  OMFramework::exitProcess(5);
}

TEST(FrameworkGlobalsDeathTest, ExitProcessEndsAtOnceWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code alone is not enough: std::exit(5) would give the same code but print both
  // markers, which the two Not matchers reject.
  EXPECT_EXIT(exitProcessWithHandlers(), testing::ExitedWithCode(5),
              testing::AllOf(testing::HasSubstr("before exit"),
                             testing::Not(testing::HasSubstr("handler ran")),
                             testing::Not(testing::HasSubstr("destructor ran"))));
}

}  // namespace
