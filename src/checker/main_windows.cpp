#include "checker/checker.h"
#include "support/wide_text.h"

int wmain(int argc, wchar_t** argv) {
  const std::string decimal_separator = bomscan::ReadDecimalSeparator();
  const auto console = bomscan::OpenStandardConsole();
  const auto system = bomscan::OpenSystem();
  bomscan::Checker run{*system, *console, decimal_separator};
  int status = bomscan::RunChecker(run, argc > 1 ? bomscan::NarrowWide(argv[1]) : "");
  if (!console->Flush()) status = bomscan::kExitFailed;
  return status;
}
