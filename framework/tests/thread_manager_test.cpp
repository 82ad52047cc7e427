// The thread manager: registration, ending and destroying all threads, the
// notice event and the core map.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "om_core.h"
#include "om_framework.h"
#include "om_main_thread.h"
#include "om_thread_manager.h"
#include "thread_test_support.h"

namespace {

using namespace threadtest;

int entriesOf(OMThread* thread) {
  int count = 0;
  for (OMContainerIterator<OMThread*> i = OMThreadManager::getInstance()->getIterator();
       i.value() != nullptr; i.advance()) {
    if (i.value() == thread) ++count;
  }
  return count;
}

TEST(ThreadManager, RegistersEachThreadOnceAndUnregistersQuietly) {
  OMThreadManager* manager = OMThreadManager::getInstance();
  OMThread thread(true);  // registers itself
  manager->registerThread(&thread);
  EXPECT_EQ(entriesOf(&thread), 1);
  manager->unregisterThread(&thread);
  manager->unregisterThread(&thread);
  EXPECT_FALSE(manager->contains(&thread));
  EXPECT_EQ(entriesOf(&thread), 0);
}

// Only the main thread and threads that are not delete-on-end: nothing is
// ended, the registry is emptied.
TEST(ThreadManager, DestroyAllTakesOutWhatItMayNotEnd) {
  ProbeThread::destroyed() = 0;
  OMThread* main = OMMainThread::getMainThread(true);
  auto* kept = new ProbeThread;
  kept->setDeleteOnEnd(false);
  EXPECT_EQ(OMThread::destroyAllThreads(), nullptr);
  EXPECT_TRUE(OMFramework::isShuttingDown());
  EXPECT_EQ(ProbeThread::destroyed(), 0);
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(main));
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(kept));
  EXPECT_EQ(OMThreadManager::getInstance()->getIterator().value(), nullptr);
  EXPECT_NE(main->getOSThread(), nullptr);
  delete kept;
}

// Called on a delete-on-end framework thread: that thread is returned, not
// ended; every other delete-on-end thread but the main thread is ended.
TEST(ThreadManager, DestroyAllReturnsTheCallersThreadAndEndsTheOthers) {
  ProbeThread::destroyed() = 0;
  OMThread* main = OMMainThread::getMainThread(true);
  auto* own = new OMThread(true);
  auto* running = new ProbeThread;
  auto* idle = new ProbeThread;
  Recorder recorder;
  running->start(true);
  post(*running, new CountedEvent(1, &recorder));
  ASSERT_TRUE(eventually([&] { return recorder.count() == 1; }));

  EXPECT_TRUE(OMThreadManager::getInstance()->contains(idle));  // never started
  EXPECT_EQ(OMThread::destroyAllThreads(), own);
  EXPECT_EQ(ProbeThread::destroyed(), 2);
  EXPECT_NE(own->getOSThread(), nullptr);
  EXPECT_NE(main->getOSThread(), nullptr);
  delete own;
}

// A thread still busy in a handler when the end-all's wait runs out and the
// destroy-all comes: it is deleted once, by whichever side ends it, never by
// both (under load the destroy-all may give up on it; it is then deleted
// just after its OS thread has ended).
TEST(ThreadManager, ThreadBusyThroughTheEndWaitIsDeletedOnce) {
  ProbeThread::destroyed() = 0;
  auto* busy = new ProbeThread;
  HANDLE handle = nullptr;
  void* own = nullptr;
  busy->getOSThreadHandle(own);
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  std::atomic<bool> inHandler{false};
  std::atomic<bool> endWaitOver{false};
  Recorder recorder;
  recorder.onEvent = [&](IKivEvent*) {
    inHandler = true;
    // Busy outside every wait point until end-all has given up waiting.
    while (!endWaitOver.load()) {
    }
    return OMReactiveConsumed;
  };
  busy->start(true);
  post(*busy, new CountedEvent(1, &recorder));
  ASSERT_TRUE(eventually([&] { return inHandler.load(); }));
  EXPECT_EQ(OMThread::endAllThreadsExcept(nullptr), nullptr);
  endWaitOver = true;
  EXPECT_EQ(OMThread::destroyAllThreads(), nullptr);
  EXPECT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
  CloseHandle(handle);
  EXPECT_TRUE(eventually([] { return ProbeThread::destroyed() == 1; }));
  EXPECT_EQ(ProbeThread::destroyed(), 1);
}

// A thread that ends itself leaves the registry before its destructor
// starts, so destroyAll, which looks at what it finds there under the
// registry's guard, never meets a thread that is being destroyed.
class RegistryWatchingThread : public ProbeThread {
 public:
  ~RegistryWatchingThread() override {
    registeredWhileDestroyed = OMThreadManager::getInstance()->contains(this);
  }
  static std::atomic<bool> registeredWhileDestroyed;
};
std::atomic<bool> RegistryWatchingThread::registeredWhileDestroyed{true};

TEST(ThreadManager, SelfEndingThreadLeavesTheRegistryBeforeItsDestructor) {
  ProbeThread::destroyed() = 0;
  auto* thread = new RegistryWatchingThread;
  thread->start(true);
  thread->stopDispatching();
  ASSERT_TRUE(eventually([] { return ProbeThread::destroyed() == 1; }));
  EXPECT_FALSE(RegistryWatchingThread::registeredWhileDestroyed.load());
}

