#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace bomscan {

/// Appends text to out with '?' in place of each byte that is not valid UTF-8 and of each
/// control character (C0, DEL, C1) and bidirectional override or isolate.
void AppendConsoleSafe(std::string& out, std::string_view text);

/// The text as AppendConsoleSafe writes it.
std::string ConsoleSafe(std::string_view text);

/// The ANSI SGR sequence that sets exactly the attribute's foreground and background.
std::string AnsiSequence(TextAttribute attribute);

}  // namespace bomscan
