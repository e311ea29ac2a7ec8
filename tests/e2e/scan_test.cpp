// End-to-end tests of the directory scan: what is listed, names, failures and the summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers/expected_output.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// Runs the real program in temporary directories and compares its whole output with an expected
// header, one line per listed file and a closing summary. Most tests fill a TempDir, call Scan,
// which points a by-value copy of the options at that directory, and check text and exit status
// together. Line order follows the directory's own listing order, so expectations are built from
// the TempDir after its files exist. Tests that must hold the program's input open drive a
// ToolProcess themselves instead.
RunResult Scan(const TempDir& dir, RunOptions options = {}) {
  options.directory = dir.path();
  return RunTool(options);
}

// Links are judged by their target: the one to a.txt is listed and counts as marked, while those
// to a directory, a FIFO or a device are left out like the targets themselves.
TEST(ScanTest, ListsFilesAndLinksToFilesButNoDirectoriesOrSpecialFiles) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  dir.WriteFile("b.txt", "plain\n");
  dir.WriteFile(".hidden", kMarked);
  dir.WriteFile("empty", "");
  dir.WriteFile("read-only", kMarked, 0444);
  dir.MakeSymlink("a.txt", "link-to-file");
  dir.MakeDirectory("subdir");
  dir.MakeSymlink("subdir", "link-to-dir");
  dir.MakeFifo("fifo");
  dir.MakeSymlink("fifo", "link-to-fifo");
  dir.MakeSocket("socket");
  dir.MakeSymlink("/dev/null", "link-to-device");

  const RunResult result = Scan(dir);
  // Six entries are listed and four carry the mark (a.txt, .hidden, read-only and link-to-file),
  // so the share is 4 / 6, shown as 66.7.
  EXPECT_EQ(result.output, kHeader + "\n" +
                               ExpectedLines(dir, {{"a.txt", {"a.txt", true}},
                                                   {"b.txt", {"b.txt", false}},
                                                   {".hidden", {".hidden", true}},
                                                   {"empty", {"empty", false}},
                                                   {"read-only", {"read-only", true}},
                                                   {"link-to-file", {"link-to-file", true}}}) +
                               ExpectedSummary(6, 4, "66.7"));
  EXPECT_EQ(result.exit_status, 0);
  // A blocking open of the FIFO would wait for a writer that never comes, so a scan that probed it
  // could show up here as a timeout.
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.error, "");
}

// The subdirectory is not counted, so the total is zero and the percentage must come out as 0
// although there is nothing to divide by.
TEST(ScanTest, AnEmptyDirectoryGivesAZeroSummary) {
  TempDir dir;
  dir.MakeDirectory("only-a-directory");
  const RunResult result = Scan(dir);
  EXPECT_EQ(result.output, kHeader + "\n" + ExpectedSummary(0, 0, "0"));
  EXPECT_EQ(result.exit_status, 0);
}

TEST(ScanTest, ExaminesItsOwnProgramFileLikeAnyOther) {
  TempDir dir;
  dir.CopyExecutable(ProgramUnderTest().c_str(), "bomscan");
  RunOptions options;
  // The program runs from inside the scanned directory, so its own file is the single entry of the
  // listing.
  options.binary = dir.Path("bomscan");
  const RunResult result = Scan(dir, options);
  EXPECT_EQ(result.output,
            kHeader + "\nbomscan: No BOM is present.\n" + ExpectedSummary(1, 0, "0"));
  EXPECT_EQ(result.exit_status, 0);
}

// Each map key is the raw name on disk and the first value is the text shown. A byte that is not
// valid UTF-8 gives one question mark, so FF FE gives two, while a well-formed but unsafe
// character gives one for all its bytes, as E2 80 AE does. The valid accented letter stays.
TEST(ScanTest, WritesUnsafeNamesWithQuestionMarksAndStillProbesThem) {
  TempDir dir;
  dir.WriteFile("\x1B[2J\x1B]0;owned\x07", kMarked);
  dir.WriteFile("x\nforged: BOM is present.", "plain");
  dir.WriteFile("\xFF\xFE_latin1_\xE9", kMarked);
  dir.WriteFile("evil\xE2\x80\xAEtxt.exe", "plain");
  dir.WriteFile("\xC2\x9B[31m", "plain");
  dir.WriteFile("caf\xC3\xA9", kMarked);
  const RunResult result = Scan(dir);
  EXPECT_EQ(
      result.output,
      kHeader + "\n" +
          ExpectedLines(dir, {{"\x1B[2J\x1B]0;owned\x07", {"?[2J?]0;owned?", true}},
                              {"x\nforged: BOM is present.", {"x?forged: BOM is present.", false}},
                              {"\xFF\xFE_latin1_\xE9", {"??_latin1_?", true}},
                              {"evil\xE2\x80\xAEtxt.exe", {"evil?txt.exe", false}},
                              {"\xC2\x9B[31m", {"?[31m", false}},
                              {"caf\xC3\xA9", {"caf\xC3\xA9", true}}}) +
          ExpectedSummary(6, 3, "50"));
  EXPECT_EQ(result.output.find('\x1B'), std::string::npos);
  EXPECT_EQ(result.exit_status, 0);
}

