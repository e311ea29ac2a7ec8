// UTF-8 and UTF-16 conversions that keep lone surrogates, as Windows names may hold them.
#include "support/wide_text.h"

namespace bomscan {
namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A lone surrogate takes the three-byte branch like other codes below 0x10000: 0xD800 becomes ED
// A0 80, which DecodeUtf8 accepts again, so such a name survives the round trip.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

// Returns the number of bytes used, or 0 for a malformed or cut-off sequence, when code may be
// unset or half built. The text must not be empty, since its first byte is read before its size is
// tested.
std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  char32_t smallest;
  // C0 and C1 are left out because they could only begin overlong forms of codes below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // The shift leaves just the lead's payload bits: mask 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Rejects what the lead alone cannot: E0 80 80 gives 0, below 0x800, and F4 90 80 80 gives
  // 0x110000. Surrogates pass on purpose.
  return code >= smallest && code <= 0x10FFFF ? length : 0;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (IsHighSurrogate(code) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code;
    std::size_t length = DecodeUtf8(text, code);
    if (length == 0) {
      // Skipping a single byte guarantees progress, so a cut-off E2 82 yields two replacement
      // characters.
      code = 0xFFFD;
      length = 1;
    }
    if (code >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::wstring WidenUtf8(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  // Copies unit by unit, so a pair stays two elements even where wchar_t is 32 bits wide.
  return std::wstring(units.begin(), units.end());
}

std::string NarrowWide(std::wstring_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (const wchar_t unit : text) units.push_back(static_cast<char16_t>(unit));
  return Utf16ToUtf8(units);
}

namespace {

bool IsPairAt(std::wstring_view text, std::size_t at) {
  return at + 1 < text.size() && IsHighSurrogate(static_cast<char32_t>(text[at] & 0xFFFF)) &&
         IsLowSurrogate(static_cast<char32_t>(text[at + 1] & 0xFFFF));
}

}  // namespace

std::wstring_view FirstCharacter(std::wstring_view text) {
  // Empty text gives an empty view, as substr clamps the length.
  return text.substr(0, IsPairAt(text, 0) ? 2 : 1);
}

std::wstring ReplaceSupplementary(std::wstring_view text, wchar_t replacement) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Only a whole pair is replaced, by one unit; a lone surrogate is copied unchanged.
    if (IsPairAt(text, at)) {
      out.push_back(replacement);
      ++at;
    } else {
      out.push_back(text[at]);
    }
  }
  return out;
}

}  // namespace bomscan
