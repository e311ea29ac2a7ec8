// The standard console on POSIX: blocking reads and writes on streams that may be non-blocking.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/stream_console.h"

namespace bomscan {
namespace {

// A stream that another program left non-blocking, or a full pipe of one, answers EAGAIN: wait
// until it is ready, as a blocking stream would have. False if it cannot be waited for.
bool AwaitReady(int fd, short events) {
  pollfd stream = {fd, events, 0};
  for (;;) {
    const int ready = poll(&stream, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool MustWait(int fd, short events) {
  return (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitReady(fd, events);
}

class StandardStreams final : public ConsoleStreams {
 public:
  bool WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
      } else if (written == 0 || (errno != EINTR && !MustWait(STDOUT_FILENO, POLLOUT))) {
        return false;  // a write that takes nothing would only be tried again for ever
      }
    }
    return true;
  }

  void DiscardLine() override {
    // One byte at a time, so that nothing after the line is taken from a shared input.
    char byte;
    for (;;) {
      const ssize_t count = read(STDIN_FILENO, &byte, 1);
      if (count == 1) {
        if (byte == '\n') return;
      } else if (count == 0 || (errno != EINTR && !MustWait(STDIN_FILENO, POLLIN))) {
        return;  // the end of input or a read error
      }
    }
  }
};

}  // namespace

std::unique_ptr<Console> OpenStandardConsole() {
  return std::make_unique<StreamConsole>(
      std::make_unique<StandardStreams>(),
      isatty(STDOUT_FILENO) == 1 ? ConsoleKind::kAnsiTerminal : ConsoleKind::kRedirected, "\n",
      Surrogates::kPerByte, TerminalWrites::kInThread);
}

}  // namespace bomscan
