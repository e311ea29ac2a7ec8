// The one-by-one probe as a batch probe: each answer, a failure's error and step included, is the
// one that the probe of a listed entry gives; alone and spread over lanes, in the order queued; a
// take whose deadline has passed waits on no file where opens may wait; and its contracts.
#include "engine/reference_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_system.h"
#include "engine/host.h"
#include "engine/lanes.h"
#include "helpers/contracts.h"
#include "helpers/temp_dir.h"

namespace bomscan::testing {
namespace {

const std::string kMark = "\xEF\xBB\xBFtext";

// Where openat2 is not to be had (an emulator's, an old kernel's), no lane probes ahead.
constexpr const char* kNoOpensInPlace = "openat2 with RESOLVE_NO_XDEV is not to be had here";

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
  bool link = false;  // a link by now, which a lane ahead of the scan hands over
  // A name the kernel may not have cached, as tmpfs keeps no name that is not there: a lane
  // ahead of the scan, which reads no disk to find a name, may hand it over.
  bool uncached = false;
  bool may_be_handed_over = false;
};

// What a lane ahead of the scan answers: the same, but a link is handed over, and a name that
// may not be cached may be.
Case Ahead(Case entry) {
  if (entry.link) entry = {entry.name, ProbeResult::kHandedOver, 0, ProbeStep::kOpen, true};
  entry.may_be_handed_over = entry.uncached;
  return entry;
}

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
      {"link-to-marked", ProbeResult::kMark, 0, ProbeStep::kOpen, true},
      {"link-to-folder", ProbeResult::kNoMark, 0, ProbeStep::kOpen, true},
      {"dangling", ProbeResult::kFailed, ENOENT, ProbeStep::kOpen, true},
      {"missing", ProbeResult::kFailed, ENOENT, ProbeStep::kOpen, false, true},
  };
}

// True when the answer is the expected one.
bool ExpectAnswer(const ProbeAnswer& answer, const Case& expected) {
  SCOPED_TRACE(expected.name);
  if (expected.may_be_handed_over && answer.result == ProbeResult::kHandedOver) return true;
  EXPECT_EQ(answer.result, expected.result);
  if (expected.result != ProbeResult::kFailed) return answer.result == expected.result;
  EXPECT_EQ(answer.error, expected.error);
  EXPECT_EQ(answer.step, expected.step);
  return answer.result == expected.result && answer.error == expected.error &&
         answer.step == expected.step;
}

TEST(ReferenceProbeTest, EachAnswerIsTheListedProbesOwnInTheOrderQueued) {
  TempDir dir;
  const std::vector<Case> cases = MakeEntries(dir);
  InFolder here(dir);
  for (const ReferenceRole role : {ReferenceRole::kScansOwn, ReferenceRole::kLocalLane,
                                   ReferenceRole::kCachedLane, ReferenceRole::kServerLane}) {
    SCOPED_TRACE(static_cast<int>(role));
    const bool ahead = role == ReferenceRole::kLocalLane || role == ReferenceRole::kCachedLane;
    if (ahead && !ProbesAheadInPlace()) continue;  // no such lanes
    const auto probe = OpenReferenceProbe(cases.size(), role);
    ASSERT_EQ(probe->Capacity(), cases.size());
    for (const Case& entry : cases) probe->Queue(entry.name);
    for (const Case& entry : cases) {
      const ProbeAnswer answer = probe->TakeOldest(Deadline::Never());
      ExpectAnswer(answer, ahead ? Ahead(entry) : entry);
      if (answer.result == ProbeResult::kHandedOver) continue;
      EXPECT_EQ(answer.error, ProbeListedFile({entry.name, false}).error) << entry.name;
    }
  }
}

