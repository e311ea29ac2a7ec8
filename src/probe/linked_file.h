// Where a link leads, resolved once: the part of the probe that each system supplies itself.
#pragma once

namespace bomscan {

/// Returns a descriptor of the link's target opened with flags, or -1 when that target is no
/// regular file; the link is followed once and its target opened through that same resolution,
/// so no other process can put a device or a FIFO in between. Throws EInOutError on failure.
int OpenLinkedRegularFile(const char* name, int flags);

}  // namespace bomscan
