// The share of marked files, written as the summary line shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bomscan {

/// The two counts of a directory scan.
struct FileCounts {
  std::int64_t FilesProcessed = 0;  ///< the files examined
  std::int64_t FilesWithBOM = 0;    ///< the examined files that start with the mark
};

/// Returns the percentage of marked files as the summary writes it, e.g. "33.3" or "5E-006".
std::string FormatShare(const FileCounts& counts, std::string_view decimal_separator);

}  // namespace bomscan
