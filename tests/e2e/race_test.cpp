// Files that change between the listing and the probe, as other processes may make them change,
// in runs of the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/tuning.h"
#include "helpers/blocked_writer.h"
#include "helpers/expected_output.h"
#include "helpers/output_checks.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// The real program, stopped by a tracer at its first open of a listed link, after its last look
// at it: there the link is swapped for a link to a FIFO that a writer waits on.
TEST(LinkSwapTest, ALinkSwappedForALinkToAFifoIsNotOpenedForReading) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes cannot run traced";
#endif
  if (*kEmulatorName) {
    GTEST_SKIP() << "ptrace under " << kEmulatorName << " sees the emulator's system calls";
  }
  for (const char* binary : {ProgramUnderTest().c_str(), BOMSCAN_SEQUENTIAL_BINARY}) {
    SCOPED_TRACE(binary);
    TempDir outside;
    outside.WriteFile("marked", kMarked);
    BlockedWriter writer(outside.Path("fifo"));
    outside.MakeSymlink(outside.Path("fifo"), "swap");
    TempDir dir;
    dir.WriteFile("plain", "plain");
    dir.MakeSymlink(outside.Path("marked"), "link");
    TempDir report;
    RunOptions options;
    options.directory = dir.path();
    options.binary = binary;
    options.command_prefix = {
        BOMSCAN_SYSCALL_HOOK,  "--swap", "link", outside.Path("swap"), "--report",
        report.Path("report"), "--"};
    const RunResult result = RunTool(options);
    if (result.exit_status == 77) GTEST_SKIP() << "this kernel cannot report system calls";
    std::ifstream file(report.Path("report"));
    const std::string counts((std::istreambuf_iterator<char>(file)), {});
    ASSERT_NE(counts.find("swapped 1\n"), std::string::npos) << "the tool never opened the link";
    EXPECT_EQ(result.output,
              kHeader + "\n" +
                  ExpectedLines(dir, {{"plain", {"plain", false}}, {"link", {"link", false}}}) +
                  ExpectedSummary(2, 0, "0"));
    EXPECT_FALSE(writer.Opened()) << "the FIFO was opened for reading";
  }
}

// The real program against a process that keeps swapping files for FIFOs and back.
TEST(RaceTest, ARacingWriterNeverHangsNorCrashesTheScan) {
  TempDir dir;
  constexpr int kFiles = 2 * static_cast<int>(kBatchFrom);
  for (int i = 0; i < kFiles; ++i) dir.WriteFile("f" + std::to_string(i), kMarked);
  const WarmLockTable warm;  // the engine takes over, and races the writer, after a few hundred
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    for (int round = 0; !stop && round < 200; ++round) {
      for (int i = round % 2; i < kFiles && !stop; i += 7) {
        const std::string path = dir.Path("f" + std::to_string(i));
        unlink(path.c_str());
        if (round % 2 == 0) mkfifo(path.c_str(), 0644);
      }
      for (int i = round % 2; i < kFiles && !stop; i += 7) {
        const std::string name = "f" + std::to_string(i);
        unlink(dir.Path(name).c_str());  // a FIFO opened for writing would wait for a reader
        dir.WriteFile(name, kMarked);
      }
    }
  });
  for (int run = 0; run < 5; ++run) {
    RunOptions options;
    options.directory = dir.path();
    options.timeout_seconds = 10;
    const RunResult result = RunTool(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1) << result.exit_status;
    EXPECT_EQ(FindForeignLine(result.output), "");
    if (result.exit_status == 0) {
      EXPECT_NE(result.output.find("of them contained the BOM.\n"), std::string::npos);
    }
  }
  stop = true;
  racer.join();
}

}  // namespace
}  // namespace bomscan::testing
