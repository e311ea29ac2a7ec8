#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bomscan {

/// The percentage of marked files as the summary writes it, e.g. "33.3", "100" or "5E-006".
std::string FormatShare(std::int64_t FilesWithBOM, std::int64_t FilesProcessed,
                        std::string_view decimal_separator);

}  // namespace bomscan
