// The messages of EInOutError for Windows error codes.
#include <windows.h>

#include "support/exceptions.h"

namespace bomscan {

std::string InOutErrorMessage(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "File not found";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_ACCESS_DENIED:
      return "File access denied";
    default:
      return GeneralInOutErrorMessage(code);
  }
}

}  // namespace bomscan
