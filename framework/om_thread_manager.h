// The process-wide registry of the framework's active threads, and the map
// from CPU affinity mask to simulated core.
#ifndef KIV_FRAMEWORK_OM_THREAD_MANAGER_H
#define KIV_FRAMEWORK_OM_THREAD_MANAGER_H

#include "om_container_iterator.h"
#include "om_list.h"
#include "om_map.h"
#include "om_protected.h"

class IKivReactive;
class OMCore;
class OMThread;

class IKivAnimThreadManager {
 public:
  virtual ~IKivAnimThreadManager() = default;
  virtual void notifyReactive(IKivReactive* reactive) = 0;

 protected:
  IKivAnimThreadManager() = default;
  IKivAnimThreadManager(const IKivAnimThreadManager&) = default;
  IKivAnimThreadManager& operator=(const IKivAnimThreadManager&) = default;
};

class OMThreadManager : public IKivAnimThreadManager {
 public:
  using CoreMap = OMMap<unsigned long int, OMCore*>;

  // The one thread manager, built on the first call; null once the statics
  // are destroyed at exit (the object itself stays for the threads that
  // still hold it).
  static OMThreadManager* getInstance();

  OMThreadManager();
  OMThreadManager(const OMThreadManager&) = delete;
  OMThreadManager& operator=(const OMThreadManager&) = delete;
  // Deletes every core of the core map, then the registry.
  ~OMThreadManager() override;

  // Sends the framework's notice event (-10) to the reactive; nothing for null.
  void notifyReactive(IKivReactive* reactive) override;
  virtual OMProtected& getGuard() { return guard_; }

  // Appends the thread unless it is registered already.
  void registerThread(OMThread* thread);
  // Removes the thread's entry; nothing when it is absent.
  void unregisterThread(OMThread* thread);
  bool contains(OMThread* thread) const;
  // Empties the registry; the threads are not touched.
  void removeAll();
  // Over the registry, at its first entry. Not locked: for a process whose
  // threads no longer change.
  OMContainerIterator<OMThread*> getIterator() const;

  // Takes every thread out of the registry and ends each delete-on-end one
  // except the main thread and the caller's own, which is returned (else
  // null). Sets the shutting-down flag.
  OMThread* destroyAll();
  // Stops every delete-on-end thread except the main thread, keep and the
  // caller's own (which is returned, else null), waits up to 1000 ms for
  // each, then stops the main thread and waits for it. Sets the
  // shutting-down flag.
  OMThread* endAllExcept(OMThread* keep);

  static void addCore(unsigned long int affinityMask, OMCore* core);
  // Null when no core is stored for the mask.
  static OMCore* findCore(unsigned long int affinityMask);
  static CoreMap& getCoreMap();

 private:
  class ExitCleanUp;

  // What the destructor does; at exit for the process-wide manager.
  void closeDown();

  OMProtected guard_;
  OMList<OMThread*> registry_;
};

#endif  // KIV_FRAMEWORK_OM_THREAD_MANAGER_H
