#include "checker/checker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace bomscan {
namespace {

// Records text as it is written, attribute changes as <hex> and the wait as <read>.
class RecordingConsole final : public Console {
 public:
  void Write(std::string_view text) override { log += text; }
  void WriteLine(std::string_view text) override {
    log += text;
    log += "\n";
  }
  void SetTextAttribute(TextAttribute attribute) override {
    static const char* const kNames[] = {"<71>", "<07>", "<0E>"};
    const int index = attribute == TitleAttribute ? 0 : attribute == NormalAttribute ? 1 : 2;
    log += kNames[index];
  }
  void ReadLine() override {
    Flush();
    log += "<read>";
  }
  void Flush() override {
    if (output_fails) throw OutputFailed();
    shown = log;
  }
  bool IsInteractive() const override { return interactive; }

  std::string log;
  std::string shown;  // the log as of the last flush: what a screen would show
  bool interactive = false;
  bool output_fails = false;
};

// A file system in memory: a listing, the probe's answers and failures.
class FakeSystem final : public System {
 public:
  explicit FakeSystem(RecordingConsole& console) : console_(console) {}

  bool FileExists(const char* path) override { return existing.count(path) != 0; }

  bool FileHasBOM(const char* name) override {
    probed.push_back(name);
    console_log_at_probe.push_back(console_.log);
    shown_at_probe.push_back(console_.shown);
    if (failures.count(name) != 0) throw EInOutError(failures.at(name));
    return marked.count(name) != 0;
  }

  bool ListedFileHasBOM(const char* name, bool is_link) override {
    if (is_link != (links.count(name) != 0)) wrong_kind = true;
    return FileHasBOM(name);
  }

  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    class Search final : public DirectorySearch {
     public:
      Search(const std::vector<std::string>& names, const std::set<std::string>& links)
          : names_(names), links_(links) {}
      const char* Next() override {
        return next_ < names_.size() ? names_[next_++].c_str() : nullptr;
      }
      bool LastIsLink() const override { return links_.count(names_[next_ - 1]) != 0; }

     private:
      const std::vector<std::string>& names_;
      const std::set<std::string>& links_;
      std::size_t next_ = 0;
    };
    return std::make_unique<Search>(listing, links);
  }

  // Probes through an engine that keeps up to window files in flight, when that is set.
  std::unique_ptr<BatchProbe> OpenBatchProbe() override {
    if (window == 0) return nullptr;
    class Engine final : public BatchProbe {
     public:
      explicit Engine(FakeSystem& system) : system_(system) {}
      std::size_t Capacity() const override { return system_.window; }
      void Queue(const char* name) override {
        system_.queued.push_back(name);
        in_flight_.push_back(name);
        if (in_flight_.size() > system_.window) system_.overfilled = true;
      }
      ProbeWait TakeOldest(ProbeResult& result, int timeout_ms) override {
        const std::string name = in_flight_.front();
        system_.takes.push_back({name, timeout_ms, system_.queued.size(), system_.console_.shown});
        // A slow file outlasts every wait with a limit.
        if (system_.slow.count(name) != 0 && timeout_ms >= 0) return ProbeWait::kTimedOut;
        if (system_.breaks_at == name) return ProbeWait::kBroken;
        in_flight_.erase(in_flight_.begin());
        const auto failure = system_.failures.find(name);
        const auto false_failure = system_.engine_failures.find(name);
        result = {system_.marked.count(name) != 0,
                  failure != system_.failures.end()                ? failure->second
                  : false_failure != system_.engine_failures.end() ? false_failure->second
                                                                   : 0};
        return ProbeWait::kReady;
      }

     private:
      FakeSystem& system_;
      std::vector<std::string> in_flight_;
    };
    return std::make_unique<Engine>(*this);
  }

  // One wait of the checker for the engine's oldest result.
  struct Take {
    std::string name;
    int timeout_ms;
    std::size_t queued_before;  // how many files had been queued by then
    std::string shown;          // what a screen showed meanwhile
  };

