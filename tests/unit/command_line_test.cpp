// Unit tests of the Windows command line's first argument.
#include "checker/command_line.h"

#include <gtest/gtest.h>

#include <ostream>

namespace bomscan {
namespace {

struct CommandLineCase {
  const wchar_t* line;
  const wchar_t* first;
};

// The line as a test's name shows it: ASCII as it is, anything else as \x{...}.
void PrintTo(const CommandLineCase& c, std::ostream* out) {
  for (const wchar_t* character = c.line; *character != L'\0'; ++character) {
    if (*character >= 0x20 && *character < 0x7F) {
      *out << static_cast<char>(*character);
    } else {
      *out << "\\x{" << std::hex << static_cast<unsigned>(*character) << std::dec << "}";
    }
  }
}

class FirstArgumentTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(FirstArgumentTest, FollowsTheWindowsRunTimesRules) {
  EXPECT_EQ(FirstArgument(GetParam().line), GetParam().first) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FirstArgumentTest,
    ::testing::Values(
        CommandLineCase{L"bomscan", L""}, CommandLineCase{L"bomscan   ", L""},
        CommandLineCase{L"bomscan a.txt", L"a.txt"},
        CommandLineCase{L"bomscan \t a.txt b.txt", L"a.txt"},
        CommandLineCase{L"\"C:\\Program Files\\bomscan.exe\" a.txt", L"a.txt"},
        CommandLineCase{L"C:\\tools\\bomscan.exe a.txt", L"a.txt"},
        // A backslash is itself, even before a quote.
        CommandLineCase{L"bomscan \"C:\\Program Files\\\"", L"C:\\Program Files\\"},
        CommandLineCase{L"bomscan C:\\Temp\\", L"C:\\Temp\\"},
        CommandLineCase{L"bomscan a\\\"b c\"", L"a\\b c"},
        // Quotes toggle anywhere in an argument and are dropped.
        CommandLineCase{L"bomscan \"my file.txt\" other", L"my file.txt"},
        CommandLineCase{L"bomscan my\" \"file.txt", L"my file.txt"},
        // Pairs of quotes before an argument are skipped with the blanks.
        CommandLineCase{L"bomscan \"\" a.txt", L"a.txt"}, CommandLineCase{L"bomscan \"\"", L""},
        CommandLineCase{L"bomscan \"\"\"\"", L""}, CommandLineCase{L"bomscan \"\"a.txt", L"a.txt"},
        CommandLineCase{L"bomscan a\"\"b", L"ab"},
        // Every character up to U+0020 is a blank, in the program's name too.
        CommandLineCase{L"bomscan a.txt\vb.txt", L"a.txt"},
        CommandLineCase{L"bomscan \na.txt", L"a.txt"},
        CommandLineCase{L"\"bomscan.exe\"\x01"
                        L"a.txt b.txt",
                        L"a.txt"},
        CommandLineCase{L"bomscan\x1f\x7f.txt", L"\x7f.txt"},
        CommandLineCase{L"bomscan \"a\x01"
                        L"b\"",
                        L"a\x01"
                        L"b"},
        CommandLineCase{L"bomscan \"unclosed quote", L"unclosed quote"},
        CommandLineCase{L"bomscan *.txt", L"*.txt"},
        CommandLineCase{L"bomscan \\\\?\\C:\\pagefile.sys", L"\\\\?\\C:\\pagefile.sys"}));

}  // namespace
}  // namespace bomscan
