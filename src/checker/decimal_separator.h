// The decimal symbol of the user's regional settings, which the summary's share is written with.
#pragma once

#include <string>

namespace bomscan {

/// Returns the user's decimal symbol in UTF-8, "." where none can be read; call it at start-up.
std::string ReadDecimalSeparator();

}  // namespace bomscan
