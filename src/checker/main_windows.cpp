#include "checker/checker.h"
#include "support/wide_text.h"

int wmain(int argc, wchar_t** argv) {
  const auto system = bomscan::OpenSystem();
  return bomscan::RunOnStandardConsole(*system, argc > 1 ? bomscan::NarrowWide(argv[1]) : "");
}
