/*
 * Formats each Fast DDS log entry into one string and writes it to standard error, looping until
 * the line is out or a write fails. The installer swaps this consumer in for those registered,
 * once per process.
 */
#include "fastdds_log_output.h"

#include <unistd.h>

#include <cerrno>
#include <fastdds/dds/log/Log.hpp>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace kiv::fastdds {

namespace {

namespace fdds = eprosima::fastdds::dds;

// Formats an entry as Fast DDS's standard consumer does, without colours,
// and writes the line with one write call.
class StandardErrorLine final : public fdds::LogConsumer {
 public:
  void Consume(const fdds::Log::Entry& entry) override {
    std::ostringstream line;
    print_timestamp(line, entry, false);
    print_header(line, entry, false);
    print_message(line, entry, false);
    print_context(line, entry, false);
    line << '\n';
    const std::string text = line.str();
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(STDERR_FILENO, data, left);
      // EINTR means that nothing was sent, so the same bytes go again; a short write, say 30 of
      // 100, leaves 70 for the next turn.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

void route_log_to_standard_error() {
  static std::once_flag once;
  std::call_once(once, [] {
    fdds::Log::ClearConsumers();
    fdds::Log::RegisterConsumer(std::make_unique<StandardErrorLine>());
  });
}

}  // namespace kiv::fastdds
