// The POSIX program: the first argument, the real system and the standard console.
#include "checker/checker.h"

int main(int argc, char** argv) {
  const auto system = bomscan::OpenSystem();
  return bomscan::RunOnStandardConsole(*system, argc > 1 ? argv[1] : "");
}
