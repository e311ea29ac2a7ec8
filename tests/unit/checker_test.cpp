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
  void ReadLine() override { log += "<read>"; }
  bool Flush() override {
    shown = log;
    return true;
  }
  bool IsInteractive() const override { return interactive; }

  std::string log;
  std::string shown;  // the log as of the last flush: what a screen would show
  bool interactive = false;
};

// A file system in memory: a listing, the probe's answers and failures.
class FakeSystem final : public System {
 public:
  explicit FakeSystem(RecordingConsole& console) : console_(console) {}

  bool FileExists(const char* path) override { return existing.count(path) != 0; }

  bool FileHasBOM(const char* name) override {
    console_log_at_probe.push_back(console_.log);
    shown_at_probe.push_back(console_.shown);
    if (failures.count(name) != 0) throw EInOutError(failures.at(name));
    return marked.count(name) != 0;
  }

  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    class Search final : public DirectorySearch {
     public:
      explicit Search(const std::vector<std::string>& names) : names_(names) {}
      const char* Next() override {
        return next_ < names_.size() ? names_[next_++].c_str() : nullptr;
      }

     private:
      const std::vector<std::string>& names_;
      std::size_t next_ = 0;
    };
    return std::make_unique<Search>(listing);
  }

  // Probes in batches of batch_capacity, from the same answers, when that is set.
  std::unique_ptr<BatchProbe> OpenBatchProbe() override {
    if (batch_capacity == 0) return nullptr;
    class Batches final : public BatchProbe {
     public:
      explicit Batches(FakeSystem& system) : system_(system) {}
      std::size_t Capacity() const override { return system_.batch_capacity; }
      std::size_t Probe(const char* const* names, std::size_t count,
                        ProbeResult* results) override {
        std::vector<std::string>& batch = system_.batches.emplace_back();
        std::size_t done = count;
        for (std::size_t i = 0; i < count; ++i) {
          batch.push_back(names[i]);
          const auto failure = system_.failures.find(names[i]);
          results[i] = {system_.marked.count(names[i]) != 0,
                        failure == system_.failures.end() ? 0 : failure->second};
          // Files after a failure are read, as the kernel would, but their results are not set.
          if (results[i].error != 0 && done == count) done = i + 1;
        }
        return done;
      }

     private:
      FakeSystem& system_;
    };
    return std::make_unique<Batches>(*this);
  }

  std::vector<std::string> listing;
  std::set<std::string> existing;
  std::set<std::string> marked;
  std::map<std::string, int> failures;
  std::vector<std::string> console_log_at_probe;
  std::vector<std::string> shown_at_probe;
  std::size_t batch_capacity = 0;
  std::vector<std::vector<std::string>> batches;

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

TEST(ReportFailureTest, WritesTheKindNameOfTheFailuresOwnClass) {
  RecordingConsole console;
  ReportFailure(console, Exception("something broke"));
  ReportFailure(console, EInOutError(32));
  EXPECT_EQ(console.log,
            "Exception: something broke\nEInOutError: " + InOutErrorMessage(32) + "\n");
}

// A redirected scan probes in batches and must write exactly what the one-by-one scan writes.
class CheckerBatchTest : public CheckerTest {
 protected:
  CheckerBatchTest() {
    system_.listing = {"f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    system_.marked = {"f2", "f3", "f7"};
  }

  // The output and status of the same scan made one file at a time.
  std::pair<std::string, int> OneByOne() {
    RecordingConsole console;
    FakeSystem system(console);
    system.listing = system_.listing;
    system.marked = system_.marked;
    system.failures = system_.failures;
    Checker run{system, console, "."};
    const int status = RunChecker(run, "");
    return {console.log, status};
  }

  using Batches = std::vector<std::vector<std::string>>;
};

TEST_F(CheckerBatchTest, WritesTheSameLinesAsOneByOne) {
  system_.batch_capacity = 3;
  const int status = Run("");
  EXPECT_EQ(std::make_pair(console_.log, status), OneByOne());
  EXPECT_EQ(system_.batches, (Batches{{"f1", "f2", "f3"}, {"f4", "f5", "f6"}, {"f7"}}));
  EXPECT_TRUE(system_.console_log_at_probe.empty());
}

TEST_F(CheckerBatchTest, AFailureInsideABatchEndsTheRunOnItsLine) {
  system_.batch_capacity = 3;
  system_.failures = {{"f5", 13}};
  const int status = Run("");
  EXPECT_EQ(status, kExitFailed);
  EXPECT_EQ(std::make_pair(console_.log, status), OneByOne());
  EXPECT_EQ(console_.log.substr(console_.log.rfind("f4")),
            "f4: No BOM is present.\nf5: EInOutError: " + InOutErrorMessage(13) + "\n");
  EXPECT_EQ(system_.batches, (Batches{{"f1", "f2", "f3"}, {"f4", "f5", "f6"}}));
}

TEST_F(CheckerBatchTest, AnEmptyListingMakesNoBatch) {
  system_.batch_capacity = 3;
  system_.listing.clear();
  EXPECT_EQ(Run(""), kExitCompleted);
  EXPECT_TRUE(system_.batches.empty());
  EXPECT_EQ(console_.log, OneByOne().first);
}

// On a screen the name must show while its file is read, which batches would not allow.
TEST_F(CheckerBatchTest, AnInteractiveConsoleProbesOneFileAtATime) {
  system_.batch_capacity = 3;
  console_.interactive = true;
  EXPECT_EQ(Run(""), kExitCompleted);
  EXPECT_TRUE(system_.batches.empty());
  EXPECT_EQ(system_.console_log_at_probe.size(), 7u);
}

}  // namespace
}  // namespace bomscan
