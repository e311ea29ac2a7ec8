// The user's decimal symbol on POSIX: the numeric locale's, converted to UTF-8.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <clocale>
#include <cstdlib>

#include "checker/decimal_separator.h"

namespace bomscan {
namespace {

// The character set of the named locale's texts.
std::string CodesetOf(const char* locale_name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, locale_name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return {};
  const std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

// text from codeset to UTF-8; empty when it cannot be converted.
std::string ToUtf8(const std::string& text, const std::string& codeset) {
  const iconv_t converter = iconv_open("UTF-8", codeset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = text;
  std::string out(4 * text.size() + 4, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size();
  std::size_t to_left = out.size();
  const bool converted =
      iconv(converter, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1) &&
      iconv(converter, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  if (!converted || from_left != 0) return {};
  out.resize(out.size() - to_left);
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
  const char* locale_name = std::setlocale(LC_NUMERIC, "");
  if (locale_name == nullptr) return ".";
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || *point == '\0') return ".";
  // The symbol is in the locale's own character set; the output is UTF-8.
  if (IsAscii(point)) return point;
  const std::string codeset = CodesetOf(locale_name);
  if (codeset == "UTF-8") return point;
  // A C library linked into the program may have no converters to load: "." then.
  const std::string utf8 = ToUtf8(point, codeset);
  return utf8.empty() ? "." : utf8;
}

}  // namespace bomscan
