#pragma once

#include <string>
#include <string_view>

namespace bomscan {

/// The first argument after the program's name in a whole Windows command line, as the tool's
/// first run-time read it: blanks separate arguments, a double quote toggles quoting and is
/// dropped, and a backslash is always itself.
std::wstring FirstArgument(std::wstring_view command_line);

}  // namespace bomscan
