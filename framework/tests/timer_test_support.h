// A stand-in reactive object for the timer tests: it records what the timer
// manager sends it and what dying timeouts tell it, and consumes what it
// receives (at once, or when its owner drains it).
#ifndef KIV_FRAMEWORK_TESTS_TIMER_TEST_SUPPORT_H
#define KIV_FRAMEWORK_TESTS_TIMER_TEST_SUPPORT_H

#include <mutex>
#include <vector>

#include "ikiv_reactive.h"
#include "om_event.h"
#include "om_timeout.h"
#include "omos_event_generation_params.h"
#include "stub_reactive.h"

class RecordingReactive : public kiv::test::StubReactive {
 public:
  // With `keep`, received events wait in `received` until drain().
  explicit RecordingReactive(bool keep = false) : keep_(keep) {}

  bool send(IKivEvent* event) override { return send(event, OMOSEventGenerationParams()); }
  bool send(IKivEvent* event, const IKivEventGenerationParams& params) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto* timeout = static_cast<OMTimeout*>(event);
      tags.push_back(timeout->getTag());
      ids.push_back(event->getId());
      senders.push_back(params.getSender());
      if (keep_) {
        received.push_back(timeout);
        return true;
      }
    }
    // What the destination's thread does after dispatch; the dying timeout
    // still names this object, so it calls onTimeoutGone.
    event->consume();
    return true;
  }
  // Consumes what was kept, cancelled or not, as a dispatching thread would.
  int drain() {
    std::vector<OMTimeout*> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(received);
    }
    for (OMTimeout* timeout : taken) timeout->consume();
    return static_cast<int>(taken.size());
  }
  bool onTimeoutGone(OMTimeout* timeout) override {
    std::lock_guard<std::mutex> lock(mutex_);
    gone.push_back(timeout);
    return true;
  }
  std::vector<int> sentTags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tags;
  }
  std::size_t goneCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone.size();
  }

  std::vector<int> tags;
  std::vector<std::int16_t> ids;
  std::vector<void*> senders;
  std::vector<const OMTimeout*> gone;
  std::vector<OMTimeout*> received;

 private:
  bool keep_;
  std::mutex mutex_;
};

// A pool timeout for `destination`, tagged.
inline OMTimeout* makeTimeout(IKivReactive* destination, std::int32_t delay, int tag) {
  OMTimeout* timeout = new OMTimeout(destination, delay, 0);
  if (timeout != nullptr) timeout->setTag(tag);
  return timeout;
}

#endif  // KIV_FRAMEWORK_TESTS_TIMER_TEST_SUPPORT_H
