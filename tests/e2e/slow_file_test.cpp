// Files whose open takes a while, never returns or fails, on a FUSE file system of the test's
// own: while the tool waits for one, a terminal shows every line before it and the slow file's
// name, and the batched scan ends when the one-by-one scan would, whatever it sent ahead.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "engine/tuning.h"
#include "helpers/expected_output.h"
#include "helpers/slow_mount.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// Enough files that the listing goes past kBatchFrom, so that the scan decides on its engine.
constexpr int kManyFiles = static_cast<int>(kBatchFrom) + 300;

// The files, then enough plain ones that the scan decides on its engine.
constexpr int kFillers = static_cast<int>(kBatchFrom);

std::vector<std::string> WithFillers(std::vector<std::string> files) {
  for (int i = 0; i < kFillers; ++i) files.push_back("filler" + std::to_string(i) + "=plain");
  return files;
}

// A run of binary in dir with its output on a terminal and its input open.
RunOptions OnTerminal(const char* binary, const std::string& dir) {
  RunOptions options;
  options.binary = binary;
  options.directory = dir;
  options.terminal = true;
  options.input_pipe = true;
  return options;
}

TEST(SlowFileTest, OnATerminalTheSlowFilesNameShowsWhileItIsOpened) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  const SlowMount mount(
      WithFillers({"one=marked", "two=plain", "three=marked", "slow=marked@2", "after=plain"}));
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";

  for (const char* binary : {ProgramUnderTest().c_str(), BOMSCAN_SEQUENTIAL_BINARY}) {
    SCOPED_TRACE(binary);
    ToolProcess tool(OnTerminal(binary, mount.path()));
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(tool.ReadUntil("slow: "));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    const std::string lines_before = "one: " + kHighlightColours + "BOM is present.\n" +
                                     kNormalColours +
                                     "two: No BOM is present.\nthree: " + kHighlightColours +
                                     "BOM is present.\n" + kNormalColours + "slow: ";
    const std::string header = kTitleColours + kTitle + "\n" + kNormalColours + "\n\n";
    EXPECT_EQ(tool.Output(), header + lines_before) << "more than the lines before the slow file";
    const RunResult result = tool.Finish();
    std::string fillers;
    for (int i = 0; i < kFillers; ++i)
      fillers += "filler" + std::to_string(i) + ": No BOM is present.\n";
    EXPECT_EQ(result.output, header + lines_before + kHighlightColours + "BOM is present.\n" +
                                 kNormalColours + "after: No BOM is present.\n" + fillers + "\n" +
                                 kTitleColours + "Complete" + kNormalColours + " " +
                                 std::to_string(kFillers + 5) +
                                 " file(s) processed; 3 (0.292 %) of them contained the BOM.\n");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// A slow file behind a slower one: once the first is answered, the second's name shows while it
// is opened, and does not wait for the file after it.
TEST(SlowFileTest, OnATerminalEachAnswerShowsBeforeTheNextSlowFile) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  const SlowMount mount(WithFillers({"f1=plain@0.3", "f2=plain@3", "f3=plain"}));
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  for (const char* binary : {ProgramUnderTest().c_str(), BOMSCAN_SEQUENTIAL_BINARY}) {
    SCOPED_TRACE(binary);
    ToolProcess tool(OnTerminal(binary, mount.path()));
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(tool.ReadUntil("f1: No BOM is present.\nf2: "));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    const RunResult result = tool.Finish();
    EXPECT_NE(result.output.find("f2: No BOM is present.\nf3: No BOM is present.\n"),
              std::string::npos);
    EXPECT_EQ(result.exit_status, 0);
  }
}

