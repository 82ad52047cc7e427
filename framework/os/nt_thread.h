// Windows thread of the operating-system layer: a thread that it creates
// (suspended until start), or a wrapper of the calling thread.
//
// Thread handles are closed exactly once. While an NTThread holds its handle
// only the object closes it (when destroyed: a wrapper's duplicate, a
// terminated thread's handle). A handle that its owner has let go of
// (a thread that ended itself) is closed by the last waitForThread in
// progress on it, or at once when none is.
#ifndef KIV_FRAMEWORK_OS_NT_THREAD_H
#define KIV_FRAMEWORK_OS_NT_THREAD_H

#include <atomic>
#include <cstdint>

#include "om_memory_manager.h"
#include "omos.h"
#include "win32_api.h"

class NTThread : public OMOSThread {
 public:
  OM_FRAMEWORK_ALLOCATED

  // A new thread, suspended until start or resume. The name is not used.
  NTThread(OMOSThreadProcedure procedure, void* argument, std::int32_t stackSize);
  // Stands for the calling thread (whatever id is given) and never ends it.
  explicit NTThread(std::uint32_t threadId);
  // From another thread, a created thread is terminated when endOnDestroy
  // is set; on the thread itself, the thread ends here.
  ~NTThread() override;

  std::uint32_t getAffinity() const override;
  std::uint32_t getHandle(void*& handle) const override;
  std::uint32_t getId() const override { return id_; }
  std::int32_t reservedQuery() const override { return 0; }
  void getEndRoutine(OMOSThreadEndRoutine& routine, void**& handle, bool onItself) override;
  void resume() override;
  void setAffinity(std::uint32_t mask) override;
  void setEndOnDestroy(bool endOnDestroy) override;
  void setPriority(std::int32_t priority) override;
  void setSchedulingValue(std::uint32_t /*value*/) override {}
  void start() override { resume(); }
  void suspend() override;

  // End routine for the calling thread: gives its handle to the handle
  // closer and ends the thread with exit code 0. Does not return.
  [[noreturn]] static void endCurrentThread(void* handle);
  // End routine for another thread: terminates it with exit code 0.
  static void terminateThread(void* handle);

  // OMOSFactory::waitForThread.
  static bool waitForThread(HANDLE handle, std::uint32_t milliseconds);

  // One holder of a thread handle in the process-wide handle ledger: an
  // NTThread that owns its handle, or a waitForThread in progress.
  struct HandleClaim {
    HANDLE handle = nullptr;
    bool owner = false;
    bool closePending = false;  // a waiter closes the handle when it leaves last
    HandleClaim* next = nullptr;
  };

 private:
  void captureAffinity();

  HANDLE handle_ = nullptr;
  unsigned int id_ = 0;
  bool wrapper_;
  std::atomic<bool> endOnDestroy_{true};
  std::atomic<std::uint32_t> affinity_{0};  // the mask in force, as last applied or read
  HandleClaim claim_;
};

#endif  // KIV_FRAMEWORK_OS_NT_THREAD_H
