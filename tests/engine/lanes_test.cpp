// Unit tests of batch probes spread over lanes of threads, over probes that answer by name.
#include "engine/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "helpers/contracts.h"
#include "helpers/fake_batch_probe.h"

namespace bomscan {
namespace {

using namespace std::chrono_literals;

ProbeResult Expected(const std::string& name) { return testing::AnswerByName(name).result; }

// Answers by name: "slow..." waits until the gate opens, and the rest as AnswerByName says. A
// wait for "slow-held..." that has any time at all lasts until the gate opens, as a wait of a real
// probe may outlast what it was given.
class NamedProbe final : public testing::FakeBatchProbe {
 public:
  explicit NamedProbe(const std::atomic<bool>& gate, std::size_t capacity = 16,
                      std::atomic<std::size_t>* most_held = nullptr)
      : FakeBatchProbe(capacity), gate_(gate), most_held_(most_held) {}

 private:
  ProbeAnswer Answer(const std::string& name, Deadline until) override {
    if (name.rfind("slow-held", 0) == 0 && until != Deadline::AlreadyPassed()) {
      while (!gate_) std::this_thread::sleep_for(1ms);
    }
    if (name.rfind("slow", 0) == 0 && !gate_) return WaitOut(until);
    return testing::AnswerByName(name);
  }

  void Queued() override {
    if (most_held_ == nullptr) return;
    std::size_t most = *most_held_;
    while (most < held().size() && !most_held_->compare_exchange_weak(most, held().size())) {
    }
  }

  const std::atomic<bool>& gate_;
  std::atomic<std::size_t>* most_held_;  // the most names any lane's probe has held, if asked
};

class BatchLanesTest : public ::testing::Test {
 protected:
  std::unique_ptr<BatchProbe> Spread(unsigned lanes, std::size_t from, std::size_t run,
                                     bool lanes_open = true) {
    LaneSpread spread;
    spread.lanes = lanes;
    spread.own_files = from;
    spread.hand_over = run;
    ProbeOpener open = [this, lanes_open]() -> std::unique_ptr<BatchProbe> {
      if (!lanes_open) return nullptr;
      return std::make_unique<NamedProbe>(gate_);
    };
    return SpreadOverLanes(std::make_unique<NamedProbe>(gate_), open, spread);
  }

  std::atomic<bool> gate_{true};
};

ProbeResult TakeOldest(BatchProbe& probe, Deadline until = Deadline::Never()) {
  return probe.TakeOldest(until).result;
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
        ASSERT_EQ(TakeOldest(*probe), Expected(names[taken])) << names[taken];
        if (queued < names.size()) probe->Queue(names[queued++].c_str());
      }
    }
  }
}

// With a window per lane, the probe holds that many files for each lane, whatever the caller's
// own probe holds, and no lane's probe is given more than its window however the files fall.
TEST_F(BatchLanesTest, EachLaneHoldsItsWindowAndNoMore) {
  for (const auto& [lanes, from, window] :
       {std::tuple(2u, 5u, 8u), std::tuple(3u, 5u, 12u), std::tuple(4u, 0u, 4u)}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes from " + std::to_string(from) + ", window " +
                 std::to_string(window));
    std::atomic<std::size_t> most_held{0};
    LaneSpread spread;
    spread.lanes = lanes;
    spread.own_files = from;
    spread.hand_over = 4;
    spread.lane_window = window;
    const ProbeOpener open = [&] {
      return std::make_unique<NamedProbe>(gate_, window, &most_held);
    };
    const std::unique_ptr<BatchProbe> probe =
        SpreadOverLanes(std::make_unique<NamedProbe>(gate_), open, spread);
    ASSERT_EQ(probe->Capacity(), lanes * window);
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back((i % 3 == 0 ? "m" : "p") + std::to_string(i));
    std::size_t queued = 0;
    for (; queued < probe->Capacity(); ++queued) probe->Queue(names[queued].c_str());
    for (std::size_t taken = 0; taken < names.size(); ++taken) {
      ASSERT_EQ(TakeOldest(*probe), Expected(names[taken])) << names[taken];
      if (queued < names.size()) probe->Queue(names[queued++].c_str());
    }
    EXPECT_LE(most_held, window);
  }
}

TEST_F(BatchLanesTest, ALaneThatCannotBeOpenedBreaksTheProbeAtItsFirstFile) {
  const std::unique_ptr<BatchProbe> probe = Spread(2, 3, 2, false);
  const std::vector<std::string> names = {"m0", "p1", "m2", "p3", "m4"};
  for (const std::string& name : names) probe->Queue(name.c_str());
  for (const char* name : {"m0", "p1", "m2"}) ASSERT_EQ(TakeOldest(*probe), Expected(name));
  EXPECT_EQ(TakeOldest(*probe), ProbeResult::kBroken);
  EXPECT_EQ(TakeOldest(*probe), ProbeResult::kBroken) << "a broken probe stays broken";
}

