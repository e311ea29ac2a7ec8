// Standard streams as other programs leave them: non-blocking, or a reader that goes away with
// SIGPIPE ignored or not. Every run has a timeout, so a hang or a wait that never ends fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "helpers/expected_output.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// Enough files that the output outgrows a pipe's and a terminal's buffers several times over.
RunOptions InManyFiles(const TempDir& dir) {
  for (int i = 0; i < 5000; ++i) dir.WriteFile("file-" + std::to_string(i), i % 2 ? kMarked : "");
  RunOptions options;
  options.directory = dir.path();
  options.timeout_seconds = 10;
  return options;
}

struct OutputCase {
  std::string name;
  bool terminal;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class NonBlockingOutputTest : public ::testing::TestWithParam<OutputCase> {};

// A reader that waits a second lets the stream fill: the tool waits until it drains.
TEST_P(NonBlockingOutputTest, GetsTheWholeOutputFromAReaderThatIsSlow) {
  TempDir dir;
  RunOptions options = InManyFiles(dir);
  options.terminal = GetParam().terminal;
  const RunResult expected = RunTool(options);
  ASSERT_EQ(expected.exit_status, 0);
  options.nonblocking_output = true;
  ToolProcess tool(options);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const RunResult result = tool.Finish();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output.size(), expected.output.size());
  EXPECT_TRUE(result.output == expected.output) << "the output differs from a blocking run's";
}

INSTANTIATE_TEST_SUITE_P(Streams, NonBlockingOutputTest,
                         ::testing::Values(OutputCase{"Pipe", false}, OutputCase{"Terminal", true}),
                         [](const auto& info) { return info.param.name; });

TEST(NonBlockingInputTest, ATerminalStillWaitsForEnter) {
  TempDir dir;
  dir.WriteFile("a.txt", kMarked);
  RunOptions options;
  options.directory = dir.path();
  options.input_terminal = true;
  options.nonblocking_input = true;
  ToolProcess tool(options);
  ASSERT_TRUE(tool.ReadUntil("of them contained the BOM.\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(tool.Running()) << "the wait for Enter ended by itself";
  tool.WriteInput("\n");
  EXPECT_TRUE(tool.WaitForEnd());
  EXPECT_EQ(tool.Finish().exit_status, 0);
}

struct ReaderCase {
  std::string name;
  bool ignore_sigpipe;
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class EarlyReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// The reader takes the title and goes. The input stays open, so a run that went on to wait for
// Enter would hang until the timeout.
TEST_P(EarlyReaderTest, EndsTheRunAtOnce) {
  TempDir dir;
  RunOptions options = InManyFiles(dir);
  options.input_pipe = true;
  options.ignore_sigpipe = GetParam().ignore_sigpipe;
  ToolProcess tool(options);
  ASSERT_TRUE(tool.ReadUntil("b"));
  tool.CloseOutput();
  ASSERT_TRUE(tool.WaitForEnd()) << "the run went on after its output had gone";
  const RunResult result = tool.Finish();
  if (GetParam().ignore_sigpipe) {
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.error, "");
  } else {
    EXPECT_EQ(result.signal, SIGPIPE);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, EarlyReaderTest,
                         ::testing::Values(ReaderCase{"SigpipeDefault", false},
                                           ReaderCase{"SigpipeIgnored", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bomscan::testing
