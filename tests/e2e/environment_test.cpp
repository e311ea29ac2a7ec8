// End-to-end tests of what the run takes from its surroundings: a terminal's colours and the
// locale's decimal symbol.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "helpers/expected_output.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// localedef writes in the byte order of the machine it runs on unless told the program's.
const std::string kByteOrder =
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "--big-endian" : "--little-endian";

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

// Compiled locales, found by glibc through LOCPATH, so that the tests need none installed.
class LocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    locales_ = new TempDir;
    for (const auto& [source, charmap] : {std::pair<std::string, std::string>{"de_DE", "UTF-8"},
                                          {"ps_AF", "UTF-8"},
                                          {"ps_AF", "GB18030"}}) {
      const std::string name = source + "." + charmap;
      const std::string command = "localedef --no-archive -c " + kByteOrder + " -i " + source +
                                  " -f " + charmap + " '" + locales_->Path(name) +
                                  "' >/dev/null 2>&1";
      std::system(command.c_str());
    }
  }
  static void TearDownTestSuite() { delete locales_; }

  // The share of one marked file of three under this environment.
  std::string OneOfThree(const std::vector<std::string>& environment) {
    TempDir dir;
    dir.WriteFile("a", kMarked);
    dir.WriteFile("b", "plain");
    dir.WriteFile("c", "plain");
    RunOptions options;
    options.directory = dir.path();
    options.environment = environment;
    options.environment.push_back("LOCPATH=" + locales_->path());
    const RunResult result = RunTool(options);
    const std::string before = "1 (";
    const std::size_t start = result.output.find(before);
    const std::size_t end = result.output.find(" %)");
    if (start == std::string::npos || end == std::string::npos) return result.output;
    return result.output.substr(start + before.size(), end - start - before.size());
  }

  static void ExpectBuilt(const std::string& name) {
    struct stat compiled;
    EXPECT_EQ(stat(locales_->Path(name + "/LC_NUMERIC").c_str(), &compiled), 0)
        << "localedef could not build " << name << " (the locales package provides its sources)";
  }

  static TempDir* locales_;
};

TempDir* LocaleTest::locales_ = nullptr;

TEST_F(LocaleTest, TheShareUsesTheLocalesDecimalSymbol) {
  ExpectBuilt("de_DE.UTF-8");
  EXPECT_EQ(OneOfThree({"LC_ALL=de_DE.UTF-8"}), "33,3");
  EXPECT_EQ(OneOfThree({"LC_NUMERIC=de_DE.UTF-8"}), "33,3");
  EXPECT_EQ(OneOfThree({"LANG=de_DE.UTF-8", "LC_NUMERIC=C"}), "33.3");
  EXPECT_EQ(OneOfThree({"LC_ALL=xx_XX.UTF-8"}), "33.3") << "a missing locale is the C locale";
}

// U+066B ARABIC DECIMAL SEPARATOR is four bytes in GB18030, two of them ASCII digits; a program
// whose C library is linked in writes it too.
TEST_F(LocaleTest, ADecimalSymbolInAnotherCharacterSetIsWrittenInUtf8) {
  ExpectBuilt("ps_AF.GB18030");
  ExpectBuilt("ps_AF.UTF-8");
  const std::string expected =
      "33\xD9\xAB"
      "3";
  EXPECT_EQ(OneOfThree({"LC_ALL=ps_AF.GB18030"}), expected);
  EXPECT_EQ(OneOfThree({"LC_ALL=ps_AF.UTF-8"}), expected);
}

// Containers often name a LANG that was never generated; the numeric category still counts.
TEST_F(LocaleTest, AMissingLocaleForAnotherCategoryLeavesTheNumericOne) {
  ExpectBuilt("de_DE.UTF-8");
  EXPECT_EQ(OneOfThree({"LANG=xx_XX.UTF-8", "LC_NUMERIC=de_DE.UTF-8"}), "33,3");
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

  void SetUp() override { program_.CopyExecutable(ProgramUnderTest().c_str(), "bomscan"); }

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
