// Unit tests of the checker's modes, colours, failures and summary, over a fake system.
#include "checker/checker.h"

#include <gtest/gtest.h>

#include <vector>

#include "helpers/fake_system.h"

namespace bomscan {
namespace {

using testing::FakeSystem;

// Records text as it is written, attribute changes as <hex> and the wait as <read>.
class RecordingConsole final : public Console {
 public:
  // Text lands only in log here; shown stays behind until Flush copies it, so a test can tell what
  // was written from what a screen would display.
  void Write(std::string_view text) override { log += text; }
  void WriteLine(std::string_view text) override {
    log += text;
    log += "\n";
  }
  // Any attribute other than the title's and the normal one is logged as <0E>.
  void SetTextAttribute(TextAttribute attribute) override {
    static const char* const kNames[] = {"<71>", "<07>", "<0E>"};
    const int index = attribute == TitleAttribute ? 0 : attribute == NormalAttribute ? 1 : 2;
    log += kNames[index];
  }
  // The flush comes first, so the text before the wait is shown while <read> itself is not yet in
  // shown. When output fails, the throw leaves no <read> in the log.
  void ReadLine() override {
    Flush();
    log += "<read>";
  }
  // A failing flush throws before the copy: shown keeps its earlier text, while log still holds
  // what was written.
  void Flush() override {
    if (output_fails) throw OutputFailed();
    shown = log;
  }
  bool IsInteractive() const override { return interactive; }
  // The 50 ms count from each call; without a screen the deadline never comes.
  Deadline ScreenDue() const override {
    return interactive ? Deadline::After(std::chrono::milliseconds(50)) : Deadline::Never();
  }

  std::string log;
  std::string shown;  // the log as of the last flush: what a screen would show
  bool interactive = false;
  bool output_fails = false;
};

class CheckerTest : public ::testing::Test {
 protected:
  int Run(const std::string& argument) { return RunChecker(run_, argument); }

  // The declaration order matters: system_ is built from console_'s strings and run_ from both
  // objects, and members are initialised in the order they are declared.
  RecordingConsole console_;
  FakeSystem system_{console_.log, console_.shown};
  Checker run_{system_, console_, "."};
  const std::string header_ = "<71>" + std::string(kTitle) + "\n<07>\n";
};

// The switch back to normal follows the line end of a marked answer, so in the expected text <07>
// stands at the start of the line for c.txt. One marked file of three gives 33.3 %.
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
  ASSERT_EQ(system_.log_at_probe.size(), 2u);
  EXPECT_EQ(system_.log_at_probe[0], header_ + "\na.txt: ");
  EXPECT_EQ(system_.log_at_probe[1], header_ + "\na.txt: No BOM is present.\nb.txt: ");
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
  // Only the log and the probe records are emptied; the next flush overwrites shown. The
  // single-file run writes no name ahead of its probe, so the header is all there is to show.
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
  // The probes of a.txt and locked are the two; c.txt is marked, yet it is never reached.
  EXPECT_EQ(system_.log_at_probe.size(), 2u);
}

// With no files there is nothing to divide by, and the share reads 0 % without a decimal place.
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

// WriteSummary is called directly, so neither header nor <read> appears. The count 3000000000 lies
// above 2147483647, the largest signed 32-bit value.
TEST_F(CheckerTest, TheSummaryCountsPastThirtyTwoBits) {
  WriteSummary(run_, {3000000000, 1000000000});
  EXPECT_EQ(console_.log,
            "\n<71>Complete<07> 3000000000 file(s) processed; 1000000000 (33.3 %) of them "
            "contained the BOM.\n");
}

TEST_F(CheckerTest, SingleFileAnswersWithoutWaiting) {
  system_.existing = {"marked.txt", "plain.txt"};
  system_.marked = {"marked.txt"};
  EXPECT_EQ(Run("marked.txt"), kExitCompleted);
  // The marked answer of a single file has neither colour nor line end, unlike the plain answer
  // below and unlike both answers in a scan.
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
  // Makes sure the expected message was really shortened: the path mixes both kinds of slash, so a
  // platform that splits at either one drops at least "sub/".
  EXPECT_NE(LastPathComponent(path), path);
  EXPECT_TRUE(system_.log_at_probe.empty());
}

TEST_F(CheckerTest, ASingleFileFailureFollowsTheEmptyLine) {
  // The file has to exist, or the run would end at the "not found" message before any probe.
  system_.existing = {"locked"};
  system_.failures = {{"locked", 5}};
  EXPECT_EQ(Run("locked"), kExitFailed);
  EXPECT_EQ(console_.log, header_ + "EInOutError: " + InOutErrorMessage(5) + "\n");
}

// The engine closes, which may wait for the files sent ahead, only once the summary is out, and
// before the wait for Enter.
TEST_F(CheckerTest, TheEngineClosesAfterTheSummaryIsShownAndBeforeTheWait) {
  system_.listing = {"a.txt", "b.txt", "c.txt"};
  // A window of two places for three files, with a batch_from of 0, sends even this short listing
  // through the engine.
  system_.window = 2;
  run_.batch_from = 0;
  EXPECT_EQ(Run(""), kExitCompleted);
  EXPECT_EQ(system_.engines_opened, 1);
  // This looks at the shown text rather than the log, so the summary must have been flushed, not
  // just written, when the engine goes.
  EXPECT_NE(system_.shown_at_teardown.find("3 file(s) processed"), std::string::npos)
      << system_.shown_at_teardown;
  EXPECT_EQ(system_.shown_at_teardown.find("<read>"), std::string::npos);
  EXPECT_EQ(console_.log.substr(console_.log.size() - 6), "<read>");
}

// Once output cannot be written the run ends: no more probes, no failure line, no wait.
TEST_F(CheckerTest, OutputThatCannotBeWrittenEndsTheRunAtOnce) {
  // A screen is flushed before the first probe, so the failure strikes before any file is probed.
  console_.interactive = true;
  console_.output_fails = true;
  system_.listing = {"a.txt", "b.txt"};
  system_.existing = {"a.txt"};
  system_.failures = {{"b.txt", 13}};
  EXPECT_EQ(Run(""), kExitFailed);
  EXPECT_TRUE(system_.probed.empty());
  EXPECT_EQ(console_.log.find("<read>"), std::string::npos);
  system_.window = 3;
  run_.batch_from = 0;
  system_.slow = {"a.txt"};  // the screen is brought up to date while it is awaited
  console_.log.clear();
  EXPECT_EQ(Run(""), kExitFailed);
  // The first take of a.txt ends at the screen's deadline, the flush that follows throws, and no
  // second take is made.
  EXPECT_EQ(system_.takes.size(), 1u);
  EXPECT_EQ(console_.log.find("<read>"), std::string::npos);
  console_.log.clear();
  EXPECT_EQ(Run("a.txt"), kExitFailed);
  // The list of probed files is not cleared between the three runs, so this covers all of them.
  EXPECT_TRUE(system_.probed.empty());
}

TEST(ReportFailureTest, WritesTheKindNameOfTheFailuresOwnClass) {
  RecordingConsole console;
  ReportFailure(console, Exception("something broke"));
  ReportFailure(console, EInOutError(32));
  EXPECT_EQ(console.log,
            "Exception: something broke\nEInOutError: " + InOutErrorMessage(32) + "\n");
}

}  // namespace
}  // namespace bomscan
