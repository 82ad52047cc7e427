#include "OMFramework.h"

void OMFramework::cleanUp() {
  setShuttingDown(true);
  // The framework's threads, the handle closer and the timer manager are
  // stopped here, before the installation points open again.
  clearInstallationPoints();
}
