/*
 * Runs a small state machine on the core's own thread that turns queued requests into timed
 * slices. A calling thread enters through requestTime, which sends an evGetBusy event and blocks
 * on an event flag. The dispatcher puts the request in the list and times a slice; when the slice
 * timeout arrives, the elapsed time is charged, finished requesters are signalled, and a null
 * event then chooses between another slice and idle. The list and the slice timeout are worked on
 * by the dispatcher, while the state is atomic because other threads read it.
 */
#include "om_core.h"

#include "om_event.h"
#include "om_framework.h"
#include "om_thread_manager.h"
#include "om_timeout.h"
#include "om_timer_manager.h"
#include "omos.h"
#include "omos_event_generation_params.h"

namespace {

constexpr const char* ownThreadName = "OMCore";
constexpr std::int32_t ownQueueSize = 100;

}  // namespace

// ---- Requests ---------------------------------------------------------------

// Nobody will grant these any more: release the requesters rather than leave
// them blocked.
OMCore::TimeReqList::~TimeReqList() { releaseAll(); }

void OMCore::TimeReqList::releaseAll() {
  while (!requests_.isEmpty()) {
    TimeReq* request = requests_.itemAtIndex(0);
    requests_.removeFirst();
    OMOSEventFlag* flag = request->getEventFlag();
    delete request;
    // The signal comes last because requestTime deletes the flag once its wait returns; neither
    // the flag nor the request may be used after this.
    if (flag != nullptr) flag->signal();
  }
}

void OMCore::TimeReqList::add(OMOSEventFlag* eventFlag, std::int32_t time) {
  auto* request = new TimeReq(eventFlag, static_cast<std::uint32_t>(time));
  // The count taken before the append is how a failed append is noticed.
  const std::int32_t before = requests_.getCount();
  requests_.append(request);
  if (requests_.getCount() == before) {
    // No list node to be had: the request cannot wait, so it is released.
    delete request;
    if (eventFlag != nullptr) eventFlag->signal();
  }
}

std::uint32_t OMCore::TimeReqList::nextSlice() const {
  if (requests_.isEmpty()) return 0xFFFFFFFFu;
  std::uint32_t least = 0xFFFFFFFFu;
  for (OMContainerIterator<TimeReq*> i(requests_); i.value() != nullptr; i.advance()) {
    if (i.value()->getRemainingTime() < least) least = i.value()->getRemainingTime();
  }
  // With n requests each one gets 1/n of the time, so the smallest needs n times its remainder.
  // With 30 and 50 ms left the slice is 30 * 2 = 60 ms.
  return least * static_cast<std::uint32_t>(requests_.getCount());
}

void OMCore::TimeReqList::consume(std::uint32_t elapsed) {
  if (requests_.isEmpty()) return;
  // Integer division drops the remainder: 60 ms over two requests charges 30 each, and 65 ms
  // charges 32 each.
  const std::uint32_t share = elapsed / static_cast<std::uint32_t>(requests_.getCount());
  // Finished requests are collected first, so that requests_ does not change while the iterator
  // walks it.
  OMList<TimeReq*> complete;
  for (OMContainerIterator<TimeReq*> i(requests_); i.value() != nullptr; i.advance()) {
    TimeReq* request = i.value();
    const std::uint32_t remaining = request->getRemainingTime();
    // Stops at 0, since the unsigned subtraction would wrap to a huge remainder when the share
    // exceeds what is left.
    request->setRemainingTime(remaining > share ? remaining - share : 0);
    if (request->getRemainingTime() == 0) complete.append(request);
  }
  while (!complete.isEmpty()) {
    TimeReq* request = complete.itemAtIndex(0);
    complete.removeFirst();
    OMOSEventFlag* flag = request->getEventFlag();
    requests_.remove(request);
    delete request;
    if (flag != nullptr) flag->signal();
  }
}

// ---- The core ---------------------------------------------------------------

OMCore::OMCore(const unsigned long int& affinityMask)
    : OMReactive(nullptr),
      affinityMask_(static_cast<std::uint32_t>(affinityMask)),
      ownThread_(ownThreadName, 0, 0, ownQueueSize, true) {
  bindThread(&ownThread_, true);
  // The thread is a member of the core, so it must not delete itself when it ends.
  ownThread_.setDeleteOnEnd(false);
  OMThreadManager::addCore(affinityMask, this);
}

OMCore::~OMCore() {
  // The timer manager may still hold the timeout, so it is cancelled while the core's members
  // still exist.
  cancelSliceTimeout();
  // The own thread goes with the members, then the request list, then the
  // reactive part.
}

