// The process and its system on Windows.
#include <windows.h>

#include <bitset>

#include "engine/host.h"

namespace bomscan {

// A handle is no small number that a file opened later could take, so a closed stream is no
// engine's concern.
bool StandardStreamsOpen() { return true; }

// The engine has no helper process on Windows.
bool OrphansComeBack() { return false; }

// The Windows build makes no child process.
void KeepChildrenToAwait() {}

// A handle table takes no lock that a scan's threads contend for.
void UseOwnDescriptorTable() {}

// Handles run short only with the system's memory, which no scan's lanes use up.
unsigned SpareDescriptors() { return 1u << 16; }

void RaiseDescriptorLimit() {}

unsigned UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  const auto count = std::bitset<sizeof process * 8>(process).count();
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

unsigned IdleProcessors() { return UsableProcessors(); }

}  // namespace bomscan
