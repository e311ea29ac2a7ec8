// Starts a command line exactly as a file holds it (UTF-8), with no quoting of its own, as a
// shell or a batch file would; exits with the program's exit status.
// Usage: bomscan_raw_command FILE
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "run_to_end.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 120;
  std::ifstream file(argv[1], std::ios::binary);
  const std::string utf8((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring command_line(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), command_line.data(),
                      size);
  return bomscan::testing::RunToEnd(nullptr, command_line);
}
