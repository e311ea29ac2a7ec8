// The Windows command line as the tool reads it.
#pragma once

#include <string>
#include <string_view>

namespace bomscan {

/// The first argument after the program's name in a whole Windows command line, as the tool's
/// first run-time read it: characters up to U+0020 separate arguments, pairs of double quotes
/// before an argument are skipped, a double quote toggles quoting and is dropped, and a
/// backslash is always itself. The program's name is split off by the same rules.
std::wstring FirstArgument(std::wstring_view command_line);

}  // namespace bomscan
