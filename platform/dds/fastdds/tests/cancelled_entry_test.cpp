// Found by attack (disabled: fails). A thread of the Windows-API layer
// terminated while inside a DDS entry point: TerminateThread cancels it, and
// the cancellation unwinds it with abi::__forced_unwind. Every entry point
// that reaches Fast DDS runs its work in guarded() (dds_entity_log.h), a
// noexcept function whose catch (...) logs and returns instead of
// rethrowing: the C++ runtime then ends the process ("exception not
// rethrown", std::terminate). A write on a reliable writer whose history is
// full of unacknowledged samples blocks there in pthread_cond_timedwait
// (StatefulWriter::try_remove_change); a write that sends reaches sendmsg;
// both are cancellation points. The body here blocks in poll, as those do.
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
};

unsigned WINAPI in_entry_point(void* p) {
  auto* blocked = static_cast<Blocked*>(p);
  return static_cast<unsigned>(kiv::dds::guarded("DDSDataWriter::write", -1, [&]() -> int {
    blocked->inside = true;
    pollfd read_end{blocked->pipe_ends[0], POLLIN, 0};
    return poll(&read_end, 1, -1);
  }));
}

TEST(CancelledEntryPoint, DISABLED_TerminatingAThreadInsideAnEntryPointLeavesTheProcessRunning) {
  EXPECT_EXIT(
      {
        Blocked blocked;
        if (pipe(blocked.pipe_ends) != 0) std::_Exit(2);
        unsigned id = 0;
        auto h =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &in_entry_point, &blocked, 0, &id));
        if (h == nullptr || !kiv::test::eventually([&] { return blocked.inside.load(); }))
          std::_Exit(3);
        const BOOL ended = TerminateThread(h, 5);
        std::_Exit(ended ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
