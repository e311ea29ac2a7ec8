#include "support/wide_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bomscan
