// The helper process, driven through a fake probe that answers by name: names go over the socket,
// the answers come back in order with their errors and steps, the caller learns the probe's
// capacity in the handshake, and the helper ends once the caller closes the socket.
#include "engine/helper_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/fake_batch_probe.h"
#include "helpers/temp_dir.h"

namespace bomscan::testing {
namespace {

using namespace std::chrono_literals;

// A deadline for each take that only a hung helper reaches.
constexpr auto kHangGuard = 10s;

// Answers by name, in the order queued, in the helper process. It keeps the names as the helper
// gave them, so an answer read from a name the helper reused too early would be the wrong one,
// and it breaks when more files are queued than it takes.
class NamedProbe final : public FakeBatchProbe {
 public:
  using FakeBatchProbe::FakeBatchProbe;

 private:
  ProbeAnswer Answer(const std::string& name, Deadline until) override {
    const ProbeAnswer answer = AnswerByName(name);
    return answer.result == ProbeResult::kTimedOut ? WaitOut(until) : answer;
  }
};

// An opener, run in the helper, that first writes the helper's process ID to pid_file; the
// helper keeps no descriptor of the caller's, so a file is how it tells. It opens a probe of
// this capacity, or none for 0.
ProbeOpener WritesItsPid(std::string pid_file, std::size_t capacity) {
  return [pid_file, capacity]() -> std::unique_ptr<BatchProbe> {
    std::ofstream(pid_file) << getpid() << "\n";
    if (capacity == 0) return nullptr;
    return std::make_unique<NamedProbe>(capacity);
  };
}

pid_t ReadPid(const std::string& pid_file) {
  std::ifstream file(pid_file);
  pid_t pid = 0;
  file >> pid;
  return pid;
}

// True when the process's state is a zombie's, or it is gone.
bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t state = line.rfind(')') + 2;
  return state >= line.size() || line[state] == 'Z' || line[state] == 'X';
}

// A watch on a process that is not ours to wait for: its descriptor where the kernel has them,
// else its state in /proc.
class EndWatch {
 public:
  explicit EndWatch(pid_t pid)
      : pid_(pid), descriptor_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {
    gone_ = descriptor_ < 0 && errno == ESRCH;
  }
  ~EndWatch() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

  // True when the process ends within the wait.
  bool EndsWithin(std::chrono::milliseconds wait) const {
    if (gone_) return true;
    if (descriptor_ >= 0) {
      pollfd ended{descriptor_, POLLIN, 0};
      return poll(&ended, 1, static_cast<int>(wait.count())) == 1;
    }
    for (const auto until = std::chrono::steady_clock::now() + wait;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (HasEnded(pid_)) return true;
    }
    return HasEnded(pid_);
  }

 private:
  pid_t pid_;
  int descriptor_;
  bool gone_ = false;
};

// Names of every kind in turn, more than one batch of answers, each failure with an error of its
// own. Names a capacity less one apart differ in kind, for the capacities below, so that a name
// the helper reused before its answer was taken gives the wrong one.
std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("mfhp"[i % 4] + std::to_string(i + 1));
  return names;
}

struct Window {
  const char* name;
  std::size_t capacity;   // the fake's
  std::size_t in_flight;  // the most files the caller keeps queued and not yet taken
};

void PrintTo(const Window& window, std::ostream* out) { *out << window.name; }

class HelperWindowTest : public ::testing::TestWithParam<Window> {};

// As the scan uses it: a window of files queued, one more as each is taken.
TEST_P(HelperWindowTest, AnswersComeBackInOrderWithTheirErrorsAndStepsWithinTheProbesCapacity) {
  TempDir dir;
  const std::unique_ptr<BatchProbe> probe =
      ProbeInHelper(WritesItsPid(dir.Path("pid"), GetParam().capacity));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->Capacity(), GetParam().capacity);
  const std::vector<std::string> names = Names(100);
  const std::size_t window = std::min(GetParam().in_flight, probe->Capacity());
  std::size_t queued = 0;
  for (std::size_t taken = 0; taken < names.size(); ++taken) {
    for (; queued < names.size() && queued - taken < window; ++queued) {
      probe->Queue(names[queued].c_str());
    }
    const ProbeAnswer expected = AnswerByName(names[taken]);
    const ProbeAnswer answer = probe->TakeOldest(Deadline::After(kHangGuard));
    ASSERT_EQ(answer.result, expected.result) << names[taken];
    EXPECT_EQ(answer.error, expected.error) << names[taken];
    EXPECT_EQ(answer.step, expected.step) << names[taken];
  }
}

INSTANTIATE_TEST_SUITE_P(Rolling, HelperWindowTest,
                         ::testing::Values(Window{"FullWindowOf16", 16, 16},
                                           Window{"FewerThanCapacity", 16, 5},
                                           Window{"FullWindowOf7", 7, 7},
                                           Window{"OneAtATime", 7, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Ending {
  const char* name;
  std::vector<std::string> names;  // queued
  std::size_t taken;               // of their answers, before the end
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class HelperEndTest : public ::testing::TestWithParam<Ending> {};

// The caller's end closes the socket: idle, with answers it never read, or with a file in
// flight that never answers, the helper ends at once, and the caller's end is not held.
TEST_P(HelperEndTest, ClosingTheSocketEndsTheHelper) {
  TempDir dir;
  std::unique_ptr<BatchProbe> probe = ProbeInHelper(WritesItsPid(dir.Path("pid"), 16));
  ASSERT_NE(probe, nullptr);
  const pid_t helper = ReadPid(dir.Path("pid"));
  ASSERT_GT(helper, 0);
  ASSERT_NE(helper, getpid());
  const EndWatch watch(helper);
  ASSERT_FALSE(watch.EndsWithin(0ms)) << "the helper ended before the socket closed";
  for (const std::string& name : GetParam().names) probe->Queue(name.c_str());
  for (std::size_t i = 0; i < GetParam().taken; ++i) {
    ASSERT_EQ(probe->TakeOldest(Deadline::After(kHangGuard)).result,
              AnswerByName(GetParam().names[i]).result);
  }
  const std::vector<std::string>& names = GetParam().names;
  if (GetParam().taken < names.size() && names[GetParam().taken][0] == 'w') {
    EXPECT_EQ(probe->TakeOldest(Deadline::After(50ms)).result, ProbeResult::kTimedOut);
  }
  const auto start = std::chrono::steady_clock::now();
  probe.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the end waited on the helper";
  EXPECT_TRUE(watch.EndsWithin(1000ms)) << "the helper " << helper << " outlived its socket";
}

INSTANTIATE_TEST_SUITE_P(Ends, HelperEndTest,
                         ::testing::Values(Ending{"Idle", {"m1", "f2", "p3"}, 3},
                                           Ending{"WithAnswersUnread", {"m1", "f2", "h3", "p4"}, 1},
                                           Ending{
                                               "WithAFileThatNeverAnswers", {"m1", "w2", "p3"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A helper whose probe cannot be opened gives no probe, and ends.
TEST(HelperProcessTest, AnOpenerThatGivesNoProbeGivesNoneAndTheHelperEnds) {
  TempDir dir;
  EXPECT_EQ(ProbeInHelper(WritesItsPid(dir.Path("pid"), 0)), nullptr);
  const pid_t helper = ReadPid(dir.Path("pid"));
  ASSERT_GT(helper, 0) << "the opener never ran";
  ASSERT_NE(helper, getpid());
  EXPECT_TRUE(EndWatch(helper).EndsWithin(1000ms)) << "the helper " << helper << " stayed";
}

}  // namespace
}  // namespace bomscan::testing
