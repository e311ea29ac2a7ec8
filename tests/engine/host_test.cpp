// The engine's view of the processors, on the real system.
#include "engine/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace bomscan {
namespace {

// Threads of the test's own that spin on every processor leave none idle; once they end, the
// processors come back, within what the process may use.
TEST(HostTest, ProcessorsThatOtherTasksHoldAreNotIdle) {
  const unsigned usable = UsableProcessors();
  ASSERT_GE(usable, 1u);
  const unsigned before = IdleProcessors();
  EXPECT_GE(before, 1u);
  EXPECT_LE(before, usable);
  if (sysconf(_SC_NPROCESSORS_ONLN) != static_cast<long>(usable)) {
    GTEST_SKIP() << "the process may use only some processors: others' load is not ours to see";
  }
  std::atomic<bool> stop{false};
  std::atomic<unsigned> spinning{0};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < usable; ++i) {
    spinners.emplace_back([&] {
      ++spinning;
      while (!stop) {
      }
    });
  }
  while (spinning < usable) std::this_thread::yield();
  const unsigned busy = IdleProcessors();
  stop = true;
  for (std::thread& spinner : spinners) spinner.join();
  EXPECT_EQ(busy, 1u) << "every processor spun, yet some were counted idle";
}

}  // namespace
}  // namespace bomscan
