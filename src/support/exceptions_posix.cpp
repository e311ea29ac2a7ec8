// The messages of EInOutError for POSIX error numbers.
#include <cerrno>

#include "support/exceptions.h"

namespace bomscan {

std::string InOutErrorMessage(int code) {
  switch (code) {
    case ENOENT:
      return "File not found";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
      return "File access denied";
    default:
      return GeneralInOutErrorMessage(code);
  }
}

}  // namespace bomscan
