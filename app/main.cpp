// Entry point of Varnel and Korbin: publishes the program's ten samples and
// then keeps the process, with its participant and writer, alive.
#include <iostream>

#include "ProgramSettings.h"
#include "TemperaturePublisher.h"
#include "dds_sleep.h"

int main() {
  TemperaturePublisher* publisher = new TemperaturePublisher();
  if (ProgramSettings::bannerLine != nullptr) {
    std::cout << ProgramSettings::bannerLine << std::endl;
  }
  publisher->publishSamples();
  // Until the framework's event loop takes the main thread over, it waits
  // here for good.
  for (;;) {
    DDSUtility::sleep(DDS_Duration_t{3600, 0});
  }
}
