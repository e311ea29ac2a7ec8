// The literal form of a Windows directory path, to which the scan adds each entry's name.
#pragma once

#include <string>
#include <string_view>

namespace bomscan {

/// The directory in the "\\?\" form that Win32 takes literally, ending in a backslash: a drive
/// path gains "\\?\", a UNC path "\\?\UNC\", and the device forms "\\.\" and "\\.\UNC\" become
/// "\\?\" and "\\?\UNC\". Empty for an empty directory.
std::wstring LiteralPrefixOf(std::wstring_view directory);

}  // namespace bomscan
