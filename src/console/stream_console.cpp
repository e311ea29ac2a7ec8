// The buffered, coloured console over the platform's byte streams.
#include "console/stream_console.h"

#include <system_error>

#include "console/console_text.h"
#include "console/screen_writer.h"

namespace bomscan {
namespace {

// Large enough that a redirected scan writes in few system calls, small enough to stay cheap.
constexpr std::size_t kBufferSize = 64 * 1024;

// A thread that cannot be had leaves the writes to the caller.
std::unique_ptr<ScreenWriter> StartScreenWriter(ConsoleStreams& streams) {
  try {
    return std::make_unique<ScreenWriter>(streams);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace

StreamConsole::StreamConsole(std::unique_ptr<ConsoleStreams> streams, ConsoleKind kind,
                             std::string line_break, Surrogates surrogates,
                             TerminalWrites terminal_writes)
    : streams_(std::move(streams)),
      terminal_writes_(terminal_writes),
      kind_(kind),
      line_break_(std::move(line_break)),
      surrogates_(surrogates) {
  pending_.reserve(kBufferSize);
  if (IsInteractive()) due_ = Deadline::After(kScreenInterval);
}

StreamConsole::~StreamConsole() = default;

void StreamConsole::Write(std::string_view text) {
  AppendConsoleSafe(pending_, text, surrogates_);
  Written();
}

void StreamConsole::WriteLine(std::string_view text) {
  AppendConsoleSafe(pending_, text, surrogates_);
  pending_ += line_break_;
  Written();
  if (writer_ == nullptr && IsInteractive() && due_.Passed()) Flush();
}

void StreamConsole::SetTextAttribute(TextAttribute attribute) {
  switch (kind_) {
    case ConsoleKind::kRedirected:
      return;
    case ConsoleKind::kAnsiTerminal:
      // The sequence goes out with the next text, which it exists to colour.
      pending_ += AnsiSequence(attribute);
      Written();
      return;
    case ConsoleKind::kWindowsConsole:
      // The text before the change must be on the screen in its own colour first.
      Flush();
      streams_->SetAttribute(attribute);
      return;
  }
}

void StreamConsole::ReadLine() {
  Flush();
  streams_->DiscardLine();
}

void StreamConsole::Flush() {
  if (writer_ != nullptr) {
    Written();
    if (!writer_->Drain()) failed_ = true;
  } else if (!pending_.empty()) {
    // After one failed write the rest of the output is dropped: it could only be incomplete.
    if (!failed_ && !streams_->WriteAll(pending_)) failed_ = true;
    pending_.clear();
    if (!failed_ && kind_ == ConsoleKind::kAnsiTerminal &&
        terminal_writes_ == TerminalWrites::kInThread && ++writes_ == kWritesBeforeThread) {
      writer_ = StartScreenWriter(*streams_);
    }
  }
  if (IsInteractive()) due_ = Deadline::After(kScreenInterval);
  if (failed_) throw OutputFailed();
}

// A screen that a thread writes to is kept up to date by that thread.
Deadline StreamConsole::ScreenDue() const {
  return IsInteractive() && writer_ == nullptr ? due_ : Deadline::Never();
}

// A screen is brought up to date by the caller's Flush before anything that may take time,
// unless a thread writes it, which is given each piece at once.
void StreamConsole::Written() {
  if (writer_ != nullptr) {
    if (!writer_->Add(pending_)) failed_ = true;
    pending_.clear();
    if (failed_) throw OutputFailed();
  } else if (pending_.size() >= kBufferSize) {
    Flush();
  }
}

}  // namespace bomscan