  std::vector<std::string> listing;
  std::set<std::string> links;  // listed as symbolic links
  bool wrong_kind = false;      // a listed file was probed as a link, or a link as a file
  std::set<std::string> existing;
  std::set<std::string> marked;
  std::map<std::string, int> failures;
  std::vector<std::string> probed;  // by FileHasBOM, one by one
  std::vector<std::string> console_log_at_probe;
  std::vector<std::string> shown_at_probe;
  std::size_t window = 0;
  std::set<std::string> slow;                  // outlast every bounded wait in the engine
  std::map<std::string, int> engine_failures;  // failures the engine reports, and only it
  std::string breaks_at;                       // the engine fails while this file is oldest
  std::vector<std::string> queued;
  std::vector<Take> takes;
  bool overfilled = false;

 private:
  RecordingConsole& console_;
};

class CheckerTest : public ::testing::Test {
 protected:
  int Run(const std::string& argument) { return RunChecker(run_, argument); }

  RecordingConsole console_;
  FakeSystem system_{console_};
  Checker run_{system_, console_, "."};
  const std::string header_ = "<71>" + std::string(kTitle) + "\n<07>\n";
};

TEST_F(CheckerTest, ScanColoursOnlyTheAnswerAndCompleteThenWaits) {
  system_.listing = {"a.txt", "b.txt", "c.txt"};
  system_.marked = {"b.txt"};
  EXPECT_EQ(Run(""), kExitCompleted);
  EXPECT_EQ(console_.log, header_ +
                              "\n"
                              "a.txt: No BOM is present.\n"
                              "b.txt: <0E>BOM is present.\n<07>"
                              "c.txt: No BOM is present.\n"
                              "\n"
                              "<71>Complete<07> 3 file(s) processed; 1 (33.3 %) of them contained "
                              "the BOM.\n"
                              "<read>");
}

TEST_F(CheckerTest, EachNameIsWrittenBeforeItsProbe) {
  system_.listing = {"a.txt", "b.txt"};
  Run("");
  ASSERT_EQ(system_.console_log_at_probe.size(), 2u);
  EXPECT_EQ(system_.console_log_at_probe[0], header_ + "\na.txt: ");
  EXPECT_EQ(system_.console_log_at_probe[1], header_ + "\na.txt: No BOM is present.\nb.txt: ");
}

// Output waits in a buffer, but a screen is brought up to date before each probe.
TEST_F(CheckerTest, OnAScreenEachNameIsShownBeforeItsProbe) {
  console_.interactive = true;
  system_.listing = {"a.txt", "b.txt"};
  system_.existing = {"a.txt"};
  Run("");
  EXPECT_EQ(system_.shown_at_probe,
            (std::vector<std::string>{header_ + "\na.txt: ",
                                      header_ + "\na.txt: No BOM is present.\nb.txt: "}));
  console_.log.clear();
  system_.shown_at_probe.clear();
  Run("a.txt");
  EXPECT_EQ(system_.shown_at_probe, std::vector<std::string>{header_});
}

TEST_F(CheckerTest, AFailureEndsTheScanOnItsLineWithoutSummaryOrWait) {
  system_.listing = {"a.txt", "locked", "c.txt"};
  system_.marked = {"a.txt", "c.txt"};
  system_.failures = {{"locked", 13}};
  EXPECT_EQ(Run(""), kExitFailed);
  EXPECT_EQ(console_.log, header_ +
                              "\n"
                              "a.txt: <0E>BOM is present.\n<07>"
                              "locked: EInOutError: " +
                              InOutErrorMessage(13) + "\n");
  EXPECT_EQ(system_.console_log_at_probe.size(), 2u);
}

TEST_F(CheckerTest, AnEmptyDirectoryGivesAZeroSummaryAndWaits) {
  EXPECT_EQ(Run(""), kExitCompleted);
  EXPECT_EQ(console_.log, header_ +
                              "\n\n<71>Complete<07> 0 file(s) processed; 0 (0 %) of them "
                              "contained the BOM.\n<read>");
}

TEST_F(CheckerTest, TheSummaryUsesTheDecimalSeparator) {
  run_.decimal_separator = ",";
  system_.listing = {"a", "b", "c"};
  system_.marked = {"a"};
  Run("");
  EXPECT_NE(console_.log.find(" 3 file(s) processed; 1 (33,3 %) of them"), std::string::npos);
}

