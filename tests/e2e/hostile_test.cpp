// The tool in folders and with arguments made to break it: names that drive terminals, special
// files that could block a read, links that go nowhere, huge listings and failing output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "helpers/expected_output.h"
#include "helpers/output_checks.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

RunResult RunIn(const TempDir& dir, std::vector<std::string> args = {}, RunOptions options = {}) {
  options.directory = dir.path();
  options.args = std::move(args);
  return RunTool(options);
}

// Each name as it is created and as the tool must show it.
const std::map<std::string, std::string> kHostileNames = {
    {"\x1B[31mred", "?[31mred"},
    {"\x1B[10A\x1B[2Kup", "?[10A?[2Kup"},
    {"\x1B]0;title\x07", "?]0;title?"},
    {"\x1B]52;c;SGVsbG8=\x07", "?]52;c;SGVsbG8=?"},
    {"bell\x07", "bell?"},
    {"cr\rforged: BOM is present.", "cr?forged: BOM is present."},
    {"lf\nComplete 0 file(s)", "lf?Complete 0 file(s)"},
    {"tab\tname", "tab?name"},
    {"del\x7F", "del?"},
    {"c1\xC2\x9B[31m", "c1?[31m"},
    {"raw-c1\x9B[31m", "raw-c1?[31m"},
    {"invalid\xFF\xFE", "invalid??"},
    {"overlong\xC0\xAF", "overlong??"},
    {"overlong3\xE0\x80\xAF", "overlong3???"},
    {"surrogate\xED\xA0\x80", "surrogate???"},
    {"rlo\xE2\x80\xAEtxt.exe", "rlo?txt.exe"},
    {"isolate\xE2\x81\xA6x", "isolate?x"},
    {std::string(255, 'n'), std::string(255, 'n')},
    {std::string(255, '\x1B'), std::string(255, '?')},
};

// Creates the hostile names, every second one marked; returns what the scan must list.
std::map<std::string, Listed> MakeHostileFiles(const TempDir& dir) {
  std::map<std::string, Listed> listed;
  bool marked = false;
  for (const auto& [name, shown] : kHostileNames) {
    dir.WriteFile(name, marked ? kMarked : "plain");
    listed[name] = {shown, marked};
    marked = !marked;
  }
  return listed;
}

TEST(HostileNameTest, ScanShowsEveryNameSafelyAndStillProbesIt) {
  TempDir dir;
  const std::map<std::string, Listed> listed = MakeHostileFiles(dir);
  const RunResult result = RunIn(dir);
  const int marked = static_cast<int>(kHostileNames.size() / 2);
  EXPECT_EQ(result.output,
            kHeader + "\n" + ExpectedLines(dir, listed) +
                ExpectedSummary(static_cast<int>(kHostileNames.size()), marked, "47.4"));
  EXPECT_EQ(FindTerminalHazard(result.output), "");
  EXPECT_EQ(FindForeignLine(result.output), "");
  EXPECT_EQ(result.exit_status, 0);
}

TEST(HostileNameTest, OnATerminalOnlyTheToolsOwnColoursReachIt) {
  TempDir dir;
  MakeHostileFiles(dir);
  RunOptions options;
  options.terminal = true;
  const RunResult result = RunIn(dir, {}, options);
  const std::vector<std::string> colours = {"\x1B[34;47m", "\x1B[37;40m", "\x1B[93;40m"};
  EXPECT_EQ(FindTerminalHazard(result.output, colours), "");
  EXPECT_NE(result.output.find("?]52;c;SGVsbG8=?: "), std::string::npos);
  EXPECT_EQ(result.exit_status, 0);
}

TEST(HostileNameTest, AHostileArgumentIsCheckedAndShownSafely) {
  TempDir dir;
  for (const auto& [name, shown] : kHostileNames) {
    dir.WriteFile(name, kMarked);
    EXPECT_EQ(RunIn(dir, {name}).output, kHeader + "BOM is present.") << shown;
    const RunResult missing = RunIn(dir, {"missing/" + name + "x"});
    EXPECT_EQ(missing.output, kHeader + "File \"" + shown + "x\" not found.\n");
    EXPECT_EQ(FindTerminalHazard(missing.output), "") << shown;
  }
}

TEST(HostilePathTest, APathPastTheSystemLimitIsNotFound) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  std::string path;
  while (path.size() <= 4096) path += "./";
  const RunResult result = RunIn(dir, {path + "a.txt"});
  EXPECT_EQ(result.output, kHeader + "File \"a.txt\" not found.\n");
  EXPECT_EQ(result.exit_status, 1);
}

struct SpecialCase {
  std::string name;
  std::string argument;
  std::string answer;
  int exit_status;
};

void PrintTo(const SpecialCase& c, std::ostream* out) { *out << c.name; }

