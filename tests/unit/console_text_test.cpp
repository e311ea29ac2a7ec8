// Unit tests of safe names and the colours' escape sequences.
#include "console/console_text.h"

#include <gtest/gtest.h>

namespace bomscan {
namespace {

// AppendConsoleSafe adds to a string it is given, so starting from an empty one leaves just the
// text under test. The default counts invalid input byte by byte.
std::string ConsoleSafe(std::string_view text, Surrogates surrogates = Surrogates::kPerByte) {
  std::string out;
  AppendConsoleSafe(out, text, surrogates);
  return out;
}

// Both sides are std::string because one input holds a NUL, where a C string would end.
struct SafeCase {
  std::string in;
  std::string out;
};

// GoogleTest calls this to describe a case. PrintToString escapes control bytes, so an input's ESC
// does not reach the terminal that shows the test's output.
void PrintTo(const SafeCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.in); }

class ConsoleSafeTest : public ::testing::TestWithParam<SafeCase> {};

TEST_P(ConsoleSafeTest, ReplacesWhatCouldTakeOverTheConsole) {
  EXPECT_EQ(ConsoleSafe(GetParam().in), GetParam().out);
}

// Kept characters sit right beside replaced ranges: U+00A0 after the C1 controls, U+2029 before
// U+202A, U+206A after U+2069. A two-byte control such as C2 9B gives one '?', while E2 28 A1
// gives "?(?", since the valid '(' between the stray bytes survives.
INSTANTIATE_TEST_SUITE_P(
    Names, ConsoleSafeTest,
    ::testing::Values(
        // Printable text, ASCII or not, is kept.
        SafeCase{"plain name.txt", "plain name.txt"}, SafeCase{"caf\xC3\xA9", "caf\xC3\xA9"},
        SafeCase{"\xC2\xA0nbsp", "\xC2\xA0nbsp"}, SafeCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        SafeCase{"\xE2\x80\xA9", "\xE2\x80\xA9"}, SafeCase{"\xE2\x81\xAA", "\xE2\x81\xAA"},
        SafeCase{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}, SafeCase{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // C0 controls, DEL and C1 controls: one '?' per character.
        SafeCase{"\x1B[31mred\x1B[0m", "?[31mred?[0m"}, SafeCase{"a\nb\rc\td\x07", "a?b?c?d?"},
        SafeCase{std::string("a\0b", 3), "a?b"}, SafeCase{"\x7F", "?"},
        SafeCase{"\xC2\x9B[2J", "?[2J"}, SafeCase{"\xC2\x80\xC2\x9F", "??"},
        SafeCase{"\x1B]0;title\x07", "?]0;title?"}, SafeCase{"\x1B]52;c;aGk=\x07", "?]52;c;aGk=?"},
        // Bidirectional overrides and isolates.
        SafeCase{"\xE2\x80\xAA\xE2\x80\xAE", "??"}, SafeCase{"exe.\xE2\x80\xAEtxt", "exe.?txt"},
        SafeCase{"\xE2\x81\xA6\xE2\x81\xA9", "??"},
        // Bytes outside valid UTF-8: one '?' per byte.
        SafeCase{"\xFF\xFE", "??"}, SafeCase{"\xC0\xAF", "??"}, SafeCase{"\xE0\x80\xAF", "???"},
        SafeCase{"\xED\xA0\x80", "???"}, SafeCase{"\xF4\x90\x80\x80", "????"},
        SafeCase{"\xF8\x88\x80\x80\x80", "?????"}, SafeCase{"x\xE2\x82", "x??"},
        SafeCase{"\x80y", "?y"}, SafeCase{"\xE2\x28\xA1", "?(?"}));

// From UTF-16 a lone surrogate is one character, and one '?'; stray bytes stay one '?' each.
TEST(ConsoleSafeSurrogateTest, ALoneSurrogateOfAWideNameIsOneCharacter) {
  // ED A0 80 and ED BF BF encode U+D800 and U+DFFF, the two ends of the surrogate range. The
  // literal is split because 'b' would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(ConsoleSafe("a\xED\xA0\x80"
                        "b\xED\xBF\xBF",
                        Surrogates::kPerCharacter),
            "a?b?");
  // FF counts one, the overlong E0 80 AF three and ESC one, which makes five.
  EXPECT_EQ(ConsoleSafe("\xFF\xE0\x80\xAF\x1B", Surrogates::kPerCharacter), "?????");
  EXPECT_EQ(ConsoleSafe("a\xED\xA0\x80", Surrogates::kPerByte), "a???");
}

// Every byte, at every place of a name longer than two of the eight-byte blocks that are looked
// at whole: a printable one is kept, and any other is one '?', wherever it falls in a block.
TEST(ConsoleSafeBytesTest, EachByteIsJudgedWhereverItStands) {
  const std::string printable = "abcdefghijklmnopq";
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < printable.size(); ++at) {
      std::string name = printable;
      name[at] = static_cast<char>(byte);
      std::string expected = name;
      if (byte < 0x20 || byte >= 0x7F) expected[at] = '?';
      ASSERT_EQ(ConsoleSafe(name), expected) << "byte " << byte << " at " << at;
    }
  }
}

struct AttributeCase {
  TextAttribute attribute;
  const char* sequence;
};

// The cast prints a number even if the attribute's type is character-sized.
void PrintTo(const AttributeCase& c, std::ostream* out) { *out << static_cast<int>(c.attribute); }

class AnsiSequenceTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AnsiSequenceTest, GivesTheAttributesColours) {
  EXPECT_EQ(AnsiSequence(GetParam().attribute), GetParam().sequence);
}

// The low four bits choose the text colour and the high four the background. Blue is bit 1 and red
// bit 4, the reverse of ANSI's numbering, and bit 8 selects the bright codes from 90 or 100. So
// 0x1C, bright red on blue, becomes 91;44.
INSTANTIATE_TEST_SUITE_P(
    Attributes, AnsiSequenceTest,
    ::testing::Values(AttributeCase{TitleAttribute, "\x1B[34;47m"},
                      AttributeCase{NormalAttribute, "\x1B[37;40m"},
                      AttributeCase{HighlightAttribute, "\x1B[93;40m"},
                      AttributeCase{0x00, "\x1B[30;40m"}, AttributeCase{0xF0, "\x1B[30;107m"},
                      AttributeCase{0x1C, "\x1B[91;44m"}, AttributeCase{0x4A, "\x1B[92;41m"},
                      AttributeCase{0x8F, "\x1B[97;100m"}, AttributeCase{0x25, "\x1B[35;42m"},
                      AttributeCase{0x63, "\x1B[36;43m"}));

}  // namespace
}  // namespace bomscan
