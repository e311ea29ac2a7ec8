// A redirected scan probes files in batches where the kernel allows it, and one at a time on a
// terminal or where it does not; every path writes the same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "helpers/expected_output.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

RunResult ScanWith(const TempDir& dir, const std::string& binary, RunOptions options = {}) {
  options.directory = dir.path();
  options.binary = binary;
  return RunTool(options);
}

// Files enough for several batches, of every kind the listing takes.
void MakeFiles(const TempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = "file-" + std::to_string(i);
    dir.WriteFile(name, i % 3 == 0 ? kMarked : i % 3 == 1 ? "plain" : "");
  }
  dir.WriteFile("\x1B[31mred", kMarked);
  dir.MakeSymlink("file-0", "link-to-file");
  dir.MakeDirectory("subdir");
}

// The name the listing gives at about position at, among the files made by MakeFiles.
std::string NameNear(const TempDir& dir, std::size_t at) {
  std::vector<std::string> files;
  for (const std::string& name : dir.ListingOrder()) {
    if (name.rfind("file-", 0) == 0) files.push_back(name);
  }
  return files.at(at);
}

void ExpectSameRuns(const TempDir& dir, RunOptions options = {}) {
  const RunResult batched = ScanWith(dir, options.binary, options);
  const RunResult one_by_one = ScanWith(dir, BOMSCAN_SEQUENTIAL_BINARY, options);
  EXPECT_EQ(batched.output, one_by_one.output);
  EXPECT_EQ(batched.exit_status, one_by_one.exit_status);
  EXPECT_FALSE(batched.timed_out);
}

TEST(BatchedPathTest, WritesWhatTheOneByOnePathWrites) {
  TempDir dir;
  MakeFiles(dir, 1000);
  ExpectSameRuns(dir);
  const RunResult batched = ScanWith(dir, BOMSCAN_BINARY);
  EXPECT_NE(batched.output.find(ExpectedSummary(1002, 336, "33.5")), std::string::npos);
}

TEST(BatchedPathTest, AFailureInsideABatchEndsTheRunOnItsLine) {
  TempDir dir;
  MakeFiles(dir, 700);
  const std::string dangling = NameNear(dir, 300);
  ASSERT_EQ(unlink(dir.Path(dangling).c_str()), 0);
  dir.MakeSymlink("nowhere", dangling);
  ExpectSameRuns(dir);
  const RunResult batched = ScanWith(dir, BOMSCAN_BINARY);
  EXPECT_EQ(batched.exit_status, 1);
  EXPECT_EQ(batched.output.substr(batched.output.rfind('\n', batched.output.size() - 2) + 1),
            dangling + ": EInOutError: File not found\n");
}

TEST(BatchedPathTest, AFileThatMayNotBeReadFailsAlikeOnBothPaths) {
  TempDir dir;
  MakeFiles(dir, 600);
  ASSERT_EQ(chmod(dir.Path(NameNear(dir, 400)).c_str(), 0), 0);
  TempDir programs;
  programs.CopyExecutable(BOMSCAN_BINARY, "bomscan");
  programs.CopyExecutable(BOMSCAN_SEQUENTIAL_BINARY, "bomscan_sequential");
  RunOptions options;
  options.unprivileged = true;
  const RunResult batched = ScanWith(dir, programs.Path("bomscan"), options);
  const RunResult one_by_one = ScanWith(dir, programs.Path("bomscan_sequential"), options);
  EXPECT_EQ(batched.output, one_by_one.output);
  EXPECT_NE(batched.output.find(": EInOutError: File access denied\n"), std::string::npos);
  EXPECT_EQ(batched.exit_status, 1);
}

TEST(BatchedPathTest, WithoutIoUringTheScanGoesOnOneFileAtATime) {
  TempDir dir;
  MakeFiles(dir, 300);
  RunOptions options;
  options.deny_io_uring = true;
  const RunResult refused = ScanWith(dir, BOMSCAN_BINARY, options);
  EXPECT_EQ(refused.output, ScanWith(dir, BOMSCAN_BINARY).output);
  EXPECT_EQ(refused.error, "");
  EXPECT_EQ(refused.exit_status, 0);
}

std::string Trace(const TempDir& dir, const TempDir& trace_dir, bool terminal) {
  RunOptions options;
  options.directory = dir.path();
  options.terminal = terminal;
  options.command_prefix = {Tracer(),
                            "-f",
                            "-qq",
                            "-o",
                            trace_dir.Path("trace"),
                            "-e",
                            "trace=io_uring_setup,io_uring_enter,openat"};
  RunTool(options);
  std::ifstream file(trace_dir.Path("trace"));
  std::stringstream trace;
  trace << file.rdbuf();
  return trace.str();
}

// Which path ran shows in the system calls: batches of the kernel's, or an open per file.
TEST(BatchedPathTest, ARedirectedScanBatchesAndATerminalScanDoesNot) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes cannot run traced";
#endif
  if (Tracer().empty()) GTEST_SKIP() << "strace is not installed or may not trace here";
  TempDir dir;
  MakeFiles(dir, 600);
  TempDir trace_dir;
  const std::string redirected = Trace(dir, trace_dir, false);
  if (redirected.find("io_uring_enter(") == std::string::npos) {
    GTEST_SKIP() << "no io_uring in this build or kernel: only the one-by-one path runs";
  }
  EXPECT_EQ(redirected.find("\"file-"), std::string::npos) << "a file opened one by one";
  const std::string terminal = Trace(dir, trace_dir, true);
  EXPECT_EQ(terminal.find("io_uring_setup("), std::string::npos);
  EXPECT_NE(terminal.find("\"file-1\", O_RDONLY"), std::string::npos);
}

}  // namespace
}  // namespace bomscan::testing
