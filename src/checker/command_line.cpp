#include "checker/command_line.h"

namespace bomscan {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The argument that starts at or after position, which is moved past it.
std::wstring NextArgument(std::wstring_view line, std::size_t& position) {
  while (position < line.size() && IsBlank(line[position])) ++position;
  std::wstring argument;
  bool quoted = false;
  for (; position < line.size(); ++position) {
    const wchar_t c = line[position];
    if (c == L'"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      argument.push_back(c);
    }
  }
  return argument;
}

}  // namespace

std::wstring FirstArgument(std::wstring_view command_line) {
  std::size_t position = 0;
  NextArgument(command_line, position);  // the program's name
  return NextArgument(command_line, position);
}

}  // namespace bomscan
