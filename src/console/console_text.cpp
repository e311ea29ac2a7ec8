// Names made safe for a console, and the ANSI sequences of the console's colours.
#include "console/console_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/wide_text.h"

namespace bomscan {
namespace {

bool IsSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// Characters that could move the cursor, recolour, retitle or reorder what the console shows.
bool IsUnsafe(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// True where one of the eight bytes is a control character, DEL or not ASCII. A byte below 0x20
// borrows from its own top bit when 0x20 is taken from it; one of 0x7F or more has that bit set
// once 1 is added. A carry from 0xFF into the next byte only adds to a finding already made.
bool HasUnprintable(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kTops = 0x8080808080808080;
  const std::uint64_t below_space = (bytes - 0x20 * kOnes) & ~bytes;
  const std::uint64_t from_del = bytes | (bytes + kOnes);
  return ((below_space | from_del) & kTops) != 0;
}

// The length of the printable ASCII that text starts with, looked at eight bytes at a time; the
// last few bytes are looked at as a block filled up with spaces.
std::size_t PrintableRun(std::string_view text) {
  std::size_t run = 0;
  std::uint64_t bytes = 0;
  for (; run + sizeof bytes <= text.size(); run += sizeof bytes) {
    std::memcpy(&bytes, text.data() + run, sizeof bytes);
    if (HasUnprintable(bytes)) break;
  }
  if (run + sizeof bytes > text.size()) {
    bytes = 0x2020202020202020;
    std::memcpy(&bytes, text.data() + run, text.size() - run);
    if (!HasUnprintable(bytes)) return text.size();
  }
  while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F) ++run;
  return run;
}

constexpr unsigned AnsiColour(unsigned colour) {
  // The console puts red at bit 2 and blue at bit 0; ANSI numbers them the other way round.
  return ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2);
}

// One attribute's sequence: at most "\x1b[97;107m".
struct AnsiText {
  char text[10] = {};
  std::size_t size = 0;

  constexpr void Add(char c) { text[size++] = c; }
};

// The foreground's code is 30 to 37, or 90 to 97 when bright, and the background's 40 to 47,
// or 100 to 107.
constexpr AnsiText MakeAnsiSequence(unsigned attribute) {
  const unsigned foreground = attribute & 0x0F;
  const unsigned background = attribute >> 4;
  AnsiText sequence;
  sequence.Add('\x1b');
  sequence.Add('[');
  sequence.Add((foreground & 8) ? '9' : '3');
  sequence.Add(static_cast<char>('0' + AnsiColour(foreground)));
  sequence.Add(';');
  if (background & 8) {
    sequence.Add('1');
    sequence.Add('0');
  } else {
    sequence.Add('4');
  }
  sequence.Add(static_cast<char>('0' + AnsiColour(background)));
  sequence.Add('m');
  return sequence;
}

// Made while the program is compiled, as a scan writes two for each marked line.
constexpr std::array<AnsiText, 256> kAnsiSequences = [] {
  std::array<AnsiText, 256> made{};
  for (unsigned attribute = 0; attribute < made.size(); ++attribute) {
    made[attribute] = MakeAnsiSequence(attribute);
  }
  return made;
}();

}  // namespace

void AppendConsoleSafe(std::string& out, std::string_view text, Surrogates surrogates) {
  while (!text.empty()) {
    // Most names are printable ASCII throughout: copy such runs whole.
    const std::size_t printable = PrintableRun(text);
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

std::string_view AnsiSequence(TextAttribute attribute) {
  const AnsiText& sequence = kAnsiSequences[attribute];
  return {sequence.text, sequence.size};
}

}  // namespace bomscan
