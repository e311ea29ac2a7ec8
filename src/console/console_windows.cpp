// The Windows console: the standard handles, the ANSI code page and the console colours.
#include <windows.h>

#include <climits>

#include "console/stream_console.h"
#include "support/wide_text.h"

namespace bomscan {
namespace {

// Code pages that hold every character, those beyond U+FFFF included.
bool HoldsEveryCharacter(UINT code_page) { return code_page == CP_UTF8 || code_page == 54936; }

// The text in the ANSI code page: the nearest fit where the page has one, else its default
// character. A character beyond U+FFFF, which no other page holds, is one "?", not one for each
// half of its surrogate pair.
std::string ToAnsiCodePage(std::string_view utf8) {
  std::wstring wide = WidenUtf8(utf8);
  if (!HoldsEveryCharacter(GetACP())) wide = ReplaceSupplementary(wide, L'?');
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

class StandardStreams final : public ConsoleStreams {
 public:
  StandardStreams()
      : output_(GetStdHandle(STD_OUTPUT_HANDLE)), input_(GetStdHandle(STD_INPUT_HANDLE)) {}

  bool WriteAll(std::string_view bytes) override {
    const std::string text = ToAnsiCodePage(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD size = rest.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest.size());
      if (!WriteFile(output_, rest.data(), size, &written, nullptr) || written == 0) return false;
      rest.remove_prefix(written);
    }
    return true;
  }

  void DiscardLine() override {
    // One byte at a time, so that nothing after the line is taken from a shared input.
    char byte;
    DWORD count;
    while (ReadFile(input_, &byte, 1, &count, nullptr) && count == 1 && byte != '\n') {
    }
  }

  void SetAttribute(TextAttribute attribute) override {
    // Without a console behind the handle the call fails and changes nothing, as it should.
    SetConsoleTextAttribute(output_, attribute);
  }

  bool IsConsole() const {
    DWORD mode;
    return GetConsoleMode(output_, &mode) != 0;
  }

 private:
  HANDLE output_;
  HANDLE input_;
};

}  // namespace

std::unique_ptr<Console> OpenStandardConsole() {
  auto streams = std::make_unique<StandardStreams>();
  const ConsoleKind kind =
      streams->IsConsole() ? ConsoleKind::kWindowsConsole : ConsoleKind::kRedirected;
  // Names come from UTF-16: a lone surrogate in one is a single character that cannot be shown.
  return std::make_unique<StreamConsole>(std::move(streams), kind, "\r\n",
                                         Surrogates::kPerCharacter);
}

}  // namespace bomscan