void OMCore::requestTime(std::int32_t time) {
  OMOSEventFlag* flag = OMOSFactory::getInstance()->createEventFlag();
  if (flag == nullptr) return;
  OMOSEventGenerationParams params;
  // A refused request is consumed by the send and will never be granted.
  const bool queued = send(new evGetBusy(time, flag), params);
  OMTimerManager* manager = OMTimerManager::getExistingInstance();
  // Decided once, before the wait, so that the decrement and the increment below stay paired.
  const bool balance = manager != nullptr && !manager->isRealTime();
  if (queued) {
    // While it waits this thread does not count as busy, so simulated time
    // can advance.
    if (balance) manager->busyDecrement();
    flag->wait(-1);
    if (balance) manager->busyIncrement();
  }
  // This method owns the flag; the core only signals it, after dropping its own request.
  delete flag;
}

bool OMCore::onTimeoutGone(OMTimeout* timeout) {
  // Forgetting the pointer keeps a later cancel from touching a destroyed timeout. The null test
  // matters because sliceTimeout_ may itself be null.
  if (timeout != nullptr && timeout == sliceTimeout_) {
    sliceTimeout_ = nullptr;
    return true;
  }
  return false;
}

bool OMCore::startBehavior() {
  const bool lives = OMReactive::startBehavior();
  if (lives) ownThread_.start(false);
  return lives;
}

void OMCore::enterDefaultState() { state_.store(State::idle, std::memory_order_release); }

// Returns 1 when the current state consumed the event and 0 otherwise; before enterDefaultState
// the state is none and nothing is consumed.
int OMCore::dispatchToStatechart() {
  IKivEvent* event = getCurrentEvent();
  if (event == nullptr) return 0;
  switch (state_.load(std::memory_order_acquire)) {
    case State::idle:
      if (event->hasId(evGetBusy::getBusyId)) {
        auto* request = dynamic_cast<evGetBusy*>(event);
        if (request == nullptr) return 0;
        requests_.add(request->getRequester(), request->getAmount());
        // Restarts the count so that idle time is not charged: if time was last charged at 100 and
        // a request arrives at 500, those 400 ms must not use it up.
        lastChargeTime_ = now();
        startSlice();
        return 1;
      }
      return 0;
    case State::busy:
      if (event->hasId(OMTimeoutEventId)) {
        // Compares identity, not just the identifier, so that a timeout other than the current
        // slice's cannot end this slice.
        if (sliceTimeout_ == nullptr || event != static_cast<IKivEvent*>(sliceTimeout_)) return 0;
        cancelSliceTimeout();
        chargeElapsed();
        state_.store(State::deciding, std::memory_order_release);
        // Pairs with the decrement in the deciding state, which the null event reaches next.
        incrementNullConfigs();
        return 1;
      }
      if (event->hasId(evGetBusy::getBusyId)) {
        auto* request = dynamic_cast<evGetBusy*>(event);
        if (request == nullptr) return 0;
        cancelSliceTimeout();
        // Charged before the newcomer joins, so it does not pay for time before its arrival. If
        // one request has 50 ms left and 20 have passed, it drops to 30; adding a request for 10
        // then gives a slice of 10 * 2 = 20 ms.
        chargeElapsed();
        requests_.add(request->getRequester(), request->getAmount());
        startSlice();
        return 1;
      }
      return 0;
    case State::deciding:
      if (event->hasId(OMNullEventId)) {
        decrementNullConfigs();
        if (requests_.isEmpty()) {
          state_.store(State::idle, std::memory_order_release);
        } else {
          startSlice();
        }
        return 1;
      }
      return 0;
    case State::none:
      break;
  }
  return 0;
}

std::uint32_t OMCore::takeElapsedTime() {
  const std::uint32_t current = now();
  const std::uint32_t elapsed = current - lastChargeTime_;
  lastChargeTime_ = current;
  return elapsed;
}

void OMCore::cancelSliceTimeout() { cancelTimeoutRef(sliceTimeout_); }

void OMCore::startSlice() {
  state_.store(State::busy, std::memory_order_release);
  sliceTimeout_ = addTimeout(static_cast<std::int32_t>(requests_.nextSlice()), 0);
  if (sliceTimeout_ == nullptr) {
    // No slice can be timed, so nothing would ever end it: the pending
    // requests are released rather than left blocked, and the core is idle.
    requests_.releaseAll();
    state_.store(State::idle, std::memory_order_release);
  }
}

void OMCore::chargeElapsed() {
  const std::uint32_t elapsed = takeElapsedTime();
  // Counts the elapsed time once, however many requests share it: 60 ms for two requests adds 60.
  busyTime_ += elapsed;
  requests_.consume(elapsed);
}

std::uint32_t OMCore::now() {
  OMTimerManager* manager = OMTimerManager::getExistingInstance();
  // Without a manager the clock reads 0, so two such readings in a row charge nothing.
  return manager != nullptr ? manager->getTime() : 0;
}
