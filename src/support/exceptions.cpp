// The parts of the failure family that do not depend on the system.
#include "support/exceptions.h"

namespace bomscan {

EInOutError::EInOutError(int code) : Exception(InOutErrorMessage(code)), code_(code) {}

std::string GeneralInOutErrorMessage(int code) { return "I/O error " + std::to_string(code); }

}  // namespace bomscan
