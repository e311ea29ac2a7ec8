// The checker: one run of the tool, from the title to its exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checker/listed_files.h"
#include "checker/share_format.h"
#include "checker/system.h"
#include "console/console.h"
#include "support/exceptions.h"

namespace bomscan {

/// Exit status of a run that reached its end.
inline constexpr int kExitCompleted = 0;
/// Exit status of a run that wrote the not-found line or a failure, or could not write its output.
inline constexpr int kExitFailed = 1;

/// The title line.
inline constexpr std::string_view kTitle = "bomscan - UTF-8 byte order mark check";

/// What one run of the checker works with.
struct Checker {
  System& system;
  Console& console;
  std::string decimal_separator;
  std::size_t batch_from = kBatchFrom;  ///< the most files a scan probes one by one throughout
};

/// Writes the title, checks argument or, when it is empty, scans; returns the exit status.
int RunChecker(Checker& run, const std::string& argument);

/// Writes whether the file at path starts with the mark, or that it is not found; returns the
/// exit status.
int CheckSingleFile(Checker& run, const std::string& path);

/// Writes a line per file of the working directory, then the summary, then waits for Enter;
/// false when a failure ended the run on its line instead.
bool ScanWorkingDirectory(Checker& run);

/// Writes the empty line and the summary line with both counts and the share.
void WriteSummary(Checker& run, const FileCounts& counts);

/// Reads the locale, runs the checker on the standard console and returns the exit status.
int RunOnStandardConsole(System& system, const std::string& argument);

/// Writes the failure's kind name, a colon, a blank and its message as one line.
void ReportFailure(Console& console, const Exception& failure);

}  // namespace bomscan