// endAllExcept stops every delete-on-end thread but the kept one, waits for
// them (a bounded time: on a loaded machine they may end later), and only
// then stops the main thread. Called on the main thread it also waits (in
// vain) for the main thread, and returns null. The stops made by the caller
// are counted in the event-queued hook, which runs in the poster.
TEST(ThreadManager, EndAllExceptStopsOthersThenTheMainThread) {
  EndWatch ends;
  ProbeThread::destroyed() = 0;
  static OMThread* main = nullptr;
  static std::thread::id caller;
  static std::atomic<int> callerStops{0};
  static std::atomic<int> stopsBeforeMain{-1};
  main = OMMainThread::getMainThread(true);
  caller = std::this_thread::get_id();
  OMFramework::setEventQueuedHook([] {
    if (std::this_thread::get_id() != caller) return;  // a loop's re-post
    if (!main->isAcceptingEvents() && stopsBeforeMain < 0) {
      stopsBeforeMain = callerStops.load();
    }
    callerStops.fetch_add(1);
  });
  auto* keep = new ProbeThread;
  auto* first = new ProbeThread;
  auto* second = new ProbeThread;
  keep->start(true);
  first->start(true);
  second->start(true);

  EXPECT_EQ(OMThread::endAllThreadsExcept(keep), nullptr);
  OMFramework::setEventQueuedHook(nullptr);
  EXPECT_EQ(stopsBeforeMain, 2);
  ASSERT_TRUE(ends.waitForEnds(2));
  EXPECT_EQ(ProbeThread::destroyed(), 2);
  EXPECT_FALSE(main->isAcceptingEvents());
  EXPECT_TRUE(keep->isAcceptingEvents());
  EXPECT_TRUE(OMThreadManager::getInstance()->contains(keep));

  keep->stopDispatching();
  ASSERT_TRUE(ends.waitForEnds(3));
  EXPECT_EQ(ProbeThread::destroyed(), 3);
}

TEST(ThreadManager, NotifyReactiveSendsTheOneNoticeEvent) {
  OMThreadManager* manager = OMThreadManager::getInstance();
  manager->notifyReactive(nullptr);
  Recorder recorder;
  manager->notifyReactive(&recorder);
  manager->notifyReactive(&recorder);
  ASSERT_EQ(recorder.sent.size(), 2U);
  EXPECT_EQ(recorder.sent[0], recorder.sent[1]);
  auto* notice = static_cast<OMEvent*>(recorder.sent[0]);
  EXPECT_EQ(notice->getId(), OMThreadManagerNoticeEventId);
  EXPECT_TRUE(notice->isInternalEvent());
  EXPECT_FALSE(notice->isDeleteWhenConsumed());
}

TEST(ThreadManager, FindsTheCoreStoredForAMask) {
  EXPECT_EQ(OMThreadManager::findCore(5), nullptr);
  int stand = 0;
  auto* core = reinterpret_cast<OMCore*>(&stand);
  OMThreadManager::addCore(5, core);
  EXPECT_EQ(OMThreadManager::findCore(5), core);
  EXPECT_EQ(OMThreadManager::findCore(4), nullptr);
  OMThreadManager::getCoreMap().remove(5);  // not a real core: not to be deleted at exit
}

// A core that reports the order in which cores are deleted.
class RecordingCore : public OMCore {
 public:
  static std::vector<unsigned long int>& deletedMasks() {
    static std::vector<unsigned long int> masks;
    return masks;
  }
  explicit RecordingCore(const unsigned long int& mask) : OMCore(mask), mask_(mask) {}
  ~RecordingCore() override { deletedMasks().push_back(mask_); }

 private:
  unsigned long int mask_;
};

// The manager's destructor deletes the cores in ascending order of mask and
// leaves the map empty, an entry without a core included.
TEST(ThreadManager, DestructionDeletesEveryCoreInMaskOrder) {
  for (unsigned long int mask : {0x80000000UL, 0UL, 1UL}) {
    new RecordingCore(mask);
  }
  OMThreadManager::addCore(7, nullptr);
  ASSERT_EQ(OMThreadManager::getCoreMap().getCount(), 4);
  { OMThreadManager manager; }
  EXPECT_EQ(RecordingCore::deletedMasks(),
            (std::vector<unsigned long int>{0UL, 1UL, 0x80000000UL}));
  EXPECT_EQ(OMThreadManager::getCoreMap().getCount(), 0);
  EXPECT_NE(OMThreadManager::getInstance(), nullptr);  // the process-wide one lives on
}

// At exit the process-wide manager is closed down but not destroyed: a
// framework thread that still holds it may unregister itself while the
// statics go, so its guard's mutex outlives them. Checked by an exit
// handler registered before the manager is built, which runs after it has
// been closed down.
OMThreadManager* managerBeforeExit = nullptr;
OMThread* const someThread = reinterpret_cast<OMThread*>(16);

void checkManagerAfterStatics() {
  OMThreadManager* manager = managerBeforeExit;
  const bool guardLives = manager->getGuard().getMutex() != nullptr;
  if (guardLives) manager->unregisterThread(someThread);
  std::_Exit(guardLives && OMThreadManager::getInstance() == nullptr ? 0 : 1);
}

TEST(ThreadManager, ManagerOutlivesTheStaticsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(&checkManagerAfterStatics);
        managerBeforeExit = OMThreadManager::getInstance();
        managerBeforeExit->registerThread(someThread);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
