// A reactive object that answers every call but delivery with nothing done:
// test doubles derive from it, say what sending does and override what they
// observe.
#ifndef KIV_TESTS_SUPPORT_STUB_REACTIVE_H
#define KIV_TESTS_SUPPORT_STUB_REACTIVE_H

#include <cstdint>

#include "ikiv_reactive.h"

namespace kiv::test {

class StubReactive : public IKivReactive {
 public:
  bool onTimeoutGone(OMTimeout*) override { return false; }
  void terminate() override {}
  void requestTermination() override {}
  int handleEvent(IKivEvent*) override { return 0; }
  void decrementNullConfigs() override {}
  void incrementNullConfigs() override {}
  bool startBehavior() override { return true; }
  void eventNotConsumed(IKivEvent*, bool) override {}
  void handleEventNow(IKivEvent*) override {}
  OMTimeout* addTimeout(std::int32_t, std::int32_t) override { return nullptr; }
  OMThread* getThread() const override { return nullptr; }
  void setThread(OMThread*) override {}
  IKivEvent* getCurrentEvent() const override { return nullptr; }
};

}  // namespace kiv::test

#endif  // KIV_TESTS_SUPPORT_STUB_REACTIVE_H
