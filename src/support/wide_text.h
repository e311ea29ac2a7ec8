// Conversions between UTF-8 and the UTF-16 of Windows names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bomscan {

/// Decodes the UTF-8 sequence at the start of text, surrogates allowed (as Windows names hold
/// them); returns its length, or 0 when the bytes there are not such a sequence.
std::size_t DecodeUtf8(std::string_view text, char32_t& code);

/// The UTF-16 text as UTF-8; a lone surrogate keeps its own three-byte form, so names round-trip.
std::string Utf16ToUtf8(std::u16string_view text);

/// The UTF-8 text as UTF-16, lone surrogates restored; U+FFFD for each byte that is not UTF-8.
std::u16string Utf8ToUtf16(std::string_view text);

/// Utf8ToUtf16 as wchar_t units, the form of the Windows API's strings.
std::wstring WidenUtf8(std::string_view text);

/// Utf16ToUtf8 of a string of wchar_t units that hold UTF-16.
std::string NarrowWide(std::wstring_view text);

/// The first character of the UTF-16 text: one unit, or two for a surrogate pair.
std::wstring_view FirstCharacter(std::wstring_view text);

/// The UTF-16 text with each character beyond U+FFFF, a surrogate pair, as one replacement;
/// lone surrogates and all else are kept.
std::wstring ReplaceSupplementary(std::wstring_view text, wchar_t replacement);

}  // namespace bomscan
