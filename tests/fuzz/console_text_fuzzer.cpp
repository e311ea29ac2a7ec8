// Feeds the name sanitizer any bytes and checks that what comes out is safe for a terminal, and
// that a name already safe comes out unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console_text.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "console text: %s\n", what);
  std::abort();
}

// Decodes one code point of well-formed UTF-8 (shortest form, no surrogate, at most U+10FFFF)
// from the start of text; returns its length, or 0 when the bytes are not well formed.
std::size_t Decode(std::string_view text, char32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

bool IsUnsafe(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// True when text is well-formed UTF-8 without a control or bidirectional control.
bool IsSafe(std::string_view text) {
  while (!text.empty()) {
    char32_t code;
    const std::size_t length = Decode(text, code);
    if (length == 0 || IsUnsafe(code)) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output;
  bomscan::AppendConsoleSafe(output, input);
  if (!IsSafe(output)) Fail("unsafe output");
  if (IsSafe(input) && output != input) Fail("a safe name was changed");
  if (output.size() > input.size()) Fail("output longer than input");
  return 0;
}
