// Closes the operating-system handles of framework threads that end
// themselves: an ending thread posts its handle to this reactive object,
// whose own thread "_omCloseHandle" waits for that thread to end and then
// closes the handle. One per process.
#ifndef KIV_FRAMEWORK_OM_HANDLE_CLOSER_H
#define KIV_FRAMEWORK_OM_HANDLE_CLOSER_H

#include "om_reactive.h"
#include "om_thread.h"

class OMHandleCloser : public OMReactive {
 public:
  using CloseRoutine = void (*)(void* handle);

  // The closer, built on the first call with that call's routine; later
  // calls ignore theirs.
  static OMHandleCloser* getInstance(CloseRoutine routine);
  // getInstance, then reinit: the closer with a thread ready to start.
  static OMHandleCloser* getReadyInstance(CloseRoutine routine);
  // The closer when it has a close routine and is not closing, else null.
  // Builds a closer without a routine when none exists.
  static OMHandleCloser* findInstance();
  // Waits without limit for the thread to end, then closes its handle.
  static void closeThreadHandle(void* handle);

  explicit OMHandleCloser(CloseRoutine routine);
  // Sets the shutting-down and closing flags; ending threads close their
  // handles themselves from then on.
  ~OMHandleCloser() override;

  bool startBehavior() override;
  void enterDefaultState() override;
  int dispatchToStatechart() override;

  // Revives the own thread after it was stopped and cleaned up.
  void reinit();
  // Queues a request to close the handle; false when it was not queued
  // (closing, or the own thread refuses it), the handle then stays with
  // the caller.
  bool post(void* handle);
  // Stops the own thread, unless closing.
  void stop();
  OMThread* getOwnThread() { return &ownThread_; }

 private:
  enum class State { none, ready };

  void applyAffinity();

  const CloseRoutine closeRoutine_;
  OMThread ownThread_;
  State state_ = State::none;
};

#endif  // KIV_FRAMEWORK_OM_HANDLE_CLOSER_H