TEST_F(CheckerTest, TheSummaryCountsPastThirtyTwoBits) {
  WriteSummary(run_, 3000000000, 1000000000);
  EXPECT_EQ(console_.log,
            "\n<71>Complete<07> 3000000000 file(s) processed; 1000000000 (33.3 %) of them "
            "contained the BOM.\n");
}

TEST_F(CheckerTest, SingleFileAnswersWithoutWaiting) {
  system_.existing = {"marked.txt", "plain.txt"};
  system_.marked = {"marked.txt"};
  EXPECT_EQ(Run("marked.txt"), kExitCompleted);
  EXPECT_EQ(console_.log, header_ + "BOM is present.");
  console_.log.clear();
  EXPECT_EQ(Run("plain.txt"), kExitCompleted);
  EXPECT_EQ(console_.log, header_ + "No BOM is present.\n");
}

// Which characters separate components is the platform's rule, tested with each platform.
TEST_F(CheckerTest, AMissingFileIsNamedByItsLastComponentAndNotProbed) {
  const std::string path = "sub/dir\\missing.txt";
  EXPECT_EQ(Run(path), kExitFailed);
  EXPECT_EQ(console_.log,
            header_ + "File \"" + std::string(LastPathComponent(path)) + "\" not found.\n");
  EXPECT_NE(LastPathComponent(path), path);
  EXPECT_TRUE(system_.console_log_at_probe.empty());
}

TEST_F(CheckerTest, ASingleFileFailureFollowsTheEmptyLine) {
  system_.existing = {"locked"};
  system_.failures = {{"locked", 5}};
  EXPECT_EQ(Run("locked"), kExitFailed);
  EXPECT_EQ(console_.log, header_ + "EInOutError: " + InOutErrorMessage(5) + "\n");
}

// Once output cannot be written the run ends: no more probes, no failure line, no wait.
TEST_F(CheckerTest, OutputThatCannotBeWrittenEndsTheRunAtOnce) {
  console_.interactive = true;
  console_.output_fails = true;
  system_.listing = {"a.txt", "b.txt"};
  system_.existing = {"a.txt"};
  system_.failures = {{"b.txt", 13}};
  EXPECT_EQ(Run(""), kExitFailed);
  EXPECT_TRUE(system_.probed.empty());
  EXPECT_EQ(console_.log.find("<read>"), std::string::npos);
  system_.window = 3;
  system_.slow = {"a.txt"};  // the screen is brought up to date while it is awaited
  console_.log.clear();
  EXPECT_EQ(Run(""), kExitFailed);
  EXPECT_EQ(system_.takes.size(), 1u);
  EXPECT_EQ(console_.log.find("<read>"), std::string::npos);
  console_.log.clear();
  EXPECT_EQ(Run("a.txt"), kExitFailed);
  EXPECT_TRUE(system_.probed.empty());
}

TEST(ReportFailureTest, WritesTheKindNameOfTheFailuresOwnClass) {
  RecordingConsole console;
  ReportFailure(console, Exception("something broke"));
  ReportFailure(console, EInOutError(32));
  EXPECT_EQ(console.log,
            "Exception: something broke\nEInOutError: " + InOutErrorMessage(32) + "\n");
}

