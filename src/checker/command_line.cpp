// The first argument of a raw Windows command line, split as the tool's first run-time split it.
#include "checker/command_line.h"

namespace bomscan {
namespace {

// Every control character and the blank separate arguments outside quotes.
bool IsBlank(wchar_t c) { return c <= L' '; }

bool StartsWithQuotePair(std::wstring_view line, std::size_t position) {
  return position + 1 < line.size() && line[position] == L'"' && line[position + 1] == L'"';
}

// The argument that starts at or after position, which is moved past it. Pairs of quotes at its
// start are skipped along with the blanks, so an empty quoted argument is no argument at all.
std::wstring NextArgument(std::wstring_view line, std::size_t& position) {
  for (;;) {
    while (position < line.size() && IsBlank(line[position])) ++position;
    if (!StartsWithQuotePair(line, position)) break;
    position += 2;
  }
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
