// The message queue: the not-empty flag, copies and many producers into one
// consumer (its storage, the ring queue, is tested with the containers).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "eventually.h"
#include "ntos_message_queue.h"
#include "om_event.h"
#include "om_list.h"
#include "omos.h"
#include "omos_event_generation_params.h"
#include "pointer_items.h"

namespace {

using kiv::test::item;
using kiv::test::listed;
using kiv::test::number;

class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = OMOSFactory::getInstance()->createMessageQueue(true, 4);
    ASSERT_NE(queue_, nullptr);
  }
  void TearDown() override { delete queue_; }

  // True when pend returns within the time (it is then joined).
  bool pendReturnsWithin(std::chrono::milliseconds limit) {
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      queue_->pend();
      returned = true;
    });
    const bool result = kiv::test::eventually([&] { return returned.load(); }, limit);
    if (!result) queue_->put(item(1000), false);  // releases the waiter
    waiter.join();
    if (!result) queue_->get();
    return result;
  }

  OMOSMessageQueue* queue_ = nullptr;
};

TEST_F(MessageQueueTest, NewQueueIsEmptyAndPendBlocksUntilAPut) {
  EXPECT_TRUE(queue_->isEmpty());
  EXPECT_FALSE(queue_->isFull());
  EXPECT_EQ(queue_->get(), nullptr);
  EXPECT_EQ(queue_->getHandle(), 0U);

  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    queue_->pend();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  EXPECT_TRUE(queue_->put(item(1), false));
  waiter.join();
  EXPECT_EQ(number(queue_->get()), 1);
}

// Signalled only by a put into an empty queue, reset by the emptying get.
TEST(MessageQueue, NotEmptyFlagFollowsTheEmptyTransitions) {
  struct Probe : NTOSMessageQueue {
    Probe() : NTOSMessageQueue(true, 4) {}
    // Polls the flag; a signal seen is consumed.
    bool signalled() { return WaitForSingleObject(notEmpty_.getEventHandle(), 0) == WAIT_OBJECT_0; }
  } q;
  q.put(item(1), false);
  EXPECT_TRUE(q.signalled());
  q.put(item(2), false);
  EXPECT_FALSE(q.signalled());
  q.get();
  q.get();
  q.put(item(3), false);  // signals again; the emptying get resets
  q.get();
  EXPECT_FALSE(q.signalled());
  q.put(item(4), false);
  q.put(item(5), false);
  q.get();  // not emptied: the signal stays
  EXPECT_TRUE(q.signalled());
}

TEST_F(MessageQueueTest, PendReturnsAtOnceOnANonEmptyQueueAndBlocksAfterTheEmptyingGet) {
  queue_->put(item(1), false);
  queue_->put(item(2), false);
  EXPECT_EQ(number(queue_->get()), 1);
  EXPECT_TRUE(pendReturnsWithin(std::chrono::seconds(5)));
  EXPECT_EQ(number(queue_->get()), 2);
  EXPECT_FALSE(pendReturnsWithin(std::chrono::milliseconds(50)));
}