TEST(ScanTest, ADanglingLinkIsListedAndEndsTheRunOnItsLine) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  dir.WriteFile("b.txt", "plain");
  dir.WriteFile("c.txt", kMarked);
  dir.MakeSymlink("nowhere", "dangling");
  const std::map<std::string, Listed> files = {
      {"a.txt", {"a.txt", true}}, {"b.txt", {"b.txt", false}}, {"c.txt", {"c.txt", true}}};
  std::map<std::string, Listed> before;
  // The listing order is the file system's choice, so the expected lines are those of the names
  // ahead of the link. With the order b.txt, dangling, a.txt, c.txt only b.txt would be expected.
  for (const std::string& name : dir.ListingOrder()) {
    if (name == "dangling") break;
    if (files.count(name) != 0) before.insert(*files.find(name));
  }
  const RunResult result = Scan(dir);
  EXPECT_EQ(result.output, kHeader + "\n" + ExpectedLines(dir, before) +
                               "dangling: EInOutError: File not found\n");
  // The link's error line is the last output: no summary follows and the status is 1.
  EXPECT_EQ(result.exit_status, 1);
}

// The file in the middle of the listing may not be read: the lines before it stay, the run ends
// on its line, and neither a summary nor a wait follows.
TEST(ScanTest, AFailureInTheMiddleEndsTheRunOnThatLine) {
  TempDir dir;
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) dir.WriteFile(name, kMarked);
  std::vector<std::string> order;
  // The order is read before a file is locked, and the filter keeps just the five test files, so
  // order[2] is the middle one whatever the file system chose.
  for (const std::string& name : dir.ListingOrder()) {
    if (name[0] == 'f') order.push_back(name);
  }
  const std::string& locked = order[2];
  ASSERT_EQ(chmod(dir.Path(locked).c_str(), 0), 0);
  // The copy lives in a directory of its own, so it does not appear in the scanned listing.
  TempDir program;
  program.CopyExecutable(ProgramUnderTest().c_str(), "bomscan");
  RunOptions options;
  options.directory = dir.path();
  options.binary = program.Path("bomscan");
  // Root can read a file of mode 0, so the failure needs a run without privileges.
  options.unprivileged = true;
  options.input_pipe = true;
  ToolProcess process(options);
  EXPECT_TRUE(process.WaitForEnd());  // input stays open: a wait would never end
  const RunResult result = process.Finish();
  EXPECT_EQ(result.output, kHeader + "\n" + order[0] + ": BOM is present.\n" + order[1] +
                               ": BOM is present.\n" + locked +
                               ": EInOutError: File access denied\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(result.timed_out);
}

TEST(ScanTest, WaitsForEnterAfterTheSummary) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  RunOptions options;
  options.directory = dir.path();
  options.input_pipe = true;
  ToolProcess process(options);
  // Reading up to the end of the summary first means that the check below finds the program at its
  // wait and not still scanning.
  ASSERT_TRUE(process.ReadUntil("of them contained the BOM.\n"));
  EXPECT_TRUE(process.Running());
  process.WriteInput("\n");
  EXPECT_TRUE(process.WaitForEnd());  // with its input still open
  const RunResult result = process.Finish();
  EXPECT_EQ(result.output, kHeader + "\na.txt: BOM is present.\n" + ExpectedSummary(1, 1, "100"));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(result.timed_out);
}

TEST(ScanTest, InputAtItsEndEndsTheWaitAtOnce) {
  TempDir dir;
  dir.WriteFile("a.txt", "plain");
  RunOptions options;
  // A program that kept waiting for Enter would reach this limit and be reported as timed out.
  options.timeout_seconds = 5;
  const RunResult result = Scan(dir, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
}  // namespace bomscan::testing
