// Unit tests of the stream writer: buffering, colours, the screen's cadence and failures.
#include "console/stream_console.h"

#include <gtest/gtest.h>

#include <vector>

namespace bomscan {
namespace {

// Keeps each write apart, so that a test sees when output left the console.
struct Recording {
  // Reads and attribute changes are logged here too, as "<...>" entries, so one sequence shows
  // their order relative to the text.
  std::vector<std::string> writes;
  int lines_read = 0;
  bool fail = false;
};

class RecordingStreams final : public ConsoleStreams {
 public:
  explicit RecordingStreams(Recording& recording) : recording_(recording) {}
  bool WriteAll(std::string_view bytes) override {
    // The bytes are recorded even when the write is made to fail, so tests can count attempts.
    recording_.writes.emplace_back(bytes);
    return !recording_.fail;
  }
  void DiscardLine() override {
    recording_.writes.emplace_back("<read>");
    ++recording_.lines_read;
  }
  void SetAttribute(TextAttribute attribute) override {
    recording_.writes.push_back("<attribute " + std::to_string(attribute) + ">");
  }

 private:
  // The console owns its streams, so the record lives outside them. Each test declares its
  // Recording before the console, which keeps this reference valid for the console's whole life.
  Recording& recording_;
};

// The line break is fixed to "\r\n", so the expected bytes are the same on every platform.
StreamConsole MakeConsole(Recording& recording, ConsoleKind kind) {
  return StreamConsole(std::make_unique<RecordingStreams>(recording), kind, "\r\n");
}

using Writes = std::vector<std::string>;

// The colour sequences join the same buffer as the text. Everything after the first Flush
// therefore arrives as a single write, with each sequence exactly where the colour changes.
TEST(StreamConsoleTest, OnATerminalColoursTravelInTheTextUpToEachFlush) {
  Recording recording;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kAnsiTerminal);
  console.Write("name: ");
  EXPECT_TRUE(recording.writes.empty());
  console.Flush();
  console.SetTextAttribute(HighlightAttribute);
  console.WriteLine("BOM is present.");
  console.SetTextAttribute(NormalAttribute);
  console.Write("next: ");
  console.Flush();
  EXPECT_EQ(recording.writes,
            (Writes{"name: ", "\x1B[93;40mBOM is present.\r\n\x1B[37;40mnext: "}));
}

// Each piece of text is on the console before the colour changes for the next one.
TEST(StreamConsoleTest, InAConsoleWindowColoursAreSetBetweenCompleteWrites) {
  Recording recording;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kWindowsConsole);
  console.Write("name: ");
  console.SetTextAttribute(HighlightAttribute);
  console.WriteLine("BOM is present.");
  console.SetTextAttribute(NormalAttribute);
  // Nothing is pending by now, so this Flush must not add an empty write after the last attribute.
  console.Flush();
  EXPECT_EQ(recording.writes,
            (Writes{"name: ", "<attribute 14>", "BOM is present.\r\n", "<attribute 7>"}));
}

// The attribute calls leave no trace at all here, neither an escape sequence nor an "<attribute
// ...>" entry.
TEST(StreamConsoleTest, ElsewhereOutputWaitsForFlushAndHasNoEscapes) {
  Recording recording;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kRedirected);
  console.SetTextAttribute(TitleAttribute);
  console.WriteLine("title");
  console.SetTextAttribute(NormalAttribute);
  console.Write("a: ");
  EXPECT_TRUE(recording.writes.empty());
  console.Flush();
  EXPECT_EQ(recording.writes, Writes{"title\r\na: "});
}

// A screen is due again at most one interval after it was brought up to date; output that is
// not watched never is.
TEST(StreamConsoleTest, OnlyAScreenIsDueToBeBroughtUpToDate) {
  Recording recording;
  StreamConsole terminal = MakeConsole(recording, ConsoleKind::kAnsiTerminal);
  terminal.Flush();
  const Deadline due = terminal.ScreenDue();
  // Fatal on purpose: the time left means something just for a deadline that exists.
  ASSERT_FALSE(due.IsNever());
  // Time passes between the Flush and this check, so the remainder can be less than the interval
  // but not more.
  EXPECT_LE(due.Left(), kScreenInterval);
  EXPECT_TRUE(MakeConsole(recording, ConsoleKind::kRedirected).ScreenDue().IsNever());
}

// Even redirected output, which otherwise waits for Flush, must be out before the program blocks
// on input.
TEST(StreamConsoleTest, ReadLineSendsPendingOutputFirst) {
  Recording recording;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kRedirected);
  console.WriteLine("Complete");
  console.ReadLine();
  EXPECT_EQ(recording.writes, (Writes{"Complete\r\n", "<read>"}));
}

// ESC, BEL and the newline inside the text each become '?'. The break that WriteLine itself adds
// is not filtered and stays "\r\n".
TEST(StreamConsoleTest, TextIsMadeSafeButLineBreaksAreKept) {
  Recording recording;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kAnsiTerminal);
  console.WriteLine("\x1B]0;x\x07\n");
  console.Flush();
  EXPECT_EQ(recording.writes, Writes{"?]0;x??\r\n"});
}

TEST(StreamConsoleTest, RedirectedOutputIsWrittenInBoundedPieces) {
  Recording recording;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kRedirected);
  const std::string line(100, 'x');
  // Each line is 102 bytes with its break, 204000 in all. Pieces of at most 70 KiB, or 71680
  // bytes, need at least three writes, and the equal total shows that no byte is lost or repeated
  // at a boundary.
  for (int i = 0; i < 2000; ++i) console.WriteLine(line);
  console.Flush();
  ASSERT_GT(recording.writes.size(), 2u);
  std::size_t total = 0;
  for (const std::string& piece : recording.writes) {
    EXPECT_LE(piece.size(), 70u * 1024);
    total += piece.size();
  }
  EXPECT_EQ(total, 2000u * 102);
}

// Once a write has failed, every call that would send output throws, and nothing more is sent.
TEST(StreamConsoleTest, AFailedWriteIsRememberedAndStopsFurtherOutput) {
  Recording recording;
  recording.fail = true;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kAnsiTerminal);
  console.Write("first");
  EXPECT_THROW(console.Flush(), OutputFailed);
  // The streams would accept output again from here on, so the exceptions below can come just from
  // the failure the console remembers.
  recording.fail = false;
  console.Write("second");
  EXPECT_THROW(console.Flush(), OutputFailed);
  EXPECT_THROW(console.ReadLine(), OutputFailed);
  EXPECT_EQ(recording.writes, Writes{"first"});
  // ReadLine throws before it reaches the input, so the user is not left waiting on a prompt that
  // was never shown.
  EXPECT_EQ(recording.lines_read, 0);
}

TEST(StreamConsoleTest, AFullBufferThatCannotBeWrittenThrowsAtOnce) {
  Recording recording;
  recording.fail = true;
  StreamConsole console = MakeConsole(recording, ConsoleKind::kRedirected);
  const std::string line(1000, 'x');
  // No Flush is called: 100 lines of 1002 bytes exceed the piece limit tested above, so the buffer
  // has to be sent from within WriteLine. The first exception ends the loop, which leaves one
  // attempted write.
  EXPECT_THROW(for (int i = 0; i < 100; ++i) console.WriteLine(line), OutputFailed);
  EXPECT_EQ(recording.writes.size(), 1u);
}

}  // namespace
}  // namespace bomscan
