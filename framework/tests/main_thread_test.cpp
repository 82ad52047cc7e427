// The main thread: one static object wrapping the initialising thread, run
// in the caller or moved to a thread of its own, never deleted.
#include <gtest/gtest.h>

#include <thread>

#include "om_framework.h"
#include "om_main_thread.h"
#include "om_thread_manager.h"
#include "omos.h"
#include "thread_test_support.h"

namespace {

using namespace threadtest;

std::uint32_t callerId() { return OMOSFactory::getInstance()->getCurrentThreadId(); }

TEST(MainThread, CreatedOnRequestAndTheSameOnEveryCall) {
  EXPECT_EQ(OMMainThread::getMainThread(false), nullptr);
  OMThread* main = OMMainThread::getMainThread(true);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main, &OMMainThread::instance());
  EXPECT_EQ(OMMainThread::getMainThread(true), main);
  EXPECT_EQ(OMMainThread::getMainThread(false), main);
  EXPECT_EQ(OMFramework::getRegisteredMainThread(), main);
  EXPECT_EQ(main->getOSThreadId(), callerId());
  EXPECT_TRUE(OMThreadManager::getInstance()->contains(main));
  EXPECT_NE(main->getEventQueue().getOSQueue(), nullptr);
}

// start(false) runs the loop in the caller and returns when it ends; ending
// cleans the object up without deleting it, and a later request after the
// registration was cleared revives it on the caller's thread.
TEST(MainThread, RunsInTheCallerUntilStoppedAndIsRevivedAfterCleanUp) {
  OMThread* main = OMMainThread::getMainThread(true);
  Recorder recorder;
  recorder.onEvent = [main](IKivEvent*) {
    main->stopDispatching();
    return OMReactiveConsumed;
  };
  post(*main, new CountedEvent(1, &recorder));
  main->start(false);
  ASSERT_EQ(recorder.count(), 1U);
  EXPECT_EQ(recorder.handled()[0].thread, std::this_thread::get_id());
  EXPECT_NE(main->getOSThread(), nullptr);  // start(false) leaves it as it is

  main->endThread();  // the static is only cleaned up
  EXPECT_EQ(main->getOSThread(), nullptr);
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(main));

  OMFramework::cleanUp();
  EXPECT_EQ(OMMainThread::getMainThread(false), nullptr);

  std::thread([&] {
    OMThread* revived = OMMainThread::getMainThread(true);
    EXPECT_EQ(revived, main);
    EXPECT_EQ(revived->getOSThreadId(), callerId());
    EXPECT_TRUE(revived->isAcceptingEvents());
    EXPECT_TRUE(OMThreadManager::getInstance()->contains(revived));
    post(*revived, new CountedEvent(2, &recorder));
    revived->start(false);
    revived->endThread();
  }).join();
  EXPECT_EQ(recorder.count(), 2U);
}

// Cleaned up without having been stopped: still revived, with a thread and
// a queue of its own again.
TEST(MainThread, CleanedUpWithoutStopIsRevivedToo) {
  OMThread* main = OMMainThread::getMainThread(true);
  main->cleanUp();
  OMFramework::cleanUp();
  ASSERT_EQ(OMMainThread::getMainThread(true), main);
  EXPECT_NE(main->getOSThread(), nullptr);
  EXPECT_NE(main->getEventQueue().getOSQueue(), nullptr);
}

// start(true) returns at once; the loop runs on a new thread, which cleans
// the object up when its loop ends.
TEST(MainThread, StartInNewThreadMovesTheLoopAway) {
  EndWatch ends;
  OMThread* main = OMMainThread::getMainThread(true);
  OMMainThread::setStackSize(65536);
  EXPECT_EQ(OMFramework::mainThreadStackSize, 65536);
  Recorder recorder;
  post(*main, new CountedEvent(1, &recorder));
  main->start(true);
  EXPECT_NE(main->getOSThreadId(), callerId());
  ASSERT_TRUE(eventually([&] { return recorder.count() == 1; }));
  EXPECT_NE(recorder.handled()[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(OMThreadManager::getInstance()->contains(main));
  main->stopDispatching();
  ASSERT_TRUE(ends.waitForEnds(1));
  EXPECT_EQ(main->getOSThread(), nullptr);
  EXPECT_FALSE(OMThreadManager::getInstance()->contains(main));
  EXPECT_EQ(main, &OMMainThread::instance());
}

}  // namespace
