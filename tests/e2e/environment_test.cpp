#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "helpers/expected_output.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

TEST(TerminalTest, ColoursTheTitleTheMarkAndCompleteInOrder) {
  TempDir dir;
  dir.WriteFile("a.txt", "plain");
  dir.WriteFile("b.txt", kMarked);
  RunOptions options;
  options.directory = dir.path();
  options.terminal = true;
  const RunResult result = RunTool(options);

  std::string lines;
  for (const std::string& name : dir.ListingOrder()) {
    if (name == "a.txt") lines += "a.txt: No BOM is present.\n";
    if (name == "b.txt")
      lines += "b.txt: " + kHighlightColours + "BOM is present.\n" + kNormalColours;
  }
  EXPECT_EQ(result.output, kTitleColours + kTitle + "\n" + kNormalColours + "\n\n" + lines + "\n" +
                               kTitleColours + "Complete" + kNormalColours +
                               " 2 file(s) processed; 1 (50 %) of them contained the BOM.\n");
  EXPECT_EQ(result.exit_status, 0);
}

TEST(TerminalTest, ASingleFileAnswerIsNotHighlighted) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  RunOptions options;
  options.directory = dir.path();
  options.terminal = true;
  options.args = {"a.txt"};
  const RunResult result = RunTool(options);
  EXPECT_EQ(result.output, kTitleColours + kTitle + "\n" + kNormalColours + "\nBOM is present.");
}

// glibc finds a compiled locale through LOCPATH, so the test needs no locale installed.
TEST(LocaleTest, TheShareUsesTheLocalesDecimalSymbol) {
  TempDir locales;
  const std::string command = "localedef --no-archive -c -i de_DE -f UTF-8 '" +
                              locales.Path("de_DE.UTF-8") + "' >/dev/null 2>&1";
  std::system(command.c_str());
  struct stat compiled;
  ASSERT_EQ(stat(locales.Path("de_DE.UTF-8/LC_NUMERIC").c_str(), &compiled), 0)
      << "localedef could not build de_DE.UTF-8 (the locales package provides its sources)";

  TempDir dir;
  dir.WriteFile("a", kMarked);
  dir.WriteFile("b", "plain");
  dir.WriteFile("c", "plain");
  RunOptions options;
  options.directory = dir.path();
  options.environment = {"LOCPATH=" + locales.path(), "LC_ALL=de_DE.UTF-8"};
  const RunResult result = RunTool(options);
  EXPECT_NE(result.output.find(ExpectedSummary(3, 1, "33,3")), std::string::npos) << result.output;
}

TEST(OutputFailureTest, AFullDiskIsAFailure) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"a.txt"}, {}}) {
    RunOptions options;
    options.directory = dir.path();
    options.output_path = "/dev/full";
    options.args = args;
    const RunResult result = RunTool(options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(result.timed_out);
  }
}

TEST(OpenFileLimitTest, TooManyOpenFilesEndsTheScan) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes need more descriptors than this run leaves";
#endif
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  RunOptions options;
  options.directory = dir.path();
  // Standard input, output and error, and the listing of the directory: no room for the probe.
  options.open_file_limit = 4;
  const RunResult result = RunTool(options);
  EXPECT_EQ(result.output, kHeader + "\na.txt: EInOutError: Too many open files\n");
  EXPECT_EQ(result.exit_status, 1);
}

class UnprivilegedTest : public ::testing::Test {
 protected:
  RunResult Check(const std::string& argument) {
    RunOptions options;
    options.directory = dir_.path();
    options.args = {argument};
    options.unprivileged = true;
    options.binary = program_.Path("bomscan");
    return RunTool(options);
  }

  void SetUp() override { program_.CopyExecutable(BOMSCAN_BINARY, "bomscan"); }

  TempDir dir_;
  TempDir program_;  // a copy that the unprivileged user may run, wherever the build lies
};

TEST_F(UnprivilegedTest, AFileThatMayNotBeReadIsAFailure) {
  dir_.WriteFile("secret", kMarked, 0);
  const RunResult result = Check("secret");
  EXPECT_EQ(result.output, kHeader + "EInOutError: File access denied\n");
  EXPECT_EQ(result.exit_status, 1);
}

TEST_F(UnprivilegedTest, AReadOnlyFileIsProbedNormally) {
  dir_.WriteFile("read-only", kMarked, 0444);
  const RunResult result = Check("read-only");
  EXPECT_EQ(result.output, kHeader + "BOM is present.");
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
}  // namespace bomscan::testing