// A file bound over a listed one, as a server's file may be: a lane ahead of the scan does not
// open it, since the scan's own probe might never reach it; in its turn it is probed as any.
TEST(ReferenceProbeTest, AMountInAFilesPlaceIsHandedOverAheadOfTheScan) {
  if (!ProbesAheadInPlace()) GTEST_SKIP() << kNoOpensInPlace;
  TempDir dir;
  dir.WriteFile("marked", kMark);
  dir.WriteFile("plain", "plain");
  if (mount(dir.Path("marked").c_str(), dir.Path("plain").c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "binding a file over another needs root";
  }
  {
    InFolder here(dir);
    const auto ahead = OpenReferenceProbe(1, ReferenceRole::kLocalLane);
    ahead->Queue("plain");
    EXPECT_EQ(ahead->TakeOldest(Deadline::Never()).result, ProbeResult::kHandedOver);
    const auto own = OpenReferenceProbe(1, ReferenceRole::kScansOwn);
    own->Queue("plain");
    EXPECT_EQ(own->TakeOldest(Deadline::Never()).result, ProbeResult::kMark);
  }
  umount2(dir.Path("plain").c_str(), MNT_DETACH);
}

// A file whose bytes the page cache does not hold would be read from the disk: a lane that takes
// only what is cached leaves it to the scan, where another lane reads it. Only a file system whose
// reads can be asked not to wait has such lanes.
TEST(ReferenceProbeTest, ACachedLaneLeavesWhatThePageCacheDoesNotHoldToTheScan) {
  if (!ProbesAheadInPlace()) GTEST_SKIP() << kNoOpensInPlace;
  TempDir dir;
  if (LookAtFileSystem(dir.path().c_str()).reads != FileReads::kNoWait) {
    GTEST_SKIP() << "the suite's folder is on no file system whose reads can skip the disk";
  }
  dir.WriteFile("marked", kMark);
  const int fd = open(dir.Path("marked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Written back first, so that the pages are clean and the advice drops them.
  ASSERT_EQ(fdatasync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  close(fd);
  InFolder here(dir);
  const auto cached = OpenReferenceProbe(1, ReferenceRole::kCachedLane);
  cached->Queue("marked");
  EXPECT_EQ(cached->TakeOldest(Deadline::Never()).result, ProbeResult::kHandedOver);
  const auto local = OpenReferenceProbe(1, ReferenceRole::kLocalLane);
  local->Queue("marked");
  EXPECT_EQ(local->TakeOldest(Deadline::Never()).result, ProbeResult::kMark);
}

// A FIFO in a file's place keeps the bytes its writer gave it for whoever reads it.
TEST(ReferenceProbeTest, AFifoInAFilesPlaceGivesUpNoByte) {
  if (!ProbesAheadInPlace()) GTEST_SKIP() << kNoOpensInPlace;
  TempDir dir;
  dir.MakeFifo("fifo");
  const int fifo = open(dir.Path("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(write(fifo, kMark.data(), 3), 3);
  {
    InFolder here(dir);
    const auto probe = OpenReferenceProbe(1, ReferenceRole::kLocalLane);
    probe->Queue("fifo");
    EXPECT_EQ(probe->TakeOldest(Deadline::Never()).result, ProbeResult::kNoMark);
  }
  char bytes[4] = {};
  EXPECT_EQ(read(fifo, bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), kMark.substr(0, 3));
  close(fifo);
}

// A take that may not wait answers before the file's probe, which then stays the oldest; in a
// lane of a local file system the probe is made all the same.
TEST(ReferenceProbeTest, APassedDeadlineWaitsOnNoFileButInALocalLane) {
  TempDir dir;
  dir.WriteFile("marked", kMark);
  dir.WriteFile("plain", "plain");
  InFolder here(dir);
  for (const ReferenceRole role : {ReferenceRole::kScansOwn, ReferenceRole::kServerLane}) {
    SCOPED_TRACE(static_cast<int>(role));
    const auto waits = OpenReferenceProbe(2, role);
    waits->Queue("marked");
    waits->Queue("plain");
    EXPECT_EQ(waits->TakeOldest(Deadline::AlreadyPassed()).result, ProbeResult::kTimedOut);
    EXPECT_EQ(waits->TakeOldest(Deadline::Never()).result, ProbeResult::kMark);
    EXPECT_EQ(waits->TakeOldest(Deadline::After(std::chrono::seconds(10))).result,
              ProbeResult::kNoMark);
  }

  if (!ProbesAheadInPlace()) GTEST_SKIP() << kNoOpensInPlace;
  const auto local = OpenReferenceProbe(1, ReferenceRole::kLocalLane);
  local->Queue("marked");
  EXPECT_EQ(local->TakeOldest(Deadline::AlreadyPassed()).result, ProbeResult::kMark);
}

// Lanes of the probe, each in a thread of its own with a table of descriptors of its own, answer
// as the probe alone does, in the order queued, with the window kept full and the failures where
// the listing has them; a link in a file's place is left to the scan.
TEST(ReferenceProbeTest, LanesOfTheProbeAnswerInTheOrderQueued) {
  if (!ProbesAheadInPlace()) GTEST_SKIP() << kNoOpensInPlace;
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
      expected.push_back(Ahead(entry));  // past the scan's own files: in a lane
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
        OpenReferenceProbe(capacity, ReferenceRole::kScansOwn),
        [capacity] {
          UseOwnDescriptorTable();
          return OpenReferenceProbe(capacity, ReferenceRole::kLocalLane);
        },
        spread);
    std::size_t queued = 0;
    for (std::size_t taken = 0; taken < names.size(); ++taken) {
      for (; queued < names.size() && queued - taken < capacity; ++queued) {
        probe->Queue(names[queued].c_str());
      }
      const ProbeAnswer answer = probe->TakeOldest(Deadline::Never());
      ASSERT_TRUE(ExpectAnswer(answer, expected[taken])) << names[taken] << " at " << taken;
    }
  }
}

// A thread with a table of descriptors of its own follows a link through its own descriptor of
// the link's target, which the process's table does not hold.
TEST(ReferenceProbeTest, AThreadWithItsOwnDescriptorsFollowsALink) {
  TempDir dir;
  dir.WriteFile("marked", kMark);
  dir.MakeSymlink("marked", "link");
  InFolder here(dir);
  ProbeAnswer answer;
  std::thread([&answer] {
    UseOwnDescriptorTable();
    const auto probe = OpenReferenceProbe(1, ReferenceRole::kServerLane);
    probe->Queue("link");
    answer = probe->TakeOldest(Deadline::Never());
  }).join();
  EXPECT_EQ(answer.result, ProbeResult::kMark) << "error " << answer.error;
}

TEST(ReferenceProbeTest, TheCallersContractsAreChecked) {
  if (!AssertsOn()) GTEST_SKIP() << "this build has no asserts";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OpenReferenceProbe(0, ReferenceRole::kLocalLane), "takes no file");
  EXPECT_DEATH(
      {
        const auto probe = OpenReferenceProbe(1, ReferenceRole::kLocalLane);
        probe->Queue("a");
        probe->Queue("b");
      },
      "more files queued than Capacity");
  EXPECT_DEATH(OpenReferenceProbe(1, ReferenceRole::kLocalLane)->TakeOldest(Deadline::Never()),
               "nothing queued");
}

}  // namespace
}  // namespace bomscan::testing
