// The Windows factory of the operating-system layer.
#ifndef KIV_FRAMEWORK_OS_NTOS_FACTORY_H
#define KIV_FRAMEWORK_OS_NTOS_FACTORY_H

#include "omos.h"

// Supplies the Windows side of OMOSFactory: callers reach the one instance through
// OMOSFactory::getInstance and get back abstract objects that they own and delete. It has no data
// members, so calls from several threads share no state in the factory itself.
class NTOSFactory : public OMOSFactory {
 public:
  NTOSFactory() = default;
  ~NTOSFactory() override = default;

  void* unsupportedCreate() override { return nullptr; }
  OMOSEventFlag* createEventFlag() override;
  OMOSTimer* createIdleTimer(OMOSTimerCallback callback, void* argument) override;
  OMOSMessageQueue* createMessageQueue(bool growable, std::int32_t size) override;
  OMOSMutex* createMutex() override;
  OMOSSemaphore* createSemaphore(std::uint64_t unused, std::int64_t initialCount,
                                 std::int64_t maximumCount, const char* name) override;
  OMOSThread* createThread(OMOSThreadProcedure procedure, void* argument, const char* name,
                           std::int32_t stackSize) override;
  OMOSTimer* createTickTimer(std::uint32_t tick, OMOSTimerCallback callback,
                             void* argument) override;
  OMOSThread* wrapCurrentThread(std::uint32_t threadId) override;
  void sleep(std::uint32_t milliseconds) override;
  std::uint32_t getCurrentThreadId() override;
  // A successful wait also closes the handle, unless a thread object still holds it; a null handle
  // yields false.
  bool waitForThread(void* handle, std::uint32_t milliseconds) override;
};

#endif  // KIV_FRAMEWORK_OS_NTOS_FACTORY_H
