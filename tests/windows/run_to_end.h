// Runs a Windows command line to its end, for the Windows test helpers.
#pragma once

#include <windows.h>

#include <string>

namespace bomscan::testing {

/// Runs the command line, inheriting the standard handles, and returns its exit status once it
/// has ended; 122 when it could not start.
inline int RunToEnd(const wchar_t* application, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 122;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 123;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace bomscan::testing
