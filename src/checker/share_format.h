#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bomscan {

/// The share of marked files in percent as the summary writes it: the quotient in 64-bit-mantissa
/// binary floating point, rounded to 18 and then to 3 significant digits, in plain notation, or
/// in scientific notation below one ten-thousandth; "0" when nothing was processed.
std::string FormatShare(std::int64_t FilesWithBOM, std::int64_t FilesProcessed,
                        std::string_view decimal_separator);

}  // namespace bomscan
