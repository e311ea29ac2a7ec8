// Which file systems may hold an open: a server's, or one stacked over a server's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bomscan {

/// True where an open in directory may wait for a server or a daemon, which may never answer: a
/// network or FUSE file system, one stacked over such a file system, or one whose layers cannot
/// be seen from here.
bool OpensMayWait(const char* directory);

/// The folders that an overlay's options, as /proc/self/mountinfo writes them, name as its
/// layers (upperdir, lowerdir, lowerdir+ and datadir+), with their escapes undone.
std::vector<std::string> OverlayLayers(std::string_view options);

}  // namespace bomscan
