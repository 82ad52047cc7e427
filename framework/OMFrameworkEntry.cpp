#include "OMFramework.h"

void OMFramework::cleanUp() {
  setShuttingDown(true);
  // Once the framework has threads, a handle closer and a timer manager, they
  // are shut down here, before the installation points open again.
  clearInstallationPoints();
}
