#ifndef KIV_FRAMEWORK_OM_TIMER_FACTORY_H
#define KIV_FRAMEWORK_OM_TIMER_FACTORY_H

#include <cstdint>

class OMOSTimer;

// Function that a framework timer calls at every period, with its argument.
using OMTimerCallback = void (*)(void* argument);

// Replaces the operating system's timers when installed with
// OMFramework::setTimerFactory before the framework creates its timer. The
// framework never deletes an installed factory.
class OMTimerFactory {
 public:
  virtual ~OMTimerFactory() = default;

  // A periodic timer that calls `callback` with `argument` every `tick` ms.
  virtual OMOSTimer* createTickTimer(std::uint32_t tick, OMTimerCallback callback,
                                     void* argument) = 0;

  // A timer that calls `callback` with `argument` whenever the processor is idle.
  virtual OMOSTimer* createIdleTimer(OMTimerCallback callback, void* argument) = 0;
};

#endif
