// Opens of a listed name that go no further than the entry itself: the part of the probe ahead
// of the scan that each system supplies itself.
#pragma once

namespace bomscan {

/// Opens name with flags, following no link, crossing into no other mount at the name and
/// reading no disk to find it; -1 with errno ELOOP for a link, EXDEV for a mount, EAGAIN for a
/// name the kernel has not cached (or a lease's break begun by an O_NONBLOCK open), or the
/// open's own error.
int OpenInPlace(const char* name, int flags);

/// True where OpenInPlace tells a mount and an uncached name from a file on this system.
bool OpensInPlace();

}  // namespace bomscan
