// End-to-end tests of the single-file check: the answers, the not-found line, the arguments, and
// pipes, FIFOs and terminals whose writers come late.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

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

// What a named path leads to, and when its writer comes.
enum class Source {
  kPipe,            // standard input, a pipe, named as /dev/stdin
  kTerminal,        // standard input, a terminal, named as /dev/stdin
  kFifo,            // a FIFO whose writer opened it before the run
  kFifoLateWriter,  // a FIFO whose writer opens it only after the run has begun
};

const char* SourceName(Source source) {
  switch (source) {
    case Source::kPipe:
      return "Pipe";
    case Source::kTerminal:
      return "Terminal";
    case Source::kFifo:
      return "Fifo";
    case Source::kFifoLateWriter:
      return "FifoLateWriter";
  }
  return "";
}

// A writer that comes late: its pieces go out 0.3 s apart, the first 0.3 s after the start, and
// then it closes.
struct LateWriting {
  std::string name;
  std::vector<std::string> pieces;
  std::string answer;
};

const LateWriting kLateWritings[] = {
    {"MarkLate", {"\xEF\xBB\xBFx"}, "BOM is present."},
    {"MarkInPieces", {"\xEF", "\xBB\xBFx"}, "BOM is present."},
    {"PlainLate", {"plain"}, "No BOM is present.\n"},
    {"EndWithoutBytes", {}, "No BOM is present.\n"},
};

struct LateWriterCase {
  std::string name;
  std::string program;
  Source source;
  LateWriting writing;
};

void PrintTo(const LateWriterCase& c, std::ostream* out) { *out << c.name; }

std::vector<LateWriterCase> LateWriterCases() {
  std::vector<LateWriterCase> cases;
  const std::pair<const char*, std::string> programs[] = {{"Tool", ProgramUnderTest()},
                                                          {"OneByOne", BOMSCAN_SEQUENTIAL_BINARY}};
  for (const auto& [program_name, program] : programs) {
    for (const Source source :
         {Source::kPipe, Source::kTerminal, Source::kFifo, Source::kFifoLateWriter}) {
      for (const LateWriting& writing : kLateWritings) {
        // A terminal has no end that its writer can give: its last close is a failure to read.
        if (source == Source::kTerminal && writing.pieces.empty()) continue;
        cases.push_back({std::string(SourceName(source)) + writing.name + program_name, program,
                         source, writing});
      }
    }
  }
  return cases;
}

// The write end of a FIFO, opened once a reader has it open; -1 if the run ends first.
int OpenOnceRead(const std::string& fifo, ToolProcess& tool) {
  while (tool.Running()) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

class SingleFileLateWriterTest : public ::testing::TestWithParam<LateWriterCase> {};

// A named pipe, FIFO or terminal is read as `head -c 3` reads it: the answer comes with the
// writer's first three bytes or its end, however late they come.
TEST_P(SingleFileLateWriterTest, AnswersFromWhatTheWriterGives) {
  const LateWriterCase& c = GetParam();
  TempDir dir;
  dir.MakeFifo("fifo");
  RunOptions options;
  options.directory = dir.path();
  options.binary = c.program;
  options.timeout_seconds = 10;
  options.input_pipe = c.source == Source::kPipe;
  options.input_terminal = c.source == Source::kTerminal;
  options.args = {options.input_pipe || options.input_terminal ? "/dev/stdin" : "fifo"};
  // Opened for reading too, so that the open does not wait for the run's.
  int writer = c.source == Source::kFifo ? open(dir.Path("fifo").c_str(), O_RDWR | O_CLOEXEC) : -1;
  ToolProcess tool(options);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (c.source == Source::kFifoLateWriter) {
    writer = OpenOnceRead(dir.Path("fifo"), tool);
    EXPECT_GE(writer, 0) << "the run did not wait for a writer";
  }
  for (std::size_t i = 0; i < c.writing.pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Also keeps the test from writing to a pipe whose reader has gone.
    if (!tool.Running()) {
      ADD_FAILURE() << "answered before piece " << i;
      break;
    }
    const std::string& piece = c.writing.pieces[i];
    if (writer >= 0) {
      EXPECT_EQ(write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    } else if (c.source == Source::kPipe || c.source == Source::kTerminal) {
      tool.WriteInput(piece);
    }
  }
  if (c.writing.pieces.empty()) {
    EXPECT_TRUE(tool.Running()) << "answered before the end";
  }
  if (writer >= 0) close(writer);
  // Closing a terminal hangs it up, which may overtake the bytes written just before.
  if (c.source == Source::kTerminal) tool.WaitForEnd();
  const RunResult result = tool.Finish();
  EXPECT_EQ(result.output, kHeader + c.writing.answer);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error, "");
}

INSTANTIATE_TEST_SUITE_P(Writers, SingleFileLateWriterTest, ::testing::ValuesIn(LateWriterCases()),
                         [](const auto& info) { return info.param.name; });

// A FIFO that nobody writes to is awaited as any reader awaits it, and Ctrl-C ends the wait.
TEST(SingleFileTest, AFifoWithoutAWriterIsAwaitedUntilInterrupted) {
  for (const std::string& program : {ProgramUnderTest(), std::string(BOMSCAN_SEQUENTIAL_BINARY)}) {
    SCOPED_TRACE(program);
    TempDir dir;
    dir.MakeFifo("fifo");
    RunOptions options;
    options.directory = dir.path();
    options.binary = program;
    options.args = {"fifo"};
    options.timeout_seconds = 10;
    ToolProcess tool(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(tool.Running());
    tool.Signal(SIGINT);
    const RunResult result = tool.Finish();
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_FALSE(result.timed_out);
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