class SpecialFileTest : public ::testing::TestWithParam<SpecialCase> {};

// Devices answer from what they give at once; the run has no controlling terminal.
TEST_P(SpecialFileTest, AnswersAtOnce) {
  if (GetParam().argument[0] == '/' && access(GetParam().argument.c_str(), F_OK) != 0) {
    GTEST_SKIP() << GetParam().argument << " does not exist here";
  }
  TempDir dir;
  dir.MakeSocket("socket");
  RunOptions options;
  options.timeout_seconds = 5;
  const RunResult result = RunIn(dir, {GetParam().argument}, options);
  EXPECT_EQ(result.output, kHeader + GetParam().answer);
  EXPECT_EQ(result.exit_status, GetParam().exit_status);
  EXPECT_FALSE(result.timed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SpecialFileTest,
    ::testing::Values(SpecialCase{"Zero", "/dev/zero", "No BOM is present.\n", 0},
                      SpecialCase{"Null", "/dev/null", "No BOM is present.\n", 0},
                      SpecialCase{"Tty", "/dev/tty", "EInOutError: I/O error 6\n", 1},
                      SpecialCase{"Socket", "socket", "EInOutError: I/O error 6\n", 1}),
    [](const auto& info) { return info.param.name; });

// A FIFO that another process holds open with bytes in it: the probe reads them and waits for
// nothing more. A writer that has written nothing yet is awaited (single_file_test.cpp).
TEST(SpecialFileTest, AFifoWithAWriterGivesWhatItHoldsWithoutWaiting) {
  TempDir dir;
  dir.MakeFifo("fifo");
  const int writer = open(dir.Path("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  RunOptions options;
  options.timeout_seconds = 5;
  ASSERT_EQ(write(writer, kMarked.data(), kMarked.size()), static_cast<ssize_t>(kMarked.size()));
  const RunResult result = RunIn(dir, {"fifo"}, options);
  EXPECT_EQ(result.output, kHeader + "BOM is present.");
  EXPECT_FALSE(result.timed_out);
  close(writer);
}

TEST(HostileLinkTest, ALinkLoopInTheListingEndsTheRunOnItsLine) {
  TempDir dir;
  dir.MakeSymlink("loop", "loop");
  const RunResult result = RunIn(dir);
  EXPECT_EQ(result.output, kHeader + "\nloop: EInOutError: I/O error 40\n");
  EXPECT_EQ(result.exit_status, 1);
}

TEST(HostileDirectoryTest, AWorkingDirectoryThatMayNotBeListedLooksEmpty) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  ASSERT_EQ(chmod(dir.path().c_str(), 0311), 0);
  TempDir program;
  program.CopyExecutable(ProgramUnderTest().c_str(), "bomscan");
  RunOptions options;
  options.binary = program.Path("bomscan");
  options.unprivileged = true;
  const RunResult result = RunIn(dir, {}, options);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(result.output, kHeader + "\n" + ExpectedSummary(0, 0, "0"));
  EXPECT_EQ(result.exit_status, 0);
}

// The least peak memory of a few runs, since other work on the machine can only add to it.
RunResult ScanFiles(int count) {
  TempDir dir;
  for (int i = 0; i < count; ++i) dir.WriteFile(std::to_string(i), i % 2 == 0 ? kMarked : "plain");
  RunOptions options;
  options.output_path = "/dev/null";
  options.timeout_seconds = 60;
  RunResult least = RunIn(dir, {}, options);
  for (int run = 0; run < 2; ++run) {
    const RunResult again = RunIn(dir, {}, options);
    if (again.max_rss_kib < least.max_rss_kib) least = again;
  }
  return least;
}

// Nothing but the two counters is carried from one file to the next. Both listings go on past
// the files after which the engine takes its lanes, whose threads and rings cost the same
// whatever the size.
TEST(HostileDirectoryTest, AHugeListingNeedsNoMoreMemoryThanASmallOne) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  if (*kEmulatorName) GTEST_SKIP() << "the peak memory under " << kEmulatorName << " is its own";
  const WarmLockTable warm;  // the small listing too is taken over by the engine
  const RunResult small = ScanFiles(5000);
  const RunResult huge = ScanFiles(100000);
  ASSERT_EQ(small.exit_status, 0);
  ASSERT_EQ(huge.exit_status, 0);
  EXPECT_LE(huge.max_rss_kib, small.max_rss_kib + 384) << "small: " << small.max_rss_kib;
}

TEST(FailingOutputTest, ClosedStandardOutputIsAFailure) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  RunOptions options;
  options.close_output = true;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"a.txt"}, {}}) {
    const RunResult result = RunIn(dir, args, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.error, "");
  }
}

}  // namespace
}  // namespace bomscan::testing
