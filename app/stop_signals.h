// Stopping a program from outside: SIGINT, SIGTERM and SIGHUP end the main
// thread's event loop through the framework, so that OMFramework::start
// returns and main finishes normally; a second such signal during that stop
// ends the process at once.
#ifndef KIV_APP_STOP_SIGNALS_H
#define KIV_APP_STOP_SIGNALS_H

class OMThread;

namespace StopSignals {

// Blocks the stop signals in the calling thread; one that is ignored at this
// point (the process started with it ignored) stays ignored and is neither
// blocked nor watched. Threads inherit the mask, so
// this must run before any other thread starts: then only the watcher below
// ever takes them. False when the mask could not be set.
bool block();

// Starts the thread that waits for the stop signals and ends `mainThread`'s
// event loop on the first one. The loop ends when the main thread reaches
// it, so a stop requested earlier takes effect there. When the thread cannot
// be started the calling thread unblocks the signals again, so that they end
// the process as usual, and the result is false.
bool watch(OMThread* mainThread);

}  // namespace StopSignals

#endif  // KIV_APP_STOP_SIGNALS_H
