/*
 * Wraps an operating-system message queue of event pointers, which can be deleted while other
 * threads post to it. put and visitQueued count themselves in through enter and out through leave,
 * and deleteOSQueue waits for that count to reach zero. get, pend and the state queries are not
 * counted, so deletion does not wait for them.
 */
#include "om_event_queue.h"

#include "om_event.h"
#include "om_list.h"
#include "omos.h"

OMEventQueue::~OMEventQueue() { deleteOSQueue(); }

void OMEventQueue::create(std::int32_t size, bool growable) {
  if (getOSQueue() == nullptr) {
    osQueue_.store(OMOSFactory::getInstance()->createMessageQueue(growable, size),
                   std::memory_order_release);
  }
}

bool OMEventQueue::enter() {
  // Counts before testing the flag, while deleteOSQueue sets the flag before reading the count.
  // Under sequential consistency at least one side sees the other, so no user slips in unnoticed.
  users_.fetch_add(1, std::memory_order_seq_cst);
  if (deleting_.load(std::memory_order_seq_cst)) {
    leave();
    return false;
  }
  return true;
}

void OMEventQueue::deleteOSQueue() {
  OMOSMessageQueue* queue = getOSQueue();
  if (queue == nullptr) {
    return;
  }
  deleting_.store(true, std::memory_order_seq_cst);
  while (users_.load(std::memory_order_seq_cst) != 0) {
    OMOSFactory::getInstance()->sleep(0);
  }
  // Cleared before the drain, so calls that start now find no queue while the remaining events are
  // consumed.
  osQueue_.store(nullptr, std::memory_order_release);
  // What is still queued will never be dispatched: it is consumed, as the
  // loop consumes what it drops, so that nothing queued is lost (heap events,
  // pool timeouts, a reactive object's own event).
  while (void* item = queue->get()) {
    static_cast<OMEvent*>(item)->consume();
  }
  delete queue;
  deleting_.store(false, std::memory_order_release);
}

OMEvent* OMEventQueue::get() {
  OMOSMessageQueue* queue = getOSQueue();
  return queue == nullptr ? nullptr : static_cast<OMEvent*>(queue->get());
}

namespace {
void appendEvent(void* item, void* list) {
  static_cast<OMList<OMEvent*>*>(list)->append(static_cast<OMEvent*>(item));
}
}  // namespace

// Under the queue's lock, so that the copy never sees a half-updated queue.
void OMEventQueue::copyInto(OMList<OMEvent*>& list) {
  // Emptied first because visitQueued may return without a visit, which then leaves an empty list.
  list.removeAll();
  visitQueued(&appendEvent, &list);
}

void OMEventQueue::visitQueued(void (*visit)(void* item, void* context), void* context) {
  if (!enter()) {
    return;
  }
  if (OMOSMessageQueue* queue = getOSQueue()) {
    queue->visitQueued(visit, context);
  }
  leave();
}

std::uint32_t OMEventQueue::getHandle() {
  OMOSMessageQueue* queue = getOSQueue();
  return queue == nullptr ? 0 : queue->getHandle();
}

bool OMEventQueue::isEmpty() {
  OMOSMessageQueue* queue = getOSQueue();
  // A missing queue counts as empty here and as full in isFull: nothing to take, no room to add.
  return queue == nullptr || queue->isEmpty();
}

bool OMEventQueue::isFull() {
  OMOSMessageQueue* queue = getOSQueue();
  return queue == nullptr || queue->isFull();
}

void OMEventQueue::pend() {
  if (OMOSMessageQueue* queue = getOSQueue()) {
    queue->pend();
  }
}

bool OMEventQueue::put(OMEvent* event, const IKivEventGenerationParams& params) {
  if (!enter()) {
    return false;
  }
  OMOSMessageQueue* queue = getOSQueue();
  const bool queued = queue != nullptr && queue->put(event, params);
  leave();
  return queued;
}