// A file that cannot be read ends the run; one sent ahead behind it never answers, or answers
// after 30 s, or more of them never answer than the kernel has workers for them. The batched
// scan writes what the one-by-one scan writes and ends as soon, and no name reaches the file
// system after its storage is gone.
TEST(SlowFileTest, AnEarlyEndWaitsForNoFileSentAhead) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  std::map<int, std::string> many_dead = {{300, "plain!EACCES"}};
  for (int i = 301; i <= 320; ++i) many_dead[i] = "plain@never";
  const std::map<int, std::string> cases[] = {
      {{300, "plain!EACCES"}, {350, "plain@never"}},
      {{300, "plain!EACCES"}, {350, "plain@30"}},
      many_dead,
  };
  for (const std::map<int, std::string>& specs : cases) {
    SCOPED_TRACE(specs.rbegin()->second + " behind the failure, " + std::to_string(specs.size()));
    TempDir logs;
    const std::string log = logs.Path("asked");
    SlowMount mount(LongNamedFiles(kManyFiles, specs), log);
    ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
    const TimedRun one_by_one = RunIn(mount, BOMSCAN_SEQUENTIAL_BINARY, 20);
    ASSERT_FALSE(one_by_one.hung);
    ASSERT_EQ(one_by_one.result.exit_status, 1);
    ASSERT_NE(one_by_one.result.output.find(LongName(300) + ": EInOutError: File access denied\n"),
              std::string::npos);
    const TimedRun batched = RunIn(mount, ProgramUnderTest().c_str(), 15);
    EXPECT_FALSE(batched.hung) << "the run waited for a file sent ahead";
    EXPECT_EQ(batched.result.output, one_by_one.result.output);
    EXPECT_EQ(batched.result.exit_status, 1);
    EXPECT_LT(Ms(batched.took), Ms(one_by_one.took) + 1000);
    ExpectOnlyListedNamesAsked(log, kManyFiles);
  }
}

// A signal that ends the run while the scan waits for a slow file, with a file sent ahead that
// never answers: the batched program is gone as soon as the one-by-one program.
TEST(SlowFileTest, ASignalEndsTheRunWithoutWaitingForTheFilesSentAhead) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  SlowMount mount(LongNamedFiles(kManyFiles, {{100, "plain@3"}, {150, "plain@never"}}));
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Clock::duration ended_after[2];
    int index = 0;
    for (const char* binary : {BOMSCAN_SEQUENTIAL_BINARY, ProgramUnderTest().c_str()}) {
      SCOPED_TRACE(binary);
      Clock::time_point sent;
      const TimedRun run = RunIn(mount, binary, 15, [&](ToolProcess& tool) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ASSERT_TRUE(tool.Running()) << "the scan did not wait for the slow file";
        sent = Clock::now();
        tool.Signal(signal);
      });
      ASSERT_FALSE(run.hung) << "the signal did not end the run";
      EXPECT_EQ(run.result.signal, signal);
      ended_after[index++] = Clock::now() - sent;
    }
    EXPECT_LT(Ms(ended_after[1]), Ms(ended_after[0]) + 1000);
  }
}

// A file whose open outlasts any patience is opened once and costs its own time, no more.
TEST(SlowFileTest, ASlowFileIsOpenedOnce) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  TempDir logs;
  const std::string log = logs.Path("asked");
  SlowMount mount(LongNamedFiles(kManyFiles, {{20, "marked@6"}}), log);
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  const TimedRun batched = RunIn(mount, ProgramUnderTest().c_str(), 20);
  ASSERT_FALSE(batched.hung);
  EXPECT_EQ(batched.result.exit_status, 0);
  EXPECT_NE(batched.result.output.find(" " + std::to_string(kManyFiles) +
                                       " file(s) processed; 1 (0.0755 %) of them"),
            std::string::npos);
  EXPECT_LT(Ms(batched.took), 7500);
  std::ifstream lines(log);
  int opens = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "open " + LongName(20)) ++opens;
  }
  EXPECT_EQ(opens, 1);
}

