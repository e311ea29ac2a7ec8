// The probe of one file on Windows: CreateFileW with read and write sharing, ReadFile, CloseHandle.
#include <windows.h>

#include <optional>
#include <string>

#include "probe/bom_probe.h"
#include "support/exceptions.h"
#include "support/wide_text.h"

namespace bomscan {
namespace {

ProbeOutcome ProbeFile(const char* name) {
  const std::wstring path = WidenUtf8(name);
  // Others may go on reading and writing the file; only a holder without sharing stops us.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {false, static_cast<int>(GetLastError()), ProbeStep::kOpen};
  }
  // A device (CON, COM1, \\.\...) is no file to check: reading it could wait for ever.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {};
  }

  unsigned char bytes[3];
  DWORD count = 0;
  if (!ReadFile(file, bytes, sizeof bytes, &count, nullptr)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return {false, static_cast<int>(code), ProbeStep::kRead};
  }

  if (!CloseHandle(file)) return {false, static_cast<int>(GetLastError()), ProbeStep::kClose};
  return {IsUTF8BOM(bytes, count)};
}

}  // namespace

bool FileHasBOM(const char* name) { return FindingOf(ProbeFile(name)); }

ProbeOutcome ProbeListedFile(const ListedFile& file) { return ProbeFile(file.name); }

// No mount stands at a file's name here, and a link in a file's place, which only a privileged
// user can make, is followed as the scan's own probe follows it.
std::optional<ProbeOutcome> ProbeListedFileAhead(const ListedFile& file, AheadRead /*read*/) {
  return ProbeFile(file.name);
}

bool ProbesAheadInPlace() { return true; }

void ThrowUnlessNoLongerAFile(const ListedFile& /*file*/, ProbeStep /*step*/, int error) {
  throw EInOutError(error);
}

bool OutOfDescriptors(int error) { return error == ERROR_TOO_MANY_OPEN_FILES; }

}  // namespace bomscan
