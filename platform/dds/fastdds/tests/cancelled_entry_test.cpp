// A thread of the Windows-API layer terminated while inside a DDS entry
// point: TerminateThread cancels a thread blocked in a system call, and an
// entry point's work (guarded(), dds_entity_log.h) may block in one inside
// Fast DDS (sendmsg, a full reliable history's condition variable). The
// unwinding would pass a noexcept function that catches everything, and
// the C++ runtime would end the process; so the work is not cancelled: it
// completes, and the termination takes effect at the thread's next
// cancellation point after the entry point. The body here blocks in poll,
// as those do.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "dds_entity_log.h"
#include "eventually.h"
#include "win32_api.h"

namespace {

struct Blocked {
  int pipe_ends[2] = {-1, -1};
  std::atomic<bool> inside{false};
  std::atomic<bool> completed{false};
  std::atomic<int> returned{0};
  std::atomic<bool> past_next_point{false};
};

unsigned WINAPI in_entry_point(void* p) {
  auto* blocked = static_cast<Blocked*>(p);
  blocked->returned = kiv::dds::guarded("DDSDataWriter::write", -1, [&]() -> int {
    blocked->inside = true;
    pollfd read_end{blocked->pipe_ends[0], POLLIN, 0};
    const int ready = poll(&read_end, 1, -1);
    blocked->completed = true;
    return ready;
  });
  // The next cancellation point: the termination ends the thread here.
  pollfd read_end{blocked->pipe_ends[0], POLLIN, 0};
  poll(&read_end, 1, -1);
  blocked->past_next_point = true;
  return 0;
}

TEST(CancelledEntryPoint, ATerminationInsideAnEntryPointTakesEffectAfterIt) {
  EXPECT_EXIT(
      {
        Blocked blocked;
        if (pipe(blocked.pipe_ends) != 0) std::_Exit(2);
        unsigned id = 0;
        auto h =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &in_entry_point, &blocked, 0, &id));
        if (h == nullptr || !kiv::test::eventually([&] { return blocked.inside.load(); }))
          std::_Exit(3);
        // Not ended inside the entry point: the termination gives up.
        if (TerminateThread(h, 5)) std::_Exit(4);
        if (write(blocked.pipe_ends[1], "x", 1) != 1) std::_Exit(5);
        if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) std::_Exit(6);
        const bool sound = blocked.completed && blocked.returned == 1 && !blocked.past_next_point;
        std::_Exit(sound ? 0 : 7);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
