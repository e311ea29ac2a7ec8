// The one-by-one probe as a batch probe: each answer, a failure's error and step included, is the
// one that the probe of a listed entry gives; alone and spread over lanes, in the order queued; a
// take whose deadline has passed waits on no file where opens may wait; and its contracts.
#include "engine/reference_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/lanes.h"
#include "helpers/contracts.h"
#include "helpers/temp_dir.h"

namespace bomscan::testing {
namespace {

const std::string kMark = "\xEF\xBB\xBFtext";

// Runs the test's body in the folder, so that the probes see its entries by their bare names.
class InFolder {
 public:
  explicit InFolder(const TempDir& dir) : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~InFolder() {
    EXPECT_EQ(fchdir(back_), 0);
    close(back_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int back_;
};

struct Case {
  const char* name;
  ProbeResult result;
  int error;
  ProbeStep step;
};

// Entries of every kind the listing may have seen as a file, and what the probe answers for each.
std::vector<Case> MakeEntries(TempDir& dir) {
  dir.WriteFile("marked", kMark);
  dir.WriteFile("plain", "plain text");
  dir.WriteFile("short", "\xEF\xBB");
  dir.WriteFile("empty", "");
  dir.MakeFifo("fifo");
  dir.MakeDirectory("folder");
  dir.MakeSocket("socket");
  dir.MakeSymlink("marked", "link-to-marked");
  dir.MakeSymlink("folder", "link-to-folder");
  dir.MakeSymlink("nowhere", "dangling");
  return {
      {"marked", ProbeResult::kMark, 0, ProbeStep::kOpen},
      {"plain", ProbeResult::kNoMark, 0, ProbeStep::kOpen},
      {"short", ProbeResult::kNoMark, 0, ProbeStep::kOpen},
      {"empty", ProbeResult::kNoMark, 0, ProbeStep::kOpen},
      {"fifo", ProbeResult::kNoMark, 0, ProbeStep::kOpen},
      {"folder", ProbeResult::kNoMark, 0, ProbeStep::kOpen},
      {"socket", ProbeResult::kNoMark, 0, ProbeStep::kOpen},
      {"link-to-marked", ProbeResult::kMark, 0, ProbeStep::kOpen},
      {"link-to-folder", ProbeResult::kNoMark, 0, ProbeStep::kOpen},
      {"dangling", ProbeResult::kFailed, ENOENT, ProbeStep::kOpen},
      {"missing", ProbeResult::kFailed, ENOENT, ProbeStep::kOpen},
  };
}

void ExpectAnswer(const ProbeAnswer& answer, const Case& expected) {
  SCOPED_TRACE(expected.name);
  EXPECT_EQ(answer.result, expected.result);
  if (expected.result != ProbeResult::kFailed) return;
  EXPECT_EQ(answer.error, expected.error);
  EXPECT_EQ(answer.step, expected.step);
}

TEST(ReferenceProbeTest, EachAnswerIsTheListedProbesOwnInTheOrderQueued) {
  TempDir dir;
  const std::vector<Case> cases = MakeEntries(dir);
  InFolder here(dir);
  for (const PassedDeadline passed : {PassedDeadline::kProbes, PassedDeadline::kWaitsOnNoFile}) {
    SCOPED_TRACE(passed == PassedDeadline::kProbes ? "probes" : "waits on no file");
    const auto probe = OpenReferenceProbe(cases.size(), passed);
    ASSERT_EQ(probe->Capacity(), cases.size());
    for (const Case& entry : cases) probe->Queue(entry.name);
    for (const Case& entry : cases) {
      const ProbeOutcome outcome = ProbeListedFile({entry.name, false});
      const ProbeAnswer answer = probe->TakeOldest(Deadline::Never());
      ExpectAnswer(answer, entry);
      EXPECT_EQ(answer.error, outcome.error) << entry.name;
    }
  }
}

// A FIFO in a file's place keeps the bytes its writer gave it for whoever reads it.
TEST(ReferenceProbeTest, AFifoInAFilesPlaceGivesUpNoByte) {
  TempDir dir;
  dir.MakeFifo("fifo");
  const int fifo = open(dir.Path("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(write(fifo, kMark.data(), 3), 3);
  {
    InFolder here(dir);
    const auto probe = OpenReferenceProbe(1, PassedDeadline::kProbes);
    probe->Queue("fifo");
    EXPECT_EQ(probe->TakeOldest(Deadline::Never()).result, ProbeResult::kNoMark);
  }
  char bytes[4] = {};
  EXPECT_EQ(read(fifo, bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), kMark.substr(0, 3));
  close(fifo);
}

// A take that may not wait answers before the file's probe, which then stays the oldest; or,
// where a probe is no wait to hand back for, the probe is made all the same.
TEST(ReferenceProbeTest, APassedDeadlineWaitsOnNoFileOrProbesAsAsked) {
  TempDir dir;
  dir.WriteFile("marked", kMark);
  dir.WriteFile("plain", "plain");
  InFolder here(dir);
  const auto waits = OpenReferenceProbe(2, PassedDeadline::kWaitsOnNoFile);
  waits->Queue("marked");
  waits->Queue("plain");
  EXPECT_EQ(waits->TakeOldest(Deadline::AlreadyPassed()).result, ProbeResult::kTimedOut);
  EXPECT_EQ(waits->TakeOldest(Deadline::Never()).result, ProbeResult::kMark);
  EXPECT_EQ(waits->TakeOldest(Deadline::After(std::chrono::seconds(10))).result,
            ProbeResult::kNoMark);

  const auto local = OpenReferenceProbe(1, PassedDeadline::kProbes);
  local->Queue("marked");
  EXPECT_EQ(local->TakeOldest(Deadline::AlreadyPassed()).result, ProbeResult::kMark);
}

// Lanes of the probe, each in a thread of its own with a table of descriptors of its own, answer
// as the probe alone does, in the order queued, with the window kept full and the failures where
// the listing has them: a link in a file's place is followed through the lane's own descriptor.
TEST(ReferenceProbeTest, LanesOfTheProbeAnswerInTheOrderQueued) {
  TempDir dir;
  std::vector<Case> cases = MakeEntries(dir);
  for (int i = 0; i < 400; ++i) {
    const std::string name = "file-" + std::to_string(i);
    dir.WriteFile(name, i % 3 == 0 ? kMark : "plain");
  }
  std::vector<std::string> names;
  std::vector<Case> expected;
  for (int i = 0; i < 1200; ++i) {
    if (i % 97 == 13) {
      const Case& entry = cases[static_cast<std::size_t>(i) % cases.size()];
      names.push_back(entry.name);
      expected.push_back(entry);
    } else {
      names.push_back("file-" + std::to_string(i % 400));
      expected.push_back({"", (i % 400) % 3 == 0 ? ProbeResult::kMark : ProbeResult::kNoMark, 0,
                          ProbeStep::kOpen});
    }
  }
  InFolder here(dir);
  for (const std::size_t own : {std::size_t{0}, std::size_t{5}}) {
    SCOPED_TRACE(own);
    const std::size_t capacity = 64;
    LaneSpread spread;
    spread.lanes = 3;
    spread.own_files = own;
    spread.hand_over = 7;
    const auto probe = SpreadOverLanes(
        OpenReferenceProbe(capacity, PassedDeadline::kProbes),
        [capacity] {
          UseOwnDescriptorTable();
          return OpenReferenceProbe(capacity, PassedDeadline::kProbes);
        },
        spread);
    std::size_t queued = 0;
    for (std::size_t taken = 0; taken < names.size(); ++taken) {
      for (; queued < names.size() && queued - taken < capacity; ++queued) {
        probe->Queue(names[queued].c_str());
      }
      const ProbeAnswer answer = probe->TakeOldest(Deadline::Never());
      ExpectAnswer(answer, expected[taken]);
      ASSERT_EQ(answer.result, expected[taken].result) << names[taken] << " at " << taken;
    }
  }
}

TEST(ReferenceProbeTest, TheCallersContractsAreChecked) {
  if (!AssertsOn()) GTEST_SKIP() << "this build has no asserts";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OpenReferenceProbe(0, PassedDeadline::kProbes), "takes no file");
  EXPECT_DEATH(
      {
        const auto probe = OpenReferenceProbe(1, PassedDeadline::kProbes);
        probe->Queue("a");
        probe->Queue("b");
      },
      "more files queued than Capacity");
  EXPECT_DEATH(OpenReferenceProbe(1, PassedDeadline::kProbes)->TakeOldest(Deadline::Never()),
               "nothing queued");
}

}  // namespace
}  // namespace bomscan::testing
