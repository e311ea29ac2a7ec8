// Unit tests of the stream writer: buffering, colours, the screen's cadence and failures.
#include "console/stream_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// What the thread that a terminal's console writes with has written, which a test may wait for.
class ThreadedRecording {
 public:
  void Add(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ += bytes;
    ++writes_;
  }
  void Fail() { fail_ = true; }
  void Recover() { fail_ = false; }
  bool Fails() const { return fail_; }
  std::string Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }
  std::size_t Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  // True once what was written ends with text, waiting a generous while for it.
  bool AwaitEnding(std::string_view text) {
    for (int tries = 0; tries < 1000; ++tries) {
      const std::string written = Written();
      if (written.size() >= text.size() &&
          written.compare(written.size() - text.size(), text.size(), text) == 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::string written_;
  std::size_t writes_ = 0;
  std::atomic<bool> fail_{false};
};

class ThreadedStreams final : public ConsoleStreams {
 public:
  explicit ThreadedStreams(ThreadedRecording& recording) : recording_(recording) {}
  bool WriteAll(std::string_view bytes) override {
    if (recording_.Fails()) return false;
    recording_.Add(bytes);
    return true;
  }
  void DiscardLine() override {}

 private:
  ThreadedRecording& recording_;
};

// A console whose terminal a thread writes to, once the caller has made its first writes.
class ThreadedTerminalTest : public ::testing::Test {
 protected:
  ThreadedTerminalTest() {
    console_.emplace(std::make_unique<ThreadedStreams>(recording_), ConsoleKind::kAnsiTerminal,
                     "\n", Surrogates::kPerByte, TerminalWrites::kInThread);
  }

  // Makes the writes after which the thread takes over, one line each.
  void MakeCallerWrites() {
    for (std::size_t line = 0; line < kWritesBeforeThread; ++line) {
      console_->WriteLine("line " + std::to_string(line));
      console_->Flush();
    }
  }

  ThreadedRecording recording_;
  std::optional<StreamConsole> console_;
};

// The caller writes the first lines itself, each at its Flush, and keeps the screen due; from
// then on a thread does, and nothing is due of the caller any more.
TEST_F(ThreadedTerminalTest, TheThreadTakesTheWritesOnAfterTheFirstFew) {
  EXPECT_FALSE(console_->ScreenDue().IsNever());
  MakeCallerWrites();
  EXPECT_EQ(recording_.Writes(), kWritesBeforeThread);
  EXPECT_TRUE(console_->ScreenDue().IsNever());
  console_->Write("file: ");
  EXPECT_TRUE(recording_.AwaitEnding("file: "))
      << "what was written before a probe did not reach the screen without a Flush";
}

// Everything written reaches the screen in its order, with its colours, by each Flush and by
// the console's end, whatever the thread had in hand.
TEST_F(ThreadedTerminalTest, EveryByteReachesTheScreenInOrder) {
  MakeCallerWrites();
  std::string expected = recording_.Written();
  for (int file = 0; file < 20000; ++file) {
    const std::string name = "file-" + std::to_string(file);
    console_->Write(name);
    console_->Write(": ");
    const bool marked = file % 3 == 0;
    if (marked) console_->SetTextAttribute(HighlightAttribute);
    console_->WriteLine("answer");
    expected +=
        name + ": " + std::string(marked ? AnsiSequence(HighlightAttribute) : "") + "answer\n";
    if (file == 10000) {
      console_->Flush();
      ASSERT_EQ(recording_.Written(), expected) << "a Flush that returned before the screen had it";
    }
  }
  console_->Write("last");
  expected += "last";
  console_.reset();
  EXPECT_EQ(recording_.Written(), expected);
}

// A write of the caller's own that fails, the last before the thread would take over, starts no
// thread that could write after it, even to a stream that would take the bytes again.
TEST_F(ThreadedTerminalTest, AFailureBeforeTheThreadKeepsTheOutputStopped) {
  for (std::size_t line = 0; line + 1 < kWritesBeforeThread; ++line) {
    console_->WriteLine("line");
    console_->Flush();
  }
  recording_.Fail();
  console_->WriteLine("lost");
  EXPECT_THROW(console_->Flush(), OutputFailed);
  recording_.Recover();
  try {
    console_->Write("after");
  } catch (const OutputFailed&) {
  }
  EXPECT_THROW(console_->Flush(), OutputFailed);
  console_.reset();
  EXPECT_EQ(recording_.Written().find("after"), std::string::npos) << "written after a failure";
}

// A failed write stops the output: the calls after it throw, and nothing more is written.
TEST_F(ThreadedTerminalTest, AFailedWriteStopsTheOutput) {
  MakeCallerWrites();
  recording_.Fail();
  console_->WriteLine("lost");
  EXPECT_THROW(console_->Flush(), OutputFailed);
  EXPECT_THROW(console_->Write("after"), OutputFailed);
  EXPECT_THROW(console_->Flush(), OutputFailed);
  console_.reset();
  EXPECT_EQ(recording_.Written().find("lost"), std::string::npos);
  EXPECT_EQ(recording_.Written().find("after"), std::string::npos);
}

}  // namespace
}  // namespace bomscan
