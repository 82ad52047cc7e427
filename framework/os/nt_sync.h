// Windows mutex, semaphore and event flag of the operating-system layer.
#ifndef KIV_FRAMEWORK_OS_NT_SYNC_H
#define KIV_FRAMEWORK_OS_NT_SYNC_H

#include <cstdint>

#include "om_memory_manager.h"
#include "omos.h"
#include "win32_api.h"

// Recursive mutex over a critical section.
class NTMutex : public OMOSMutex {
 public:
  OM_FRAMEWORK_ALLOCATED
  NTMutex();
  ~NTMutex() override;
  void* getHandle() override { return &section_; }
  void lock() override;
  void unlock() override;

 private:
  CRITICAL_SECTION section_;
};

class NTSemaphore : public OMOSSemaphore {
 public:
  OM_FRAMEWORK_ALLOCATED
  NTSemaphore(std::int64_t initialCount, std::int64_t maximumCount, const char* name);
  ~NTSemaphore() override;
  void* getHandle() override { return handle_; }
  void release() override;
  bool wait(std::int64_t milliseconds) override;

 private:
  HANDLE handle_;
};

// Auto-reset event: a signal releases one waiter or stays pending.
class NTOSEventFlag : public OMOSEventFlag {
 public:
  OM_FRAMEWORK_ALLOCATED
  NTOSEventFlag();
  ~NTOSEventFlag() override;
  void* getHandle() override { return handle_; }
  void reset() override;
  void signal() override;
  void wait(std::int32_t milliseconds) override;
  HANDLE getEventHandle() const { return handle_; }

 private:
  HANDLE handle_;
};

#endif  // KIV_FRAMEWORK_OS_NT_SYNC_H
