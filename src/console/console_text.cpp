#include "console/console_text.h"

#include <cstddef>

namespace bomscan {
namespace {

// Length of the well-formed UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

char32_t DecodeSequence(std::string_view sequence) {
  const unsigned char lead = static_cast<unsigned char>(sequence[0]);
  char32_t code = lead & (0x7F >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return code;
}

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

void AppendConsoleSafe(std::string& out, std::string_view text) {
  while (!text.empty()) {
    // Most names are printable ASCII throughout: copy such runs whole.
    std::size_t printable = 0;
    while (printable < text.size() && text[printable] >= 0x20 && text[printable] < 0x7F) {
      ++printable;
    }
    out.append(text.substr(0, printable));
    text.remove_prefix(printable);
    if (text.empty()) return;
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
      out.push_back('?');
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = SequenceLength(text);
    if (length == 0) {
      out.push_back('?');
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    if (IsUnsafe(DecodeSequence(sequence))) {
      out.push_back('?');
    } else {
      out.append(sequence);
    }
    text.remove_prefix(length);
  }
}

std::string ConsoleSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendConsoleSafe(out, text);
  return out;
}

std::string AnsiSequence(TextAttribute attribute) {
  const unsigned foreground = attribute & 0x0F;
  const unsigned background = attribute >> 4;
  const int foreground_code = ((foreground & 8) ? 90 : 30) + AnsiColour(foreground);
  const int background_code = ((background & 8) ? 100 : 40) + AnsiColour(background);
  return "\x1b[" + std::to_string(foreground_code) + ";" + std::to_string(background_code) + "m";
}

}  // namespace bomscan
