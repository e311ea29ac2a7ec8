#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace bomscan {

/// Appends text with '?' for invalid UTF-8 bytes, controls and bidirectional overrides.
void AppendConsoleSafe(std::string& out, std::string_view text);

/// The text as AppendConsoleSafe writes it.
std::string ConsoleSafe(std::string_view text);

/// The ANSI SGR sequence that sets exactly the attribute's foreground and background.
std::string AnsiSequence(TextAttribute attribute);

}  // namespace bomscan
