// Which of a program's writes a subscriber must have received. A sample
// written before the program's writer and the subscriber have matched is not
// delivered, and discovery on a loaded machine can take seconds. The first
// sample that arrives shows that both sides have matched, so the count
// starts there: every write the program makes after it must arrive. The
// program reports each write with a "ReturnCode: 0" line.
#ifndef KIV_APP_TESTS_DELIVERY_COUNT_H
#define KIV_APP_TESTS_DELIVERY_COUNT_H

#include <algorithm>
#include <cstddef>
#include <string>

#include "child_process.h"

class DeliveryCount {
 public:
  explicit DeliveryCount(ChildProcess& program) : program_(program) {}

  // Every line read from the program goes through here.
  void line(const std::string& text) {
    if (text == writeLine) ++writes_;
  }

  // Whenever the subscriber may have received something, with the number of
  // the program's samples it holds. The program reported every write before
  // the first delivered one before that sample went out: at its arrival
  // that line has been read or waits in the pipe. Later writes may be
  // counted with them too, which only asks for fewer.
  void received(std::size_t samples) {
    if (samples == 0 || writesBeforeFirst_ >= 0) return;
    writesBeforeFirst_ = writes_ + static_cast<int>(program_.pendingLines(writeLine));
  }

  // Writes reported so far.
  int writes() const { return writes_; }
  // Whether a sample has arrived.
  bool matched() const { return writesBeforeFirst_ >= 0; }
  // How many samples must have arrived: the first one, and one for each
  // write reported after it.
  int mustArrive() const {
    return writesBeforeFirst_ < 0 ? 0 : std::max(1, writes_ - writesBeforeFirst_);
  }

 private:
  static constexpr const char* writeLine = "ReturnCode: 0";
  ChildProcess& program_;
  int writes_ = 0;
  int writesBeforeFirst_ = -1;
};

#endif  // KIV_APP_TESTS_DELIVERY_COUNT_H
