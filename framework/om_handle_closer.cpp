#include "om_handle_closer.h"

#include <atomic>
#include <thread>

#include "om_event.h"
#include "om_framework.h"
#include "om_thread_manager.h"
#include "omos.h"

namespace {

constexpr const char* ownThreadName = "_omCloseHandle";
constexpr std::int32_t ownQueueSize = 100;

// Set by the closer's destructor, never cleared.
std::atomic<bool> closing{false};

// Posts in progress: the destructor waits for them, so that no post is
// still inside the closer when it is destroyed. Sequentially consistent with
// `closing`: a post either sees it set or is waited for.
std::atomic<int> postsInFlight{0};

class PostInFlight {
 public:
  PostInFlight() { postsInFlight.fetch_add(1); }
  PostInFlight(const PostInFlight&) = delete;
  PostInFlight& operator=(const PostInFlight&) = delete;
  ~PostInFlight() { postsInFlight.fetch_sub(1); }
};

// The operating-system layer's way to the closer: false (the layer then
// closes the handle itself) when no closer with a routine takes the request.
bool postToCloser(void* handle) {
  const PostInFlight inFlight;
  OMHandleCloser* closer = OMHandleCloser::findInstance();
  return closer != nullptr && closer->post(handle);
}

}  // namespace

OMHandleCloser* OMHandleCloser::getInstance(CloseRoutine routine) {
  static OMHandleCloser closer(routine);
  return &closer;
}

OMHandleCloser* OMHandleCloser::getReadyInstance(CloseRoutine routine) {
  OMHandleCloser* closer = getInstance(routine);
  closer->reinit();
  return closer;
}

OMHandleCloser* OMHandleCloser::findInstance() {
  if (closing.load()) {
    return nullptr;
  }
  OMHandleCloser* closer = getInstance(nullptr);
  return closer->closeRoutine_ != nullptr ? closer : nullptr;
}

void OMHandleCloser::closeThreadHandle(void* handle) { OMOSThread::waitAndCloseHandle(handle); }

// The reactive part is built without a thread, then bound to the own thread,
// which it owns.
OMHandleCloser::OMHandleCloser(CloseRoutine routine)
    : OMReactive(nullptr),
      closeRoutine_(routine),
      ownThread_(ownThreadName, OMFramework::defaultThreadPriority, OMFramework::defaultStackSize,
                 ownQueueSize, true) {
  bindThread(&ownThread_, true);
  ownThread_.setDeleteOnEnd(false);
  applyAffinity();
  OMOSThread::setHandleCloserPost(&postToCloser);
}

OMHandleCloser::~OMHandleCloser() {
  OMFramework::setShuttingDown(true);
  closing.store(true);
  OMOSThread::setHandleCloserPost(nullptr);
  while (postsInFlight.load() != 0) {
    std::this_thread::yield();
  }
  // The own thread is destroyed with the members, before the reactive part.
}

void OMHandleCloser::applyAffinity() {
  if (OMFramework::handleCloserAffinityMask != 0) {
    ownThread_.setAffinity(OMFramework::handleCloserAffinityMask);
  }
}

void OMHandleCloser::reinit() {
  OMThreadManager* manager = OMThreadManager::getInstance();
  if (ownThread_.getOSThread() == nullptr &&
      (manager == nullptr || !manager->contains(&ownThread_)) && !ownThread_.isAcceptingEvents()) {
    ownThread_.reinit(false, ownThreadName, OMFramework::defaultStackSize, ownQueueSize, true);
    ownThread_.setDeleteOnEnd(false);
    applyAffinity();
  }
}

bool OMHandleCloser::post(void* handle) {
  const PostInFlight inFlight;
  if (closing.load()) {
    return false;
  }
  auto* request = new OMCloseHandleEvent(handle);
  if (request == nullptr) {
    return false;
  }
  request->setInternalEvent(true);
  return send(request);
}

void OMHandleCloser::stop() {
  if (!closing.load(std::memory_order_acquire)) {
    ownThread_.stopDispatching();
  }
}

bool OMHandleCloser::startBehavior() {
  const bool lives = OMReactive::startBehavior();
  if (lives) {
    ownThread_.start(false);
  }
  return lives;
}

void OMHandleCloser::enterDefaultState() { state_ = State::ready; }

int OMHandleCloser::dispatchToStatechart() {
  if (state_ != State::ready || closeRoutine_ == nullptr ||
      !currentEventHasId(OMCloseHandleEvent::closeHandleId)) {
    return 0;
  }
  auto* request = dynamic_cast<OMCloseHandleEvent*>(getCurrentEvent());
  if (request == nullptr) {
    return 0;
  }
  closeRoutine_(request->getHandle());
  state_ = State::ready;
  return 1;
}
