// Holds a file open, with or without sharing, while it runs a program to its end; exits with the
// program's exit status. Usage: bomscan_hold_file none|readwrite FILE PROGRAM [ARGUMENT...]
#include <windows.h>

#include <string>

#include "run_to_end.h"

namespace {

// One argument quoted so that the program's command-line parser gives it back unchanged.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 120;
  const DWORD share = std::wstring(argv[1]) == L"none" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE held = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 121;

  std::wstring command_line;
  for (int i = 3; i < argc; ++i) command_line += (i > 3 ? L" " : L"") + Quoted(argv[i]);
  const int status = bomscan::testing::RunToEnd(argv[3], command_line);
  CloseHandle(held);
  return status;
}