// The first open of a file fails and later ones would not: the failure the ring saw is the
// file's, as the one-by-one probe, which tries once, would meet it, whatever its code.
TEST(SlowFileTest, AFailureTheRingSawIsNotHiddenByASecondTry) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  for (const auto& [error, message] :
       {std::pair("EIO", "I/O error 5"), std::pair("EBUSY", "I/O error 16"),
        std::pair("EAGAIN", "I/O error 11"), std::pair("EINTR", "I/O error 4"),
        std::pair("EMFILE", "Too many open files")}) {
    SCOPED_TRACE(error);
    SlowMount mount(LongNamedFiles(kManyFiles, {{100, std::string("plain!") + error + "/once"}}));
    ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
    const TimedRun batched = RunIn(mount, ProgramUnderTest().c_str(), 20);
    ASSERT_FALSE(batched.hung);
    EXPECT_EQ(batched.result.exit_status, 1);
    const std::string last = LongName(100) + ": EInOutError: " + message + "\n";
    ASSERT_GE(batched.result.output.size(), last.size());
    EXPECT_EQ(batched.result.output.substr(batched.result.output.size() - last.size()), last);
  }
}

// Files of a server bound over files of a local folder, one that fails and, later in the listing,
// one that never answers: the scan of the local folder ends on the failure, as the one-by-one
// scan does, and never waits for the other. Binding needs root.
TEST(SlowFileTest, AServersFileMountedInALocalFolderHoldsNoScan) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  // The failing file far past the point where the engine takes over; the file that never answers
  // just behind it, and far past it, where a lane or a ring probes it ahead of the scan.
  constexpr std::size_t kBadAt = kBatchFrom - 200;
  const WarmLockTable warm;  // the engine takes over long before the failing file
  for (const std::size_t never_at : {kBadAt + 10, kBadAt + 400}) {
    SCOPED_TRACE("the file that never answers at " + std::to_string(never_at));
    SlowMount server({"bad=plain!EIO", "never=plain@never"});
    ASSERT_TRUE(server.Mounted()) << "the FUSE file system did not mount";
    TempDir dir;
    for (int i = 0; i < kManyFiles; ++i) dir.WriteFile("f" + std::to_string(i), "plain");
    // The run in dir, and whether it ended by itself; one that does not frees it by ending the
    // server.
    const auto run = [&](const std::string& binary) {
      RunOptions options;
      options.directory = dir.path();
      options.binary = binary;
      options.timeout_seconds = 10;
      ToolProcess tool(options);
      const bool ended = tool.WaitForEnd();
      if (!ended) server.Kill();
      return std::pair(tool.Finish(), ended);
    };
    std::vector<std::string> order;
    const std::string listing = run(BOMSCAN_SEQUENTIAL_BINARY).first.output;
    for (std::size_t at = listing.find("\nf"); at != std::string::npos;
         at = listing.find("\nf", at + 1)) {
      order.push_back(listing.substr(at + 1, listing.find(':', at) - at - 1));
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kManyFiles));
    const std::string bad = dir.Path(order[kBadAt]);
    const std::string never = dir.Path(order[never_at]);
    if (mount((server.path() + "/bad").c_str(), bad.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "binding a file over another needs root";
    }
    ASSERT_EQ(mount((server.path() + "/never").c_str(), never.c_str(), nullptr, MS_BIND, nullptr),
              0);
    const auto [one_by_one, one_by_one_ended] = run(BOMSCAN_SEQUENTIAL_BINARY);
    const auto [batched, batched_ended] = run(ProgramUnderTest());
    umount2(never.c_str(), MNT_DETACH);
    umount2(bad.c_str(), MNT_DETACH);
    ASSERT_TRUE(one_by_one_ended);
    ASSERT_NE(one_by_one.output.find(order[kBadAt] + ": EInOutError: I/O error 5\n"),
              std::string::npos);
    EXPECT_TRUE(batched_ended) << "the scan waited for the file that never answers";
    EXPECT_EQ(batched.output, one_by_one.output);
    EXPECT_EQ(batched.exit_status, 1);
  }
}

}  // namespace
}  // namespace bomscan::testing
