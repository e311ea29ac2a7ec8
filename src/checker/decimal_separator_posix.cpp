// The user's decimal symbol on POSIX: the numeric locale's, in UTF-8.
#include <langinfo.h>
#include <locale.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checker/decimal_separator.h"

namespace bomscan {
namespace {

// The numeric locale's decimal symbol as the code point that its locale data holds beside the
// bytes: no converter of its character set has to be loaded, which a C library linked into the
// program could not do. The item is a word that nl_langinfo hands back in a pointer's place.
char32_t DecimalPointCodePoint() {
  const char* item = nl_langinfo(_NL_NUMERIC_DECIMAL_POINT_WC);
  std::uint32_t word = 0;
  std::memcpy(&word, &item, sizeof word);
  return static_cast<char32_t>(word);
}

// A code point in UTF-8; empty for what no UTF-8 text may hold.
std::string ToUtf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    if (code >= 0xD800 && code < 0xE000) return {};
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x110000) {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The locale the environment names for the numeric category, as setlocale would take it.
std::string NumericLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// The C locale, by any of its names: its decimal symbol is ".".
bool IsCLocale(const std::string& name) {
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

}  // namespace

// Only the numeric category is taken from the environment, so that a missing locale named for
// another one (LANG, say) leaves the decimal symbol that LC_NUMERIC asks for. The C locale is
// not loaded at all: that would read locale files and character-set tables for a ".".
std::string ReadDecimalSeparator() {
  if (IsCLocale(NumericLocaleName())) return ".";
  if (std::setlocale(LC_NUMERIC, "") == nullptr) return ".";
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || *point == '\0') return ".";
  // The symbol is in the locale's own character set; the output is UTF-8.
  if (IsAscii(point)) return point;
  const char32_t code = DecimalPointCodePoint();
  const std::string utf8 = code == 0 ? "" : ToUtf8(code);
  return utf8.empty() ? "." : utf8;
}

}  // namespace bomscan
