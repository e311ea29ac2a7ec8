// The Windows program: the first argument from the raw command line, the system and the console.
#include <windows.h>

#include "checker/checker.h"
#include "checker/command_line.h"
#include "support/wide_text.h"

// The argument comes from the raw command line: the C run-time's own split would take a
// backslash before a quote for an escape.
int wmain(int /*argc*/, wchar_t** /*argv*/) {
  const auto system = bomscan::OpenSystem();
  const std::wstring argument = bomscan::FirstArgument(GetCommandLineW());
  return bomscan::RunOnStandardConsole(*system, bomscan::NarrowWide(argument));
}