// The screen's deadline reaches a file in a lane: the wait ends in time, and the next one gets
// the answer once it is in.
TEST_F(BatchLanesTest, AWaitForALaneTimesOutAndTheNextTakesTheAnswer) {
  gate_ = false;
  const std::unique_ptr<BatchProbe> probe = Spread(2, 1, 1);
  const std::vector<std::string> names = {"p0", "slow1", "m2"};
  for (const std::string& name : names) probe->Queue(name.c_str());
  ASSERT_EQ(TakeOldest(*probe), ProbeResult::kNoMark);
  EXPECT_EQ(TakeOldest(*probe, Deadline::After(30ms)), ProbeResult::kTimedOut);
  EXPECT_EQ(TakeOldest(*probe, Deadline::AlreadyPassed()), ProbeResult::kTimedOut);
  gate_ = true;
  ASSERT_EQ(TakeOldest(*probe), ProbeResult::kNoMark);
  ASSERT_EQ(TakeOldest(*probe), ProbeResult::kMark);
}

// A lane hands back what it has before it waits on a slower file: the caller waits for no file
// behind the one it needs, even where a wait of the lane's probe outlasts its tick.
TEST_F(BatchLanesTest, AnAnswerBeforeASlowFileIsNotHeldBack) {
  gate_ = false;
  const std::unique_ptr<BatchProbe> probe = Spread(2, 0, 4);
  const std::vector<std::string> names = {"m0", "slow-held1", "p2"};
  for (const std::string& name : names) probe->Queue(name.c_str());
  const ProbeResult first = TakeOldest(*probe, Deadline::After(2s));
  gate_ = true;
  EXPECT_EQ(first, ProbeResult::kMark);
  ASSERT_EQ(TakeOldest(*probe), ProbeResult::kNoMark);
  ASSERT_EQ(TakeOldest(*probe), ProbeResult::kNoMark);
}

// A lane whose file takes long is awaited as long as it takes.
TEST_F(BatchLanesTest, AWaitWithoutLimitLastsUntilTheLanesAnswer) {
  gate_ = false;
  const std::unique_ptr<BatchProbe> probe = Spread(2, 0, 1);
  const std::string name = "slow0";
  probe->Queue(name.c_str());
  std::thread opener([this] {
    std::this_thread::sleep_for(300ms);
    gate_ = true;
  });
  EXPECT_EQ(TakeOldest(*probe), ProbeResult::kNoMark);
  opener.join();
}

// What a caller promises is asserted: no more files queued than the capacity, no take with
// nothing queued, no time left asked of never. Each breach stops the process.
TEST_F(BatchLanesTest, TheCallersContractsAreChecked) {
  if (!testing::AssertsOn()) GTEST_SKIP() << "this build has no asserts";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::string> names(17, "p");
  for (const std::size_t from : {std::size_t{0}, std::size_t{100}}) {
    SCOPED_TRACE(from == 0 ? "lanes" : "the caller's probe");
    EXPECT_DEATH(
        {
          const std::unique_ptr<BatchProbe> probe = Spread(2, from, 4);
          for (const std::string& name : names) probe->Queue(name.c_str());
        },
        "more files queued than Capacity");
    EXPECT_DEATH(TakeOldest(*Spread(2, from, 4)), "nothing queued to take");
    EXPECT_DEATH(
        {
          const std::unique_ptr<BatchProbe> probe = Spread(2, from, 1);
          probe->Queue(names[0].c_str());
          TakeOldest(*probe);
          TakeOldest(*probe);
        },
        "nothing queued to take");
  }
  EXPECT_DEATH(static_cast<void>(Spread(0, 0, 4)), "a spread over no lane");
  EXPECT_DEATH(static_cast<void>(Spread(2, 0, 0)), "in runs of none");
  EXPECT_DEATH(
      {
        LaneSpread spread;
        spread.lanes = 2;
        spread.hand_over = 4;
        spread.lane_window = 6;
        static_cast<void>(SpreadOverLanes(std::make_unique<NamedProbe>(gate_), nullptr, spread));
      },
      "a lane's window of part of a hand-over");
  EXPECT_DEATH(static_cast<void>(Deadline::Never().Left()), "no time left is asked of never");
}

}  // namespace
}  // namespace bomscan
