// End-to-end tests of the single-file check: the answers, the not-found line and the arguments.
#include <gtest/gtest.h>

#include "helpers/expected_output.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

RunResult CheckFile(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.directory = dir.path();
  options.args = std::move(args);
  return RunTool(options);
}

struct ContentCase {
  std::string name;
  std::string bytes;
  std::string answer;
};

void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class SingleFileContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(SingleFileContentTest, AnswersFromTheFirstThreeBytes) {
  TempDir dir;
  dir.WriteFile("file", GetParam().bytes);
  const RunResult result = CheckFile(dir, {"file"});
  EXPECT_EQ(result.output, kHeader + GetParam().answer);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error, "");
}

const std::string kYes = "BOM is present.";  // no line break follows
const std::string kNo = "No BOM is present.\n";

INSTANTIATE_TEST_SUITE_P(
    Contents, SingleFileContentTest,
    ::testing::Values(ContentCase{"Marked", kMarked, kYes},
                      ContentCase{"MarkOnly", "\xEF\xBB\xBF", kYes},
                      ContentCase{"MarkThenBinary", std::string("\xEF\xBB\xBF\0\xFF", 5), kYes},
                      ContentCase{"Plain", "plain text\n", kNo}, ContentCase{"Empty", "", kNo},
                      ContentCase{"OneByte", "\xEF", kNo}, ContentCase{"TwoBytes", "\xEF\xBB", kNo},
                      ContentCase{"Utf16LittleEndian", std::string("\xFF\xFEh\0i\0", 6), kNo},
                      ContentCase{"Utf16BigEndian", std::string("\xFE\xFF\0h\0i", 6), kNo},
                      ContentCase{"MarkLate", " \xEF\xBB\xBF", kNo},
                      ContentCase{"NearMark", "\xEF\xBB\xBE", kNo}),
    [](const auto& info) { return info.param.name; });

struct MissingCase {
  std::string name;
  std::string argument;
  std::string shown;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class SingleFileMissingTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(SingleFileMissingTest, NamesTheLastComponentAndFails) {
  TempDir dir;
  dir.MakeDirectory("sub");
  dir.WriteFile("a.txt", kMarked);
  const RunResult result = CheckFile(dir, {GetParam().argument});
  EXPECT_EQ(result.output, kHeader + "File \"" + GetParam().shown + "\" not found.\n");
  EXPECT_EQ(result.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SingleFileMissingTest,
    ::testing::Values(MissingCase{"Missing", "missing.txt", "missing.txt"},
                      MissingCase{"MissingInSub", "sub/missing.txt", "missing.txt"},
                      MissingCase{"Directory", "sub", "sub"},
                      MissingCase{"TrailingSlash", "sub/", ""}, MissingCase{"Dot", ".", "."},
                      MissingCase{"Root", "/", ""}, MissingCase{"FileAsDirectory", "a.txt/", ""},
                      MissingCase{"Wildcard", "*.txt", "*.txt"},
                      MissingCase{"AbsoluteMissing", "/nonexistent/x.txt", "x.txt"},
                      MissingCase{"TooLong", std::string(5000, 'n'), std::string(5000, 'n')},
                      MissingCase{"EscapeSequences", "\x1B]0;owned\x07\x1B[2J", "?]0;owned??[2J"},
                      MissingCase{"Newline", "x\nFile \"y\" not found.", "x?File \"y\" not found."},
                      MissingCase{"InvalidUtf8", "\xFF\xC0\xAF.txt", "???.txt"}),
    [](const auto& info) { return info.param.name; });

TEST(SingleFileTest, TakesPathsAsGivenAndFollowsLinks) {
  TempDir dir;
  dir.MakeDirectory("sub");
  dir.WriteFile("sub/a.txt", kMarked);
  dir.MakeSymlink("sub/a.txt", "link");
  for (const std::string& argument : {std::string("sub/a.txt"), std::string("./sub/../sub/a.txt"),
                                      dir.Path("sub/a.txt"), std::string("link")}) {
    const RunResult result = CheckFile(dir, {argument});
    EXPECT_EQ(result.output, kHeader + "BOM is present.") << argument;
    EXPECT_EQ(result.exit_status, 0) << argument;
  }
}

TEST(SingleFileTest, SpecialFilesAnswerWithoutWaiting) {
  TempDir dir;
  dir.MakeFifo("fifo");
  for (const std::string& argument : {dir.Path("fifo"), std::string("/dev/null")}) {
    const RunResult result = CheckFile(dir, {argument});
    EXPECT_EQ(result.output, kHeader + "No BOM is present.\n") << argument;
    EXPECT_FALSE(result.timed_out) << argument;
  }
}

TEST(SingleFileTest, ReadsOnlyTheFirstArgument) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  const RunResult result = CheckFile(dir, {"a.txt", "missing.txt", ""});
  EXPECT_EQ(result.output, kHeader + "BOM is present.");
  EXPECT_EQ(result.exit_status, 0);
}

TEST(SingleFileTest, AnEmptyFirstArgumentScansTheDirectory) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  const RunResult result = CheckFile(dir, {"", "a.txt"});
  EXPECT_EQ(result.output, kHeader + "\na.txt: BOM is present.\n" + ExpectedSummary(1, 1, "100"));
  EXPECT_EQ(result.exit_status, 0);
}

TEST(SingleFileTest, ABrokenLinkIsMissingButALoopIsAFailure) {
  TempDir dir;
  dir.MakeSymlink("nowhere", "dangling");
  dir.MakeSymlink("loop", "loop");
  RunResult result = CheckFile(dir, {"dangling"});
  EXPECT_EQ(result.output, kHeader + "File \"dangling\" not found.\n");
  EXPECT_EQ(result.exit_status, 1);
  result = CheckFile(dir, {"loop"});
  EXPECT_EQ(result.output, kHeader + "EInOutError: I/O error 40\n");
  EXPECT_EQ(result.exit_status, 1);
}

}  // namespace
}  // namespace bomscan::testing
