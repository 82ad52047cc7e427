// Process-wide settings of reactive objects. Written at set-up, read by every
// dispatching thread, hence atomic.
#include <atomic>

#include "om_framework.h"
#include "om_reactive.h"

namespace {
// At 100, runNullTransitions dispatches at most 100 times and stops when its count reaches 101;
// zero or less means no limit.
std::atomic<std::int32_t> nullTransitionLimit{100};
std::atomic<bool> globalDeleteImmediately{false};
std::atomic<bool> globalRestartAllowed{false};
}  // namespace

std::int32_t OMFramework::getNullTransitionLimit() {
  // Relaxed order suffices: the value publishes no other data.
  return nullTransitionLimit.load(std::memory_order_relaxed);
}

void OMFramework::setNullTransitionLimit(std::int32_t limit) {
  nullTransitionLimit.store(limit, std::memory_order_relaxed);
}

bool OMReactive::isGlobalDeleteImmediately() {
  return globalDeleteImmediately.load(std::memory_order_relaxed);
}

// True overrides each object's own flag; false leaves the choice to it.
void OMReactive::setGlobalDeleteImmediately(bool deleteImmediately) {
  globalDeleteImmediately.store(deleteImmediately, std::memory_order_relaxed);
}

bool OMReactive::isGlobalRestartAllowed() {
  return globalRestartAllowed.load(std::memory_order_relaxed);
}

// True lets startBehavior enter the default state again on an object already started.
void OMReactive::setGlobalRestartAllowed(bool restartAllowed) {
  globalRestartAllowed.store(restartAllowed, std::memory_order_relaxed);
}