TEST_F(MessageQueueTest, PutWithParametersAndCopyIntoNewestFirst) {
  OMOSEventGenerationParams params(true);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(queue_->put(item(i), params));  // grows at 4
  OMList<void*> list;
  queue_->copyInto(list);
  EXPECT_EQ(listed(list), (std::vector<std::intptr_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(number(queue_->get()), 1);  // unchanged by the copy

  std::vector<std::intptr_t> visited;
  queue_->visitQueued(
      [](void* it, void* context) {
        static_cast<std::vector<std::intptr_t>*>(context)->push_back(number(it));
      },
      &visited);
  EXPECT_EQ(visited, (std::vector<std::intptr_t>{5, 4, 3, 2}));
}

TEST(MessageQueue, FixedQueueRefusesWhenFull) {
  OMOSMessageQueue* q = OMOSFactory::getInstance()->createMessageQueue(false, 3);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->put(item(1), false));
  EXPECT_TRUE(q->put(item(2), false));
  EXPECT_TRUE(q->isFull());
  EXPECT_FALSE(q->put(item(3), false));
  EXPECT_EQ(number(q->get()), 1);
  EXPECT_TRUE(q->put(item(3), false));
  delete q;
}

// Several producers, one consumer that pends and gets: every item arrives
// exactly once, and each producer's items in the order it put them.
TEST(MessageQueue, ManyProducersIntoOneConsumerLoseAndDuplicateNothing) {
  constexpr int kProducers = 6;
  constexpr int kPerProducer = 5000;
  OMOSMessageQueue* q = OMOSFactory::getInstance()->createMessageQueue(true, 100);
  ASSERT_NE(q, nullptr);

  std::vector<int> next(kProducers, 0);
  int received = 0;
  bool inOrder = true;
  std::thread consumer([&] {
    while (received < kProducers * kPerProducer) {
      q->pend();
      while (void* p = q->get()) {
        const std::intptr_t n = number(p) - 1;
        const auto producer = static_cast<int>(n / kPerProducer);
        const auto sequence = static_cast<int>(n % kPerProducer);
        if (next[static_cast<std::size_t>(producer)] != sequence) inOrder = false;
        next[static_cast<std::size_t>(producer)] = sequence + 1;
        ++received;
      }
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([q, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        while (!q->put(item(p * kPerProducer + i + 1), false)) {
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  consumer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, kProducers * kPerProducer);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[static_cast<std::size_t>(p)], kPerProducer);
  EXPECT_TRUE(q->isEmpty());
  delete q;
}

// copyInto and visitQueued take the queue's lock: copies taken while
// producers grow the ring and the owner drains it always see whole items in
// order, never a half-updated ring.
TEST(MessageQueue, CopiesStayConsistentWhileOthersPutAndGet) {
  OMOSMessageQueue* q = OMOSFactory::getInstance()->createMessageQueue(true, 2);
  ASSERT_NE(q, nullptr);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (std::intptr_t i = 1; i <= 20000; ++i) q->put(item(i), false);
    stop = true;
  });
  std::thread owner([&] {
    while (!stop || !q->isEmpty()) q->get();
  });
  bool consistent = true;
  OMList<void*> list;
  while (!stop) {
    q->copyInto(list);
    std::intptr_t previous = INTPTR_MAX;
    for (std::int32_t i = 0; i < list.getCount(); ++i) {
      const std::intptr_t n = number(list.itemAtIndex(i));
      if (n <= 0 || n >= previous) consistent = false;
      previous = n;
    }
  }
  producer.join();
  owner.join();
  EXPECT_TRUE(consistent);
  delete q;
}

// Marking queued events cancelled from another thread, while the owner takes
// and deletes events: visitQueued sees only events still queued, so no mark
// lands on a deleted event (AddressSanitizer would report it).
TEST(MessageQueue, MarkingQueuedEventsNeverTouchesDeletedOnes) {
  OMOSMessageQueue* q = OMOSFactory::getInstance()->createMessageQueue(true, 8);
  ASSERT_NE(q, nullptr);
  auto* target = reinterpret_cast<IKivReactive*>(q);  // any address serves as a destination
  constexpr int kEvents = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> cancelledSeen{0};
  std::thread owner([&] {
    for (int taken = 0; taken < kEvents;) {
      q->pend();
      while (void* p = q->get()) {
        auto* e = static_cast<OMEvent*>(p);
        if (e->getId() == OMCancelledEventId) ++cancelledSeen;
        e->consume();
        ++taken;
      }
    }
    done = true;
  });
  std::thread marker([&] {
    while (!done) {
      q->visitQueued(
          [](void* p, void* destination) {
            auto* e = static_cast<OMEvent*>(p);
            if (e->getDestination() == destination) e->setId(OMCancelledEventId);
          },
          target);
      // Let the producer and the owner at the lock too: a marker that
      // walks a long queue and retakes the lock back to back starves them
      // on a small machine (and the queue then only grows).
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < kEvents; ++i) {
    OMEvent* e = new OMEvent(1, i % 2 == 0 ? target : nullptr);
    ASSERT_NE(e, nullptr);
    q->put(e, false);
  }
  owner.join();
  marker.join();
  EXPECT_LE(cancelledSeen, kEvents / 2);
  EXPECT_TRUE(q->isEmpty());
  delete q;
}

}  // namespace
