// Text made safe for a console, and the escape sequences of its colours.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace bomscan {

/// How the three-byte form of a lone surrogate is shown: where names are bytes it is three
/// stray bytes; where they come from UTF-16 (Windows) it is one character that cannot be shown.
enum class Surrogates { kPerByte, kPerCharacter };

/// Appends text to out with '?' for each invalid UTF-8 byte, control and bidirectional override.
void AppendConsoleSafe(std::string& out, std::string_view text,
                       Surrogates surrogates = Surrogates::kPerByte);

/// Returns the ANSI SGR sequence that sets exactly the attribute's foreground and background.
std::string_view AnsiSequence(TextAttribute attribute);

}  // namespace bomscan
