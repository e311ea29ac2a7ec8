// Unit tests of batch probes spread over lanes of threads, over probes that answer by name.
#include "support/batch_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace bomscan {
namespace {

// Answers by name: "m..." is marked, "f..." failed, "slow..." waits until the gate opens, and
// anything else is plain.
class NamedProbe final : public BatchProbe {
 public:
  explicit NamedProbe(const std::atomic<bool>& gate) : gate_(gate) {}
  std::size_t Capacity() const override { return 16; }
  void Queue(const char* name) override { names_.push_back(name); }
  ProbeWait TakeOldest(ProbeResult& result, int timeout_ms) override {
    if (names_.empty()) return ProbeWait::kBroken;
    const std::string name = names_.front();
    if (name.rfind("slow", 0) == 0 && !gate_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 0 ? 5 : timeout_ms));
      return ProbeWait::kTimedOut;
    }
    names_.pop_front();
    result = name[0] == 'm'   ? ProbeResult::kMark
             : name[0] == 'f' ? ProbeResult::kFailed
                              : ProbeResult::kNoMark;
    return ProbeWait::kReady;
  }

 private:
  const std::atomic<bool>& gate_;
  std::deque<const char*> names_;
};

class BatchLanesTest : public ::testing::Test {
 protected:
  std::unique_ptr<BatchProbe> Spread(unsigned lanes, std::size_t from, std::size_t run,
                                     bool lanes_open = true) {
    LaneSpread spread;
    spread.lanes = lanes;
    spread.from = from;
    spread.run = run;
    spread.longest_wait = std::chrono::seconds(5);
    LaneOpener open = [this, lanes_open]() -> std::unique_ptr<BatchProbe> {
      if (!lanes_open) return nullptr;
      return std::make_unique<NamedProbe>(gate_);
    };
    return SpreadOverLanes(std::make_unique<NamedProbe>(gate_), open, spread);
  }

  std::atomic<bool> gate_{true};
};

ProbeResult Expected(const std::string& name) {
  return name[0] == 'm'   ? ProbeResult::kMark
         : name[0] == 'f' ? ProbeResult::kFailed
                          : ProbeResult::kNoMark;
}

// As the scan uses it: a window of files in flight, one queued as each is taken. A listing may
// end inside a lane's first run.
TEST_F(BatchLanesTest, ResultsComeBackInTheOrderQueuedAcrossLanes) {
  for (const int count : {200, 8, 3}) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back((i % 3 == 0 ? "m" : i % 7 == 0 ? "f" : "p") + std::to_string(i));
    }
    for (const auto& [lanes, from] :
         {std::pair(1u, 5u), std::pair(2u, 5u), std::pair(3u, 5u), std::pair(2u, 0u)}) {
      SCOPED_TRACE(std::to_string(count) + " files, " + std::to_string(lanes) + " lanes from " +
                   std::to_string(from));
      const std::unique_ptr<BatchProbe> probe = Spread(lanes, from, 4);
      std::size_t queued = 0;
      for (; queued < std::min(probe->Capacity(), names.size()); ++queued) {
        probe->Queue(names[queued].c_str());
      }
      for (std::size_t taken = 0; taken < names.size(); ++taken) {
        ProbeResult result;
        ASSERT_EQ(probe->TakeOldest(result, -1), ProbeWait::kReady) << names[taken];
        EXPECT_EQ(result, Expected(names[taken])) << names[taken];
        if (queued < names.size()) probe->Queue(names[queued++].c_str());
      }
    }
  }
}

TEST_F(BatchLanesTest, ALaneThatCannotBeOpenedBreaksTheProbeAtItsFirstFile) {
  const std::unique_ptr<BatchProbe> probe = Spread(2, 3, 2, false);
  const std::vector<std::string> names = {"m0", "p1", "m2", "p3", "m4"};
  for (const std::string& name : names) probe->Queue(name.c_str());
  ProbeResult result;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(probe->TakeOldest(result, -1), ProbeWait::kReady);
  EXPECT_EQ(result, ProbeResult::kMark);
  EXPECT_EQ(probe->TakeOldest(result, -1), ProbeWait::kBroken);
}

// The screen's deadline reaches a file in a lane: the wait ends in time, and the next one gets
// the answer once it is in.
TEST_F(BatchLanesTest, AWaitForALaneTimesOutAndTheNextTakesTheAnswer) {
  gate_ = false;
  const std::unique_ptr<BatchProbe> probe = Spread(2, 1, 1);
  const std::vector<std::string> names = {"p0", "slow1", "m2"};
  for (const std::string& name : names) probe->Queue(name.c_str());
  ProbeResult result;
  ASSERT_EQ(probe->TakeOldest(result, -1), ProbeWait::kReady);
  EXPECT_EQ(probe->TakeOldest(result, 30), ProbeWait::kTimedOut);
  gate_ = true;
  ASSERT_EQ(probe->TakeOldest(result, -1), ProbeWait::kReady);
  EXPECT_EQ(result, ProbeResult::kNoMark);
  ASSERT_EQ(probe->TakeOldest(result, -1), ProbeWait::kReady);
  EXPECT_EQ(result, ProbeResult::kMark);
}

// A lane that stays silent past the longest wait is broken, and the probe with it.
TEST_F(BatchLanesTest, ALaneSilentPastTheLongestWaitBreaksTheProbe) {
  gate_ = false;
  LaneSpread spread;
  spread.lanes = 2;
  spread.from = 0;
  spread.run = 1;
  spread.longest_wait = std::chrono::milliseconds(50);
  const std::unique_ptr<BatchProbe> probe = SpreadOverLanes(
      std::make_unique<NamedProbe>(gate_), [this] { return std::make_unique<NamedProbe>(gate_); },
      spread);
  const std::string name = "slow0";
  probe->Queue(name.c_str());
  ProbeResult result;
  EXPECT_EQ(probe->TakeOldest(result, -1), ProbeWait::kBroken);
  EXPECT_EQ(probe->TakeOldest(result, -1), ProbeWait::kBroken);
  gate_ = true;
}

}  // namespace
}  // namespace bomscan