// A scan through the engine must write exactly what the one-by-one scan writes.
class CheckerEngineTest : public CheckerTest {
 protected:
  CheckerEngineTest() {
    system_.listing = {"f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    system_.marked = {"f2", "f3", "f7"};
    system_.window = 3;
  }

  // The output and status of the same scan made one file at a time.
  std::pair<std::string, int> OneByOne() {
    RecordingConsole console;
    FakeSystem system(console);
    system.listing = system_.listing;
    system.marked = system_.marked;
    system.failures = system_.failures;
    system.links = system_.links;
    Checker run{system, console, "."};
    const int status = RunChecker(run, "");
    EXPECT_FALSE(system.wrong_kind);
    return {console.log, status};
  }

  std::pair<std::string, int> Scan() {
    const int status = Run("");
    EXPECT_FALSE(system_.overfilled);
    EXPECT_FALSE(system_.wrong_kind);
    return {console_.log, status};
  }

  std::vector<std::string> TakenNames() const {
    std::vector<std::string> names;
    for (const FakeSystem::Take& take : system_.takes) names.push_back(take.name);
    return names;
  }
};

// The window rolls: each answer written lets one more file be listed and queued.
TEST_F(CheckerEngineTest, WritesTheSameLinesAsOneByOneWhileTheWindowRolls) {
  EXPECT_EQ(Scan(), OneByOne());
  EXPECT_EQ(system_.queued, system_.listing);
  std::vector<std::size_t> queued_before;
  for (const FakeSystem::Take& take : system_.takes) {
    queued_before.push_back(take.queued_before);
    EXPECT_EQ(take.timeout_ms, -1) << "redirected output waits without a limit";
  }
  EXPECT_EQ(queued_before, (std::vector<std::size_t>{3, 4, 5, 6, 7, 7, 7}));
  EXPECT_TRUE(system_.probed.empty());
}

// A real failure is confirmed one by one and ends the run on its line; later files in flight
// are not reported.
TEST_F(CheckerEngineTest, AFailureInsideTheWindowEndsTheRunOnItsLine) {
  system_.failures = {{"f5", 13}};
  const auto scan = Scan();
  EXPECT_EQ(scan.second, kExitFailed);
  EXPECT_EQ(scan, OneByOne());
  EXPECT_EQ(console_.log.substr(console_.log.rfind("f4")),
            "f4: No BOM is present.\nf5: EInOutError: " + InOutErrorMessage(13) + "\n");
  EXPECT_EQ(system_.probed, std::vector<std::string>{"f5"});
}

// A failure that only the engine sees is not written, and the engine is given up: the files it
// still held and the rest of the listing are probed one by one.
TEST_F(CheckerEngineTest, AFailureTheOneByOneProbeDoesNotConfirmIsNotWritten) {
  system_.engine_failures = {{"f3", 9}};
  EXPECT_EQ(Scan(), OneByOne());
  EXPECT_EQ(system_.probed, (std::vector<std::string>{"f3", "f4", "f5", "f6", "f7"}));
  EXPECT_EQ(TakenNames(), (std::vector<std::string>{"f1", "f2", "f3"}));
}

TEST_F(CheckerEngineTest, ABrokenEngineHandsTheRestToTheOneByOneProbe) {
  system_.breaks_at = "f6";
  EXPECT_EQ(Scan(), OneByOne());
  EXPECT_EQ(system_.probed, (std::vector<std::string>{"f6", "f7"}));
}

// Links are probed one by one, in their place among the lines.
TEST_F(CheckerEngineTest, LinksGoOneByOneInTheirPlace) {
  system_.links = {"f2", "f6"};
  EXPECT_EQ(Scan(), OneByOne());
  EXPECT_EQ(system_.queued, (std::vector<std::string>{"f1", "f3", "f4", "f5", "f7"}));
  EXPECT_EQ(system_.probed, (std::vector<std::string>{"f2", "f6"}));
}

TEST_F(CheckerEngineTest, AnEmptyListingQueuesNothing) {
  system_.listing.clear();
  EXPECT_EQ(Scan(), OneByOne());
  EXPECT_TRUE(system_.queued.empty());
  EXPECT_TRUE(system_.takes.empty());
}

// On a screen the engine's waits have a limit. When the next answer is late, everything before
// it and its name are shown before the wait goes on; the bytes stay those of the one-by-one scan.
TEST_F(CheckerEngineTest, OnAScreenALateAnswerShowsItsNameWhileItIsAwaited) {
  console_.interactive = true;
  system_.slow = {"f4"};
  EXPECT_EQ(Scan(), OneByOne());
  EXPECT_TRUE(system_.probed.empty());
  std::vector<std::string> unbounded_waits;
  for (const FakeSystem::Take& take : system_.takes) {
    if (take.timeout_ms >= 0) {
      EXPECT_LE(take.timeout_ms, 50);
      continue;
    }
    unbounded_waits.push_back(take.name);
    EXPECT_EQ(take.shown.substr(take.shown.size() - 4), "f4: ");
    EXPECT_NE(take.shown.find("f3: <0E>BOM is present.\n<07>"), std::string::npos);
  }
  EXPECT_EQ(unbounded_waits, std::vector<std::string>{"f4"});
}

}  // namespace
}  // namespace bomscan
