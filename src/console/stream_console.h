// A console over raw byte streams, shared by every platform.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/console_text.h"

namespace bomscan {

/// The raw byte streams beneath a StreamConsole.
class ConsoleStreams {
 public:
  virtual ~ConsoleStreams() = default;

  /// Writes all the bytes to the output; false when they could not all be written.
  virtual bool WriteAll(std::string_view bytes) = 0;

  /// Reads and discards input up to a line feed, the end of input or a read error.
  virtual void DiscardLine() = 0;

  /// Colours what is written from now on through the console's own call, where it has one.
  virtual void SetAttribute(TextAttribute /*attribute*/) {}
};

class ScreenWriter;

/// Where a StreamConsole's output goes, which decides its buffering and its colours.
enum class ConsoleKind {
  kRedirected,      ///< a file or pipe: no colours
  kAnsiTerminal,    ///< a terminal: colours as escape sequences in the text
  kWindowsConsole,  ///< a console window: colours set by ConsoleStreams::SetAttribute
};

/// Who writes to a terminal.
enum class TerminalWrites {
  kInCaller,  ///< the caller, at each Flush and whenever a screen is due
  /// A ScreenWriter of the console's own, which keeps the screen up to date itself, from the
  /// kWritesBeforeThread-th write on: a thread costs what about as many writes cost.
  kInThread,
};

/// The writes to a terminal after which a thread takes them on (bench/README.md, "A terminal as
/// fast as a pipe").
inline constexpr std::size_t kWritesBeforeThread = 24;

/// A console over byte streams: buffered until Flush or a full buffer, coloured on a terminal. A
/// screen is brought up to date at least every kScreenInterval while lines come. Every call that
/// sends output throws OutputFailed once a write has failed.
class StreamConsole final : public Console {
 public:
  /// A console over streams of this kind, ending lines with line_break. A terminal to be written
  /// in a thread is written by the caller where no thread can be had.
  StreamConsole(std::unique_ptr<ConsoleStreams> streams, ConsoleKind kind, std::string line_break,
                Surrogates surrogates = Surrogates::kPerByte,
                TerminalWrites terminal_writes = TerminalWrites::kInCaller);
  ~StreamConsole() override;

  void Write(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void SetTextAttribute(TextAttribute attribute) override;
  void ReadLine() override;
  void Flush() override;
  bool IsInteractive() const override { return kind_ != ConsoleKind::kRedirected; }
  Deadline ScreenDue() const override;

 private:
  void Written();

  std::unique_ptr<ConsoleStreams> streams_;
  std::unique_ptr<ScreenWriter> writer_;  // after the streams, which it writes to
  TerminalWrites terminal_writes_;
  std::size_t writes_ = 0;  // made by the caller to a terminal that a thread may take on
  ConsoleKind kind_;
  std::string line_break_;
  Surrogates surrogates_;
  std::string pending_;
  bool failed_ = false;
  Deadline due_ = Deadline::AlreadyPassed();  // when a screen must next be brought up to date
};

/// How long lines may wait in the buffer while a screen watches; redirected output waits for a
/// full buffer instead.
inline constexpr std::chrono::milliseconds kScreenInterval{50};

}  // namespace bomscan
