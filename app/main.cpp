// Entry point of Varnel and Korbin: initialises the framework, publishes the
// program's ten samples and hands the main thread to the framework's event
// loop. Arguments are ignored.
#include <iostream>

#include "OMFramework.h"
#include "ProgramSettings.h"
#include "TemperaturePublisher.h"

int main() {
  if (!OMFramework::init(OMFramework::defaultTick, OMFramework::defaultMaxTimeouts, true)) {
    return 1;
  }
  TemperaturePublisher* publisher = new TemperaturePublisher();
  if (ProgramSettings::bannerLine != nullptr) {
    std::cout << ProgramSettings::bannerLine << std::endl;
  }
  publisher->publishSamples();
  // Nothing posts to the main thread's queue: this returns only if the
  // loop is ended from elsewhere.
  OMFramework::start(false, OMFramework::defaultStackSize);
  delete publisher;
  return 0;
}
