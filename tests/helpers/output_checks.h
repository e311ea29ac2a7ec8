// Checks of the tool's output for bytes that could act on a terminal and lines not its own.
#pragma once

#include <string>
#include <vector>

namespace bomscan::testing {

/// Describes the first byte or character of output that could act on a terminal; empty if none.
/// Line feeds are allowed, and so are the given escape sequences.
std::string FindTerminalHazard(const std::string& output,
                               const std::vector<std::string>& allowed_sequences = {});

/// Describes the first line of output that the tool does not write; empty if all are its own.
std::string FindForeignLine(const std::string& output);

/// The output split at its line feeds; a last line without one is kept.
std::vector<std::string> SplitLines(const std::string& output);

}  // namespace bomscan::testing
