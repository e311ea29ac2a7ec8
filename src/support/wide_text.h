#pragma once

#include <string>
#include <string_view>

namespace bomscan {

/// The UTF-16 text as UTF-8; a lone surrogate keeps its own three-byte form, so names round-trip.
std::string Utf16ToUtf8(std::u16string_view text);

/// The UTF-8 text as UTF-16, lone surrogates restored; U+FFFD for each byte that is not UTF-8.
std::u16string Utf8ToUtf16(std::string_view text);

/// Utf8ToUtf16 as wchar_t units, the form of the Windows API's strings.
std::wstring WidenUtf8(std::string_view text);

/// Utf16ToUtf8 of a string of wchar_t units that hold UTF-16.
std::string NarrowWide(std::wstring_view text);

}  // namespace bomscan
