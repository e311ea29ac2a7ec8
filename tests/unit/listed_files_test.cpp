// Unit tests of the scan's source of answers over a fake listing and a fake engine.
#include "checker/listed_files.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helpers/fake_system.h"

namespace bomscan {
namespace {

using testing::FakeSystem;

// A screen over a log of lines: Show makes what was written so far the shown text.
class LogScreen final : public Screen {
 public:
  LogScreen(const std::string& log, std::string& shown, bool watched)
      : log_(log), shown_(shown), watched_(watched) {}
  Deadline ShowDue() const override {
    return watched_ ? Deadline::After(std::chrono::milliseconds(50)) : Deadline::Never();
  }
  void Show() override { shown_ = log_; }

 private:
  const std::string& log_;
  std::string& shown_;
  bool watched_;
};

// Writes each file's name and answer, as a scan does, until the end or a failure.
void Scan(FakeSystem& system, std::string& log, std::string& shown, bool watched,
          std::size_t batch_from = 0) {
  LogScreen screen(log, shown, watched);
  ListedFiles files(system, screen, batch_from);
  while (const char* name = files.Next()) {
    log += std::string(name) + ": ";
    try {
      log += files.HasBOM() ? "mark\n" : "none\n";
    } catch (const EInOutError& failure) {
      log += "failure " + std::to_string(failure.Code()) + "\n";
      return;
    }
  }
  log += "end\n";
}

// Whatever probes the files beneath, the source gives the answers of the one-by-one probe.
class ListedFilesTest : public ::testing::Test {
 protected:
  ListedFilesTest() {
    system_.listing = {"f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    system_.marked = {"f2", "f3", "f7"};
    system_.window = 3;
  }

  // The lines of the same listing probed one file at a time.
  std::string OneByOne() {
    std::string log, shown;
    FakeSystem system(log, shown);
    system.listing = system_.listing;
    system.marked = system_.marked;
    system.failures = system_.failures;
    system.links = system_.links;
    Scan(system, log, shown, watched_);
    EXPECT_FALSE(system.wrong_kind);
    return log;
  }

  std::string Lines() {
    Scan(system_, log_, shown_, watched_);
    EXPECT_FALSE(system_.overfilled);
    EXPECT_FALSE(system_.wrong_kind);
    EXPECT_FALSE(system_.engine_open) << "the engine outlived the source";
    return log_;
  }

  std::vector<std::string> TakenNames() const {
    std::vector<std::string> names;
    for (const FakeSystem::Take& take : system_.takes) names.push_back(take.name);
    return names;
  }

  std::string log_, shown_;
  bool watched_ = false;
  FakeSystem system_{log_, shown_};
};

// The window rolls: each answer taken lets one more file be listed and queued.
TEST_F(ListedFilesTest, GivesTheSameAnswersAsOneByOneWhileTheWindowRolls) {
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_EQ(system_.queued, system_.listing);
  std::vector<std::size_t> queued_before;
  for (const FakeSystem::Take& take : system_.takes) {
    queued_before.push_back(take.queued_before);
    EXPECT_TRUE(take.until.IsNever()) << "redirected output waits until the answer comes";
  }
  EXPECT_EQ(queued_before, (std::vector<std::size_t>{3, 4, 5, 6, 7, 7, 7}));
  EXPECT_TRUE(system_.probed.empty());
}

// A failure the engine saw is the file's own, with its code, and not probed again: later files
// in flight are not answered.
TEST_F(ListedFilesTest, AFailureTheEngineSawIsTheFilesOwn) {
  system_.failures = {{"f5", 13}};
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_EQ(log_.substr(log_.rfind("f4")), "f4: none\nf5: failure 13\n");
  EXPECT_TRUE(system_.probed.empty());
  EXPECT_EQ(system_.failed, std::vector<std::string>{"f5"});

  // One that a second try would not meet stays the answer too, whatever its code, and the step
  // that failed goes with it.
  system_.failures.clear();
  for (const ProbeStep step : {ProbeStep::kOpen, ProbeStep::kRead, ProbeStep::kClose}) {
    for (const int error : {EIO, EAGAIN, EBUSY, EINTR, EMFILE, ENXIO}) {
      SCOPED_TRACE(error);
      log_.clear();
      system_.failed_steps.clear();
      system_.engine_failures = {{"f3", {step, error}}};
      Lines();
      EXPECT_EQ(log_.substr(log_.rfind("f2")),
                "f2: mark\nf3: failure " + std::to_string(error) + "\n");
      EXPECT_TRUE(system_.probed.empty());
      EXPECT_EQ(system_.failed_steps, std::vector<ProbeStep>{step});
    }
  }
}

// A file that the engine hands over is probed one by one, whose answer is the file's; the
// engine goes on.
TEST_F(ListedFilesTest, AFileTheEngineHandsOverIsProbedOneByOne) {
  system_.handed_over = {"f2", "f4"};
  system_.failures = {{"f4", 13}};
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_EQ(system_.probed, (std::vector<std::string>{"f2", "f4"}));
  EXPECT_TRUE(system_.failed.empty()) << "a failure of the one-by-one probe is its own";
  system_.failures.clear();
  system_.probed.clear();
  system_.takes.clear();
  log_.clear();
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_EQ(TakenNames(), system_.listing);
}

// Where the kernel's caches hold none of a folder, the engine hands every file over. After a run
// of kHandOversInARow of them it is given up, and the rest goes one by one; a shorter run keeps
// it to the end.
TEST_F(ListedFilesTest, ALongRunOfFilesHandedOverGivesTheEngineUp) {
  constexpr std::size_t kFiles = 200;
  constexpr std::size_t kRunFrom = 10;
  system_.listing.clear();
  for (std::size_t i = 0; i < kFiles; ++i) system_.listing.push_back("f" + std::to_string(i));
  system_.marked = {"f5", "f150"};
  system_.window = 8;
  struct Case {
    const char* name;
    std::size_t run;
    bool given_up;
  };
  for (const Case& c : {Case{"one short of the run", kHandOversInARow - 1, false},
                        Case{"the whole run", kHandOversInARow, true}}) {
    SCOPED_TRACE(c.name);
    log_.clear();
    system_.probed.clear();
    system_.takes.clear();
    system_.handed_over.clear();
    for (std::size_t i = kRunFrom; i < kRunFrom + c.run; ++i) {
      system_.handed_over.insert("f" + std::to_string(i));
    }
    EXPECT_EQ(Lines(), OneByOne());
    EXPECT_EQ(system_.takes.size(), c.given_up ? kRunFrom + c.run : kFiles);
    EXPECT_EQ(system_.probed.size(), c.given_up ? kFiles - kRunFrom : c.run);
  }
}

// A socket, a FIFO or a device in a file's place fails in the engine as no regular file does:
// it reads as no mark and the scan goes on.
TEST_F(ListedFilesTest, AFailureOfWhatIsNoRegularFileByNowReadsAsNoMark) {
  system_.engine_failures = {{"f3", {ProbeStep::kOpen, ENXIO}}};
  system_.no_files = {"f3"};
  Lines();
  EXPECT_NE(log_.find("f2: mark\nf3: none\nf4: none\n"), std::string::npos);
  EXPECT_EQ(log_.substr(log_.size() - 4), "end\n");
  EXPECT_EQ(system_.failed, std::vector<std::string>{"f3"});
  EXPECT_TRUE(system_.probed.empty());
}

// The engine goes while it still holds names of the window, on an early end: their strings,
// long enough to live on the heap, outlive it.
TEST_F(ListedFilesTest, TheNamesTheEngineHoldsOutliveIt) {
  system_.listing.clear();
  for (int i = 1; i <= 7; ++i) {
    system_.listing.push_back("a name too long to be kept inside its string " + std::to_string(i));
  }
  system_.failures = {{system_.listing[1], 13}};
  Lines();
  EXPECT_EQ(system_.held_at_teardown,
            (std::vector<std::string>{system_.listing[2], system_.listing[3]}));
}

TEST_F(ListedFilesTest, ABrokenEngineHandsTheRestToTheOneByOneProbe) {
  system_.breaks_at = "f6";
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_EQ(system_.probed, (std::vector<std::string>{"f6", "f7"}));
}

// Links are probed one by one, in their place among the answers.
TEST_F(ListedFilesTest, LinksGoOneByOneInTheirPlace) {
  system_.links = {"f2", "f6"};
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_EQ(system_.queued, (std::vector<std::string>{"f1", "f3", "f4", "f5", "f7"}));
  EXPECT_EQ(system_.probed, (std::vector<std::string>{"f2", "f6"}));
}

TEST_F(ListedFilesTest, AnEmptyListingQueuesNothing) {
  system_.listing.clear();
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_TRUE(system_.queued.empty());
  EXPECT_TRUE(system_.takes.empty());
}

// While the engine holds descriptors of its own, a probe short of them is no answer: the engine
// is given up, which frees them, and the file is probed again.
TEST_F(ListedFilesTest, TheEnginesDescriptorsChangeNoAnswer) {
  struct Case {
    const char* name;
    std::set<std::string> links;
    std::set<std::string> handed_over;
  };
  for (const Case& c : {Case{"a link", {"f2"}, {}}, Case{"a file handed over", {}, {"f4"}}}) {
    SCOPED_TRACE(c.name);
    log_.clear();
    system_.probed.clear();
    system_.links = c.links;
    system_.handed_over = c.handed_over;
    system_.short_of_descriptors = true;
    EXPECT_EQ(Lines(), OneByOne());
    ASSERT_GE(system_.probed.size(), 2u);
    EXPECT_EQ(system_.probed[0], system_.probed[1]) << "the file is probed once more";
  }
}

// On a screen the engine's waits have a limit. When the next answer is late, everything before
// it and its name are shown before the wait goes on; the answers stay those of the one-by-one
// probe.
TEST_F(ListedFilesTest, OnAScreenALateAnswerShowsItsNameWhileItIsAwaited) {
  watched_ = true;
  system_.slow = {"f4"};
  EXPECT_EQ(Lines(), OneByOne());
  EXPECT_TRUE(system_.probed.empty());
  std::vector<std::string> unlimited_waits;
  for (const FakeSystem::Take& take : system_.takes) {
    if (!take.until.IsNever()) {
      EXPECT_LE(take.until.When() - take.at, std::chrono::milliseconds(50));
      continue;
    }
    unlimited_waits.push_back(take.name);
    EXPECT_EQ(take.shown.substr(take.shown.size() - 4), "f4: ");
    EXPECT_NE(take.shown.find("f3: mark\n"), std::string::npos);
  }
  EXPECT_EQ(unlimited_waits, std::vector<std::string>{"f4"});
}

// A listing of no more files than it takes to repay the engine never opens it; a longer one
// gives the engine every file, the first ones too.
TEST_F(ListedFilesTest, OnlyAListingLongEnoughTakesTheEngine) {
  system_.window = 8;
  for (const std::size_t batch_from : {std::size_t{8}, std::size_t{7}}) {
    SCOPED_TRACE(batch_from);
    log_.clear();
    system_.probed.clear();
    Scan(system_, log_, shown_, false, batch_from);
    EXPECT_EQ(system_.engines_opened, 0);
    EXPECT_EQ(log_, OneByOne());
    EXPECT_EQ(system_.probed, system_.listing);
  }
  for (const std::size_t batch_from : {std::size_t{6}, std::size_t{2}}) {
    SCOPED_TRACE(batch_from);
    log_.clear();
    system_.probed.clear();
    system_.queued.clear();
    system_.engines_opened = 0;
    Scan(system_, log_, shown_, false, batch_from);
    EXPECT_EQ(system_.engines_opened, 1);
    EXPECT_EQ(log_, OneByOne());
    EXPECT_EQ(system_.queued, system_.listing);
    EXPECT_TRUE(system_.probed.empty());
  }
}

// A listing may run ahead of the engine: the files listed before it opened, and those after, are
// given to it in their order as its answers free places, and it never holds more than it takes.
TEST_F(ListedFilesTest, FilesListedAheadOfTheEngineAreGivenAsItsPlacesFree) {
  system_.window = 3;
  system_.links = {"f2"};
  for (const std::size_t batch_from : {std::size_t{5}, std::size_t{2}}) {
    SCOPED_TRACE(batch_from);
    log_.clear();
    system_.probed.clear();
    system_.queued.clear();
    Scan(system_, log_, shown_, false, batch_from);
    EXPECT_EQ(log_, OneByOne());
    EXPECT_FALSE(system_.overfilled);
    EXPECT_EQ(system_.queued, (std::vector<std::string>{"f1", "f3", "f4", "f5", "f6", "f7"}));
    EXPECT_EQ(system_.probed, std::vector<std::string>{"f2"});
  }
}

// While the engine opens, the scan goes on one by one and looks at the opening once per run of
// files. Once it has settled, the engine takes the files listed and not yet answered, in their
// order, links left to go one by one in their place; an opening that never settles is never
// waited for.
TEST_F(ListedFilesTest, WhileTheEngineOpensTheFilesGoOneByOne) {
  std::vector<std::string> listing;
  for (int i = 0; i < 5 * static_cast<int>(kFilesPerOpeningLook); ++i) {
    listing.push_back("f" + std::to_string(i));
  }
  struct Case {
    std::size_t unsettled_looks;
    std::size_t one_by_one;  // the files probed before the engine takes over
  };
  const std::size_t all = listing.size();
  for (const Case c :
       {Case{1, kFilesPerOpeningLook}, Case{3, 3 * kFilesPerOpeningLook}, Case{1000, all}}) {
    SCOPED_TRACE(c.unsettled_looks);
    log_.clear();
    system_.probed.clear();
    system_.queued.clear();
    system_.engines_opened = 0;
    system_.looks = 0;
    system_.listing = listing;
    system_.marked = {"f1", listing[c.one_by_one - 1], listing[c.one_by_one % all], "f150"};
    system_.links = {listing[(c.one_by_one + 2) % all]};
    system_.window = 16;
    system_.unsettled_looks = c.unsettled_looks;
    Scan(system_, log_, shown_, false, 2);
    EXPECT_EQ(log_, OneByOne());
    EXPECT_FALSE(system_.opening) << "the opening outlived the source";
    EXPECT_FALSE(system_.engine_open) << "the engine outlived the source";
    EXPECT_FALSE(system_.overfilled);
    EXPECT_EQ(system_.engines_opened, c.one_by_one == all ? 0 : 1);
    std::vector<std::string> before(listing.begin(),
                                    listing.begin() + static_cast<std::ptrdiff_t>(c.one_by_one));
    std::vector<std::string> after;
    for (std::size_t i = c.one_by_one; i < all; ++i) {
      if (system_.links.count(listing[i]) != 0) {
        before.push_back(listing[i]);
      } else {
        after.push_back(listing[i]);
      }
    }
    EXPECT_EQ(system_.probed, before);
    EXPECT_EQ(system_.queued, after);
  }
}

// An opening that settles once the listing has ended, with no more files left than a listing
// that never takes the engine, leaves them to go one by one: the engine is never opened.
TEST_F(ListedFilesTest, AnEngineThatWouldComeForTheLastFewFilesIsNeverOpened) {
  constexpr std::size_t kBatchFrom = 40;
  constexpr std::size_t kFiles = 3 * kFilesPerOpeningLook + 4;
  static_assert(kFiles - 2 * kFilesPerOpeningLook <= kBatchFrom, "files left at the second look");
  static_assert(kFiles - kFilesPerOpeningLook > kBatchFrom + 1, "the listing goes on at the first");
  system_.listing.clear();
  for (std::size_t i = 0; i < kFiles; ++i) system_.listing.push_back("f" + std::to_string(i));
  system_.window = 64;
  for (const std::size_t unsettled_looks : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(unsettled_looks);
    log_.clear();
    system_.probed.clear();
    system_.engines_opened = 0;
    system_.looks = 0;
    system_.unsettled_looks = unsettled_looks;
    Scan(system_, log_, shown_, false, kBatchFrom);
    EXPECT_EQ(log_, OneByOne());
    EXPECT_EQ(system_.engines_opened, unsettled_looks == 1 ? 1 : 0);
    EXPECT_EQ(system_.probed.size(), unsettled_looks == 1 ? kFilesPerOpeningLook : kFiles);
  }
}

// A probe short of descriptors while the engine opens gives the opening up and is made again.
TEST_F(ListedFilesTest, AnOpeningEngineChangesNoAnswerWhereDescriptorsRunShort) {
  system_.unsettled_looks = 1000;
  system_.short_of_descriptors = true;
  Scan(system_, log_, shown_, false, 2);
  EXPECT_EQ(log_, OneByOne());
  EXPECT_EQ(system_.engines_opened, 0);
  ASSERT_GE(system_.probed.size(), 2u);
  EXPECT_EQ(system_.probed[0], system_.probed[1]) << "the file is probed once more";
  EXPECT_EQ(system_.probed.size(), system_.listing.size() + 1);
}

// One by one, a screen shows each name before its probe, which nothing can cut short.
TEST_F(ListedFilesTest, OneByOneAScreenShowsEachNameBeforeItsProbe) {
  watched_ = true;
  system_.window = 0;
  system_.listing = {"a", "b"};
  Lines();
  EXPECT_EQ(system_.shown_at_probe, (std::vector<std::string>{"a: ", "a: none\nb: "}));
}

}  // namespace
}  // namespace bomscan
