// The buffered, coloured console over the platform's byte streams.
#include "console/stream_console.h"

#include "console/console_text.h"

namespace bomscan {
namespace {

// Large enough that a redirected scan writes in few system calls, small enough to stay cheap.
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

StreamConsole::StreamConsole(std::unique_ptr<ConsoleStreams> streams, ConsoleKind kind,
                             std::string line_break, Surrogates surrogates)
    : streams_(std::move(streams)),
      kind_(kind),
      line_break_(std::move(line_break)),
      surrogates_(surrogates) {
  pending_.reserve(kBufferSize);
  if (IsInteractive()) due_ = Deadline::After(kScreenInterval);
}

void StreamConsole::Write(std::string_view text) {
  AppendConsoleSafe(pending_, text, surrogates_);
  Written();
}

void StreamConsole::WriteLine(std::string_view text) {
  AppendConsoleSafe(pending_, text, surrogates_);
  pending_ += line_break_;
  Written();
  if (IsInteractive() && due_.Passed()) Flush();
}

void StreamConsole::SetTextAttribute(TextAttribute attribute) {
  switch (kind_) {
    case ConsoleKind::kRedirected:
      return;
    case ConsoleKind::kAnsiTerminal:
      // The sequence goes out with the next text, which it exists to colour.
      pending_ += AnsiSequence(attribute);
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
  if (!pending_.empty()) {
    // After one failed write the rest of the output is dropped: it could only be incomplete.
    if (!failed_ && !streams_->WriteAll(pending_)) failed_ = true;
    pending_.clear();
  }
  if (IsInteractive()) due_ = Deadline::After(kScreenInterval);
  if (failed_) throw OutputFailed();
}

Deadline StreamConsole::ScreenDue() const { return IsInteractive() ? due_ : Deadline::Never(); }

void StreamConsole::Written() {
  // A screen is brought up to date by the caller's Flush before anything that may take time.
  if (pending_.size() >= kBufferSize) Flush();
}

}  // namespace bomscan
