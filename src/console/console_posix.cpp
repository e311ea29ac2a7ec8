#include <unistd.h>

#include <cerrno>

#include "console/stream_console.h"

namespace bomscan {
namespace {

class StandardStreams final : public ConsoleStreams {
 public:
  bool WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  void DiscardLine() override {
    // One byte at a time, so that nothing after the line is taken from a shared input.
    char byte;
    for (;;) {
      const ssize_t count = read(STDIN_FILENO, &byte, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0 || byte == '\n') return;
    }
  }
};

}  // namespace

std::unique_ptr<Console> OpenStandardConsole() {
  return std::make_unique<StreamConsole>(
      std::make_unique<StandardStreams>(),
      isatty(STDOUT_FILENO) == 1 ? ConsoleKind::kAnsiTerminal : ConsoleKind::kRedirected, "\n");
}

}  // namespace bomscan
