// Opens of a listed name that go no further than the entry itself: the part of the probe ahead
// of the scan that each system supplies itself.
#pragma once

namespace bomscan {

/// Opens name with flags, following no link and crossing into no other mount at the name; -1
/// with errno ELOOP for a link, EXDEV for a mount, or the open's own error.
int OpenInPlace(const char* name, int flags);

/// True where OpenInPlace tells a mount from a file on this system.
bool OpensInPlace();

}  // namespace bomscan
