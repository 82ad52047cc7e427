// Entry point of Varnel and Korbin: initialises the framework, publishes the
// program's ten samples and hands the main thread to the framework's event
// loop, which a stop signal ends. Arguments are ignored.
#include <iostream>

#include "om_framework.h"
#include "om_main_thread.h"
#include "program_settings.h"
#include "stop_signals.h"
#include "temperature_publisher.h"

int main() {
  // Before the framework and the DDS platform start their threads.
  StopSignals::block();
  if (!OMFramework::init(OMFramework::defaultTick, OMFramework::defaultMaxTimeouts, true)) {
    return 1;
  }
  StopSignals::watch(OMMainThread::getMainThread(false));
  TemperaturePublisher* publisher = new TemperaturePublisher();
  if (ProgramSettings::bannerLine != nullptr) {
    std::cout << ProgramSettings::bannerLine << std::endl;
  }
  publisher->publishSamples();
  // Returns once a stop signal has ended the loop.
  OMFramework::start(false, OMFramework::defaultStackSize);
  // The participant holder deletes the participant's entities at exit.
  delete publisher;
  return 0;
}
