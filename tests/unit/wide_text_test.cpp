// Unit tests of the conversions between UTF-8 and UTF-16.
#include "support/wide_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace bomscan {
namespace {

struct WideCase {
  std::u16string wide;
  std::string utf8;
};

// Every case converts both ways: Windows names must come back as the very same name.
TEST(WideTextTest, ConvertsBothWaysExactly) {
  const WideCase cases[] = {
      {u"", ""},
      {u"a.txt", "a.txt"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\u202E", "\xE2\x80\xAE"},
      {std::u16string(1, char16_t{0xD800}), "\xED\xA0\x80"},          // lone high surrogate
      {std::u16string(1, char16_t{0xDFFF}) + u"x", "\xED\xBF\xBFx"},  // lone low surrogate
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.wide), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.utf8;
  }
}

TEST(WideTextTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("a\xC0\xAF"), u"a\uFFFD\uFFFD");                    // overlong
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");                      // cut short
  EXPECT_EQ(Utf8ToUtf16("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
}

// UTF-16 units as wchar_t, the form of the Windows API's strings on every platform.
std::wstring Units(std::initializer_list<unsigned> units) {
  std::wstring text;
  for (const unsigned unit : units) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

TEST(WideTextTest, ACharacterBeyondTheBmpIsReplacedOnce) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {Units({'a', 0xD83D, 0xDE00, 'b'}), L"a?b"},
      {Units({0xD83D, 0xDE00, 0xDBFF, 0xDFFF}), L"??"},
      {Units({'a', 0xD83D, 'b'}), Units({'a', 0xD83D, 'b'})},  // a lone surrogate stays
      {Units({0xDE00, 0xD83D}), Units({0xDE00, 0xD83D})},      // halves in the wrong order
      {Units({0xD83D}), Units({0xD83D})},
      {L"caf\u00E9", L"caf\u00E9"},
      {L"", L""},
  };
  for (const auto& [text, replaced] : cases) EXPECT_EQ(ReplaceSupplementary(text, L'?'), replaced);
}

TEST(WideTextTest, TheFirstCharacterKeepsASurrogatePairWhole) {
  EXPECT_EQ(FirstCharacter(L";;"), L";");
  EXPECT_EQ(FirstCharacter(L","), L",");
  EXPECT_EQ(FirstCharacter(Units({0xD83D, 0xDE00, ';'})), Units({0xD83D, 0xDE00}));
  EXPECT_EQ(FirstCharacter(Units({0xD83D, ';'})), Units({0xD83D}));
  EXPECT_EQ(FirstCharacter(L""), L"");
}

}  // namespace
}  // namespace bomscan
