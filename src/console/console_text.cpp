// Names made safe for a console, and the ANSI sequences of the console's colours.
#include "console/console_text.h"

#include <cstddef>

#include "support/wide_text.h"

namespace bomscan {
namespace {

bool IsSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// Characters that could move the cursor, recolour, retitle or reorder what the console shows.
bool IsUnsafe(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

int AnsiColour(unsigned colour) {
  // The console puts red at bit 2 and blue at bit 0; ANSI numbers them the other way round.
  return static_cast<int>(((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2));
}

}  // namespace

void AppendConsoleSafe(std::string& out, std::string_view text, Surrogates surrogates) {
  while (!text.empty()) {
    // Most names are printable ASCII throughout: copy such runs whole.
    std::size_t printable = 0;
    while (printable < text.size() && text[printable] >= 0x20 && text[printable] < 0x7F) {
      ++printable;
    }
    out.append(text.substr(0, printable));
    text.remove_prefix(printable);
    if (text.empty()) return;
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, code);
    // A surrogate is not UTF-8: unless it stands for one UTF-16 unit, each of its bytes is shown
    // as one '?', like other stray bytes.
    if (length != 0 && IsSurrogate(code) && surrogates == Surrogates::kPerCharacter) {
      out.push_back('?');
      text.remove_prefix(length);
      continue;
    }
    if (length == 0 || IsSurrogate(code)) {
      out.push_back('?');
      text.remove_prefix(1);
      continue;
    }
    if (IsUnsafe(code)) {
      out.push_back('?');
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

// Made digit by digit, as a scan writes one for each marked line: the foreground's code is 30
// to 37, or 90 to 97 when bright, and the background's 40 to 47, or 100 to 107.
std::string AnsiSequence(TextAttribute attribute) {
  const unsigned foreground = attribute & 0x0F;
  const unsigned background = attribute >> 4;
  std::string sequence = "\x1b[";
  sequence += (foreground & 8) ? '9' : '3';
  sequence += static_cast<char>('0' + AnsiColour(foreground));
  sequence += (background & 8) ? ";10" : ";4";
  sequence += static_cast<char>('0' + AnsiColour(background));
  sequence += 'm';
  return sequence;
}

}  // namespace bomscan
