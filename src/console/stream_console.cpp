#include "console/stream_console.h"

#include "console/console_text.h"

namespace bomscan {
namespace {

// Large enough that a redirected scan writes in few system calls, small enough to stay cheap.
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

StreamConsole::StreamConsole(std::unique_ptr<ConsoleStreams> streams, bool terminal,
                             std::string line_break)
    : streams_(std::move(streams)), terminal_(terminal), line_break_(std::move(line_break)) {
  pending_.reserve(kBufferSize);
}

void StreamConsole::Write(std::string_view text) {
  AppendConsoleSafe(pending_, text);
  Written();
}

void StreamConsole::WriteLine(std::string_view text) {
  AppendConsoleSafe(pending_, text);
  pending_ += line_break_;
  Written();
}

void StreamConsole::SetTextAttribute(TextAttribute attribute) {
  // The sequence goes out with the next text, which it exists to colour.
  if (terminal_) pending_ += AnsiSequence(attribute);
}

void StreamConsole::ReadLine() {
  Flush();
  streams_->DiscardLine();
}

bool StreamConsole::Flush() {
  if (!pending_.empty()) {
    // After one failed write the rest of the output is dropped: it could only be incomplete.
    if (!failed_ && !streams_->WriteAll(pending_)) failed_ = true;
    pending_.clear();
  }
  return !failed_;
}

void StreamConsole::Written() {
  if (terminal_ || pending_.size() >= kBufferSize) Flush();
}

}  // namespace bomscan
