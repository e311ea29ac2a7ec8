// The user's decimal symbol on Windows, from the regional settings.
#include <windows.h>

#include "checker/decimal_separator.h"
#include "support/wide_text.h"

namespace bomscan {

// The user may set up to three characters; the run-time the tool follows keeps the first.
std::string ReadDecimalSeparator() {
  wchar_t symbol[8];
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, symbol, 8);
  if (length <= 1) return ".";
  return NarrowWide(
      FirstCharacter(std::wstring_view(symbol, static_cast<std::size_t>(length - 1))));
}

}  // namespace bomscan
