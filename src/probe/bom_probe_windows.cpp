// The probe of one file on Windows: CreateFileW with read and write sharing, ReadFile, CloseHandle.
#include <windows.h>

#include <string>

#include "probe/bom_probe.h"
#include "support/exceptions.h"
#include "support/wide_text.h"

namespace bomscan {
namespace {

[[noreturn]] void ThrowLastError() { throw EInOutError(static_cast<int>(GetLastError())); }

}  // namespace

bool FileHasBOM(const char* name) {
  const std::wstring path = WidenUtf8(name);
  // Others may go on reading and writing the file; only a holder without sharing stops us.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastError();
  // A device (CON, COM1, \\.\...) is no file to check: reading it could wait for ever.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }

  unsigned char bytes[3];
  DWORD count = 0;
  if (!ReadFile(file, bytes, sizeof bytes, &count, nullptr)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    throw EInOutError(static_cast<int>(code));
  }

  if (!CloseHandle(file)) ThrowLastError();
  return IsUTF8BOM(bytes, count);
}

bool ListedFileHasBOM(const ListedFile& file) { return FileHasBOM(file.name); }

void ThrowUnlessNoLongerAFile(const ListedFile& /*file*/, ProbeStep /*step*/, int error) {
  throw EInOutError(error);
}

}  // namespace bomscan
